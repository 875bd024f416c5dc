#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "launcher/launcher_state.hpp"
#include "launcher/startup.hpp"
#include "platform/file_system.hpp"
#include "support/temp_folder.hpp"

namespace veldrask {
namespace {

using test_support::TempFolder;
using test_support::WorkingDirectory;

TEST(FixedTextBufferTest, SetKeepsAtMostCapacityMinusOneBytesAndNothingOfTheOldText) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // The lengths sit on both sides of the limit: 254 bytes fit whole, while the 255th is dropped
    // to leave room for the closing NUL.
    const std::string text254(254, 'a');
    const std::string text255(255, 'b');
    const std::string longText(10000, 'c');
    const Case cases[] = {
        {text254, text254},
        {text255, text255.substr(0, 254)},
        {longText, longText.substr(0, 254)},
        {"", ""},
        {std::string("ab\0cd", 5), "ab"},
        {"Java: extracting...", "Java: extracting..."},
    };
    // For the text with a NUL inside, text() ends after 2 bytes but the NUL check below starts at
    // byte 5, so the two bytes behind the inner NUL are not checked.
    for (const Case& c : cases) {
        FixedTextBuffer buffer(statusCapacity);
        const char* address = buffer.data();
        // This is longer than the short cases, so any part of it left behind would show up in the
        // byte check.
        superUnsafeSet(buffer, "12345K/45678k (2468 kbps) and a longer tail of an earlier text", statusCapacity);
        superUnsafeSet(buffer, c.text, statusCapacity);
        EXPECT_EQ(buffer.text(), c.expected) << "text of " << c.text.size() << " bytes";
        // Setting text must reuse the same storage, so that a pointer taken from data() earlier
        // still points at the current text.
        EXPECT_EQ(buffer.data(), address);
        // Every byte behind the copied bytes is NUL, the last one always.
        for (std::size_t i = std::min(c.text.size(), statusCapacity - 1); i < statusCapacity; ++i)
            ASSERT_EQ(buffer.data()[i], '\0') << i;
    }
}

TEST(FixedTextBufferTest, ACapacityLargerThanTheBufferNeverWritesPastIt) {
    FixedTextBuffer buffer(8);
    // The capacity passed in exceeds the 8 bytes the buffer has, so the buffer's own size must
    // win: 7 of the 100 characters and a NUL.
    superUnsafeSet(buffer, std::string(100, 'x'), javaArgsCapacity);
    EXPECT_EQ(buffer.text(), std::string(7, 'x'));
}

class StartUpTest : public ::testing::Test {
protected:
    TempFolder folder;
    WorkingDirectory inFolder{folder.path()};
    void TearDown() override { releaseLauncherState(); }
};

TEST_F(StartUpTest, FirstStartInAnEmptyFolder) {
    startUp();
    const LauncherState& s = state();
    EXPECT_TRUE(fs::isFolder("cache"));
    for (const char* name : {"sounds", "sample-decks", "backgrounds"}) {
        fs::FolderListing listing(fs::joinPath("user", name));
        fs::FolderEntry entry;
        // Checked first, so that a missing folder is not mistaken for an empty one.
        EXPECT_TRUE(listing.isOpen()) << name;
        EXPECT_FALSE(listing.next(entry)) << name << " is not empty";
    }
    EXPECT_FALSE(fs::exists("client"));
    EXPECT_FALSE(fs::exists("java"));
    EXPECT_EQ(s.javaStatus.text(), "Java: needs download");
    EXPECT_EQ(s.clientStatus.text(), "Client: needs download");
    EXPECT_EQ(s.clientVersion, "???");
    EXPECT_FALSE(s.javaExists || s.clientExists || s.downloadingJava || s.downloadingClient);
    EXPECT_EQ(s.cache, "cache");
    EXPECT_EQ(s.userDir, "user");
    EXPECT_EQ(s.clientDir, "client");
    EXPECT_EQ(s.javaDir, "java");
    ASSERT_EQ(s.headers.entries().size(), 1u);
    EXPECT_EQ(s.headers.entries()[0].first, "user-agent");
    // The entry is stored in lower case, yet a lookup in another case must find it.
    EXPECT_EQ(s.headers.value("User-Agent"), "VELDRASK/1.0");
}

TEST_F(StartUpTest, EmptiesCacheKeepsUserAndCountsEmptyFoldersAsPresent) {
    fs::createFolders("cache/old/deep");
    test_support::writeText("cache/old/deep/file", "left over");
    fs::createFolders("user/saves");
    test_support::writeText("user/saves/slot1", "precious");
    test_support::writeText("user/sounds-note.txt", "mine");
    fs::createFolders("java");
    fs::createFolders("client");

    startUp();
    fs::FolderListing cache("cache");
    fs::FolderEntry entry;
    EXPECT_FALSE(cache.next(entry)) << "cache still holds " << entry.name;
    EXPECT_EQ(test_support::readText("user/saves/slot1"), "precious");
    EXPECT_EQ(test_support::readText("user/sounds-note.txt"), "mine");
    EXPECT_TRUE(state().javaExists);
    EXPECT_TRUE(state().clientExists);
    EXPECT_EQ(state().javaStatus.text(), "Java: good to go");
    EXPECT_EQ(state().clientStatus.text(), "Client: checking for update...");
}

TEST_F(StartUpTest, AFileNamedUserEndsStartUpWithAFailure) {
    test_support::writeText("user", "not a folder");
    EXPECT_THROW(startUp(), OSError);
    EXPECT_EQ(test_support::readText("user"), "not a folder");
}

TEST_F(StartUpTest, AFileWhereAContentFolderMustGoFailsAndLaterFoldersAreNotMerged) {
    fs::createFolders("user");
    fs::createFolders("client/backgrounds");
    test_support::writeText("client/backgrounds/sky.png", "sky");
    test_support::writeText("user/sample-decks", "a file in the way");
    EXPECT_THROW(startUp(), OSError);
    EXPECT_TRUE(fs::isFolder("user/sounds"));
    EXPECT_FALSE(fs::exists("user/backgrounds"));
}

}  // namespace
}  // namespace veldrask
