#pragma once
#include <array>
#include <string>
#include <string_view>

namespace veldrask {

inline constexpr std::array<std::string_view, 3> userContentFolders{"sounds", "sample-decks", "backgrounds"};

// Merges the source tree into the destination: every folder and plain file of the source is
// created or copied over; what only the destination holds stays. Links are never followed.
void mergeDirectory(const std::string& source, const std::string& destination);

// The three content folders, from clientDir into userDir, stopping at the first failure.
void mergeUserContent();

}  // namespace veldrask
