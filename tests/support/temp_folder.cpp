/*
 * Gives tests a folder of their own below /tmp, a scoped change of working directory, and short
 * helpers to read, write and list files.
 */
#include "support/temp_folder.hpp"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/failure.hpp"
#include "platform/file_system.hpp"

namespace veldrask::test_support {

TempFolder::TempFolder() {
    std::string pattern = "/tmp/veldrask-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// Exceptions stop here, because one leaving a destructor would end the test program.
TempFolder::~TempFolder() {
    try {
        // Tests may leave read-only folders behind; make them writable so the tree goes.
        std::system(("chmod -R u+rwx '" + path_ + "' 2>/dev/null").c_str());
        fs::removeTree(path_);
    } catch (...) {
    }
}

// The old folder is noted before the change. Declared after a TempFolder, this object is destroyed
// first, so the process has left the folder before it is removed.
WorkingDirectory::WorkingDirectory(const std::string& folder) : previous_(fs::currentDirectory()) {
    if (::chdir(folder.c_str()) != 0) throw std::runtime_error("chdir failed: " + folder);
}

WorkingDirectory::~WorkingDirectory() { (void)::chdir(previous_.c_str()); }

void writeText(const std::string& path, const std::string& content) { fs::writeFile(path, content); }
std::string readText(const std::string& path) { return fs::readFile(path); }

// An OSError becomes empty text; other exceptions pass on.
std::string readTextIfPresent(const std::string& path) {
    try {
        return fs::readFile(path);
    } catch (const OSError&) {
        return {};
    }
}

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    fs::FolderListing listing(folder);
    fs::FolderEntry entry;
    while (listing.next(entry)) names.insert(entry.name);
    return names;
}

}  // namespace veldrask::test_support
