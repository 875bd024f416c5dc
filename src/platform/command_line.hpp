#pragma once
// Command lines as one text, the way the launcher hands the client's command to the system:
// split into the program and its arguments by the rules that the Windows C runtime applies to
// its own command line, so that a command line built for one platform means the same on another.
#include <string>
#include <string_view>
#include <vector>

namespace veldrask {

// Splits a command line into the program and its arguments.
//
// The program (the first item) follows the program-name rule: spaces and tabs end it unless
// they are inside double quotes, each double quote toggles the grouping and is removed, and
// backslashes are always literal.
//
// Every later argument follows the argument rules:
//   - spaces and tabs separate arguments; runs of them separate once; none at the ends count;
//   - a double quote toggles the grouping and is removed; a quoted part may sit inside a word
//     (-Dx="a b" gives -Dx=a b), and "" on its own gives an empty argument;
//   - inside a quoted part, "" gives one literal double quote and the grouping goes on;
//   - backslashes are literal unless a double quote follows them: 2n backslashes and a quote
//     give n backslashes and the quote toggles the grouping, 2n+1 give n backslashes and a
//     literal quote;
//   - a quoted part left open runs to the end of the text.
// The text ends at its first NUL byte, as a command line handed to the system does.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// The inverse: a command line that splitCommandLine turns back into the same items. The program
// must not contain a double quote (no command line can express one) and no item a NUL byte.
std::string joinCommandLine(const std::vector<std::string>& items);

}  // namespace veldrask
