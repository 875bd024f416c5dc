#pragma once
// Drives the event loop in tests: polls in steps of 10 ms until a future has finished or the
// time is up. Returns whether the future finished. A failure raised by a poll (a background
// operation's failure, or "No handles or timers registered in dispatcher." when nothing could
// ever finish the future) passes to the test.
#include <chrono>

#include "platform/event_loop.hpp"
#include "platform/future.hpp"

namespace veldrask::test_support {

template <typename T>
bool runUntilFinished(const Future<T>& future, double seconds = 10.0) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    while (!future.finished()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        eventLoop().poll(10);
    }
    return true;
}

}  // namespace veldrask::test_support
