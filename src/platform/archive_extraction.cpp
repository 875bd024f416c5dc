#include "platform/archive_extraction.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/failure.hpp"
#include "platform/file_system.hpp"
#include "platform/gzip_inflation.hpp"

namespace veldrask::archive {
namespace {

// When a tar.gz is streamed, small reads keep the compressed input in the processor's caches
// while it is inflated: on a JDK-sized tar.gz, 1 MiB reads measured slower than reads of this
// size (bsdtar's own).
constexpr std::size_t readBlockSize = 10240;

constexpr int extractFlags =
    ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS;

struct ReaderDeleter {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
    void operator()(struct archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<struct archive, ReaderDeleter>;
using Writer = std::unique_ptr<struct archive, WriterDeleter>;

std::string errorText(struct archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unknown archive error";
}

[[noreturn]] void raiseUnreadable(const std::string& archivePath, struct archive* reader) {
    throw ValueError("cannot unpack '" + archivePath + "': " + errorText(reader));
}

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view part = path.substr(start, slash - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = slash + 1;
    }
    return parts;
}

// An entry name (or hard-link target) stays inside the destination on its own: it is relative,
// has no ".." component and no backslash, which another platform would read as a separator.
void checkEntryName(std::string_view name, std::string_view what) {
    auto reject = [&](std::string_view why) {
        throw ValueError("unsafe " + std::string(what) + " '" + std::string(name) +
                         "' in archive: " + std::string(why));
    };
    if (name.empty()) reject("empty name");
    if (name.front() == '/') reject("absolute path");
    if (name.find('\\') != std::string_view::npos) reject("backslash in name");
    for (std::string_view part : components(name))
        if (part == "..") reject("'..' component");
}

// A symbolic link may climb with leading ".." components no higher than its own folder's depth,
// then only descend. Links to links then resolve inside too: each climbs from its own real folder.
void checkLinkTarget(std::string_view entryName, std::string_view target) {
    auto reject = [&](std::string_view why) {
        throw ValueError("unsafe link '" + std::string(entryName) + "' -> '" + std::string(target) +
                         "' in archive: " + std::string(why));
    };
    if (target.empty()) reject("empty target");
    if (target.front() == '/') reject("absolute target");
    if (target.find('\\') != std::string_view::npos) reject("backslash in target");
    std::size_t depth = components(entryName).size() - 1;  // folders above the link
    std::size_t climbs = 0;
    bool descended = false;
    for (std::string_view part : components(target)) {
        if (part == "..") {
            if (descended) reject("'..' after a name");
            if (++climbs > depth) reject("target outside the destination");
        } else {
            descended = true;
        }
    }
}

// Hard links are made with link(2), which follows links in the target's folders: refuse a target
// reached through a symbolic link already on disk.
void checkHardLinkFolders(const std::string& destination, std::string_view target) {
    std::string path = destination;
    auto parts = components(target);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        path += '/';
        path += parts[i];
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            throw ValueError("unsafe hard link target '" + std::string(target) + "' in archive: through a link");
    }
}

void checkEntryKind(struct archive_entry* entry, std::string_view name) {
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR:
        case AE_IFLNK:
            return;
        default:
            throw ValueError("unsupported entry '" + std::string(name) + "' in archive: not a file, folder or link");
    }
}

std::string textOf(const char* text) { return text ? text : ""; }

// Checks one entry and points its path (and hard-link target) into the destination. Returns
// false for an entry that names the destination itself ("./"), which is passed over.
bool prepareEntry(struct archive_entry* entry, const std::string& destination) {
    std::string name = textOf(archive_entry_pathname(entry));
    std::string hardlink = textOf(archive_entry_hardlink(entry));
    checkEntryName(name, "entry path");
    // A hard link's own type may be left unset by the reader: its target decides what it is.
    if (hardlink.empty()) checkEntryKind(entry, name);
    if (components(name).empty()) {
        if (archive_entry_filetype(entry) != AE_IFDIR)
            throw ValueError("unsafe entry path '" + name + "' in archive: names the destination");
        return false;
    }
    if (!hardlink.empty()) {
        checkEntryName(hardlink, "hard link target");
        checkHardLinkFolders(destination, hardlink);
        archive_entry_copy_hardlink(entry, (destination + "/" + hardlink).c_str());
    } else if (archive_entry_filetype(entry) == AE_IFLNK) {
        checkLinkTarget(name, textOf(archive_entry_symlink(entry)));
    }
    archive_entry_copy_pathname(entry, (destination + "/" + name).c_str());
    return true;
}

// The reader converts entry names to the locale's character set, and under the C locale (the
// program never sets one) it cannot convert a UTF-8 name, such as a ZIP entry's flagged name, and
// drops it. Names are bytes on this platform: read them as UTF-8 for the extraction's duration,
// on this thread only.
class Utf8Names {
public:
    Utf8Names() : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
        if (utf8_) previous_ = ::uselocale(utf8_);
    }
    ~Utf8Names() {
        if (!utf8_) return;
        ::uselocale(previous_);
        ::freelocale(utf8_);
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    locale_t utf8_;
    locale_t previous_ = LC_GLOBAL_LOCALE;
};

// The inflated tar, handed to the reader a block at a time. Each block's memory goes back once
// the reader asks for the next, so that the files being written reuse it.
struct InflatedSource {
    static constexpr std::size_t blockSize = 1 << 20;
    gzip::InflatedBytes* bytes;
    std::size_t offset = 0;

    static la_ssize_t read(struct archive*, void* opaque, const void** buffer) {
        auto* source = static_cast<InflatedSource*>(opaque);
        source->bytes->discardBefore(source->offset);
        std::size_t length = std::min(blockSize, source->bytes->size() - source->offset);
        *buffer = static_cast<const char*>(source->bytes->data()) + source->offset;
        source->offset += length;
        return static_cast<la_ssize_t>(length);
    }
    static la_int64_t skip(struct archive*, void* opaque, la_int64_t request) {
        auto* source = static_cast<InflatedSource*>(opaque);
        std::size_t length = std::min(static_cast<std::size_t>(request), source->bytes->size() - source->offset);
        source->offset += length;
        return static_cast<la_int64_t>(length);
    }
};

// Reads the tar from `inflated` when the whole file could be inflated up front, and from the
// file otherwise.
Reader openReader(const std::string& archivePath, Format format, InflatedSource* inflated) {
    Reader reader(archive_read_new());
    if (!reader) throw IOError("cannot unpack '" + archivePath + "': out of memory");
    if (format == Format::zip) {
        // The seekable reader starts from the central directory: a cut or foreign file fails at
        // once, and the Unix mode bits are restored.
        archive_read_support_format_zip_seekable(reader.get());
    } else {
        if (!inflated) archive_read_support_filter_gzip(reader.get());
        archive_read_support_format_tar(reader.get());
    }
    int opened = inflated ? archive_read_open2(reader.get(), inflated, nullptr, InflatedSource::read,
                                               InflatedSource::skip, nullptr)
                          : archive_read_open_filename(reader.get(), archivePath.c_str(), readBlockSize);
    if (opened != ARCHIVE_OK) {
        int error = archive_errno(reader.get());
        if (error == ENOENT || error == EACCES || error == EISDIR)
            raiseOSError(error, "cannot open archive '" + archivePath + "'");
        raiseUnreadable(archivePath, reader.get());
    }
    return reader;
}

// The destination's absolute path with every link in its parent resolved, which the secure
// extraction insists on; raises when it exists already or its parent does not.
std::string resolveDestination(const std::string& destination) {
    std::string trimmed = destination;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    auto slash = trimmed.rfind('/');
    std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : trimmed.substr(0, slash));
    std::string base = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    if (base.empty() || base == "." || base == ".." || base == "/")
        throw ValueError("cannot unpack into '" + destination + "': not a folder name");
    struct stat info {};
    if (::lstat(trimmed.c_str(), &info) == 0) raiseOSError(EEXIST, "cannot unpack into '" + destination + "'");
    std::vector<char> resolved(PATH_MAX + 1);
    if (!::realpath(parent.c_str(), resolved.data()))
        raiseOSError(errno, "cannot unpack into '" + destination + "': parent folder");
    std::string result = resolved.data();
    if (result != "/") result += '/';
    return result + base;
}

// A failed extraction may leave folders without write or search permission (modes are applied
// when the writer closes); open them up so that the tree can go.
int openUp(const char* path, const struct stat* info, int type, struct FTW*) {
    if (type == FTW_D || type == FTW_DNR) ::chmod(path, (info->st_mode & 07777) | S_IRWXU);
    return 0;
}

void removeDestination(const std::string& destination) {
    try {
        fs::removeTree(destination);
    } catch (const Failure&) {
        ::nftw(destination.c_str(), openUp, 16, FTW_PHYS);
        fs::removeTree(destination);
    }
}

void copyData(struct archive* reader, struct archive* writer, const std::string& archivePath, const std::string& name) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return;
        if (status < ARCHIVE_WARN) raiseUnreadable(archivePath, reader);
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN)
            throw IOError("cannot write '" + name + "': " + errorText(writer));
    }
}

// Writes the entry already read and every one after it.
void writeEntries(struct archive* reader, struct archive_entry* entry, const std::string& archivePath,
                  const std::string& destination) {
    Writer writer(archive_write_disk_new());
    if (!writer) throw IOError("cannot unpack '" + archivePath + "': out of memory");
    archive_write_disk_set_options(writer.get(), extractFlags);
    std::exception_ptr failure;
    try {
        for (int status = ARCHIVE_OK; status != ARCHIVE_EOF; status = archive_read_next_header(reader, &entry)) {
            if (status < ARCHIVE_WARN) raiseUnreadable(archivePath, reader);
            if (!prepareEntry(entry, destination)) continue;
            std::string name = archive_entry_pathname(entry);
            if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
                throw IOError("cannot write '" + name + "': " + errorText(writer.get()));
            copyData(reader, writer.get(), archivePath, name);
            if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
                throw IOError("cannot write '" + name + "': " + errorText(writer.get()));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Closing applies the deferred folder modes and times, after a failure as well.
    int closed = archive_write_close(writer.get());
    if (failure) std::rethrow_exception(failure);
    if (closed < ARCHIVE_WARN)
        throw IOError("cannot finish unpacking '" + archivePath + "': " + errorText(writer.get()));
}

}  // namespace

Format detectFormat(const std::string& archivePath) {
    int fd = ::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) raiseOSError(errno, "cannot open archive '" + archivePath + "'");
    unsigned char head[4] = {};
    ssize_t n;
    do {
        n = ::pread(fd, head, sizeof head, 0);
    } while (n < 0 && errno == EINTR);
    int error = errno;
    ::close(fd);
    if (n < 0) raiseOSError(error, "cannot read archive '" + archivePath + "'");
    if (n >= 4 && std::memcmp(head, "PK\3\4", 4) == 0) return Format::zip;
    if (n >= 2 && head[0] == 0x1f && head[1] == 0x8b) return Format::gzipTar;
    throw ValueError("cannot unpack '" + archivePath + "': neither a ZIP archive nor a gzip-compressed tar archive");
}

void extract(const std::string& archivePath, const std::string& destination, Format format) {
    Utf8Names names;
    std::string target = resolveDestination(destination);
    std::optional<gzip::InflatedBytes> inflated =
        format == Format::gzipTar ? gzip::inflateWhole(archivePath) : std::nullopt;
    InflatedSource source{inflated ? &*inflated : nullptr};
    Reader reader = openReader(archivePath, format, inflated ? &source : nullptr);
    // Nothing is created until the archive has shown a first entry (or its clean end).
    struct archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader.get(), &entry);
    if (status < ARCHIVE_WARN) raiseUnreadable(archivePath, reader.get());
    // The seekable ZIP reader does not recognise an archive without entries at all; refuse an
    // empty tar the same way, so that both formats agree.
    if (status == ARCHIVE_EOF) throw ValueError("cannot unpack '" + archivePath + "': the archive holds no entries");

    if (::mkdir(target.c_str(), 0777) != 0) raiseOSError(errno, "cannot unpack into '" + destination + "'");
    try {
        writeEntries(reader.get(), entry, archivePath, target);
    } catch (...) {
        removeDestination(target);
        throw;
    }
}

}  // namespace veldrask::archive
