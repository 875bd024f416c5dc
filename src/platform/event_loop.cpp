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
    handle.onReady = [promise]() mutable { promise.complete(); };
    return promise.future();
}

void EventLoop::poll(int timeoutMs) {
    if (handles_.empty() && ready_.empty()) throw IOError("No handles or timers registered in dispatcher.");

    std::vector<pollfd> watched;
    for (const auto& [fd, handle] : handles_)
        if (handle.onReady) watched.push_back(pollfd{fd, handle.events, 0});

    const int waitMs = ready_.empty() ? (timeoutMs < 0 ? 0 : timeoutMs) : 0;
    int count = ::poll(watched.data(), watched.size(), waitMs);
    if (count < 0 && errno != EINTR) raiseOSError(errno, "poll");

    if (count > 0) {
        // One completed transfer per poll; the others stay ready for the next one.
        const std::size_t n = watched.size();
        for (std::size_t i = 0; i < n; ++i) {
            const pollfd& p = watched[(nextStart_ + i) % n];
            if (p.revents == 0) continue;
            nextStart_ = static_cast<int>((nextStart_ + i + 1) % n);
            auto found = handles_.find(p.fd);
            auto onReady = std::move(found->second.onReady);
            found->second.onReady = nullptr;
            found->second.events = 0;
            onReady();
            break;
        }
    }

    // Callbacks queued while draining run in this same poll; a failure leaves the rest queued.
    while (!ready_.empty()) {
        auto callback = std::move(ready_.front());
        ready_.pop_front();
        callback();
    }
}

}  // namespace veldrask
