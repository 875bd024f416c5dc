#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/failure.hpp"
#include "platform/file_system.hpp"
#include "support/permissions.hpp"
#include "support/temp_folder.hpp"

namespace veldrask {
namespace {

using testing::readText;
using testing::TempFolder;
using testing::writeText;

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
// folder itself: without it the rename is refused and the tree is copied, its modes kept. A
// source that then cannot be emptied fails the move with the copy in place; an empty one goes.
TEST(MoveFolderTest, ARefusedRenameCopiesTheTreeAndRemovesTheSource) {
    TempFolder temp;
    makeTree(temp / "from");
    ::chmod((temp / "from").c_str(), 0555);
    fs::createFolders(temp / "empty");
    ::chmod((temp / "empty").c_str(), 0555);
    fs::createFolders(temp / "parent");
    {
        testing::PermissionsObeyed obeyed;
        EXPECT_THROW(fs::moveFolder(temp / "from", temp / "parent/to"), OSError);
        fs::moveFolder(temp / "empty", temp / "parent/empty");
    }
    expectTree(temp / "parent/to");
    EXPECT_EQ(modeOf(temp / "parent/to"), 0555);
    EXPECT_TRUE(fs::exists(temp / "from/bin/tool"));
    EXPECT_TRUE(fs::isFolder(temp / "parent/empty"));
    EXPECT_FALSE(fs::exists(temp / "empty"));
    ::chmod((temp / "from").c_str(), 0755);
    ::chmod((temp / "parent/to").c_str(), 0755);
}

}  // namespace
}  // namespace veldrask
