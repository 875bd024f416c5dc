#pragma once
// The file-system layer. Paths are byte strings relative to the working directory unless they
// are absolute; every failure is an OSError naming the path. No depth of tree is too deep: a path
// past the system's limit is reached a piece at a time, and the tree walks go from folder to
// folder by name.
#include <memory>
#include <string>
#include <string_view>

namespace veldrask::fs {

enum class EntryKind { folder, file, folderLink, fileLink, other };

struct FolderEntry {
    std::string name;
    EntryKind kind;
};

// A folder, named by a path or by its name inside another Folder, and opened when first used. A
// walk that holds these rather than paths never hands the system more than one name at a time.
// Only so many folders stay open at once: one that was closed to make room is opened again from
// the folder above it, and must still be the same folder. Copies of a handle share one folder.
class Folder {
public:
    // The folder at path; links on the way and at its end are followed.
    static Folder at(const std::string& path);
    // The entry `name` inside this folder; a link there is followed only when throughLinks is set.
    Folder child(std::string_view name, bool throughLinks) const;
    // The way it was reached, for messages.
    const std::string& path() const;

    struct Node;
    Node& node() const { return *node_; }

private:
    explicit Folder(std::shared_ptr<Node> node) : node_(std::move(node)) {}
    std::shared_ptr<Node> node_;
};

// A folder's entries one by one, in the order the platform returns them, without "." and "..".
// A folder that cannot be opened lists nothing; a failure while reading an open listing raises.
class FolderListing {
public:
    explicit FolderListing(const std::string& folder);
    explicit FolderListing(const Folder& folder);
    ~FolderListing();
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    bool isOpen() const { return stream_ != nullptr; }
    // Fills entry and returns true, or returns false at the end of the listing.
    bool next(FolderEntry& entry);
    void close();

    struct Stream;

private:
    std::unique_ptr<Stream> stream_;
};

std::string joinPath(std::string_view base, std::string_view name);

bool exists(const std::string& path);       // anything, links not followed
bool isFolder(const std::string& path);     // a folder, or a link to one
bool isPlainFile(const std::string& path);  // a file, or a link to one

// Removes a tree; a missing path is no failure. Links are removed, never followed. A folder of
// the user's own that its owner may not list, enter or write (an archive can make one) is given
// those permissions first, so that any tree the launcher made can go.
void removeTree(const std::string& path);
// Creates a folder and its missing parents; an existing folder, or a link to one, is no failure.
void createFolders(const std::string& path);
// Creates the folder `name` inside parent, on the same terms.
void createFolder(const Folder& parent, std::string_view name);
// Renames a folder; when the rename is refused for lack of access, the tree is copied, modes
// kept as a rename keeps them, and the source removed.
void moveFolder(const std::string& from, const std::string& to);
// Renames a folder in one step, so that the destination never exists in part; a folder of the
// user's own without write permission, which renaming it to another parent needs, has it for the
// rename only.
void renameFolder(const std::string& from, const std::string& to);
// Copies a file's bytes over the destination with the kernel's copy path; every failed write
// raises. A new file gets the source's permission bits, always readable and writable by its
// owner. A destination of the user's own that is read-only is made writable by its owner and
// replaced; one that is the source itself, reached through a link, is left as it is. A source of
// the user's own that its owner may not read (an archive can make one) may be read from then on.
void copyFile(const std::string& from, const std::string& to);
// The same for the entry `name` of one folder onto the entry of that name in another.
void copyFile(const Folder& fromFolder, std::string_view name, const Folder& toFolder);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view content);

std::string currentDirectory();
// An absolute path unchanged; a relative one joined to the current directory; "" gives it.
std::string absolutePath(const std::string& path);
// The folder that holds the running executable.
std::string executableFolder();

}  // namespace veldrask::fs
