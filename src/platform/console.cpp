#include "platform/console.hpp"

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/failure.hpp"

namespace veldrask {

void printLine(std::string_view text) {
    std::string line(text);
    line += '\n';
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
        raiseOSError(errno, "cannot write to standard output");
}

}  // namespace veldrask
