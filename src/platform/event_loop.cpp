#include "platform/event_loop.hpp"

#include <poll.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/future.hpp"

namespace veldrask {

EventLoop& eventLoop() {
    static EventLoop loop;
    return loop;
}

void EventLoop::enqueue(std::function<void()> callback) { ready_.push_back(std::move(callback)); }

void EventLoop::registerHandle(int fd) { handles_.try_emplace(fd); }

void EventLoop::unregisterHandle(int fd) { handles_.erase(fd); }

void EventLoop::reset() {
    handles_.clear();
    ready_.clear();
}

Future<void> EventLoop::waitFor(int fd, short events) {
    Promise<void> promise;
    Handle& handle = handles_[fd];
    handle.events = events;
    handle.atHand = false;
    handle.onReady = [promise]() mutable { promise.complete(); };
    return promise.future();
}

Future<void> EventLoop::waitForTurn(int fd) {
    Future<void> turn = waitFor(fd, 0);
    handles_[fd].atHand = true;
    return turn;
}

void EventLoop::poll(int timeoutMs) {
    if (handles_.empty() && ready_.empty()) throw IOError("No handles or timers registered in dispatcher.");

    std::vector<pollfd> watched;
    bool atHand = false;
    for (const auto& [fd, handle] : handles_) {
        if (!handle.onReady) continue;
        watched.push_back(pollfd{fd, handle.events, 0});
        atHand = atHand || handle.atHand;
    }

    const int waitMs = ready_.empty() && !atHand ? (timeoutMs < 0 ? 0 : timeoutMs) : 0;
    int count = ::poll(watched.data(), watched.size(), waitMs);
    if (count < 0 && errno != EINTR) raiseOSError(errno, "poll");
    if (count > 0 || atHand) takeOneTransfer(watched);

    // Callbacks queued while draining run in this same poll; a failure leaves the rest queued.
    while (!ready_.empty()) {
        auto callback = std::move(ready_.front());
        ready_.pop_front();
        callback();
    }
}

// One completed transfer per poll, in turn among the sockets that have one; the others stay
// ready for the next polls.
void EventLoop::takeOneTransfer(const std::vector<pollfd>& watched) {
    const std::size_t n = watched.size();
    for (std::size_t i = 0; i < n; ++i) {
        const pollfd& p = watched[(nextStart_ + i) % n];
        auto found = handles_.find(p.fd);
        if (p.revents == 0 && !found->second.atHand) continue;
        nextStart_ = static_cast<int>((nextStart_ + i + 1) % n);
        auto onReady = std::move(found->second.onReady);
        found->second = Handle{};
        onReady();
        return;
    }
}

}  // namespace veldrask
