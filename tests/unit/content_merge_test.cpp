#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "launcher/content_merge.hpp"
#include "launcher/launcher_state.hpp"
#include "platform/file_system.hpp"
#include "support/folder_trees.hpp"
#include "support/permissions.hpp"
#include "support/private_mounts.hpp"
#include "support/temp_folder.hpp"

namespace veldrask {
namespace {

using test_support::readText;
using test_support::TempFolder;
using test_support::writeText;

// Every path below root, folders with a trailing "/", links marked with "@".
std::set<std::string> treeOf(const std::string& root, const std::string& prefix = "") {
    std::set<std::string> paths;
    fs::FolderListing listing(fs::joinPath(root, prefix));
    fs::FolderEntry entry;
    while (listing.next(entry)) {
        std::string relative = fs::joinPath(prefix, entry.name);
        if (entry.kind == fs::EntryKind::folder) {
            paths.insert(relative + "/");
            // The recursion keeps the same root and lengthens only the prefix, so deep entries
            // stay relative to root: with root "d" and prefix "a/b", the file "d/a/b/c" is stored
            // as "a/b/c".
            auto below = treeOf(root, relative);
            paths.insert(below.begin(), below.end());
        } else if (entry.kind == fs::EntryKind::file) {
            paths.insert(relative);
        } else {
            // Entries that are neither folder nor file are recorded but not entered, so a link
            // copied by mistake shows up as an extra name and a link loop cannot make the
            // recursion endless.
            paths.insert(relative + "@");
        }
    }
    return paths;
}

class MergeTest : public ::testing::Test {
protected:
    // Must stay above the two paths: members are initialized in declaration order and both paths
    // are built from it.
    TempFolder folder;
    std::string source = folder / "source";
    std::string destination = folder / "destination";
};

TEST_F(MergeTest, CopiesTheWholeTreeReplacesSharedFilesAndKeepsDestinationOnlyOnes) {
    fs::createFolders(source + "/a/b/c");
    fs::createFolders(source + "/empty");
    fs::createFolders(source + "/.hidden");
    writeText(source + "/top.txt", "top");
    writeText(source + "/a/b/c/deep.txt", "deep");
    writeText(source + "/.hidden/.dot", "dot");
    writeText(source + "/shared.txt", "from the client");
    fs::createFolders(destination + "/mine");
    writeText(destination + "/mine/keep.txt", "user's own");
    // The old text is longer than the new one, so a copy that overwrote without truncating would
    // leave a tail behind and fail the comparison of the contents.
    writeText(destination + "/shared.txt", "edited by the user, and longer than the new one");

    mergeDirectory(source, destination);
    EXPECT_EQ(treeOf(destination),
              (std::set<std::string>{".hidden/", ".hidden/.dot", "a/", "a/b/", "a/b/c/", "a/b/c/deep.txt", "empty/",
                                     "mine/", "mine/keep.txt", "shared.txt", "top.txt"}));
    EXPECT_EQ(readText(destination + "/shared.txt"), "from the client");
    EXPECT_EQ(readText(destination + "/a/b/c/deep.txt"), "deep");
    EXPECT_EQ(readText(destination + "/mine/keep.txt"), "user's own");

    // A second merge leaves the same tree.
    mergeDirectory(source, destination);
    // Six folders and five files, as listed in the first comparison.
    EXPECT_EQ(treeOf(destination).size(), 11u);
}

TEST_F(MergeTest, LinksAreNeitherFollowedNorCopied) {
    fs::createFolders(source);
    fs::createFolders(folder / "outside/inner");
    writeText(folder / "outside/inner/secret.txt", "outside");
    writeText(folder / "outside/file.txt", "outside");
    // One link leads to a folder and one to a file, both outside the source. Following them would
    // add "folder-link/" with its contents or a plain "file-link"; copying them as links would add
    // names ending in "@".
    ASSERT_EQ(::symlink((folder / "outside").c_str(), (source + "/folder-link").c_str()), 0);
    ASSERT_EQ(::symlink((folder / "outside/file.txt").c_str(), (source + "/file-link").c_str()), 0);
    writeText(source + "/real.txt", "real");

    mergeDirectory(source, destination);
    EXPECT_EQ(treeOf(destination), std::set<std::string>{"real.txt"});
}

// A destination that leads back to the source (a user folder linked to the client's, a file
// hard-linked to the client's) must keep the bytes rather than truncate them away.
TEST_F(MergeTest, ADestinationThatIsTheSourceKeepsItsBytes) {
    fs::createFolders(source + "/sub");
    writeText(source + "/sub/sound.ogg", "the sound");
    writeText(source + "/top.txt", "top");
    // With the destination linked to the source, each file is its own copy target. Opening it for
    // writing with truncation before reading it would leave it empty.
    ASSERT_EQ(::symlink(source.c_str(), destination.c_str()), 0);
    mergeDirectory(source, destination);
    EXPECT_EQ(readText(source + "/sub/sound.ogg"), "the sound");
    EXPECT_EQ(readText(source + "/top.txt"), "top");

    std::string other = folder / "other";
    fs::createFolders(other);
    // A hard link is the same file under a second path, so comparing path strings cannot reveal
    // it. The sound file has no counterpart in this destination and must still be copied in the
    // same merge.
    ASSERT_EQ(::link((source + "/top.txt").c_str(), (other + "/top.txt").c_str()), 0);
    mergeDirectory(source, other);
    EXPECT_EQ(readText(source + "/top.txt"), "top");
    EXPECT_EQ(readText(other + "/sub/sound.ogg"), "the sound");
}

TEST_F(MergeTest, AMissingSourceStillCreatesTheDestination) {
    // The source was not created. The merge returns normally and makes both missing levels of the
    // destination path.
    mergeDirectory(source, destination + "/nested/twice");
    EXPECT_TRUE(fs::isFolder(destination + "/nested/twice"));
}

TEST_F(MergeTest, AnUnlistableSourceFolderIsSkippedButExistsInTheDestination) {
    fs::createFolders(source + "/locked");
    writeText(source + "/locked/x", "x");
    ::chmod((source + "/locked").c_str(), 0);
    {
        test_support::PermissionsObeyed obeyed;
        ASSERT_EQ(::faccessat(AT_FDCWD, (source + "/locked").c_str(), R_OK, AT_EACCESS), -1)
            << "the folder is still listable";
        mergeDirectory(source, destination);
    }
    ::chmod((source + "/locked").c_str(), 0755);
    EXPECT_EQ(treeOf(destination), std::set<std::string>{"locked/"});
}

TEST_F(MergeTest, AFolderWhereAFileMustGoFailsAtThatFileAndKeepsWhatWasCopied) {
    fs::createFolders(source + "/sub");
    writeText(source + "/sub/clash", "file");
    // "sub" exists on both sides, so the folder pass has nothing to object to; the clash surfaces
    // only when the file is to be written over the folder.
    fs::createFolders(destination + "/sub/clash");
    EXPECT_THROW(mergeDirectory(source, destination), OSError);
    EXPECT_TRUE(fs::isFolder(destination + "/sub/clash"));
}

TEST_F(MergeTest, AFileWhereAFolderMustGoFailsInTheFolderPassBeforeAnyCopy) {
    fs::createFolders(source + "/sub");
    writeText(source + "/top.txt", "top");
    writeText(source + "/sub/inner.txt", "inner");
    fs::createFolders(destination);
    writeText(destination + "/sub", "a file in the way");
    EXPECT_THROW(mergeDirectory(source, destination), OSError);
    // "top.txt" could have been copied without trouble, so its absence shows that the exception
    // came before the first file copy.
    EXPECT_FALSE(fs::exists(destination + "/top.txt"));
}

// A client unpacked by an older build can hold files and folders that their owner may not read
// or write, and the user may have made a copy read-only: the merge goes through, as the owner,
// and a second merge leaves the same tree.
TEST_F(MergeTest, ProtectedFilesOfTheUsersOwnAreMergedAgainAndAgain) {
    fs::createFolders(source + "/locked");
    writeText(source + "/read-only.wav", "shipped read-only");
    writeText(source + "/unreadable.wav", "shipped unreadable");
    writeText(source + "/locked/inside.wav", "in a read-only folder");
    writeText(source + "/edited.wav", "the build's");
    fs::createFolders(destination);
    writeText(destination + "/edited.wav", "the user's, made read-only");
    ::chmod((destination + "/edited.wav").c_str(), 0444);
    ::chmod((source + "/read-only.wav").c_str(), 0444);
    ::chmod((source + "/unreadable.wav").c_str(), 0);
    ::chmod((source + "/locked").c_str(), 0555);
    {
        test_support::PermissionsObeyed obeyed;
        mergeDirectory(source, destination);
        mergeDirectory(source, destination);
    }
    EXPECT_EQ(treeOf(destination), (std::set<std::string>{"edited.wav", "locked/", "locked/inside.wav",
                                                           "read-only.wav", "unreadable.wav"}));
    EXPECT_EQ(readText(destination + "/edited.wav"), "the build's");
    EXPECT_EQ(readText(destination + "/read-only.wav"), "shipped read-only");
    EXPECT_EQ(readText(destination + "/unreadable.wav"), "shipped unreadable");
    EXPECT_EQ(readText(destination + "/locked/inside.wav"), "in a read-only folder");
}

// Deeper than the longest path the system takes in one call: merged, and merged again, by root
// and by the owner.
TEST_F(MergeTest, ATreePastThePathLimitIsMerged) {
    fs::createFolders(source + "/sounds");
    test_support::makeFolderChain(source + "/sounds", 25, 200, 's', 0555, 0444);
    const std::string shipped = test_support::treeListing(source, false);
    ASSERT_GT(shipped.size(), 4096u * 25);
    mergeDirectory(source, folder / "by-root");
    {
        test_support::PermissionsObeyed obeyed;
        mergeDirectory(source, destination);
        mergeDirectory(source, destination);
    }
    EXPECT_EQ(test_support::treeListing(folder / "by-root", false), shipped);
    EXPECT_EQ(test_support::treeListing(destination, false), shipped);
    std::string deepest = destination + "/sounds";
    for (int level = 0; level < 25; ++level) deepest += "/" + std::string(200, 's');
    EXPECT_EQ(readText(deepest + "/file"), "25");
}

// Links that the user placed in the destination are followed: a content folder kept elsewhere,
// and a sub-folder kept elsewhere, get the content there.
TEST_F(MergeTest, LinksInTheDestinationAreFollowed) {
    fs::createFolders(source + "/ui");
    writeText(source + "/top.ogg", "top");
    writeText(source + "/ui/click.ogg", "click");
    fs::createFolders(folder / "elsewhere/ui-kept");
    ASSERT_EQ(::symlink((folder / "elsewhere").c_str(), destination.c_str()), 0);
    ASSERT_EQ(::symlink((folder / "elsewhere/ui-kept").c_str(), (folder / "elsewhere/ui").c_str()), 0);
    mergeDirectory(source, destination);
    EXPECT_EQ(readText(folder / "elsewhere/top.ogg"), "top");
    EXPECT_EQ(readText(folder / "elsewhere/ui-kept/click.ogg"), "click");
}

// A disk that fills during the merge: the copy that cannot finish raises, naming its file.
TEST_F(MergeTest, AFullDiskFailsTheMergeAtTheFileThatDoesNotFit) {
    if (!test_support::inPrivateMountNamespace()) return;
    fs::createFolders(source + "/music");
    writeText(source + "/small.ogg", "small");
    writeText(source + "/music/long.ogg", std::string(2 << 20, 'm'));
    test_support::SmallDisk disk(1 << 20);
    try {
        mergeDirectory(source, disk / "sounds");
        FAIL() << "the merge went through";
    } catch (const OSError& failure) {
        EXPECT_EQ(failure.errorNumber(), ENOSPC) << failure.what();
        EXPECT_NE(std::string(failure.what()).find(disk / "sounds/music/long.ogg"), std::string::npos) << failure.what();
    }
}

TEST_F(MergeTest, UserContentCreatesMissingFoldersAndCopiesTheRest) {
    test_support::WorkingDirectory inFolder(folder.path());
    LauncherState& s = createLauncherState();
    s.clientDir = "client";
    s.userDir = "user";
    fs::createFolders("client/sounds/ui");
    fs::createFolders("client/backgrounds");
    writeText("client/sounds/ui/click.ogg", "click");
    writeText("client/backgrounds/sky.png", "sky");
    mergeUserContent();
    EXPECT_EQ(readText("user/sounds/ui/click.ogg"), "click");
    EXPECT_EQ(readText("user/backgrounds/sky.png"), "sky");
    EXPECT_TRUE(fs::isFolder("user/sample-decks"));
    releaseLauncherState();
}

}  // namespace
}  // namespace veldrask
