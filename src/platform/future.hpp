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
#include <optional>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/event_loop.hpp"
#include "platform/failure.hpp"

namespace veldrask {

namespace detail {

struct Unit {};

template <typename T>
struct FutureState {
    using Value = std::conditional_t<std::is_void_v<T>, Unit, T>;
    std::variant<std::monostate, Value, std::exception_ptr> result;
    std::vector<std::function<void()>> callbacks;
    std::string label = "async operation";

    bool finished() const { return result.index() != 0; }
    bool failed() const { return result.index() == 2; }

    void settle() {
        auto pending = std::move(callbacks);
        callbacks.clear();
        for (auto& callback : pending) eventLoop().enqueue(std::move(callback));
    }
    void attach(std::function<void()> callback) {
        if (finished())
            eventLoop().enqueue(std::move(callback));
        else
            callbacks.push_back(std::move(callback));
    }

    // Re-raises a failure with its message rewritten to carry this step.
    [[noreturn]] void raiseFailure() const {
        const auto& failure = std::get<2>(result);
        try {
            std::rethrow_exception(failure);
        } catch (Failure& f) {
            f.addAsyncTrace(label);
            throw;
        }
    }
};

std::string procedureLabel(const std::source_location& where);

}  // namespace detail

template <typename T>
class Future;

// The completing side of a future that is not a coroutine (an I/O wait, a test's stand-in).
template <typename T = void>
class Promise {
public:
    Promise() : state_(std::make_shared<detail::FutureState<T>>()) {}

    Future<T> future() const;
    bool finished() const { return state_->finished(); }

    template <typename U = T>
    requires(!std::is_void_v<U>) void complete(U value) {
        if (state_->finished()) return;
        state_->result.template emplace<1>(std::move(value));
        state_->settle();
    }
    void complete() requires std::is_void_v<T> {
        if (state_->finished()) return;
        state_->result.template emplace<1>();
        state_->settle();
    }
    void fail(std::exception_ptr failure) {
        if (state_->finished()) return;
        state_->result.template emplace<2>(std::move(failure));
        state_->settle();
    }

private:
    std::shared_ptr<detail::FutureState<T>> state_;
};

template <typename T = void>
class Future {
public:
    using State = detail::FutureState<T>;

    struct PromiseBase {
        std::shared_ptr<State> state = std::make_shared<State>();

        explicit PromiseBase(const std::source_location& where) { state->label = detail::procedureLabel(where); }
        Future get_return_object() { return Future(state); }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void unhandled_exception() {
            state->result.template emplace<2>(std::current_exception());
            state->settle();
        }
    };
    // The location defaults at the coroutine's own frame set-up, so the label names the procedure.
    struct ValuePromise : PromiseBase {
        ValuePromise(std::source_location where = std::source_location::current()) : PromiseBase(where) {}
        template <typename U>
        void return_value(U&& value) {
            this->state->result.template emplace<1>(std::forward<U>(value));
            this->state->settle();
        }
    };
    struct VoidPromise : PromiseBase {
        VoidPromise(std::source_location where = std::source_location::current()) : PromiseBase(where) {}
        void return_void() {
            this->state->result.template emplace<1>();
            this->state->settle();
        }
    };
    using promise_type = std::conditional_t<std::is_void_v<T>, VoidPromise, ValuePromise>;

    Future() = default;
    explicit Future(std::shared_ptr<State> state) : state_(std::move(state)) {}

    bool valid() const { return state_ != nullptr; }
    bool finished() const { return state_->finished(); }
    bool failed() const { return state_->failed(); }
    const std::string& label() const { return state_->label; }

    // Attaches a callback that runs inside a later poll once the future has finished.
    void then(std::function<void()> callback) const { state_->attach(std::move(callback)); }

    // The result of a finished future; re-raises its failure (with the async rewrite).
    decltype(auto) get() const {
        check(state_->finished(), "result taken from an unfinished future");
        if (state_->failed()) state_->raiseFailure();
        if constexpr (!std::is_void_v<T>) return (std::get<1>(state_->result));
    }
    std::exception_ptr failure() const { return state_->failed() ? std::get<2>(state_->result) : nullptr; }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->finished(); }
        void await_suspend(std::coroutine_handle<> waiting) {
            state->attach([waiting] { waiting.resume(); });
        }
        T await_resume() {
            if (state->failed()) state->raiseFailure();
            if constexpr (!std::is_void_v<T>) return std::move(std::get<1>(state->result));
        }
    };
    Awaiter operator co_await() const { return Awaiter{state_}; }

private:
    std::shared_ptr<State> state_;
};

template <typename T>
Future<T> Promise<T>::future() const {
    return Future<T>(state_);
}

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
