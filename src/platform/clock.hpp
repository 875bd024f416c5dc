#pragma once
#include <cstdint>

namespace veldrask {

// Seconds of wall-clock time since the process started, with millisecond resolution.
double clockSeconds();

void sleepMilliseconds(std::int64_t milliseconds);

}  // namespace veldrask
