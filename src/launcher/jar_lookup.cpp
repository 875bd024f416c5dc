#include "launcher/jar_lookup.hpp"

#include <string_view>

#include "launcher/launcher_state.hpp"
#include "platform/file_system.hpp"

namespace veldrask {
namespace {

constexpr std::string_view jarPrefix = "pellan-client";

}  // namespace

std::string getJarPath() {
    // Searched afresh each time: the client may have been replaced since the last run.
    std::string lib = fs::joinPath(state().clientDir, "lib");
    fs::FolderListing listing(lib);
    fs::FolderEntry entry;
    while (listing.next(entry)) {
        // Whatever the entry is: the name alone decides, letter case included.
        if (entry.name.starts_with(jarPrefix)) return fs::joinPath(lib, entry.name);
    }
    return {};
}

}  // namespace veldrask
