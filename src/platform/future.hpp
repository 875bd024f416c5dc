#pragma once
// Futures of asynchronous procedures, as C++20 coroutines on the one event loop.
//
// A coroutine returning Future<T> starts eagerly: its body runs inside the call up to the first
// wait on a future that has not finished. An exception escaping the body fails the future; it
// never reaches the caller. Finishing a future appends its callbacks to the event loop's ready
// queue in attach order; a callback attached to a finished future is appended at once. Waiting
// on a finished future goes on at once; waiting on a failed one re-raises its failure there,
// with its message given an async traceback line.
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/event_loop.hpp"
#include "platform/failure.hpp"

namespace veldrask {

template <typename T>
class Future;

namespace detail {

struct Unit {};

// What a future holds: nothing yet, then either its value or its failure, never both.
struct Pending {};
template <typename Value>
struct Succeeded {
    template <typename... Arguments>
    explicit Succeeded(Arguments&&... arguments) : value(std::forward<Arguments>(arguments)...) {}
    Value value;
};
struct Failed {
    explicit Failed(std::exception_ptr raised) : failure(std::move(raised)) {}
    std::exception_ptr failure;
};

// Re-raises the failure with one more step in its async traceback. A standard exception, whose
// message cannot be rewritten, is first taken into the program's own family, in place.
[[noreturn]] void raiseWithAsyncTrace(std::exception_ptr& failure, std::string_view step);

template <typename T>
class FutureState {
public:
    using Value = std::conditional_t<std::is_void_v<T>, Unit, T>;

    std::string label = "async operation";

    bool finished() const { return !std::holds_alternative<Pending>(result_); }
    bool failed() const { return std::holds_alternative<Failed>(result_); }
    Value& value() { return std::get<Succeeded<Value>>(result_).value; }

    // The one way to finish: the first outcome stands, and the callbacks go to the ready queue.
    template <typename... Arguments>
    void succeed(Arguments&&... value) {
        finish<Succeeded<Value>>(std::forward<Arguments>(value)...);
    }
    void fail(std::exception_ptr failure) { finish<Failed>(std::move(failure)); }

    void attach(std::function<void()> callback) {
        if (finished())
            eventLoop().enqueue(std::move(callback));
        else
            callbacks_.push_back(std::move(callback));
    }

    [[noreturn]] void raiseFailure() { raiseWithAsyncTrace(std::get<Failed>(result_).failure, label); }

private:
    template <typename Outcome, typename... Arguments>
    void finish(Arguments&&... outcome) {
        if (finished()) return;
        result_.template emplace<Outcome>(std::forward<Arguments>(outcome)...);
        auto pending = std::move(callbacks_);
        callbacks_.clear();
        for (auto& callback : pending) eventLoop().enqueue(std::move(callback));
    }

    std::variant<Pending, Succeeded<Value>, Failed> result_;
    std::vector<std::function<void()>> callbacks_;
};

// "getJava (java_runtime.cpp:68)": the procedure and the place where its coroutine begins.
std::string procedureLabel(const std::source_location& where);

template <typename T>
struct PromiseBase {
    std::shared_ptr<FutureState<T>> state = std::make_shared<FutureState<T>>();

    explicit PromiseBase(const std::source_location& where) { state->label = procedureLabel(where); }
    Future<T> get_return_object() { return Future<T>(state); }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void unhandled_exception() { state->fail(std::current_exception()); }
};

// The location defaults at the coroutine's own frame set-up, so the label names the procedure.
template <typename T>
struct ValuePromise : PromiseBase<T> {
    ValuePromise(std::source_location where = std::source_location::current()) : PromiseBase<T>(where) {}
    template <typename U>
    void return_value(U&& value) {
        this->state->succeed(std::forward<U>(value));
    }
};

template <typename T>
struct VoidPromise : PromiseBase<T> {
    VoidPromise(std::source_location where = std::source_location::current()) : PromiseBase<T>(where) {}
    void return_void() { this->state->succeed(); }
};

template <typename T>
struct FutureAwaiter {
    std::shared_ptr<FutureState<T>> state;

    bool await_ready() const noexcept { return state->finished(); }
    void await_suspend(std::coroutine_handle<> waiting) {
        state->attach([waiting] { waiting.resume(); });
    }
    T await_resume() {
        if (state->failed()) state->raiseFailure();
        if constexpr (!std::is_void_v<T>) return std::move(state->value());
    }
};

}  // namespace detail

// The completing side of a future that is not a coroutine (an I/O wait, a test's stand-in).
template <typename T = void>
class Promise {
public:
    Promise() : state_(std::make_shared<detail::FutureState<T>>()) {}

    Future<T> future() const { return Future<T>(state_); }

    template <typename U = T>
    requires(!std::is_void_v<U>) void complete(U value) { state_->succeed(std::move(value)); }
    void complete() requires std::is_void_v<T> { state_->succeed(); }

private:
    std::shared_ptr<detail::FutureState<T>> state_;
};

template <typename T = void>
class Future {
public:
    using promise_type = std::conditional_t<std::is_void_v<T>, detail::VoidPromise<T>, detail::ValuePromise<T>>;

    Future() = default;
    explicit Future(std::shared_ptr<detail::FutureState<T>> state) : state_(std::move(state)) {}

    bool finished() const { return state_->finished(); }
    bool failed() const { return state_->failed(); }

    // Attaches a callback that runs inside a later poll once the future has finished.
    void then(std::function<void()> callback) const { state_->attach(std::move(callback)); }

    // The result of a finished future; re-raises its failure (with the async rewrite).
    decltype(auto) get() const {
        check(state_->finished(), "result taken from an unfinished future");
        if (state_->failed()) state_->raiseFailure();
        if constexpr (!std::is_void_v<T>) return (state_->value());
    }

    detail::FutureAwaiter<T> operator co_await() const { return detail::FutureAwaiter<T>{state_}; }

private:
    std::shared_ptr<detail::FutureState<T>> state_;
};

// Starts an operation in the background: the future's failure, if any, is raised again inside a
// later poll of the event loop, never inside this call.
void startInBackground(const Future<void>& operation);

// A future that has already completed; for procedures that never wait.
inline Future<void> completedFuture() {
    Promise<void> promise;
    promise.complete();
    return promise.future();
}

}  // namespace veldrask
