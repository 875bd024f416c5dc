#include "platform/archive_extraction.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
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
#include "platform/file_descriptor.hpp"
#include "platform/file_system.hpp"
#include "platform/gzip_inflation.hpp"

namespace veldrask::archive {
namespace {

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

// A write that the system refused (no space, over quota, an I/O error) carries its error number;
// the library's own complaints carry none.
[[noreturn]] void raiseUnwritable(const std::string& name, struct archive* writer) {
    std::string message = "cannot write '" + name + "': " + errorText(writer);
    int error = archive_errno(writer);
    if (error > 0) raiseOSError(error, message);
    throw IOError(message);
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

// A hard link to a symbolic link is a second name for the link itself, at another depth, where
// its relative target may lead elsewhere: the target must stay inside from the new name too.
void checkHardLinkToLink(const std::string& targetOnDisk, std::string_view name) {
    struct stat info {};
    if (::lstat(targetOnDisk.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return;
    std::vector<char> target(static_cast<std::size_t>(info.st_size) + 2);
    ssize_t length = ::readlink(targetOnDisk.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size())
        raiseOSError(length < 0 ? errno : EOVERFLOW, "cannot read link '" + targetOnDisk + "'");
    checkLinkTarget(name, std::string_view(target.data(), static_cast<std::size_t>(length)));
}

// The launcher must be able to read and replace every file it unpacked and to list, enter and
// change every folder, or a later start cannot remove or merge them as an ordinary user (a ZIP
// made on Windows marks read-only files without write bits). Executable bits stay; set-id and
// sticky bits have no use in a runtime or a client and are dropped.
void clampMode(struct archive_entry* entry) {
    mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) return;
    mode_t owner = type == AE_IFDIR ? S_IRWXU : S_IRUSR | S_IWUSR;
    archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0777) | owner);
}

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
        std::string targetOnDisk = destination + "/" + hardlink;
        checkHardLinkToLink(targetOnDisk, name);
        archive_entry_copy_hardlink(entry, targetOnDisk.c_str());
    } else if (archive_entry_filetype(entry) == AE_IFLNK) {
        checkLinkTarget(name, textOf(archive_entry_symlink(entry)));
    }
    clampMode(entry);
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

// The library's own number for a failure that is not the system's.
constexpr int noSystemError = -1;

// The tar inflated from the file as the reader asks for it. A failure of the inflation is kept,
// to be raised as it is once the reader has given up on it.
struct GzipSource {
    explicit GzipSource(const std::string& path) : inflater(path) {}
    gzip::FileInflater inflater;
    std::exception_ptr failure;

    static la_ssize_t read(struct archive* reader, void* opaque, const void** buffer) {
        auto* source = static_cast<GzipSource*>(opaque);
        try {
            std::string_view bytes = source->inflater.next();
            *buffer = bytes.data();
            return static_cast<la_ssize_t>(bytes.size());
        } catch (const std::exception& failure) {
            source->failure = std::current_exception();
            archive_set_error(reader, noSystemError, "%s", failure.what());
        } catch (...) {
            source->failure = std::current_exception();
            archive_set_error(reader, noSystemError, "inflation failed");
        }
        return ARCHIVE_FATAL;
    }
};

// One unpacking: the archive's reader and, for a tar.gz, the stream that feeds it.
struct Unpacking {
    std::string archivePath;
    std::optional<GzipSource> gzip;
    Reader reader;

    [[noreturn]] void raiseUnreadable() const {
        if (gzip && gzip->failure) std::rethrow_exception(gzip->failure);
        throw ValueError("cannot unpack '" + archivePath + "': " + errorText(reader.get()));
    }

    // The tar reader stops at the tar's own end: inflate the rest, so that the last member's
    // trailer (and any member after it) is checked too.
    void readToTheEnd() {
        if (!gzip) return;
        if (gzip->failure) std::rethrow_exception(gzip->failure);
        while (!gzip->inflater.next().empty()) {
        }
    }
};

void openReader(Unpacking& unpacking, Format format) {
    const std::string& archivePath = unpacking.archivePath;
    unpacking.reader.reset(archive_read_new());
    struct archive* reader = unpacking.reader.get();
    if (!reader) throw IOError("cannot unpack '" + archivePath + "': out of memory");
    int opened;
    if (format == Format::zip) {
        // The seekable reader starts from the central directory: a cut or foreign file fails at
        // once, and the Unix mode bits are restored.
        archive_read_support_format_zip_seekable(reader);
        opened = archive_read_open_filename(reader, archivePath.c_str(), 64 * 1024);
    } else {
        unpacking.gzip.emplace(archivePath);
        archive_read_support_format_tar(reader);
        opened = archive_read_open2(reader, &*unpacking.gzip, nullptr, GzipSource::read, nullptr, nullptr);
    }
    if (opened != ARCHIVE_OK) {
        int error = archive_errno(reader);
        if (format == Format::zip && (error == ENOENT || error == EACCES || error == EISDIR))
            raiseOSError(error, "cannot open archive '" + archivePath + "'");
        unpacking.raiseUnreadable();
    }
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

// Every complaint counts, warnings included: the library reports a failed write (a full disk)
// and a ZIP entry whose CRC-32 does not match only as warnings.
void copyData(Unpacking& unpacking, struct archive* writer, const std::string& name) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int status = archive_read_data_block(unpacking.reader.get(), &block, &size, &offset);
        if (status == ARCHIVE_EOF) return;
        if (status != ARCHIVE_OK) unpacking.raiseUnreadable();
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) raiseUnwritable(name, writer);
    }
}

// Writes the entry already read and every one after it.
void writeEntries(Unpacking& unpacking, struct archive_entry* entry, const std::string& destination) {
    Writer writer(archive_write_disk_new());
    if (!writer) throw IOError("cannot unpack '" + unpacking.archivePath + "': out of memory");
    archive_write_disk_set_options(writer.get(), extractFlags);
    std::exception_ptr failure;
    try {
        struct archive* reader = unpacking.reader.get();
        for (int status = ARCHIVE_OK; status != ARCHIVE_EOF; status = archive_read_next_header(reader, &entry)) {
            if (status != ARCHIVE_OK) unpacking.raiseUnreadable();
            if (!prepareEntry(entry, destination)) continue;
            std::string name = archive_entry_pathname(entry);
            if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) raiseUnwritable(name, writer.get());
            copyData(unpacking, writer.get(), name);
            if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) raiseUnwritable(name, writer.get());
        }
        unpacking.readToTheEnd();
    } catch (...) {
        failure = std::current_exception();
    }
    // Closing applies the deferred folder modes and times, after a failure as well.
    int closed = archive_write_close(writer.get());
    if (failure) std::rethrow_exception(failure);
    if (closed != ARCHIVE_OK)
        throw IOError("cannot finish unpacking '" + unpacking.archivePath + "': " + errorText(writer.get()));
}

}  // namespace

Format detectFormat(const std::string& archivePath) {
    FileDescriptor file(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) raiseOSError(errno, "cannot open archive '" + archivePath + "'");
    unsigned char head[4] = {};
    ssize_t n;
    do {
        n = ::pread(file.get(), head, sizeof head, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) raiseOSError(errno, "cannot read archive '" + archivePath + "'");
    if (n >= 4 && std::memcmp(head, "PK\3\4", 4) == 0) return Format::zip;
    if (n >= 2 && head[0] == 0x1f && head[1] == 0x8b) return Format::gzipTar;
    throw ValueError("cannot unpack '" + archivePath + "': neither a ZIP archive nor a gzip-compressed tar archive");
}

void extract(const std::string& archivePath, const std::string& destination, Format format) {
    Utf8Names names;
    std::string target = resolveDestination(destination);
    Unpacking unpacking{archivePath, std::nullopt, nullptr};
    openReader(unpacking, format);
    // Nothing is created until the archive has shown a first entry (or its clean end).
    struct archive_entry* entry = nullptr;
    int status = archive_read_next_header(unpacking.reader.get(), &entry);
    if (status != ARCHIVE_OK && status != ARCHIVE_EOF) unpacking.raiseUnreadable();
    // The seekable ZIP reader does not recognise an archive without entries at all; refuse an
    // empty tar the same way, so that both formats agree.
    if (status == ARCHIVE_EOF) throw ValueError("cannot unpack '" + archivePath + "': the archive holds no entries");

    if (::mkdir(target.c_str(), 0777) != 0) raiseOSError(errno, "cannot unpack into '" + destination + "'");
    try {
        writeEntries(unpacking, entry, target);
    } catch (...) {
        // The folders keep their owner's access (see clampMode), so the tree can always go.
        fs::removeTree(target);
        throw;
    }
}

}  // namespace veldrask::archive
