/*
 * Checks archive::extract and archive::detectFormat on archives made on the spot: by the zip, tar,
 * gzip and python3 commands, by libarchive's writer from lists of Entry, and by the helpers that
 * build ZIP files and damaged archives. An unpacking test builds its input in a TempFolder,
 * extracts to a path beside it, and compares names, content, modes or links with what went in.
 * Where unpacking must fail, the tests also look at what is left on the disk. Random content comes
 * from generators with fixed seeds, so it is the same in each run.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/archive_extraction.hpp"
#include "platform/failure.hpp"
#include "platform/file_system.hpp"
#include "support/damaged_archives.hpp"
#include "support/permissions.hpp"
#include "support/temp_folder.hpp"

namespace veldrask {
namespace {

using test_support::namesIn;

using archive::Format;
using test_support::readText;
using test_support::TempFolder;
using test_support::writeText;

// The assertion leaves just this helper: a failed command marks the test as failed, but the test
// itself goes on with its next line.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Uses lstat, so a link is not followed, and keeps the set-id and sticky bits besides the nine
// permission bits, so that a surviving set-id bit shows.
int modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// One entry of an archive written with libarchive's own writer, which (unlike the zip and tar
// commands) writes hostile names exactly as given.
struct Entry {
    enum Kind { file, folder, symlink, hardlink };
    std::string path;
    Kind kind = file;
    std::string content;  // a file's bytes, or a link's target
    int mode = 0644;
};

// These four builders keep the test tables short. The type of an entry comes from its kind alone;
// the slash that tests put after folder names is part of the path and is written as given.
Entry file(std::string path, std::string content = "data", int mode = 0644) {
    return {std::move(path), Entry::file, std::move(content), mode};
}
Entry folder(std::string path, int mode = 0755) { return {std::move(path), Entry::folder, "", mode}; }
Entry symlink(std::string path, std::string target) { return {std::move(path), Entry::symlink, std::move(target), 0777}; }
Entry hardlink(std::string path, std::string target) { return {std::move(path), Entry::hardlink, std::move(target), 0644}; }

// Writes the entries in the order given, which matters to tests where a link must come before the
// file that goes through it. A failed assertion returns from this function only, leaving the
// archive incomplete and the test marked as failed.
void writeArchive(const std::string& path, Format format, const std::vector<Entry>& entries) {
    struct archive* writer = archive_write_new();
    if (format == Format::zip) {
        archive_write_set_format_zip(writer);
    } else {
        archive_write_add_filter_gzip(writer);
        // The gzip filter wraps the tar stream. The restricted pax format adds extended headers
        // just where the plain tar header cannot hold a value.
        archive_write_set_format_pax_restricted(writer);
    }
    ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK) << archive_error_string(writer);
    for (const Entry& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_copy_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, e.mode);
        archive_entry_set_mtime(entry, 1600000000, 0);
        switch (e.kind) {
            case Entry::file:
                archive_entry_set_filetype(entry, AE_IFREG);
                // The size has to be known before the header is written, since the header comes
                // ahead of the data.
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
                break;
            case Entry::folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case Entry::symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_copy_symlink(entry, e.content.c_str());
                break;
            case Entry::hardlink:
                // A hard link has no file type of its own: it is a regular entry that names an
                // earlier path and carries no data.
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_copy_hardlink(entry, e.content.c_str());
                break;
        }
        // ARCHIVE_OK is 0 and worse results are lower, so a warning is accepted here while
        // ARCHIVE_FAILED and ARCHIVE_FATAL are not.
        ASSERT_GE(archive_write_header(writer, entry), ARCHIVE_WARN) << archive_error_string(writer);
        if (e.kind == Entry::file) {
            ASSERT_EQ(archive_write_data(writer, e.content.data(), e.content.size()),
                      static_cast<la_ssize_t>(e.content.size()));
        }
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive, such as the central directory of a ZIP, so an error
    // may show only here; it is checked before the writer is freed.
    ASSERT_EQ(archive_write_close(writer), ARCHIVE_OK) << archive_error_string(writer);
    archive_write_free(writer);
}

std::string formatName(Format format) { return format == Format::zip ? "zip" : "tar.gz"; }

// A small tree with nested and empty folders and an executable, as a runtime has.
void makeSampleTree(const std::string& root) {
    // Parents are made along with the deepest folder. The empty folder holds nothing that would
    // create it on the way, so it arrives only if its own entry is unpacked.
    fs::createFolders(root + "/top/bin");
    fs::createFolders(root + "/top/lib/deep/deeper");
    fs::createFolders(root + "/top/empty");
    writeText(root + "/top/bin/tool", "#!/bin/sh\necho tool ran\n");
    ::chmod((root + "/top/bin/tool").c_str(), 0755);
    writeText(root + "/top/lib/deep/deeper/data.txt", std::string(100000, 'x'));
    writeText(root + "/top/readme", "read me");
}

// Counterpart of makeSampleTree: the constants in both must stay equal. Of the modes only the
// executable bits are compared, all three set for the tool and none for the readme, and the tool
// is also run to show that it works in place.
void expectSampleTree(const std::string& destination) {
    EXPECT_EQ(namesIn(destination), std::set<std::string>{"top"});
    EXPECT_EQ(readText(destination + "/top/lib/deep/deeper/data.txt"), std::string(100000, 'x'));
    EXPECT_EQ(readText(destination + "/top/readme"), "read me");
    EXPECT_TRUE(fs::isFolder(destination + "/top/empty"));
    EXPECT_TRUE(namesIn(destination + "/top/empty").empty());
    EXPECT_EQ(modeOf(destination + "/top/bin/tool") & 0111, 0111);
    EXPECT_EQ(modeOf(destination + "/top/readme") & 0111, 0);
    EXPECT_EQ(std::system(("'" + destination + "/top/bin/tool' >/dev/null").c_str()), 0);
}

TEST(ArchiveTest, UnpacksZipMadeByTheZipCommand) {
    TempFolder temp;
    makeSampleTree(temp / "source");
    // Run from inside the source folder, so that the stored names start with "top" rather than
    // with the temporary path.
    run("cd '" + temp / "source" + "' && zip -qry ../sample.zip top");
    archive::extract(temp / "sample.zip", temp / "out", archive::detectFormat(temp / "sample.zip"));
    expectSampleTree(temp / "out");
}

TEST(ArchiveTest, UnpacksTarGzWithLinksInsideIt) {
    TempFolder temp;
    makeSampleTree(temp / "source");
    // Runtimes carry relative links between their own files; they must come through as links.
    run("cd '" + temp / "source/top" + "' && ln -s ../bin/tool lib/tool-link && ln readme readme-hard");
    run("cd '" + temp / "source" + "' && tar czf ../sample.tar.gz top");
    ASSERT_EQ(archive::detectFormat(temp / "sample.tar.gz"), Format::gzipTar);
    archive::extract(temp / "sample.tar.gz", temp / "out", Format::gzipTar);
    expectSampleTree(temp / "out");
    // readlink does not end its result with a zero byte, so the string is built from the returned
    // length; a failure gives an empty string and a clear mismatch.
    std::vector<char> target(256);
    ssize_t n = ::readlink((temp / "out/top/lib/tool-link").c_str(), target.data(), target.size());
    EXPECT_EQ(std::string(target.data(), n > 0 ? n : 0), "../bin/tool");
    struct stat hard {};
    ASSERT_EQ(::stat((temp / "out/top/readme-hard").c_str(), &hard), 0);
    // The two names are readme and readme-hard. A count of 1 would mean that the hard link had
    // come through as a separate copy.
    EXPECT_EQ(hard.st_nlink, 2u);
}

// Bytes that cross the blocks in which the inflated tar is handed on, in files both smaller and
// larger than a block, come through exactly.
TEST(ArchiveTest, LargeTarGzContentComesThroughByteForByte) {
    TempFolder temp;
    std::mt19937 random(5);
    std::vector<Entry> entries;
    // The sizes run from a single byte to 2,500,000 bytes, and the small files sit between large
    // ones so that they start at uneven places in the stream. The number in a name is the count of
    // entries before it: "top/file0" to "top/file4".
    for (std::size_t size : {700000u, 1300000u, 1u, 2500000u, 4096u}) {
        std::string content(size, '\0');
        // Random bytes make a lost, repeated or shifted block visible, which a run of one letter
        // would hide.
        for (char& c : content) c = static_cast<char>(random());
        entries.push_back(file("top/file" + std::to_string(entries.size()), content));
    }
    writeArchive(temp / "large.tar.gz", Format::gzipTar, entries);
    archive::extract(temp / "large.tar.gz", temp / "out", Format::gzipTar);
    for (const Entry& e : entries) EXPECT_EQ(readText(temp / ("out/" + e.path)), e.content) << e.path;
}

// A tar.gz written in several gzip members (as parallel compressors do) unpacks as one.
TEST(ArchiveTest, UnpacksTarGzInSeveralMembers) {
    TempFolder temp;
    makeSampleTree(temp / "source");
    run("cd '" + temp / "source" + "' && tar cf ../sample.tar top");
    // head takes bytes 1 to 10000 and tail starts at byte 10001, so nothing is lost or doubled. As
    // 10000 is no multiple of the 512-byte tar block, the second member begins in the middle of a
    // block.
    run("cd '" + temp.path() + "' && head -c 10000 sample.tar | gzip -n > sample.tar.gz"
        " && tail -c +10001 sample.tar | gzip -n >> sample.tar.gz");
    archive::extract(temp / "sample.tar.gz", temp / "out", Format::gzipTar);
    expectSampleTree(temp / "out");
}

// Modes from an archive keep their executable bits, but never lock the launcher out of what it
// unpacked: as an ordinary user it must later replace every file and remove every folder.
TEST(ArchiveTest, ModesKeepExecutableBitsAndLeaveTheOwnerFullAccess) {
    TempFolder temp;
    // Expected modes follow one pattern: the set-id bits go, and the owner gains 0700 on folders
    // and 0600 on files. So 0555 becomes 0755 for the folder "locked/", 0444 becomes 0644 for
    // "locked/read-only", 06755 becomes 0755, and 0640 stays as it is.
    const struct {
        const char* path;
        int archived;
        int unpacked;
    } modes[] = {
        {"locked/", 0555, 0755}, {"none/", 0, 0700},          {"owner-only/", 0500, 0700},
        {"locked/read-only", 0444, 0644}, {"none/no-access", 0, 0600}, {"owner-only/tool", 0555, 0755},
        {"set-id-tool", 06755, 0755}, {"private", 0700, 0700},     {"plain", 0640, 0640},
    };
    std::vector<Entry> entries;
    for (const auto& m : modes) {
        std::string path = m.path;
        // In this table a trailing slash marks a folder; the loop that checks the modes takes it
        // off again.
        entries.push_back(path.back() == '/' ? folder(path, m.archived) : file(path, "x", m.archived));
    }
    for (Format format : {Format::zip, Format::gzipTar}) {
        SCOPED_TRACE(formatName(format));
        std::string archivePath = temp / ("modes." + formatName(format));
        std::string out = temp / ("out-" + formatName(format));
        writeArchive(archivePath, format, entries);
        archive::extract(archivePath, out, format);
        for (const auto& m : modes) {
            std::string path = out + "/" + m.path;
            if (path.back() == '/') path.pop_back();
            EXPECT_EQ(modeOf(path), m.unpacked) << m.path;
        }
        // Without this, root could write into the folders whatever their modes, and the checks
        // below would prove nothing. It ends with each round, so the next format is unpacked with
        // full rights again.
        test_support::PermissionsObeyed obeyed;
        writeText(out + "/locked/read-only", "replaced");
        // Making a new file tests write and search permission on the folder itself, which was
        // archived with mode 0.
        writeText(out + "/none/new", "made");
        EXPECT_NO_THROW(fs::removeTree(out));
        EXPECT_FALSE(fs::exists(out));
    }
}

// A ZIP made on Windows has no Unix modes, only attributes: read-only ones come without write
// bits, which the owner gets back.
TEST(ArchiveTest, WindowsReadOnlyAttributesLeaveTheFilesWritable) {
    TempFolder temp;
    test_support::writeZip(temp / "windows.zip", {{"sounds/", "", true, 0x10 | 0x01},
                                              {"sounds/readonly.wav", "wave", true, 0x01},
                                              {"sounds/normal.wav", "wave", false, 0x20}});
    archive::extract(temp / "windows.zip", temp / "out", Format::zip);
    // Only the owner's bits are compared, so the test does not fix what group and others receive.
    EXPECT_EQ(modeOf(temp / "out/sounds/readonly.wav") & 0600, 0600);
    EXPECT_EQ(modeOf(temp / "out/sounds") & 0700, 0700);
    test_support::PermissionsObeyed obeyed;
    writeText(temp / "out/sounds/readonly.wav", "replaced");
    EXPECT_NO_THROW(fs::removeTree(temp / "out"));
}

// Damage that only a checksum shows: the data still reads, or inflates, without a fault.
TEST(ArchiveTest, DataThatFailsItsChecksumIsNotInstalled) {
    TempFolder temp;
    std::string data;
    std::mt19937 random(13);
    // Random lowercase letters can be compressed, yet do not collapse to almost nothing, so the
    // deflated member keeps plenty of bytes to damage.
    for (int i = 0; i < 20000; ++i) data += static_cast<char>('a' + random() % 26);
    test_support::writeZip(temp / "a.zip", {{"top/", ""}, {"top/first", "intact"}, {"top/stored", data, true},
                                         {"top/deflated", data, false}, {"top/last", "intact"}});
    writeArchive(temp / "a.tar.gz", Format::gzipTar, {folder("top/"), file("top/first", "ok"), file("top/data", data)});
    // The same forms intact unpack: only the damage fails.
    archive::extract(temp / "a.zip", temp / "intact-zip", Format::zip);
    EXPECT_EQ(readText(temp / "intact-zip/top/deflated"), data);
    // These show that the forms themselves are accepted: several members, or zero blocks after the
    // tar, are no reason to refuse. A failure further down therefore comes from the damage.
    const std::pair<const char*, std::string> intactForms[] = {
        {"one member", readText(temp / "a.tar.gz")},
        {"two members", test_support::asTwoMembers(temp / "a.tar.gz")},
        {"zero blocks after the tar", test_support::withZeroBlocksAfterTheTar(temp / "a.tar.gz")},
    };
    for (const auto& [what, bytes] : intactForms) {
        writeText(temp / "intact.tar.gz", bytes);
        archive::extract(temp / "intact.tar.gz", temp / "intact-tar", Format::gzipTar);
        EXPECT_EQ(readText(temp / "intact-tar/top/data"), data) << what;
        // Removed after each form because extract refuses a destination that already exists.
        fs::removeTree(temp / "intact-tar");
    }

    std::string zip = readText(temp / "a.zip");
    std::vector<test_support::DamagedArchive> cases = test_support::damagedTarGzs(temp / "a.tar.gz");
    for (auto& c : cases) c.what = "tar.gz, " + c.what;
    // The same data is damaged once stored and once deflated. A changed stored byte still reads
    // without complaint, so nothing but the checksum can tell.
    cases.push_back({"zip, stored member with a byte changed", test_support::withMemberByteChanged(zip, "top/stored")});
    cases.push_back({"zip, deflated member with a byte changed", test_support::withMemberByteChanged(zip, "top/deflated")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(temp / "damaged", c.bytes);
        EXPECT_THROW(archive::extract(temp / "damaged", temp / "out", archive::detectFormat(temp / "damaged")),
                     RecoverableError);
        EXPECT_FALSE(fs::exists(temp / "out"));
    }
}

// Runs `body` on a thread of its own, in a private mount namespace where a tmpfs of `size` lies
// on `folder`; the mount goes with the thread. False when this process may not make namespaces.
bool onSmallDisk(const std::string& folder, const std::string& size, const std::function<void()>& body) {
    bool permitted = true;
    std::thread thread([&] {
        if (::unshare(CLONE_NEWNS) != 0) {
            permitted = false;
            return;
        }
        // Mounts below a shared root would otherwise spread to the namespace this one was copied
        // from. A failed assertion here returns from the lambda, so `body` does not run and the
        // test fails, although the result stays true.
        ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
        ASSERT_EQ(::mount("veldrask-test", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()), 0)
            << std::strerror(errno);
        body();
    });
    // `permitted` is shared by reference with the thread, so it may be read only after the join.
    thread.join();
    return permitted;
}

// A disk that fills up while unpacking fails the unpacking with the system's word for it, and
// what was written goes; on a larger disk the same archive then unpacks.
TEST(ArchiveTest, AFullDiskFailsTheUnpackingAndLeavesNothing) {
    TempFolder temp;
    std::mt19937 random(17);
    // 3 << 20 is 3 MiB. On the 4 MiB disk "top/a" fits and "top/b" does not, so the disk fills up
    // after files have been written; the 16 MiB disk holds both. The archives lie outside the disk
    // and take none of its space.
    std::string noise(3 << 20, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const std::vector<Entry> entries{folder("top/"), file("top/first", "small"), file("top/a", noise), file("top/b", noise),
                                     file("top/last", "small")};
    writeArchive(temp / "big.zip", Format::zip, entries);
    writeArchive(temp / "big.tar.gz", Format::gzipTar, entries);
    fs::createFolders(temp / "disk");
    bool permitted = onSmallDisk(temp / "disk", "4m", [&] {
        for (Format format : {Format::zip, Format::gzipTar}) {
            SCOPED_TRACE(formatName(format));
            std::string archivePath = temp / ("big." + formatName(format));
            // A try block instead of EXPECT_THROW, because the error number has to be examined as
            // well.
            try {
                archive::extract(archivePath, temp / "disk/out", format);
                ADD_FAILURE() << "unpacked onto a full disk";
            } catch (const OSError& failure) {
                EXPECT_EQ(failure.errorNumber(), ENOSPC) << failure.what();
            }
            // An empty disk also gives the second format the same free space as the first had.
            EXPECT_TRUE(namesIn(temp / "disk").empty());
        }
        // The remount enlarges the tmpfs in place, so the unpacking that follows uses the very
        // disk that was full before.
        ASSERT_EQ(::mount("veldrask-test", (temp / "disk").c_str(), "tmpfs", MS_REMOUNT, "size=16m"), 0);
        archive::extract(temp / "big.tar.gz", temp / "disk/out", Format::gzipTar);
        EXPECT_EQ(readText(temp / "disk/out/top/b"), noise);
    });
    if (!permitted) GTEST_SKIP() << "no mount namespace allowed here (run as root)";
}

TEST(ArchiveTest, ArchiveWithoutEntriesFailsBeforeTheDestinationExists) {
    TempFolder temp;
    for (Format format : {Format::zip, Format::gzipTar}) {
        std::string archivePath = temp / ("empty." + formatName(format));
        // An empty list gives a well-formed archive with nothing in it, unlike the empty files in
        // the tests of unreadable archives.
        writeArchive(archivePath, format, {});
        EXPECT_THROW(archive::extract(archivePath, temp / "out", format), ValueError) << formatName(format);
        EXPECT_FALSE(fs::exists(temp / "out")) << formatName(format);
    }
}

TEST(ArchiveTest, RelativeDestinationAndParentReachedThroughALink) {
    TempFolder temp;
    writeArchive(temp / "a.tar.gz", Format::gzipTar, {folder("top/"), file("top/f", "content")});
    fs::createFolders(temp / "real");
    // The link is in the parent path, not in the destination's own name: "via/out" must end up as
    // "real/out".
    ASSERT_EQ(::symlink((temp / "real").c_str(), (temp / "via").c_str()), 0);
    archive::extract(temp / "a.tar.gz", temp / "via/out", Format::gzipTar);
    EXPECT_EQ(readText(temp / "real/out/top/f"), "content");

    // Declared after `temp`, so the old working directory is restored before the folder is
    // removed. Both the archive and the destination are given relative to it.
    test_support::WorkingDirectory here(temp.path());
    archive::extract("a.tar.gz", "relative", Format::gzipTar);
    EXPECT_EQ(readText(temp / "relative/top/f"), "content");
}

TEST(ArchiveTest, DetectsTheFormatFromTheFirstBytesOnly) {
    TempFolder temp;
    // Enough for detection though it is no real archive: "PK", 3 and 4 followed by any text counts
    // as ZIP.
    writeText(temp / "zip", std::string("PK\3\4", 4) + "rest");
    writeText(temp / "gz", "\x1f\x8b" "rest");
    EXPECT_EQ(archive::detectFormat(temp / "zip"), Format::zip);
    EXPECT_EQ(archive::detectFormat(temp / "gz"), Format::gzipTar);

    // Cut-off signatures are refused rather than guessed. The end record alone, 4 + 18 = 22 bytes,
    // is a valid ZIP without entries, yet it is refused too, since it does not start with the
    // signature of an entry.
    const std::pair<const char*, std::string> foreign[] = {
        {"empty", ""},
        {"one byte of gzip magic", "\x1f"},
        {"three bytes of zip magic", "PK\3"},
        {"empty ZIP end record", std::string("PK\5\6", 4) + std::string(18, '\0')},
        {"html page", "<!DOCTYPE html><html><body>Not Found</body></html>"},
        {"bzip2", "BZh91AY&SY"},
        {"plain tar", std::string(512, '\0')},
    };
    for (const auto& [what, bytes] : foreign) {
        writeText(temp / "foreign", bytes);
        EXPECT_THROW(archive::detectFormat(temp / "foreign"), ValueError) << what;
    }
    // A file that cannot be opened gives the system's error, which callers can tell apart from a
    // file of the wrong kind.
    EXPECT_THROW(archive::detectFormat(temp / "missing"), OSError);
}

TEST(ArchiveTest, DestinationMustNotExistAndItsParentMust) {
    TempFolder temp;
    writeArchive(temp / "a.zip", Format::zip, {file("f", "new")});
    fs::createFolders(temp / "there");
    writeText(temp / "there/old", "old");
    // The cleanup after a failure must not reach a folder that extract did not make itself, so the
    // old file has to survive with its content.
    EXPECT_THROW(archive::extract(temp / "a.zip", temp / "there", Format::zip), OSError);
    EXPECT_EQ(namesIn(temp / "there"), std::set<std::string>{"old"});
    EXPECT_EQ(readText(temp / "there/old"), "old");

    writeText(temp / "afile", "x");
    EXPECT_THROW(archive::extract(temp / "a.zip", temp / "afile", Format::zip), OSError);
    // A dangling link occupies the name although nothing is found by following it, so it must be
    // refused like an existing file.
    ASSERT_EQ(::symlink("nowhere", (temp / "dangling").c_str()), 0);
    EXPECT_THROW(archive::extract(temp / "a.zip", temp / "dangling", Format::zip), OSError);
    // The missing parent is not created on the way, as the next check confirms.
    EXPECT_THROW(archive::extract(temp / "a.zip", temp / "no/parent", Format::zip), OSError);
    EXPECT_FALSE(fs::exists(temp / "no"));
    EXPECT_THROW(archive::extract(temp / "a.zip", temp / "..", Format::zip), ValueError);
}

// Archives that cannot be read fail before the destination is made.
TEST(ArchiveTest, UnreadableArchivesFailBeforeTheDestinationExists) {
    TempFolder temp;
    makeSampleTree(temp / "source");
    run("cd '" + temp / "source" + "' && zip -qry ../good.zip top && tar czf ../good.tar.gz top");
    std::string zipBytes = readText(temp / "good.zip");
    std::string tarBytes = readText(temp / "good.tar.gz");
    std::mt19937 random(7);
    std::string noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(random());

    // The format is stated in each case instead of being detected, so that the reader for one
    // format also meets bytes of the other.
    struct Case {
        const char* what;
        std::string bytes;
        Format format;
    };
    // A ZIP keeps its directory at the end, so both cut files lose part of what the reader needs
    // to begin. For the tar.gz, 10 bytes are the fixed part of a gzip header, with no compressed
    // data after it.
    const Case cases[] = {
        {"empty file as zip", "", Format::zip},
        {"empty file as tar.gz", "", Format::gzipTar},
        {"zip cut in half", zipBytes.substr(0, zipBytes.size() / 2), Format::zip},
        {"zip without its last byte", zipBytes.substr(0, zipBytes.size() - 1), Format::zip},
        {"random bytes as zip", noise, Format::zip},
        {"random bytes as tar.gz", noise, Format::gzipTar},
        {"html as zip", "<html><body>502 Bad Gateway</body></html>", Format::zip},
        {"html as tar.gz", "<html><body>502 Bad Gateway</body></html>", Format::gzipTar},
        {"tar.gz read as zip", tarBytes, Format::zip},
        {"zip read as tar.gz", zipBytes, Format::gzipTar},
        {"gzip header alone", tarBytes.substr(0, 10), Format::gzipTar},
    };
    for (const Case& c : cases) {
        writeText(temp / "bad", c.bytes);
        EXPECT_THROW(archive::extract(temp / "bad", temp / "out", c.format), RecoverableError) << c.what;
        EXPECT_FALSE(fs::exists(temp / "out")) << c.what;
    }
    EXPECT_THROW(archive::extract(temp / "missing.zip", temp / "out", Format::zip), OSError);
    EXPECT_FALSE(fs::exists(temp / "out"));
}

// Damage that shows only once the reader reaches it removes what was written.
TEST(ArchiveTest, DamageFoundWhileWritingRemovesTheDestination) {
    TempFolder temp;
    std::string big;
    std::mt19937 random(11);
    // The content is large so that the damage lies well behind the first entry, which can be
    // unpacked before the fault is met.
    for (int i = 0; i < 300000; ++i) big += static_cast<char>('a' + random() % 26);
    writeArchive(temp / "a.zip", Format::zip, {file("first", "ok"), file("second", big)});
    writeArchive(temp / "a.tar.gz", Format::gzipTar, {file("first", "ok"), file("second", big)});

    std::string zipBytes = readText(temp / "a.zip");
    // find stops at the first "second", the name in the entry's own header, not the one in the
    // directory at the end of the ZIP. The directory stays intact, so the archive opens normally.
    std::size_t middle = zipBytes.find("second") + 6000;  // inside the compressed data
    // XOR with a value other than 0 changes each of the 64 bytes, whatever it held.
    for (int i = 0; i < 64; ++i) zipBytes[middle + i] = static_cast<char>(zipBytes[middle + i] ^ 0x5a);
    writeText(temp / "damaged.zip", zipBytes);
    std::string tarBytes = readText(temp / "a.tar.gz");
    // Two thirds still include the small first entry and end inside the data of the second, so the
    // stream breaks off in the middle of a file.
    writeText(temp / "cut.tar.gz", tarBytes.substr(0, tarBytes.size() * 2 / 3));

    const std::pair<std::string, Format> cases[] = {{"damaged.zip", Format::zip}, {"cut.tar.gz", Format::gzipTar}};
    for (const auto& [name, format] : cases) {
        EXPECT_THROW(archive::extract(temp / name, temp / "out", format), RecoverableError) << name;
        EXPECT_FALSE(fs::exists(temp / "out")) << name;
    }
}

// Entries that would land outside the destination: each archive starts with a harmless entry,
// so the destination exists when the hostile one comes and must be removed again.
struct HostileCase {
    const char* what;
    // A function rather than a list, because the path of `outside` is known only once the test has
    // made its temporary folder.
    std::function<std::vector<Entry>(const std::string& outside)> entries;
    bool zipToo;  // ZIP has no hard links
};

// Climbing is judged from the link's own folder. For "a/link" with target "b/../../../x", b and
// the first ".." lead back to "a", the second to the destination and the third out of it. Some
// cases would stay inside, such as "a/../b" or a folder reached through a link, and are refused
// all the same.
const HostileCase hostileCases[] = {
    {"parent path", [](const std::string&) { return std::vector<Entry>{file("../x")}; }, true},
    {"parent path after a folder", [](const std::string&) { return std::vector<Entry>{file("a/../../x")}; }, true},
    {"parent path inside a name", [](const std::string&) { return std::vector<Entry>{file("a/../b")}; }, true},
    {"absolute path", [](const std::string& outside) { return std::vector<Entry>{file(outside + "/x")}; }, true},
    {"absolute folder", [](const std::string& outside) { return std::vector<Entry>{folder(outside + "/newdir/")}; },
     true},
    {"backslash parent path", [](const std::string&) { return std::vector<Entry>{file("..\\x")}; }, true},
    // The ZIP reader itself reads a backslash as a separator, as tools on Windows mean it, so
    // only tar keeps one in a name.
    {"backslash in a plain name", [](const std::string&) { return std::vector<Entry>{file("a\\b")}; }, false},
    {"link out, then a file through it",
     [](const std::string&) { return std::vector<Entry>{symlink("link", "../outside"), file("link/x")}; }, true},
    {"absolute link, then a file through it",
     [](const std::string& outside) { return std::vector<Entry>{symlink("link", outside), file("link/x")}; }, true},
    {"link climbing above its folder",
     [](const std::string&) { return std::vector<Entry>{folder("a/"), symlink("a/link", "../../outside/x")}; }, true},
    {"link climbing back after a name",
     [](const std::string&) { return std::vector<Entry>{folder("a/"), symlink("a/link", "b/../../../x")}; }, true},
    {"link with a backslash target",
     [](const std::string&) { return std::vector<Entry>{symlink("link", "..\\outside")}; }, true},
    {"hard link to a parent path", [](const std::string&) { return std::vector<Entry>{hardlink("h", "../outside/secret")}; },
     false},
    {"hard link to an absolute path",
     [](const std::string& outside) { return std::vector<Entry>{hardlink("h", outside + "/secret")}; }, false},
    {"hard link through a link inside",
     [](const std::string&) {
         // Shortened as text, "d/up/../x" is "d/x" and looks harmless. Followed on the disk,
         // "d/up" leads to the destination, and ".." from there leaves it.
         return std::vector<Entry>{symlink("up", "."), folder("d/"), symlink("d/up", ".."), hardlink("h", "d/up/../x")};
     },
     false},
    // The link stays inside from its own folder; the hard link puts the same link two levels up.
    {"hard link to a link, two levels higher",
     [](const std::string&) {
         // From "a/b" the target means "outside/secret" within the destination. The same link
         // named "h" at the top of work/out climbs through "work" to the temporary folder and
         // reaches the real secret file.
         return std::vector<Entry>{folder("a/b/"), symlink("a/b/l", "../../outside/secret"), hardlink("h", "a/b/l")};
     },
     false},
    {"link, then a folder through it",
     [](const std::string&) { return std::vector<Entry>{symlink("d", "good"), folder("d/sub/")}; }, true},
    {"hard link target through a link",
     [](const std::string&) {
         // "alias/f" does lead to a file inside, "d/f", but through a link, and that alone is
         // enough to refuse it.
         return std::vector<Entry>{folder("d/"), file("d/f"), symlink("alias", "d"), hardlink("h", "alias/f")};
     },
     false},
};

class HostileArchiveTest : public ::testing::TestWithParam<Format> {};

TEST_P(HostileArchiveTest, NothingIsWrittenOutsideAndTheDestinationGoes) {
    Format format = GetParam();
    for (const HostileCase& c : hostileCases) {
        if (format == Format::zip && !c.zipToo) continue;
        TempFolder temp;
        std::string outside = temp / "outside";
        fs::createFolders(outside);
        writeText(outside + "/secret", "secret");
        std::vector<Entry> entries{folder("good/"), file("good/file", "fine")};
        for (Entry& e : c.entries(outside)) entries.push_back(std::move(e));
        // The destination gets a parent of its own, so that "../x" would show up in "work" and
        // "../../x" beside it; both places are listed below.
        fs::createFolders(temp / "work");
        writeArchive(temp / "hostile", format, entries);

        EXPECT_THROW(archive::extract(temp / "hostile", temp / "work/out", format), RecoverableError) << c.what;
        EXPECT_FALSE(fs::exists(temp / "work/out")) << c.what;
        EXPECT_TRUE(namesIn(temp / "work").empty()) << c.what;
        EXPECT_EQ(namesIn(temp.path()), (std::set<std::string>{"hostile", "outside", "work"})) << c.what;
        EXPECT_EQ(namesIn(outside), std::set<std::string>{"secret"}) << c.what;
        struct stat secret {};
        ASSERT_EQ(::stat((outside + "/secret").c_str(), &secret), 0);
        // A hard link made to the secret file would raise this count to 2, even if the link's own
        // name had been removed again.
        EXPECT_EQ(secret.st_nlink, 1u) << c.what;
        EXPECT_EQ(readText(outside + "/secret"), "secret") << c.what;
    }
}

// Gives each format its own named test, so a failure tells at once which reader let a case
// through.
INSTANTIATE_TEST_SUITE_P(BothFormats, HostileArchiveTest, ::testing::Values(Format::zip, Format::gzipTar),
                         [](const auto& info) { return info.param == Format::zip ? "Zip" : "TarGz"; });

// A failure after a folder was locked by the archive's own modes still removes everything, as an
// ordinary user too.
TEST(ArchiveTest, FailureAfterLockedFoldersStillRemovesTheDestination) {
    TempFolder temp;
    // Covers the unpacking and its cleanup, not just the checks. `temp` is older, so it is removed
    // after the capabilities have come back.
    test_support::PermissionsObeyed obeyed;
    writeArchive(temp / "a.tar.gz", Format::gzipTar,
                 {folder("locked/", 0500), file("locked/inner", "x", 0400), folder("none/", 0), file("../x")});
    EXPECT_THROW(archive::extract(temp / "a.tar.gz", temp / "out", Format::gzipTar), ValueError);
    EXPECT_FALSE(fs::exists(temp / "out"));
}

// From "top/legal/base" the target "../../bin/real" climbs to "top" and ends at "top/bin/real".
// "second-link" lies in the same folder as the link it names, so the shared target means the same
// there. The last entry, "./", is the destination itself and must not count as an error.
TEST(ArchiveTest, LinksThatStayInsideAreKept) {
    TempFolder temp;
    writeArchive(temp / "a.tar.gz", Format::gzipTar,
                 {folder("top/bin/"), file("top/bin/real", "real"), folder("top/legal/base/"),
                  symlink("top/legal/base/link", "../../bin/real"), symlink("top/self", "."),
                  symlink("top/sibling", "bin/real"), hardlink("top/hard", "top/bin/real"),
                  hardlink("top/legal/base/second-link", "top/legal/base/link"), folder("./")});
    archive::extract(temp / "a.tar.gz", temp / "out", Format::gzipTar);
    EXPECT_EQ(readText(temp / "out/top/legal/base/link"), "real");
    EXPECT_EQ(readText(temp / "out/top/sibling"), "real");
    EXPECT_EQ(readText(temp / "out/top/hard"), "real");
    EXPECT_EQ(readText(temp / "out/top/legal/base/second-link"), "real");
    EXPECT_TRUE(fs::isFolder(temp / "out/top/self"));
}

// The program runs under the C locale, where the reader cannot convert UTF-8 names; they must
// still come through byte for byte (the client's content has such names).
TEST(ArchiveTest, UnicodeNamesComeThroughUnderTheCLocale) {
    TempFolder temp;
    const std::string name = "caf\xc3\xa9/na\xc3\xafve.txt";
    // The doubled backslashes pass the escapes on as text, so that Python, not the compiler, turns
    // them into bytes; decode() then makes the name that zipfile and tarfile store. The link's
    // target is only the last part of the name, since the link lies beside its file.
    run("cd '" + temp.path() + "' && python3 -c \"import io, tarfile, zipfile\n"
        "name = b'" + std::string("caf\\xc3\\xa9/na\\xc3\\xafve.txt") + "'.decode()\n"
        "zipfile.ZipFile('u.zip', 'w').writestr(name, b'hello')\n"
        "with tarfile.open('u.tar.gz', 'w:gz', format=tarfile.PAX_FORMAT) as t:\n"
        "    i = tarfile.TarInfo(name); i.size = 5; t.addfile(i, io.BytesIO(b'hello'))\n"
        "    l = tarfile.TarInfo(name + '-link'); l.type = tarfile.SYMTYPE; l.linkname = name.split('/')[1]\n"
        "    t.addfile(l)\"");
    archive::extract(temp / "u.zip", temp / "from-zip", Format::zip);
    EXPECT_EQ(readText(temp / ("from-zip/" + name)), "hello");
    archive::extract(temp / "u.tar.gz", temp / "from-tar", Format::gzipTar);
    EXPECT_EQ(readText(temp / ("from-tar/" + name)), "hello");
    EXPECT_EQ(readText(temp / ("from-tar/" + name + "-link")), "hello");
}

// Tools on Windows write backslashes as separators; the ZIP reader turns them into folders, and
// the name checks then see the result, so "..\\x" is still refused (see the hostile cases).
TEST(ArchiveTest, ZipBackslashIsReadAsASeparator) {
    TempFolder temp;
    // The archive has this one entry and none for "dir", so the folder has to be made on the way
    // to the file.
    writeArchive(temp / "a.zip", Format::zip, {file("dir\\file", "inside")});
    archive::extract(temp / "a.zip", temp / "out", Format::zip);
    EXPECT_EQ(readText(temp / "out/dir/file"), "inside");
}

TEST(ArchiveTest, DeviceAndPipeEntriesAreRefused) {
    TempFolder temp;
    // Written by hand because Entry has no kind for a pipe. The header is the whole entry, as a
    // pipe carries no data.
    struct archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    ASSERT_EQ(archive_write_open_filename(writer, (temp / "a.tar.gz").c_str()), ARCHIVE_OK);
    struct archive_entry* entry = archive_entry_new();
    archive_entry_copy_pathname(entry, "pipe");
    archive_entry_set_filetype(entry, AE_IFIFO);
    archive_entry_set_perm(entry, 0644);
    ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
    archive_entry_free(entry);
    archive_write_close(writer);
    archive_write_free(writer);
    EXPECT_THROW(archive::extract(temp / "a.tar.gz", temp / "out", Format::gzipTar), ValueError);
    EXPECT_FALSE(fs::exists(temp / "out"));
}

}  // namespace
}  // namespace veldrask
