// Unpacks arbitrary bytes with the archive layer and checks that nothing lands outside the
// destination. The first byte picks the form: 0 the rest as a ZIP file, 1 the rest as a tar
// stream that the target compresses with gzip itself (so the tar reader sees fuzzed input), 2 the
// rest as a gzip-compressed tar file as it stands.
#include <archive.h>
#include <archive_entry.h>
#include <ftw.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/archive_extraction.hpp"
#include "platform/failure.hpp"
#include "platform/file_system.hpp"

namespace {

using namespace veldrask;

[[noreturn]] void escaped(const std::string& what) {
    std::fprintf(stderr, "archive_fuzz: written outside the destination: %s\n", what.c_str());
    std::abort();
}

const std::string& sandbox() {
    static const std::string root = [] {
        // Under the working directory, which the fuzz runner makes for the run and removes.
        std::string pattern = fs::currentDirectory() + "/archive-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return root;
}

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    fs::FolderListing listing(folder);
    fs::FolderEntry entry;
    while (listing.next(entry)) names.insert(entry.name);
    return names;
}

std::string gzipOf(const uint8_t* data, size_t size) {
    std::string out(size + size / 8 + 4096, '\0');
    size_t used = 0;
    struct archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_raw(writer);
    archive_write_open_memory(writer, out.data(), out.size(), &used);
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_size(entry, static_cast<la_int64_t>(size));
    archive_write_header(writer, entry);
    archive_write_data(writer, data, size);
    archive_entry_free(entry);
    archive_write_close(writer);
    archive_write_free(writer);
    out.resize(used);
    return out;
}

std::string resolvedOut;

// Every link left behind that resolves must resolve inside the destination.
int checkLink(const char* path, const struct stat* info, int type, struct FTW*) {
    (void)info;
    if (type != FTW_SL) return 0;
    char target[PATH_MAX];
    if (::realpath(path, target) && (std::string(target) + "/").rfind(resolvedOut, 0) != 0)
        escaped(std::string(path) + " -> " + target);
    return 0;
}

int openUp(const char* path, const struct stat* info, int type, struct FTW*) {
    if (type == FTW_D || type == FTW_DNR) ::chmod(path, (info->st_mode & 07777) | S_IRWXU);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string run = sandbox() + "/run";
    const std::string archivePath = run + "/input";
    const std::string work = run + "/work";
    const std::string sentinel = run + "/sentinel";
    fs::createFolders(work);
    fs::createFolders(sentinel);

    veldrask::archive::Format format = data[0] % 3 == 0 ? veldrask::archive::Format::zip : veldrask::archive::Format::gzipTar;
    if (data[0] % 3 == 1)
        fs::writeFile(archivePath, gzipOf(data + 1, size - 1));
    else
        fs::writeFile(archivePath, std::string(reinterpret_cast<const char*>(data + 1), size - 1));

    const std::string out = work + "/out";
    bool unpacked = false;
    try {
        (void)veldrask::archive::detectFormat(archivePath);
    } catch (const Failure&) {
    }
    try {
        veldrask::archive::extract(archivePath, out, format);
        unpacked = true;
    } catch (const Failure&) {
    }

    if (namesIn(sandbox()) != std::set<std::string>{"run"}) escaped("beside the run folder");
    if (namesIn(run) != std::set<std::string>{"input", "sentinel", "work"}) escaped("in the run folder");
    if (!namesIn(sentinel).empty()) escaped("in the sentinel folder");
    std::set<std::string> inWork = namesIn(work);
    if (unpacked ? inWork != std::set<std::string>{"out"} : !inWork.empty())
        escaped(unpacked ? "beside the destination" : "a failed extraction left its destination");
    if (unpacked) {
        char resolved[PATH_MAX];
        if (!::realpath(out.c_str(), resolved)) std::abort();
        resolvedOut = std::string(resolved) + "/";
        ::nftw(out.c_str(), checkLink, 16, FTW_PHYS);
    }

    ::nftw(run.c_str(), openUp, 16, FTW_PHYS);
    fs::removeTree(run);
    return 0;
}
