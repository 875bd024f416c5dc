#pragma once
#include "platform/future.hpp"

namespace veldrask {

// Compares the installed build recorded in "version" with the newest run.
Future<void> checkForUpdates();

}  // namespace veldrask
