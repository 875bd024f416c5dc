#pragma once
#include <string>

#include "platform/future.hpp"

namespace veldrask {

std::string javaRuntimeUrl();

// Downloads, unpacks and installs the private Java runtime into javaDir.
Future<void> getJava();

}  // namespace veldrask
