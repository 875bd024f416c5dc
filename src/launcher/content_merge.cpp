#include "launcher/content_merge.hpp"

#include <functional>
#include <vector>

#include "launcher/launcher_state.hpp"
#include "platform/file_system.hpp"

namespace veldrask {
namespace {

// A folder of the source tree and its counterpart in the destination.
struct FolderPair {
    fs::Folder source;
    fs::Folder destination;
};

using Visit = std::function<void(const FolderPair& folders, const std::string& name)>;

// Walks the source tree depth-first with an explicit stack, handing every entry of the wanted
// kind to visit, with the folders that hold it on both sides, before reading the next entry.
// Folders are reached by name from the folder above, so no depth is too deep. Source folders
// that cannot be listed are skipped; links in the source are neither entered nor handed on,
// while the destination follows the links that the user placed there.
void walkTree(const std::string& source, const std::string& destination, fs::EntryKind wanted, const Visit& visit) {
    std::vector<FolderPair> pending{{fs::Folder::at(source), fs::Folder::at(destination)}};
    fs::FolderEntry entry;
    while (!pending.empty()) {
        FolderPair folders = std::move(pending.back());
        pending.pop_back();
        fs::FolderListing listing(folders.source);
        while (listing.next(entry)) {
            if (entry.kind == fs::EntryKind::folder)
                pending.push_back(
                    {folders.source.child(entry.name, false), folders.destination.child(entry.name, true)});
            if (entry.kind == wanted) visit(folders, entry.name);
        }
    }
}

}  // namespace

void mergeDirectory(const std::string& source, const std::string& destination) {
    fs::createFolders(destination);
    walkTree(source, destination, fs::EntryKind::folder,
             [](const FolderPair& folders, const std::string& name) { fs::createFolder(folders.destination, name); });
    walkTree(source, destination, fs::EntryKind::file, [](const FolderPair& folders, const std::string& name) {
        fs::copyFile(folders.source, name, folders.destination);
    });
}

void mergeUserContent() {
    const LauncherState& launcher = state();
    for (std::string_view name : userContentFolders)
        mergeDirectory(fs::joinPath(launcher.clientDir, name), fs::joinPath(launcher.userDir, name));
}

}  // namespace veldrask
