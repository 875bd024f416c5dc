#pragma once
#include "platform/future.hpp"

namespace veldrask {

// Downloads the newest run's artifact, installs the client and records the run id.
Future<void> getClient();

}  // namespace veldrask
