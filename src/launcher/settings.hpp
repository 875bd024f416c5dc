#pragma once
// The two service hosts ("name" or "name:port"). Compiled in from the build settings; the one
// place the core reads them, so tests can point them at loopback servers.
#include <string>

namespace veldrask {

struct Settings {
    std::string sourceHost;
    std::string javaHost;
};

Settings& settings();

}  // namespace veldrask
