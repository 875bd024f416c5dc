#pragma once
// The one event loop of the program. Sockets are registered for the whole time they are open;
// a registered socket is watched only while something waits on it. A poll takes at most one
// completed transfer, hands it to its waiter, then drains the ready queue of callbacks. A step
// whose bytes are already at hand goes through a poll as well (waitForTurn), so that a fast
// transfer advances one step a poll and the frames go on between the polls.
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <vector>

struct pollfd;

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
    // Completes inside the next poll as that poll's one transfer, without waiting on fd: for a
    // step whose bytes are already at hand where fd's readiness would not announce them (those
    // a TLS library has buffered). Registers fd like waitFor; one waiter per fd at a time.
    Future<void> waitForTurn(int fd);

    std::size_t registeredCount() const { return handles_.size(); }
    std::size_t queuedCount() const { return ready_.size(); }

    // Forgets every handle and queued callback; for tests that need a fresh loop.
    void reset();

private:
    void takeOneTransfer(const std::vector<pollfd>& watched);

    struct Handle {
        short events = 0;
        bool atHand = false;  // taken by the next poll whatever fd reports
        std::function<void()> onReady;
    };
    std::map<int, Handle> handles_;
    std::deque<std::function<void()>> ready_;
    int nextStart_ = 0;  // round-robin start among ready sockets, so none starves
};

EventLoop& eventLoop();

}  // namespace veldrask
