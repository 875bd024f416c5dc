#pragma once
// The program's console: its standard output.
#include <string_view>

namespace veldrask {

// Writes text and a line break to standard output and flushes it, so that the line is out before
// the program goes on; a failed write or flush raises an OSError.
void printLine(std::string_view text);

}  // namespace veldrask
