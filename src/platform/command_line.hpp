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
// Every item, the program included, follows the argument rules:
//   - spaces and tabs separate items; runs of them separate once; none at the ends count;
//   - a double quote toggles the grouping and is removed; a quoted part may sit inside a word
//     (-Dx="a b" gives -Dx=a b), and "" on its own gives an empty item;
//   - inside a quoted part, "" gives one literal double quote and the grouping goes on;
//   - backslashes are literal unless a double quote follows them: 2n backslashes and a quote
//     give n backslashes and the quote toggles the grouping, 2n+1 give n backslashes and a
//     literal quote;
//   - a quoted part left open runs to the end of the text.
// The Windows runtime reads the program without escapes, since no Windows path holds a double
// quote; a path here can, so the program is written and read like any other item.
// The text ends at its first NUL byte, as a command line handed to the system does.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// The item in double quotes, escaped by the inverse of those rules (a quote inside as \", the
// backslashes before it doubled, and those before the closing quote doubled too), so that
// splitting gives it back whole and unchanged. No item can hold a NUL byte.
std::string quoteCommandLineItem(std::string_view item);

// The inverse of splitting: the program quoted, each argument quoted where it needs it, so that
// splitCommandLine turns the line back into the same items.
std::string joinCommandLine(const std::vector<std::string>& items);

}  // namespace veldrask
