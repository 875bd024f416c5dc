// Loading the JVM-argument text from "javaArgs" in the working directory.
#include <gtest/gtest.h>

#include <string>

#include "launcher/launcher_state.hpp"
#include "launcher/window.hpp"
#include "platform/failure.hpp"
#include "platform/file_system.hpp"
#include "support/temp_folder.hpp"

namespace veldrask {
namespace {

using testing::readText;
using testing::TempFolder;
using testing::WorkingDirectory;
using testing::writeText;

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

}  // namespace
}  // namespace veldrask
