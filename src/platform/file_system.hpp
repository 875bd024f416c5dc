#pragma once
// The file-system layer. Paths are byte strings relative to the working directory unless they
// are absolute; every failure is an OSError naming the path.
#include <dirent.h>

#include <string>
#include <string_view>

namespace veldrask::fs {

enum class EntryKind { folder, file, folderLink, fileLink, other };

struct FolderEntry {
    std::string name;
    EntryKind kind;
};

// A folder's entries one by one, in the order the platform returns them, without "." and "..".
// A folder that cannot be opened lists nothing; a failure while reading an open listing raises.
class FolderListing {
public:
    explicit FolderListing(const std::string& folder);
    ~FolderListing();
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    bool isOpen() const { return dir_ != nullptr; }
    // Fills entry and returns true, or returns false at the end of the listing.
    bool next(FolderEntry& entry);
    void close();

private:
    std::string folder_;
    DIR* dir_ = nullptr;
};

std::string joinPath(std::string_view base, std::string_view name);

bool exists(const std::string& path);       // anything, links not followed
bool isFolder(const std::string& path);     // a folder, or a link to one
bool isPlainFile(const std::string& path);  // a file, or a link to one

// Removes a tree; a missing path is no failure. Links are removed, never followed.
void removeTree(const std::string& path);
// Creates a folder and its missing parents; an existing folder is no failure.
void createFolders(const std::string& path);
// Renames a folder; when the rename is refused for lack of access, the tree is copied and the
// source removed.
void moveFolder(const std::string& from, const std::string& to);
// Copies a file's bytes over the destination (created or truncated) with the kernel's copy path;
// a destination that is the source itself, reached through a link, is left as it is.
void copyFile(const std::string& from, const std::string& to);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view content);

std::string currentDirectory();
// An absolute path unchanged; a relative one joined to the current directory; "" gives it.
std::string absolutePath(const std::string& path);
// The folder that holds the running executable.
std::string executableFolder();

}  // namespace veldrask::fs
