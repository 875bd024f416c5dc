#include "platform/file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <optional>
#include <utility>
#include <vector>

#include "platform/failure.hpp"
#include "platform/file_descriptor.hpp"

namespace veldrask::fs {
namespace {

// Where a path leads: the folder to resolve `name` from, and `name`, short enough for one system
// call. A path within the system's limit is used as it is; a longer one is walked a piece at a
// time, cut at slashes, its links followed as the system itself would.
struct Location {
    FileDescriptor base;  // held when the path had to be walked
    int folder = AT_FDCWD;
    std::string name;
    const char* c_str() const { return name.c_str(); }
};

// Nothing, with errno set, when a piece on the way cannot be opened.
std::optional<Location> locate(const std::string& path) {
    Location location;
    std::size_t start = 0;
    while (path.size() - start >= PATH_MAX) {
        std::size_t cut = path.rfind('/', start + PATH_MAX - 1);
        if (cut == std::string::npos || cut < start) {
            errno = ENAMETOOLONG;  // one name longer than the limit
            return std::nullopt;
        }
        std::string piece = path.substr(start, cut - start);
        if (piece.empty()) piece = start == 0 ? "/" : ".";
        int fd = ::openat(location.folder, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        location.base = FileDescriptor(fd);
        location.folder = fd;
        start = cut + 1;
    }
    location.name = path.substr(start);
    if (location.name.empty() && start > 0) location.name = ".";
    return location;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

EntryKind kindOf(int folder, const char* name, unsigned char type) {
    if (type == DT_DIR) return EntryKind::folder;
    if (type == DT_REG) return EntryKind::file;
    if (type != DT_UNKNOWN && type != DT_LNK) return EntryKind::other;
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::other;
    if (S_ISLNK(info.st_mode)) {
        // A link to a folder is one whose target is a folder; a dangling link counts as a file link.
        struct stat target {};
        return ::fstatat(folder, name, &target, 0) == 0 && S_ISDIR(target.st_mode) ? EntryKind::folderLink
                                                                                   : EntryKind::fileLink;
    }
    if (S_ISDIR(info.st_mode)) return EntryKind::folder;
    if (S_ISREG(info.st_mode)) return EntryKind::file;
    return EntryKind::other;
}

}  // namespace

struct Folder::Node {
    std::shared_ptr<Node> parent;  // none for a folder named by its path
    std::string name;              // the path, when there is no parent
    std::string path;
    bool throughLinks = true;
    FileDescriptor descriptor;  // O_PATH; valid only while the node is among the held folders
    std::list<Node*>::iterator held;
    bool identified = false;
    dev_t device = 0;
    ino_t inode = 0;
    ~Node();
};

namespace {

using Node = Folder::Node;

// Walks keep at most this many folders open: a tree deeper than the process's limit of open
// files must not stop them.
constexpr std::size_t heldFolderLimit = 64;

// The open folders, the most recently used first.
std::list<Node*>& heldFolders() {
    static std::list<Node*> held;
    return held;
}

void letGo(Node& node) {
    if (!node.descriptor.valid()) return;
    heldFolders().erase(node.held);
    node.descriptor.reset();
}

std::shared_ptr<Node> rootNode(const std::string& path, bool throughLinks) {
    auto node = std::make_shared<Node>();
    node->name = path;
    node->path = path;
    node->throughLinks = throughLinks;
    return node;
}

std::shared_ptr<Node> childNode(const std::shared_ptr<Node>& parent, std::string_view name, bool throughLinks) {
    auto node = std::make_shared<Node>();
    node->parent = parent;
    node->name = name;
    node->path = joinPath(parent->path, name);
    node->throughLinks = throughLinks;
    return node;
}

int descriptorOf(Node& node);

// The folder that holds the node's entry and the entry's name there.
std::optional<Location> placeOf(Node& node) {
    if (!node.parent) return locate(node.name);
    int parent = descriptorOf(*node.parent);
    if (parent < 0) return std::nullopt;
    Location location;
    location.folder = parent;
    location.name = node.name;
    return location;
}

// A new descriptor of the node's folder with the given access; -1 with errno set.
int reopen(Node& node, int access) {
    auto place = placeOf(node);
    int flags = access | O_DIRECTORY | O_CLOEXEC | (node.throughLinks ? 0 : O_NOFOLLOW);
    return place ? ::openat(place->folder, place->c_str(), flags) : -1;
}

// A folder opened by name again must be the one that was opened first, not one that took its
// place; and an O_PATH open of a link that is not followed gives the link, which is no folder.
bool confirmIdentity(Node& node, int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    if (node.identified && (info.st_dev != node.device || info.st_ino != node.inode)) {
        errno = ESTALE;
        return false;
    }
    node.identified = true;
    node.device = info.st_dev;
    node.inode = info.st_ino;
    return true;
}

bool openHeld(Node& node) {
    FileDescriptor fd(reopen(node, O_PATH));
    if (!fd.valid() || !confirmIdentity(node, fd.get())) return false;
    node.descriptor = std::move(fd);
    auto& held = heldFolders();
    held.push_front(&node);
    node.held = held.begin();
    if (held.size() > heldFolderLimit) letGo(*held.back());
    return true;
}

// The node's descriptor, opening it and the closed folders above it, from the top down; -1 with
// errno set when one of them cannot be opened. Valid until the next folder is opened.
int descriptorOf(Node& node) {
    auto& held = heldFolders();
    if (node.descriptor.valid()) {
        held.splice(held.begin(), held, node.held);
        return node.descriptor.get();
    }
    std::vector<Node*> closed;
    for (Node* above = &node; above && !above->descriptor.valid(); above = above->parent.get()) closed.push_back(above);
    if (Node* open = closed.back()->parent.get()) held.splice(held.begin(), held, open->held);
    for (auto it = closed.rbegin(); it != closed.rend(); ++it)
        if (!openHeld(**it)) return -1;
    return node.descriptor.get();
}

FileDescriptor openListing(Node& node) {
    FileDescriptor fd(reopen(node, O_RDONLY));
    if (!fd.valid() || !confirmIdentity(node, fd.get())) return {};
    return fd;
}

// Gives a folder of the user's own every permission of its owner; errno stays as it was.
// Returns the mode it had, when it could.
std::optional<mode_t> openUp(Node& node) {
    int error = errno;
    std::optional<mode_t> before;
    auto place = placeOf(node);
    struct stat info {};
    if (place && ::fstatat(place->folder, place->c_str(), &info, node.throughLinks ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(info.st_mode) && ::fchmodat(place->folder, place->c_str(), (info.st_mode & 07777) | S_IRWXU, 0) == 0)
        before = info.st_mode & 07777;
    errno = error;
    return before;
}

}  // namespace

struct FolderListing::Stream {
    DIR* dir = nullptr;
    std::string folder;
    ~Stream() {
        if (dir) ::closedir(dir);
    }
};

namespace {

// Nothing, with errno set, when the descriptor holds no folder that can be read.
std::unique_ptr<FolderListing::Stream> streamOf(FileDescriptor opened, const std::string& folder) {
    if (!opened.valid()) return nullptr;
    DIR* dir = ::fdopendir(opened.get());
    if (!dir) return nullptr;
    opened.release();  // the stream closes it
    auto stream = std::make_unique<FolderListing::Stream>();
    stream->dir = dir;
    stream->folder = folder;
    return stream;
}

// The next entry other than "." and ".."; false at the end; a failure to read raises.
bool readEntry(FolderListing::Stream& stream, FolderEntry& entry) {
    for (;;) {
        errno = 0;
        dirent* item = ::readdir(stream.dir);
        if (!item) {
            if (errno != 0) raiseOSError(errno, "cannot read folder '" + stream.folder + "'");
            return false;
        }
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
        entry.name = item->d_name;
        entry.kind = kindOf(::dirfd(stream.dir), item->d_name, item->d_type);
        return true;
    }
}

std::vector<FolderEntry> readAll(FileDescriptor folder, const std::string& path) {
    auto stream = streamOf(std::move(folder), path);
    if (!stream) raiseOSError(errno, "cannot read folder '" + path + "'");
    std::vector<FolderEntry> entries;
    for (FolderEntry entry; readEntry(*stream, entry);) entries.push_back(std::move(entry));
    return entries;
}

// Everything in a folder of the launcher's own, read to the end before anything in it is
// touched, so that a walk keeps no listing open per level. A folder that its owner may not list,
// enter or change is given those permissions first (what it holds is about to be removed or moved
// away); the mode it had goes to *mode.
std::vector<FolderEntry> listOwnFolder(Node& node, std::string_view failure, mode_t* mode = nullptr) {
    std::optional<mode_t> before;
    FileDescriptor listing = openListing(node);
    if (!listing.valid() && errno == EACCES && (before = openUp(node))) listing = openListing(node);
    if (!listing.valid()) raiseOSError(errno, std::string(failure) + " '" + node.path + "'");
    struct stat info {};
    if (::fstat(listing.get(), &info) != 0) raiseOSError(errno, std::string(failure) + " '" + node.path + "'");
    if (!before) before = info.st_mode & 07777;
    if ((info.st_mode & S_IRWXU) != S_IRWXU) ::fchmod(listing.get(), (info.st_mode & 07777) | S_IRWXU);
    if (mode) *mode = *before;
    return readAll(std::move(listing), node.path);
}

void removeEntry(Node& folder, const std::string& name, bool isFolder) {
    int fd = descriptorOf(folder);
    if (fd >= 0 && (::unlinkat(fd, name.c_str(), isFolder ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT)) return;
    raiseOSError(errno, "cannot remove '" + joinPath(folder.path, name) + "'");
}

// Empties a folder, depth first, a level at a time.
void removeContents(const std::shared_ptr<Node>& root) {
    struct Level {
        std::shared_ptr<Node> folder;
        std::vector<FolderEntry> entries;
        std::size_t next = 0;
    };
    std::vector<Level> levels;
    levels.push_back({root, listOwnFolder(*root, "cannot remove")});
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.entries.size()) {
            std::shared_ptr<Node> emptied = std::move(level.folder);
            levels.pop_back();
            if (!levels.empty()) removeEntry(*levels.back().folder, emptied->name, true);
            continue;
        }
        FolderEntry entry = level.entries[level.next++];
        if (entry.kind != EntryKind::folder) {
            removeEntry(*level.folder, entry.name, false);
            continue;
        }
        auto child = childNode(level.folder, entry.name, false);
        auto entries = listOwnFolder(*child, "cannot remove");
        levels.push_back({std::move(child), std::move(entries)});
    }
}

// --- copying ---------------------------------------------------------------------------------

struct Place {
    int folder;
    const char* name;
    const std::string& path;  // for messages
};

// Adds permission bits to a plain file of the user's own; errno stays as it was.
bool grantOwner(const Place& place, mode_t bits) {
    int error = errno;
    struct stat info {};
    bool granted = ::fstatat(place.folder, place.name, &info, 0) == 0 && S_ISREG(info.st_mode) &&
                   ::fchmodat(place.folder, place.name, (info.st_mode & 07777) | bits, 0) == 0;
    errno = error;
    return granted;
}

// An archive can leave a file that its own owner may not read; the copy reads it all the same.
FileDescriptor openToRead(const Place& from) {
    FileDescriptor source(::openat(from.folder, from.name, O_RDONLY | O_CLOEXEC));
    if (!source.valid() && errno == EACCES && grantOwner(from, S_IRUSR))
        source = FileDescriptor(::openat(from.folder, from.name, O_RDONLY | O_CLOEXEC));
    if (!source.valid()) raiseOSError(errno, "cannot open '" + from.path + "'");
    return source;
}

// The destination, open for writing and empty; an invalid descriptor when it is the source. A
// new file gets the mode given.
FileDescriptor openToWrite(const Place& to, const struct stat& source, mode_t mode) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    FileDescriptor target(::openat(to.folder, to.name, flags, mode));
    if (!target.valid() && errno == EACCES) {
        int error = errno;
        struct stat existing {};
        if (::fstatat(to.folder, to.name, &existing, 0) == 0 && sameFile(existing, source)) return {};
        errno = error;
        if (grantOwner(to, S_IWUSR)) target = FileDescriptor(::openat(to.folder, to.name, flags, mode));
    }
    if (!target.valid()) raiseOSError(errno, "cannot write '" + to.path + "'");
    // Truncated only once known to be another file: through a link the target can be the source
    // itself, whose bytes are then already in place and would otherwise be lost.
    struct stat info {};
    if (::fstat(target.get(), &info) != 0) raiseOSError(errno, "cannot write '" + to.path + "'");
    if (sameFile(info, source)) return {};
    // A new file is left untouched here: truncating even an empty one makes ext4 flush it on close.
    if (info.st_size > 0 && ::ftruncate(target.get(), 0) != 0) raiseOSError(errno, "cannot write '" + to.path + "'");
    return target;
}

// The kernel's copy path, or sendfile where the two file systems cannot share it. A copy that
// stops short of the source's size is no copy.
void copyBytes(int source, int target, off_t size, const std::string& from, const std::string& to) {
    bool useSendfile = false;
    off_t copied = 0;
    for (;;) {
        ssize_t n = useSendfile ? ::sendfile(target, source, nullptr, 1 << 30)
                                : ::copy_file_range(source, nullptr, target, nullptr, 1 << 30, 0);
        if (n > 0) {
            copied += n;
            continue;
        }
        if (n == 0 && (copied >= size || useSendfile)) break;
        if (n < 0 && errno == EINTR) continue;
        // Some file systems give copy_file_range nothing at all, or refuse it.
        if (!useSendfile && (n == 0 || errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            useSendfile = true;
            continue;
        }
        raiseOSError(errno, "cannot copy '" + from + "' to '" + to + "'");
    }
    if (copied < size) raiseOSError(EIO, "cannot copy '" + from + "' to '" + to + "': the source ended early");
}

// What a copy gives a new file: the source's permission bits, with read and write for its owner
// unless the copy is to keep them as they are.
enum class NewMode { ownersToChange, asTheSource };

void copyOpened(FileDescriptor source, const std::string& fromPath, const Place& to, NewMode newMode) {
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) raiseOSError(errno, "cannot read '" + fromPath + "'");
    mode_t mode = info.st_mode & 07777;
    if (newMode == NewMode::ownersToChange) mode = (mode & 0777) | S_IRUSR | S_IWUSR;
    FileDescriptor target = openToWrite(to, info, mode);
    if (!target.valid()) return;
    copyBytes(source.get(), target.get(), info.st_size, fromPath, to.path);
    if (int error = target.close()) raiseOSError(error, "cannot write '" + to.path + "'");
}

// The entry `name` of one folder onto the entry of that name in another. Each folder's
// descriptor is used at once: opening the other folder may close it.
void copyFileBetween(Node& fromFolder, const std::string& name, Node& toFolder, NewMode newMode) {
    std::string fromPath = joinPath(fromFolder.path, name);
    std::string toPath = joinPath(toFolder.path, name);
    int from = descriptorOf(fromFolder);
    if (from < 0) raiseOSError(errno, "cannot open '" + fromPath + "'");
    FileDescriptor source = openToRead({from, name.c_str(), fromPath});
    int to = descriptorOf(toFolder);
    if (to < 0) raiseOSError(errno, "cannot write '" + toPath + "'");
    copyOpened(std::move(source), fromPath, {to, name.c_str(), toPath}, newMode);
}

void copyLink(Node& fromFolder, const std::string& name, Node& toFolder) {
    std::string fromPath = joinPath(fromFolder.path, name);
    std::vector<char> target(PATH_MAX + 1);
    int from = descriptorOf(fromFolder);
    ssize_t n = from < 0 ? -1 : ::readlinkat(from, name.c_str(), target.data(), PATH_MAX);
    if (n < 0) raiseOSError(errno, "cannot read link '" + fromPath + "'");
    int to = descriptorOf(toFolder);
    if (to < 0 || ::symlinkat(std::string(target.data(), n).c_str(), to, name.c_str()) != 0)
        raiseOSError(errno, "cannot create link '" + joinPath(toFolder.path, name) + "'");
}

void makeFolder(Node& parent, const std::string& name) {
    int fd = descriptorOf(parent);
    if (fd < 0 || ::mkdirat(fd, name.c_str(), S_IRWXU) != 0)
        raiseOSError(errno, "cannot create folder '" + joinPath(parent.path, name) + "'");
}

void setMode(Node& folder, mode_t mode) {
    auto place = placeOf(folder);
    if (!place || ::fchmodat(place->folder, place->c_str(), mode, 0) != 0)
        raiseOSError(errno, "cannot set the mode of '" + folder.path + "'");
}

// Copies the folder tree `from` to `to`, which must not exist: folders, files and links. Each
// folder is filled while its owner may write to it and gets the source's mode after, so that a
// folder without write permission comes across with its contents; files keep their modes as a
// rename would. Fifos, sockets and devices,
// which no runtime ships and whose opening could block, are left out.
void copyTree(const std::string& from, const std::string& to) {
    struct Level {
        std::shared_ptr<Node> source, target;
        std::vector<FolderEntry> entries;
        mode_t mode = 0;
        std::size_t next = 0;
    };
    auto location = locate(to);
    if (!location || ::mkdirat(location->folder, location->c_str(), S_IRWXU) != 0)
        raiseOSError(errno, "cannot create folder '" + to + "'");
    std::vector<Level> levels(1);
    levels[0].source = rootNode(from, false);
    levels[0].target = rootNode(to, false);
    levels[0].entries = listOwnFolder(*levels[0].source, "cannot read", &levels[0].mode);
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.entries.size()) {
            setMode(*level.target, level.mode);
            levels.pop_back();
            continue;
        }
        const FolderEntry entry = level.entries[level.next++];
        if (entry.kind == EntryKind::file)
            copyFileBetween(*level.source, entry.name, *level.target, NewMode::asTheSource);
        if (entry.kind == EntryKind::fileLink || entry.kind == EntryKind::folderLink)
            copyLink(*level.source, entry.name, *level.target);
        if (entry.kind != EntryKind::folder) continue;
        makeFolder(*level.target, entry.name);
        Level below;
        below.source = childNode(level.source, entry.name, false);
        below.target = childNode(level.target, entry.name, false);
        below.entries = listOwnFolder(*below.source, "cannot read", &below.mode);
        levels.push_back(std::move(below));
    }
}

int renameAt(const std::string& from, const std::string& to) {
    auto source = locate(from);
    if (!source) return -1;
    auto target = locate(to);
    if (!target) return -1;
    return ::renameat(source->folder, source->c_str(), target->folder, target->c_str());
}

bool statAt(const std::string& path, struct stat& info, int flags) {
    auto location = locate(path);
    return location && ::fstatat(location->folder, location->c_str(), &info, flags) == 0;
}

int openAt(const std::string& path, int flags, mode_t mode = 0) {
    auto location = locate(path);
    return location ? ::openat(location->folder, location->c_str(), flags, mode) : -1;
}

}  // namespace

Folder::Node::~Node() {
    letGo(*this);
    // Dropped a folder at a time: a deep chain must not unwind as deep a recursion.
    std::shared_ptr<Node> above = std::move(parent);
    while (above && above.use_count() == 1) {
        std::shared_ptr<Node> next = std::move(above->parent);
        above = std::move(next);
    }
}

Folder Folder::at(const std::string& path) { return Folder(rootNode(path, true)); }

Folder Folder::child(std::string_view name, bool throughLinks) const {
    return Folder(childNode(node_, name, throughLinks));
}

const std::string& Folder::path() const { return node_->path; }

FolderListing::FolderListing(const std::string& folder)
    : stream_(streamOf(FileDescriptor(openAt(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC)), folder)) {}

FolderListing::FolderListing(const Folder& folder) : stream_(streamOf(openListing(folder.node()), folder.path())) {}

FolderListing::~FolderListing() = default;

void FolderListing::close() { stream_.reset(); }

bool FolderListing::next(FolderEntry& entry) {
    if (!stream_) return false;
    try {
        if (readEntry(*stream_, entry)) return true;
    } catch (...) {
        close();
        throw;
    }
    close();
    return false;
}

// Inserts a slash only where the base lacks one: "a" and "b" give "a/b", "/" and "b" give "/b". An
// absolute name isn't treated specially, so "a" and "/b" give "a//b".
std::string joinPath(std::string_view base, std::string_view name) {
    if (base.empty()) return std::string(name);
    if (name.empty()) return std::string(base);
    std::string joined(base);
    if (joined.back() != '/') joined += '/';
    joined += name;
    return joined;
}

bool exists(const std::string& path) {
    struct stat info {};
    return statAt(path, info, AT_SYMLINK_NOFOLLOW);
}

bool isFolder(const std::string& path) {
    struct stat info {};
    return statAt(path, info, 0) && S_ISDIR(info.st_mode);
}

bool isPlainFile(const std::string& path) {
    struct stat info {};
    return statAt(path, info, 0) && S_ISREG(info.st_mode);
}

void removeTree(const std::string& path) {
    auto location = locate(path);
    struct stat info {};
    if (!location || ::fstatat(location->folder, location->c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return;
        raiseOSError(errno, "cannot remove '" + path + "'");
    }
    const bool folder = S_ISDIR(info.st_mode);
    if (folder) removeContents(rootNode(path, false));
    if (::unlinkat(location->folder, location->c_str(), folder ? AT_REMOVEDIR : 0) != 0)
        raiseOSError(errno, "cannot remove '" + path + "'");
}

// A folder at a time from the start of the path, each created inside the one before, so that no
// length of path is too long.
void createFolders(const std::string& path) {
    FileDescriptor folder(path.starts_with('/') ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : -1);
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t slash = std::min(path.find('/', start), path.size());
        std::string name = path.substr(start, slash - start);
        start = slash + 1;
        if (name.empty() || name == ".") continue;
        const int at = folder.valid() ? folder.get() : AT_FDCWD;
        const std::string partial = path.substr(0, slash);
        if (name != ".." && ::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST)
            raiseOSError(errno, "cannot create folder '" + partial + "'");
        FileDescriptor next(::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!next.valid()) raiseOSError(errno, "cannot create folder '" + partial + "'");
        folder = std::move(next);
    }
}

void createFolder(const Folder& parent, std::string_view name) {
    std::string entry(name);
    int fd = descriptorOf(parent.node());
    if (fd >= 0 && ::mkdirat(fd, entry.c_str(), 0777) == 0) return;
    int error = errno;
    struct stat info {};
    if (error == EEXIST && ::fstatat(fd, entry.c_str(), &info, 0) == 0 && S_ISDIR(info.st_mode)) return;
    raiseOSError(error == EEXIST ? ENOTDIR : error, "cannot create folder '" + joinPath(parent.path(), entry) + "'");
}

void moveFolder(const std::string& from, const std::string& to) {
    if (renameAt(from, to) == 0) return;
    int error = errno;
    if (error != EACCES && error != EPERM) raiseOSError(error, "cannot move '" + from + "' to '" + to + "'");
    copyTree(from, to);
    removeTree(from);
}

void renameFolder(const std::string& from, const std::string& to) {
    if (renameAt(from, to) == 0) return;
    int error = errno;
    struct stat info {};
    if (error == EACCES && statAt(from, info, AT_SYMLINK_NOFOLLOW) && S_ISDIR(info.st_mode) &&
        !(info.st_mode & S_IWUSR)) {
        mode_t mode = info.st_mode & 07777;
        auto location = locate(from);
        if (location && ::fchmodat(location->folder, location->c_str(), mode | S_IWUSR, 0) == 0) {
            if (renameAt(from, to) == 0) {
                if (auto moved = locate(to)) ::fchmodat(moved->folder, moved->c_str(), mode, 0);
                return;
            }
            error = errno;
            ::fchmodat(location->folder, location->c_str(), mode, 0);
        }
    }
    raiseOSError(error, "cannot move '" + from + "' to '" + to + "'");
}

void copyFile(const std::string& from, const std::string& to) {
    auto source = locate(from);
    if (!source) raiseOSError(errno, "cannot open '" + from + "'");
    FileDescriptor opened = openToRead({source->folder, source->c_str(), from});
    auto target = locate(to);
    if (!target) raiseOSError(errno, "cannot write '" + to + "'");
    copyOpened(std::move(opened), from, {target->folder, target->c_str(), to}, NewMode::ownersToChange);
}

void copyFile(const Folder& fromFolder, std::string_view name, const Folder& toFolder) {
    copyFileBetween(fromFolder.node(), std::string(name), toFolder.node(), NewMode::ownersToChange);
}

std::string readFile(const std::string& path) {
    FileDescriptor file(openAt(path, O_RDONLY | O_CLOEXEC));
    if (!file.valid()) raiseOSError(errno, "cannot open '" + path + "'");
    std::string content;
    char block[65536];
    for (;;) {
        ssize_t n = ::read(file.get(), block, sizeof block);
        if (n > 0) {
            content.append(block, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return content;
        } else if (errno != EINTR) {
            raiseOSError(errno, "cannot read '" + path + "'");
        }
    }
}

void writeFile(const std::string& path, std::string_view content) {
    FileDescriptor file(openAt(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file.valid()) raiseOSError(errno, "cannot write '" + path + "'");
    if (int error = writeAll(file.get(), content)) raiseOSError(error, "cannot write '" + path + "'");
    if (int error = file.close()) raiseOSError(error, "cannot write '" + path + "'");
}

std::string currentDirectory() {
    // Allocated to fit: a working directory deeper than the path limit is still one.
    std::unique_ptr<char, decltype(&std::free)> path(::getcwd(nullptr, 0), &std::free);
    if (!path) raiseOSError(errno, "cannot read the working directory");
    return path.get();
}

// Dots aren't resolved: "../x" in "/a" gives "/a/../x".
std::string absolutePath(const std::string& path) {
    if (!path.empty() && path.front() == '/') return path;
    return joinPath(currentDirectory(), path);
}

std::string executableFolder() {
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), PATH_MAX);
    // Gives an empty string instead of raising when the link can't be read, so callers must check
    // for it.
    if (n <= 0) return {};
    std::string path(buffer.data(), static_cast<std::size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace veldrask::fs
