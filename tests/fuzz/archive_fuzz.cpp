// Unpacks arbitrary bytes with the archive layer and checks that nothing lands outside the
// destination and that no link left inside resolves outside it. The first byte picks the form:
// 0 the rest as a ZIP file, 1 the rest as a tar stream that the target compresses with gzip
// itself (so the tar reader sees fuzzed input), 2 the rest as a gzip-compressed tar file as it
// stands, 3 like 1 but compressed as two gzip members split in the middle.
#include <archive.h>
#include <archive_entry.h>
#include <ftw.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "support/temp_folder.hpp"

namespace {

using namespace veldrask;
using test_support::namesIn;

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

// Where a path leads once every link on it is followed, with the parts that do not exist (yet)
// taken as plain names: a dangling link counts by where it would lead once its target appears.
std::string whereItLeads(const std::string& path) {
    std::vector<std::string> pending;  // components still to walk, the next one last
    auto push = [&](const std::string& text) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t slash = std::min(text.find('/', start), text.size());
            if (slash > start) parts.push_back(text.substr(start, slash - start));
            start = slash + 1;
        }
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    push(path);
    std::string current;  // "" is the root
    for (int links = 0; !pending.empty();) {
        std::string part = pending.back();
        pending.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            current.erase(std::min(current.rfind('/'), current.size()));
            continue;
        }
        std::string next = current + "/" + part;
        char target[PATH_MAX];
        ssize_t n = ::readlink(next.c_str(), target, sizeof target - 1);
        if (n < 0 || ++links > 40) {
            current = next;
            continue;
        }
        std::string text(target, static_cast<std::size_t>(n));
        if (!text.empty() && text[0] == '/') current.clear();
        push(text);
    }
    return current + "/";
}

// No link left behind may lead outside the destination.
int checkLink(const char* path, const struct stat* info, int type, struct FTW*) {
    (void)info;
    if (type != FTW_SL) return 0;
    std::string leads = whereItLeads(path);
    if (leads.rfind(resolvedOut, 0) != 0) escaped(std::string(path) + " -> " + leads);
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

    const int form = data[0] % 4;
    veldrask::archive::Format format = form == 0 ? veldrask::archive::Format::zip : veldrask::archive::Format::gzipTar;
    const std::size_t half = (size - 1) / 2;
    if (form == 1)
        fs::writeFile(archivePath, gzipOf(data + 1, size - 1));
    else if (form == 3)
        fs::writeFile(archivePath, gzipOf(data + 1, half) + gzipOf(data + 1 + half, size - 1 - half));
    else
        fs::writeFile(archivePath, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    fs::writeFile(sentinel + "/file", "sentinel");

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
    if (namesIn(sentinel) != std::set<std::string>{"file"}) escaped("in the sentinel folder");
    // A hard link to a file outside would share its inode.
    for (const std::string& outside : {archivePath, sentinel + "/file"}) {
        struct stat info {};
        if (::lstat(outside.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1)
            escaped("a link to " + outside);
    }
    if (fs::readFile(sentinel + "/file") != "sentinel") escaped("into the sentinel file");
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
