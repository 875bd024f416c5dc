// The JVM-argument text in "javaArgs" in the working directory: loaded, defaulted and stored.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "launcher/java_args.hpp"
#include "launcher/launcher_state.hpp"
#include "platform/failure.hpp"
#include "platform/file_system.hpp"
#include "support/permissions.hpp"
#include "support/temp_folder.hpp"

namespace veldrask {
namespace {

using test_support::PermissionsObeyed;
using test_support::readText;
using test_support::TempFolder;
using test_support::WorkingDirectory;
using test_support::writeText;

class JavaArgsTest : public ::testing::Test {
protected:
    TempFolder folder;
    // Built after folder because it uses folder.path(). Members are destroyed in reverse, so this
    // object is gone before the folder is.
    WorkingDirectory inFolder{folder.path()};
    LauncherState& launcher = createLauncherState();
    void TearDown() override { releaseLauncherState(); }
};

TEST_F(JavaArgsTest, AMissingFileGivesTheDefaultAndIsWrittenWithExactlyIt) {
    loadJavaArgs();
    EXPECT_EQ(launcher.javaBuf.text(), defaultJavaArgs);
    const std::string written = readText("javaArgs");
    // The length is pinned as a number because the next check compares with the same constant the
    // loader uses, so it would follow a changed default unnoticed.
    EXPECT_EQ(written.size(), 63u);
    EXPECT_EQ(written, defaultJavaArgs);
}

TEST_F(JavaArgsTest, AnExistingFileGivesItsTextUpToTheFirstNulAndIsNotWritten) {
    struct Case {
        const char* name;
        std::string content;
        std::string expected;
    };
    // Cutting these 3000 bytes at 2047 leaves 1500 x and 547 y, so the result must come from the
    // start of the file.
    const std::string longText = std::string(1500, 'x') + std::string(1500, 'y');
    std::string nulPadded = "-Xmx2g -Dmark=1";
    // The 15 bytes of text are followed by 2033 NULs, which must not become part of the loaded
    // text.
    nulPadded.resize(2048, '\0');
    const Case cases[] = {
        {"empty", "", ""},
        {"plain", "-Xmx512m -Dsome.flag=%s", "-Xmx512m -Dsome.flag=%s"},
        {"longer than 2047 bytes", longText, longText.substr(0, 2047)},
        {"exactly 2047 bytes", std::string(2047, 'z'), std::string(2047, 'z')},
        {"NUL inside", std::string("-Xmx1g\0-Dhidden=1", 17), "-Xmx1g"},
        {"2048 bytes: text then NULs", nulPadded, "-Xmx2g -Dmark=1"},
        {"NUL first", std::string("\0-Xmx1g", 7), ""},
        {"line break kept", "-Xmx1g\n", "-Xmx1g\n"},
    };
    for (const Case& c : cases) {
        writeText("javaArgs", c.content);
        // Without older text in the buffer, the cases that expect an empty result would pass even
        // if loading did nothing.
        superUnsafeSet(launcher.javaBuf, "left over from before", javaArgsCapacity);
        loadJavaArgs();
        EXPECT_EQ(launcher.javaBuf.text(), c.expected) << c.name;
        EXPECT_EQ(launcher.javaBuf.data()[javaArgsCapacity - 1], '\0') << c.name;
        EXPECT_EQ(readText("javaArgs"), c.content) << c.name << ": the file was written";
    }
}

TEST_F(JavaArgsTest, AFileThatCannotBeReadIsAFailure) {
    // A folder in the file's place exists but has no text to read, so it must not be treated like
    // a missing file and given the default.
    fs::createFolders("javaArgs");
    EXPECT_THROW(loadJavaArgs(), Failure);
    EXPECT_TRUE(fs::isFolder("javaArgs"));
}

TEST_F(JavaArgsTest, StoringReplacesTheFileWithExactlyTheTextAndLoadsBackTheSame) {
    const std::string texts[] = {"", "-Xmx2g", "  -Dq=\"a b\" -Dp=C:\\x\n", "-Dname=\xc3\xa9t\xc3\xa9"};
    for (const std::string& text : texts) {
        writeText("javaArgs", std::string(3000, 'o'));
        storeJavaArgs(text);
        EXPECT_EQ(readText("javaArgs"), text);
        loadJavaArgs();
        EXPECT_EQ(launcher.javaBuf.text(), text);
    }
}

TEST_F(JavaArgsTest, AFileThatCannotBeWrittenIsAFailure) {
    fs::createFolders("javaArgs");
    EXPECT_THROW(storeJavaArgs("-Xmx1g"), Failure);
    fs::removeTree("javaArgs");

    // No file, and a working folder that takes no new one: the default cannot be written.
    ASSERT_EQ(::chmod(".", 0555), 0);
    {
        PermissionsObeyed obeyed;
        EXPECT_THROW(loadJavaArgs(), Failure);
    }
    ASSERT_EQ(::chmod(".", 0755), 0);
    EXPECT_FALSE(fs::exists("javaArgs"));
}

}  // namespace
}  // namespace veldrask
