#pragma once
// The one event loop of the program. Sockets are registered for the whole time they are open;
// a registered socket is watched only while something waits on it. A poll takes at most one
// completed transfer, hands it to its waiter, then drains the ready queue of callbacks.
#include <cstddef>
#include <deque>
#include <functional>
#include <map>

namespace veldrask {

template <typename T>
class Future;

class EventLoop {
public:
    // "No handles or timers registered in dispatcher." when nothing is registered or queued.
    void poll(int timeoutMs);

    // Ready queue: callbacks run in the order they were appended, inside a later poll.
    void enqueue(std::function<void()> callback);

    // A socket (or other file) counts as registered from registerHandle until unregisterHandle.
    void registerHandle(int fd);
    void unregisterHandle(int fd);
    bool isRegistered(int fd) const { return handles_.count(fd) != 0; }

    // Completes when fd reports one of the poll(2) events (or an error or hang-up), inside a poll.
    // Registers fd when it is not yet registered. One waiter per fd at a time.
    Future<void> waitFor(int fd, short events);

    std::size_t registeredCount() const { return handles_.size(); }
    std::size_t queuedCount() const { return ready_.size(); }

    // Forgets every handle and queued callback; for tests that need a fresh loop.
    void reset();

private:
    struct Handle {
        short events = 0;
        std::function<void()> onReady;
    };
    std::map<int, Handle> handles_;
    std::deque<std::function<void()>> ready_;
    int nextStart_ = 0;  // round-robin start among ready sockets, so none starves
};

EventLoop& eventLoop();

}  // namespace veldrask
