// Splitting arbitrary command lines and quoting arbitrary texts: no crash, and the properties
// the launcher relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// Without any double quote, splitting is a plain split at runs of spaces and tabs.
std::vector<std::string> splitAtSeparators(std::string_view text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while ((start = text.find_first_not_of(" \t", start)) != std::string_view::npos) {
        std::size_t end = text.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = text.size();
        words.emplace_back(text.substr(start, end - start));
        start = end;
    }
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> items = veldrask::splitCommandLine(input);

    std::string_view line = input.substr(0, input.find('\0'));
    for (const auto& item : items) require(item.find('\0') == std::string::npos);
    if (line.find('"') == std::string_view::npos) require(items == splitAtSeparators(line));

    // Quoting the items again gives a command line that splits into the same items.
    std::string joined = veldrask::joinCommandLine(items);
    require(veldrask::splitCommandLine(joined) == items);
    require(veldrask::joinCommandLine(veldrask::splitCommandLine(joined)) == joined);

    // Any text, a path for instance, comes back whole from its quoted form: alone, and as the
    // program and the jar of a launch line around items that need no quoting.
    std::string path(line);
    std::string quoted = veldrask::quoteCommandLineItem(path);
    require(veldrask::splitCommandLine(quoted) == std::vector<std::string>{path});
    require(veldrask::splitCommandLine(quoted + " -Xmx2g -jar " + quoted) ==
            (std::vector<std::string>{path, "-Xmx2g", "-jar", path}));
    return 0;
}
