/*
 * Wraps the POSIX file calls so that operations that change or read files raise an OSError, while
 * the yes-or-no queries answer false on failure. Copying and removing a tree share one pattern:
 * lstat decides what a path is without following links, a listing supplies the children, and the
 * function calls itself for them. Moving a folder falls back on those two in turn. Descriptors and
 * listings are closed by their destructors, so a raise midway leaks none.
 */
#include "platform/file_system.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/failure.hpp"

namespace veldrask::fs {
namespace {

// Owns one descriptor. A negative number is accepted and not closed, so the result of open can be
// wrapped first and checked afterwards. Copying is forbidden because two owners would close the
// same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The type from the directory entry is used when it settles the matter, which saves a system call
// per entry. An unknown type, as some file systems report, and a link need lstat; an entry that
// has vanished by then counts as other.
EntryKind kindOf(const std::string& path, unsigned char type) {
    struct stat info {};
    if (type == DT_UNKNOWN || type == DT_LNK) {
        if (::lstat(path.c_str(), &info) != 0) return EntryKind::other;
        if (S_ISLNK(info.st_mode)) {
            // A link to a folder is one whose target is a folder; a dangling link counts as a file link.
            struct stat target {};
            return ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode) ? EntryKind::folderLink
                                                                                 : EntryKind::fileLink;
        }
        if (S_ISDIR(info.st_mode)) return EntryKind::folder;
        if (S_ISREG(info.st_mode)) return EntryKind::file;
        return EntryKind::other;
    }
    if (type == DT_DIR) return EntryKind::folder;
    if (type == DT_REG) return EntryKind::file;
    return EntryKind::other;
}

void copyTree(const std::string& from, const std::string& to) {
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) raiseOSError(errno, "cannot read '" + from + "'");
    if (S_ISLNK(info.st_mode)) {
        // readlink adds no terminating zero, so the target is built from the returned length.
        std::vector<char> target(PATH_MAX + 1);
        ssize_t n = ::readlink(from.c_str(), target.data(), PATH_MAX);
        if (n < 0) raiseOSError(errno, "cannot read link '" + from + "'");
        if (::symlink(std::string(target.data(), n).c_str(), to.c_str()) != 0)
            raiseOSError(errno, "cannot create link '" + to + "'");
    } else if (S_ISDIR(info.st_mode)) {
        // The copy is filled while its owner may write to it and gets the source's mode after,
        // so that a folder without write permission comes across with its contents.
        if (::mkdir(to.c_str(), S_IRWXU) != 0 && errno != EEXIST)
            raiseOSError(errno, "cannot create folder '" + to + "'");
        // The listing stays open while its subfolders are copied, so each level of depth holds one
        // more descriptor.
        FolderListing listing(from);
        if (!listing.isOpen()) raiseOSError(errno, "cannot open folder '" + from + "'");
        FolderEntry entry;
        while (listing.next(entry)) copyTree(joinPath(from, entry.name), joinPath(to, entry.name));
        // The mask strips the file-type bits: 040555 becomes 0555. Setting that mode before the
        // children were copied would stop an ordinary user from creating them, and chmod, unlike
        // mkdir, ignores the umask.
        if (::chmod(to.c_str(), info.st_mode & 07777) != 0) raiseOSError(errno, "cannot set the mode of '" + to + "'");
    } else {
        copyFile(from, to);
    }
}

}  // namespace

FolderListing::FolderListing(const std::string& folder) : folder_(folder) { dir_ = ::opendir(folder.c_str()); }

FolderListing::~FolderListing() { close(); }

// Clearing the pointer makes a second close harmless and lets a later next() answer false.
void FolderListing::close() {
    if (dir_) ::closedir(dir_);
    dir_ = nullptr;
}

bool FolderListing::next(FolderEntry& entry) {
    if (!dir_) return false;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it's cleared before the call.
        errno = 0;
        dirent* item = ::readdir(dir_);
        if (!item) {
            // Saved first because closing the folder may change errno.
            int error = errno;
            close();
            if (error != 0) raiseOSError(error, "cannot read folder '" + folder_ + "'");
            return false;
        }
        // Following these two would send the recursive callers round the same folder or up into
        // its parent.
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
        entry.name = item->d_name;
        entry.kind = kindOf(joinPath(folder_, entry.name), item->d_type);
        return true;
    }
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
    return ::lstat(path.c_str(), &info) == 0;
}

bool isFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isPlainFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void removeTree(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return;
        raiseOSError(errno, "cannot remove '" + path + "'");
    }
    if (S_ISDIR(info.st_mode)) {
        {
            // The inner block closes the listing before the emptied folder is removed.
            FolderListing listing(path);
            if (!listing.isOpen()) raiseOSError(errno, "cannot remove '" + path + "'");
            FolderEntry entry;
            while (listing.next(entry)) removeTree(joinPath(path, entry.name));
        }
        if (::rmdir(path.c_str()) != 0) raiseOSError(errno, "cannot remove '" + path + "'");
    } else if (::unlink(path.c_str()) != 0) {
        raiseOSError(errno, "cannot remove '" + path + "'");
    }
}

// Tries each prefix that ends at a slash or at the end of the path. For "/a//b" the prefixes are
// "", which is skipped, then "/a", "/a/" and "/a//b"; the repeated one already exists and is
// passed over.
void createFolders(const std::string& path) {
    if (path.empty()) return;
    std::string partial;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        partial = path.substr(0, slash);
        start = slash + 1;
        if (partial.empty() || partial == "." || partial == "..") continue;
        if (::mkdir(partial.c_str(), 0777) != 0) {
            int error = errno;
            // A link to a folder is accepted as a parent. When something else holds the name, the
            // error becomes ENOTDIR, which describes the obstacle better than "exists".
            if (error == EEXIST && isFolder(partial)) continue;
            raiseOSError(error == EEXIST ? ENOTDIR : error, "cannot create folder '" + partial + "'");
        }
    }
}

void moveFolder(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return;
    int error = errno;
    // Other errors, a move across file systems (EXDEV) included, are raised without trying a copy.
    if (error != EACCES && error != EPERM) raiseOSError(error, "cannot move '" + from + "' to '" + to + "'");
    // The source is removed only after the whole copy has succeeded, so a failed copy leaves it
    // complete, with a partial tree at the destination.
    copyTree(from, to);
    removeTree(from);
}

void copyFile(const std::string& from, const std::string& to) {
    FileDescriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) raiseOSError(errno, "cannot open '" + from + "'");
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) raiseOSError(errno, "cannot read '" + from + "'");
    // Truncated only once known to be another file: through a link the target can be the source
    // itself, whose bytes are then already in place and would otherwise be lost.
    FileDescriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, info.st_mode & 0777));
    if (target.get() < 0) raiseOSError(errno, "cannot write '" + to + "'");
    struct stat targetInfo {};
    if (::fstat(target.get(), &targetInfo) != 0) raiseOSError(errno, "cannot write '" + to + "'");
    if (targetInfo.st_dev == info.st_dev && targetInfo.st_ino == info.st_ino) return;
    // A new file is left untouched here: truncating even an empty one makes ext4 flush it on close.
    if (targetInfo.st_size > 0 && ::ftruncate(target.get(), 0) != 0) raiseOSError(errno, "cannot write '" + to + "'");

    // Both calls get null offsets and so advance the descriptors' own positions. Switching to
    // sendfile therefore goes on where the previous call stopped. Each call moves at most 1 GiB,
    // and a result of 0 marks the end of the source.
    bool useSendfile = false;
    for (;;) {
        ssize_t copied = useSendfile ? ::sendfile(target.get(), source.get(), nullptr, 1 << 30)
                                     : ::copy_file_range(source.get(), nullptr, target.get(), nullptr, 1 << 30, 0);
        if (copied > 0) continue;
        if (copied == 0) break;
        if (errno == EINTR) continue;
        if (!useSendfile && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            useSendfile = true;
            continue;
        }
        raiseOSError(errno, "cannot copy '" + from + "' to '" + to + "'");
    }
}

// Reads until read returns 0 instead of relying on a stated size, so files that report size 0, as
// many under /proc do, also come back whole.
std::string readFile(const std::string& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) raiseOSError(errno, "cannot open '" + path + "'");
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

// The old content is gone once the file is open, so a later failure leaves a partial file. Empty
// content gives an empty file.
void writeFile(const std::string& path, std::string_view content) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0) raiseOSError(errno, "cannot write '" + path + "'");
    while (!content.empty()) {
        ssize_t n = ::write(file.get(), content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            raiseOSError(errno, "cannot write '" + path + "'");
        }
        // A write may take fewer bytes than offered: if 4 of 10 are taken, the next pass offers
        // the other 6.
        content.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string currentDirectory() {
    std::vector<char> buffer(PATH_MAX + 1);
    if (!::getcwd(buffer.data(), buffer.size())) raiseOSError(errno, "cannot read the working directory");
    return buffer.data();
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
