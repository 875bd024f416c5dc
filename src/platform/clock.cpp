/*
 * Measures time on a steady clock from a start point captured during static initialisation, and
 * puts the calling thread to sleep.
 */
#include "platform/clock.hpp"

#include <chrono>
#include <thread>

namespace veldrask {
namespace {
const auto processStart = std::chrono::steady_clock::now();
}

double clockSeconds() {
    auto elapsed = std::chrono::steady_clock::now() - processStart;
    // The cast drops fractions of a millisecond: 1.2349 s reads as 1.234.
    return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) / 1000.0;
}

void sleepMilliseconds(std::int64_t milliseconds) {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace veldrask
