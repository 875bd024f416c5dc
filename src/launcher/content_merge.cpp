#include "launcher/content_merge.hpp"

#include <functional>
#include <vector>

#include "launcher/launcher_state.hpp"
#include "platform/file_system.hpp"

namespace veldrask {
namespace {

// Walks the tree below root depth-first with an explicit stack, handing every entry of the
// wanted kind to visit (as a path relative to root) before reading the next entry. Folders that
// cannot be listed are skipped; links are neither entered nor handed on.
void walkTree(const std::string& root, fs::EntryKind wanted, const std::function<void(const std::string&)>& visit) {
    std::vector<std::string> pending{""};
    fs::FolderEntry entry;
    while (!pending.empty()) {
        std::string folder = std::move(pending.back());
        pending.pop_back();
        fs::FolderListing listing(fs::joinPath(root, folder));
        while (listing.next(entry)) {
            std::string relative = fs::joinPath(folder, entry.name);
            if (entry.kind == fs::EntryKind::folder) pending.push_back(relative);
            if (entry.kind == wanted) visit(relative);
        }
    }
}

}  // namespace

void mergeDirectory(const std::string& source, const std::string& destination) {
    fs::createFolders(destination);
    walkTree(source, fs::EntryKind::folder,
             [&](const std::string& relative) { fs::createFolders(fs::joinPath(destination, relative)); });
    walkTree(source, fs::EntryKind::file, [&](const std::string& relative) {
        fs::copyFile(fs::joinPath(source, relative), fs::joinPath(destination, relative));
    });
}

void mergeUserContent() {
    const LauncherState& launcher = state();
    for (std::string_view name : userContentFolders)
        mergeDirectory(fs::joinPath(launcher.clientDir, name), fs::joinPath(launcher.userDir, name));
}

}  // namespace veldrask
