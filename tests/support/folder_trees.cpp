/*
 * Builds chains of nested folders of any depth and lists a tree as sorted text. makeFolderChain
 * works from one directory descriptor to the next, so no call is given a path longer than one
 * name, and the whole path may exceed the system's limit. treeListing leaves the walk to find,
 * started inside the root.
 */
#include "support/folder_trees.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace veldrask::test_support {

void makeFolderChain(const std::string& root, int depth, std::size_t nameLength, char letter, mode_t folderMode,
                     mode_t fileMode) {
    const std::string name(nameLength, letter);
    // folders[0] is the root and folders[k] the folder of level k, so level k is created and given
    // its mode through folders[k - 1].
    std::vector<int> folders{::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    for (int level = 1; level <= depth; ++level) {
        // A descriptor that failed to open in the round before is caught here, before it is used
        // as a parent.
        if (folders.back() < 0 || ::mkdirat(folders.back(), name.c_str(), 0755) != 0)
            throw std::runtime_error("cannot make level " + std::to_string(level) + " below " + root);
        folders.push_back(::openat(folders.back(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        int file = ::openat(folders.back(), "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        std::string text = std::to_string(level);
        if (file < 0 || ::write(file, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
            ::fchmodat(folders.back(), "file", fileMode, 0) != 0)
            throw std::runtime_error("cannot write the file of level " + std::to_string(level));
        ::close(file);
    }
    // Deepest first, because reaching a name needs search permission on its parent: with
    // folderMode 0, setting level 1 first would bar the way to level 2. The root keeps its own
    // mode.
    for (int level = depth; level >= 1; --level) {
        if (::fchmodat(folders[level - 1], name.c_str(), folderMode, 0) != 0)
            throw std::runtime_error("cannot set the mode of level " + std::to_string(level));
    }
    for (int fd : folders) ::close(fd);
}

std::string treeListing(const std::string& root, bool withModes) {
    std::string command = "cd '" + root + "' && find . -mindepth 1 -printf '%y " + (withModes ? "%m " : "") +
                          "%P\\n' | LC_ALL=C sort";
    FILE* find = ::popen(command.c_str(), "r");
    if (!find) throw std::runtime_error("cannot run find");
    std::string listing;
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, find)) > 0;) listing.append(block, n);
    if (::pclose(find) != 0) throw std::runtime_error("find failed below " + root + ":\n" + listing);
    return listing;
}

}  // namespace veldrask::test_support
