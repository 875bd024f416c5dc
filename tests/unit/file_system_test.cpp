#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/failure.hpp"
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

int modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A runtime-like tree: a nested file, an executable and a link between its own files.
void makeTree(const std::string& root) {
    fs::createFolders(root + "/bin");
    fs::createFolders(root + "/lib/deep");
    writeText(root + "/bin/tool", "tool");
    ::chmod((root + "/bin/tool").c_str(), 0755);
    writeText(root + "/lib/deep/data", "data");
    ASSERT_EQ(::symlink("../bin/tool", (root + "/lib/tool-link").c_str()), 0);
}

void expectTree(const std::string& root) {
    EXPECT_EQ(readText(root + "/bin/tool"), "tool");
    EXPECT_EQ(modeOf(root + "/bin/tool"), 0755);
    EXPECT_EQ(readText(root + "/lib/deep/data"), "data");
    char target[64] = {};
    EXPECT_EQ(::readlink((root + "/lib/tool-link").c_str(), target, sizeof target - 1), 11);
    EXPECT_STREQ(target, "../bin/tool");
}

TEST(MoveFolderTest, RenamesWhenItMay) {
    TempFolder temp;
    makeTree(temp / "from");
    fs::createFolders(temp / "parent");
    fs::moveFolder(temp / "from", temp / "parent/to");
    expectTree(temp / "parent/to");
    EXPECT_FALSE(fs::exists(temp / "from"));
}

// Moving a folder to another parent rewrites its "..", which needs write permission on the
// folder itself: without it the rename is refused and the tree is copied, its modes kept, and the
// source removed, which its owner can always do. A source of another user's, which cannot be
// emptied, fails the move with the copy in place.
TEST(MoveFolderTest, ARefusedRenameCopiesTheTreeAndRemovesTheSource) {
    TempFolder temp;
    makeTree(temp / "from");
    ::chmod((temp / "from/lib/deep").c_str(), 0500);
    ::chmod((temp / "from").c_str(), 0555);
    fs::createFolders(temp / "empty");
    ::chmod((temp / "empty").c_str(), 0555);
    makeTree(temp / "held");
    ::chmod((temp / "held").c_str(), 0555);
    VELDRASK_GIVE_TO_ANOTHER_USER(temp / "held");
    fs::createFolders(temp / "parent");
    {
        test_support::PermissionsObeyed obeyed;
        fs::moveFolder(temp / "from", temp / "parent/to");
        fs::moveFolder(temp / "empty", temp / "parent/empty");
        EXPECT_THROW(fs::moveFolder(temp / "held", temp / "parent/held"), OSError);
    }
    expectTree(temp / "parent/to");
    EXPECT_EQ(modeOf(temp / "parent/to"), 0555);
    EXPECT_EQ(modeOf(temp / "parent/to/lib/deep"), 0500);
    EXPECT_FALSE(fs::exists(temp / "from"));
    EXPECT_TRUE(fs::isFolder(temp / "parent/empty"));
    EXPECT_FALSE(fs::exists(temp / "empty"));
    expectTree(temp / "parent/held");
    EXPECT_TRUE(fs::isFolder(temp / "held"));
}

// The rename that puts a whole unpacked tree in place at once: a folder of the user's own
// without write permission is renamed all the same and keeps its mode; a destination that is in
// the way fails it, with the source left whole.
TEST(RenameFolderTest, RenamesInOneStepAndKeepsTheMode) {
    TempFolder temp;
    makeTree(temp / "staged");
    ::chmod((temp / "staged").c_str(), 0555);
    fs::createFolders(temp / "parent");
    {
        test_support::PermissionsObeyed obeyed;
        fs::renameFolder(temp / "staged", temp / "parent/placed");
    }
    expectTree(temp / "parent/placed");
    EXPECT_EQ(modeOf(temp / "parent/placed"), 0555);
    EXPECT_FALSE(fs::exists(temp / "staged"));

    makeTree(temp / "again");
    EXPECT_THROW(fs::renameFolder(temp / "again", temp / "parent/placed"), OSError);
    expectTree(temp / "again");
}

// Trees that an archive can leave, with modes that take their owner's permissions away. Each
// entry: a path, "/" at the end for a folder, and the mode it gets once everything is made.
struct RemovalCase {
    const char* name;
    std::vector<std::pair<std::string, int>> entries;
};

void PrintTo(const RemovalCase& c, std::ostream* out) { *out << c.name; }

class RemoveTreeTest : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(RemoveTreeTest, RemovesAnyTreeOfTheUsersOwn) {
    TempFolder temp;
    const std::string root = temp / "tree";
    fs::createFolders(root);
    writeText(temp / "outside", "stays");
    ASSERT_EQ(::symlink((temp / "outside").c_str(), (root + "/link-out").c_str()), 0);
    for (const auto& [path, mode] : GetParam().entries) {
        if (path.back() == '/') fs::createFolders(root + "/" + path);
        else writeText(root + "/" + path, "x");
    }
    // The deepest first, so that a folder's own mode never stops the making of what it holds.
    for (auto entry = GetParam().entries.rbegin(); entry != GetParam().entries.rend(); ++entry)
        ASSERT_EQ(::chmod((root + "/" + entry->first).c_str(), entry->second), 0) << entry->first;
    {
        test_support::PermissionsObeyed obeyed;
        fs::removeTree(root);
    }
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(readText(temp / "outside"), "stays");
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RemoveTreeTest,
    ::testing::Values(
        RemovalCase{"FolderWithoutWritePermission", {{"extras/", 0555}, {"extras/readme.txt", 0644}}},
        RemovalCase{"ReadOnlyAndUnreadableFiles", {{"sounds/", 0755}, {"sounds/a.wav", 0444}, {"sounds/b.wav", 0}}},
        RemovalCase{"FolderWithNoPermissionAtAll", {{"locked/", 0}, {"locked/inner/", 0755}, {"locked/inner/x", 0}}},
        RemovalCase{"FolderThatCannotBeListed", {{"blind/", 0333}, {"blind/x", 0644}}},
        RemovalCase{"FolderThatCannotBeEntered", {{"closed/", 0666}, {"closed/x", 0644}, {"closed/sub/", 0755}}},
        RemovalCase{"ReadOnlyFoldersInsideEachOther",
                    {{"lib/", 0555}, {"lib/a/", 0555}, {"lib/a/b/", 0500}, {"lib/a/b/c.jar", 0444}}},
        RemovalCase{"TheRootItselfReadOnly", {{"./", 0555}, {"x", 0444}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RemoveTreeFailureTest, AFolderOfAnotherUsersFailsAndNamesTheEntry) {
    TempFolder temp;
    fs::createFolders(temp / "tree/held");
    writeText(temp / "tree/held/file", "x");
    ::chmod((temp / "tree/held").c_str(), 0555);
    VELDRASK_GIVE_TO_ANOTHER_USER(temp / "tree/held");
    test_support::PermissionsObeyed obeyed;
    try {
        fs::removeTree(temp / "tree");
        FAIL() << "removed";
    } catch (const OSError& failure) {
        EXPECT_EQ(failure.errorNumber(), EACCES);
        EXPECT_NE(std::string(failure.what()).find("'" + temp / "tree/held/file'"), std::string::npos)
            << failure.what();
    }
}

// Trees deeper than the longest path the system takes in one call, and deeper than the number of
// folders a walk keeps open: removed and copied all the same, by root and by their owner.
struct DeepCase {
    const char* name;
    int depth;
    std::size_t nameLength;
};

void PrintTo(const DeepCase& c, std::ostream* out) { *out << c.name; }

class DeepTreeTest : public ::testing::TestWithParam<DeepCase> {};

TEST_P(DeepTreeTest, IsCopiedAndRemoved) {
    TempFolder temp;
    const auto& param = GetParam();
    for (const char* tree : {"by-root", "by-owner"}) {
        fs::createFolders(temp / tree);
        test_support::makeFolderChain(temp / tree, param.depth, param.nameLength, 'd', 0555, 0444);
    }
    const std::string listing = test_support::treeListing(temp / "by-root");
    ASSERT_GT(listing.size(), 4096u);

    // The copy fallback of a move: the rename of a folder without write permission is refused.
    ::chmod((temp / "by-owner").c_str(), 0555);
    fs::createFolders(temp / "moved");
    {
        test_support::PermissionsObeyed obeyed;
        fs::moveFolder(temp / "by-owner", temp / "moved/tree");
    }
    EXPECT_FALSE(fs::exists(temp / "by-owner"));
    EXPECT_EQ(test_support::treeListing(temp / "moved/tree"), listing);

    fs::removeTree(temp / "by-root");
    {
        test_support::PermissionsObeyed obeyed;
        fs::removeTree(temp / "moved/tree");
    }
    EXPECT_FALSE(fs::exists(temp / "by-root"));
    EXPECT_FALSE(fs::exists(temp / "moved/tree"));
}

INSTANTIATE_TEST_SUITE_P(Shapes, DeepTreeTest,
                         ::testing::Values(DeepCase{"LongNames", 25, 200}, DeepCase{"ManyLevels", 300, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LongPathTest, PathsPastTheLimitAreCreatedReadAndListed) {
    TempFolder temp;
    std::string deep = temp.path();
    for (int level = 0; level < 25; ++level) deep += "/" + std::string(200, 'a' + level % 26);
    ASSERT_GT(deep.size(), 4096u);
    fs::createFolders(deep);
    EXPECT_TRUE(fs::isFolder(deep));
    writeText(deep + "/file", "deep");
    EXPECT_EQ(readText(deep + "/file"), "deep");
    EXPECT_TRUE(fs::isPlainFile(deep + "/file"));
    EXPECT_EQ(test_support::namesIn(deep), std::set<std::string>{"file"});
    fs::copyFile(deep + "/file", deep + "/copy");
    EXPECT_EQ(readText(deep + "/copy"), "deep");
    fs::removeTree(temp / std::string(200, 'a'));
    EXPECT_FALSE(fs::exists(deep));
}

// What a copy does about the permissions of the two files, as their owner.
TEST(CopyFileTest, ReplacesAReadOnlyDestinationAndReadsAnUnreadableSource) {
    TempFolder temp;
    writeText(temp / "source", "new bytes");
    writeText(temp / "read-only", "old");
    ::chmod((temp / "read-only").c_str(), 0444);
    writeText(temp / "unreadable", "hidden");
    ::chmod((temp / "unreadable").c_str(), 0);
    writeText(temp / "runnable", "#!");
    ::chmod((temp / "runnable").c_str(), 0555);
    {
        test_support::PermissionsObeyed obeyed;
        fs::copyFile(temp / "source", temp / "read-only");
        fs::copyFile(temp / "unreadable", temp / "from-unreadable");
        fs::copyFile(temp / "runnable", temp / "from-runnable");
    }
    EXPECT_EQ(readText(temp / "read-only"), "new bytes");
    EXPECT_EQ(modeOf(temp / "read-only"), 0644);
    EXPECT_EQ(readText(temp / "from-unreadable"), "hidden");
    EXPECT_EQ(modeOf(temp / "from-unreadable"), 0600);
    EXPECT_EQ(modeOf(temp / "from-runnable"), 0755);
}

// Files that are not the user's own keep their permissions, and the copy fails naming them.
TEST(CopyFileTest, AnotherUsersProtectedFileFailsTheCopy) {
    TempFolder temp;
    writeText(temp / "source", "bytes");
    writeText(temp / "theirs-read-only", "theirs");
    ::chmod((temp / "theirs-read-only").c_str(), 0444);
    VELDRASK_GIVE_TO_ANOTHER_USER(temp / "theirs-read-only");
    writeText(temp / "theirs-unreadable", "theirs");
    ::chmod((temp / "theirs-unreadable").c_str(), 0);
    VELDRASK_GIVE_TO_ANOTHER_USER(temp / "theirs-unreadable");
    test_support::PermissionsObeyed obeyed;
    struct Copy {
        const char *from, *to, *named;
    };
    for (const auto& [from, to, named] :
         {Copy{"source", "theirs-read-only", "theirs-read-only"}, Copy{"theirs-unreadable", "copy", "theirs-unreadable"}}) {
        try {
            fs::copyFile(temp / from, temp / to);
            ADD_FAILURE() << from << " was copied to " << to;
        } catch (const OSError& failure) {
            EXPECT_EQ(failure.errorNumber(), EACCES);
            EXPECT_NE(std::string(failure.what()).find(temp / named), std::string::npos) << failure.what();
        }
    }
}

// A read-only destination that is the source itself, through a link: nothing to write, and
// neither its bytes nor its mode change.
TEST(CopyFileTest, AReadOnlySourceReachedThroughALinkKeepsItsBytes) {
    TempFolder temp;
    writeText(temp / "sound", "the sound");
    ::chmod((temp / "sound").c_str(), 0444);
    ASSERT_EQ(::symlink((temp / "sound").c_str(), (temp / "link").c_str()), 0);
    {
        test_support::PermissionsObeyed obeyed;
        fs::copyFile(temp / "sound", temp / "link");
    }
    EXPECT_EQ(readText(temp / "sound"), "the sound");
    EXPECT_EQ(modeOf(temp / "sound"), 0444);
}

// A disk that fills: every write that cannot finish raises, naming where it was going.
TEST(FullDiskTest, ACopyThatCannotFinishRaises) {
    if (!test_support::inPrivateMountNamespace()) return;
    TempFolder temp;
    writeText(temp / "big", std::string(3 << 20, 'b'));
    test_support::SmallDisk disk(1 << 20);

    auto expectFull = [](const std::string& named, auto write) {
        try {
            write();
            ADD_FAILURE() << "nothing raised for " << named;
        } catch (const OSError& failure) {
            EXPECT_EQ(failure.errorNumber(), ENOSPC) << failure.what();
            EXPECT_NE(std::string(failure.what()).find(named), std::string::npos) << failure.what();
        }
    };
    expectFull(disk / "big", [&] { fs::copyFile(temp / "big", disk / "big"); });
    expectFull(disk / "written", [&] { fs::writeFile(disk / "written", std::string(3 << 20, 'w')); });

    // The copy fallback of a move, inside the small disk: it holds the source but not twice.
    fs::removeTree(disk / "big");
    fs::removeTree(disk / "written");
    fs::createFolders(disk / "from/bin");
    fs::writeFile(disk / "from/bin/half", std::string(600 << 10, 'h'));
    ::chmod((disk / "from").c_str(), 0555);
    fs::createFolders(disk / "parent");
    test_support::PermissionsObeyed obeyed;
    expectFull(disk / "parent/to/bin/half", [&] { fs::moveFolder(disk / "from", disk / "parent/to"); });
    EXPECT_EQ(fs::readFile(disk / "from/bin/half").size(), 600u << 10);
}

}  // namespace
}  // namespace veldrask
