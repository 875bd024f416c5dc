#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launcher/client_launch.hpp"
#include "launcher/launcher_state.hpp"
#include "platform/command_line.hpp"
#include "platform/failure.hpp"
#include "platform/file_system.hpp"
#include "support/temp_folder.hpp"

namespace veldrask {
namespace {

using test_support::readText;
using test_support::TempFolder;
using test_support::WorkingDirectory;
using test_support::writeText;

// The launcher's working directory as the start-up leaves it, in a folder of the given name.
class LaunchFolder {
public:
    explicit LaunchFolder(const std::string& name) : path_(temp_ / name) {
        fs::createFolders(path_);
        // The folder has to exist before it can be entered, so here_ is an optional filled in the
        // body instead of the initializer list. The relative paths from here on lie in this
        // folder.
        here_.emplace(path_);
        LauncherState& launcher = createLauncherState();
        launcher.userDir = "user";
        launcher.clientDir = "client";
        launcher.javaDir = "java";
        fs::createFolders("user");
    }
    const std::string& path() const { return path_; }
    void setArguments(std::string_view text) { superUnsafeSet(state().javaBuf, text, javaArgsCapacity); }

private:
    // Must stay the first member: path_ is built from it. It is also destroyed last, after here_
    // has gone.
    TempFolder temp_;
    std::string path_;
    std::optional<WorkingDirectory> here_;
};

struct CommandCase {
    const char* name;
    std::string folder;     // the launcher's working directory, below a temporary folder
    std::string javaDir;    // "@" stands for the working directory's absolute path
    std::string arguments;
    std::string jar;        // created below client/lib when not empty
    std::string expected;   // "@" stands for the working directory's absolute path, "%" for the
                            // temporary folder that holds it
};

// The search resumes behind the inserted folder, so a mark inside the folder's own name is not
// replaced again and the loop ends. With "@" at position 1 and the folder "/t/launch" of 9
// characters, it goes on at position 10.
std::string expand(std::string text, char mark, const std::string& folder) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + folder.size()))
        text.replace(at, 1, folder);
    return text;
}

// Cutting the name off the end leaves the temporary folder with its slash: "/tmp/x/games/launch"
// less "games/launch" is "/tmp/x/". "@" inserts the path unescaped, so cases whose folder name
// needs escaping write "%" and spell out the escaped name themselves.
std::string expand(const std::string& text, const LaunchFolder& launch, const std::string& name) {
    std::string temp = launch.path().substr(0, launch.path().size() - name.size());
    return expand(expand(text, '%', temp), '@', launch.path());
}

// GoogleTest finds this overload by the argument's type and prints the case's name instead of the
// object's raw bytes.
void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

class BuildLaunchCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(BuildLaunchCommandTest, QuotesBothPathsAndKeepsTheArgumentTextAsItStands) {
    const auto& param = GetParam();
    // Comes first, since it creates the state and enters the folder that the lines below use. The
    // javaDir it sets is then replaced by the case's own.
    LaunchFolder launch(param.folder);
    state().javaDir = expand(param.javaDir, launch, param.folder);
    launch.setArguments(param.arguments);
    // Without a jar, client/lib is not created either. The command then names the working
    // directory in the jar's place.
    if (!param.jar.empty()) {
        fs::createFolders("client/lib");
        writeText("client/lib/" + param.jar, "jar");
    }
    EXPECT_EQ(buildLaunchCommand(), expand(param.expected, launch, param.folder));
}

// A relative java folder is made absolute and an absolute one is kept. The argument text is
// inserted between two spaces as it stands, so an empty text leaves both spaces side by side. In
// the paths, a backslash matters only before a quote: the folder part a\"b becomes a\\\"b, the
// backslash doubled and the quote given one of its own. A folder ending in a backslash keeps it
// single before "/java", but has it doubled where the path ends at the closing quote.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildLaunchCommandTest,
    ::testing::Values(
        CommandCase{"WorkedExample", "games/launch", "java", "-Xmx2g", "pellan-client-1.0.jar",
                    "\"@/java/bin/java\" -Xmx2g -jar \"@/client/lib/pellan-client-1.0.jar\""},
        CommandCase{"EmptyArgumentTextGivesTwoSpaces", "games/launch", "java", "", "pellan-client-1.0.jar",
                    "\"@/java/bin/java\"  -jar \"@/client/lib/pellan-client-1.0.jar\""},
        CommandCase{"NoJarGivesTheWorkingDirectory", "games/launch", "java", "-Xmx2g", "",
                    "\"@/java/bin/java\" -Xmx2g -jar \"@\""},
        CommandCase{"FolderWithSpaces", "my games/launch here", "java", "-Xmx2g", "pellan-client-1.0.jar",
                    "\"@/java/bin/java\" -Xmx2g -jar \"@/client/lib/pellan-client-1.0.jar\""},
        CommandCase{"ArgumentTextUnchanged", "games/launch", "java", "  -Dx=\"a b\" \\\" -Dp=C:\\x\\  ",
                    "pellan-client-1.0.jar",
                    "\"@/java/bin/java\"   -Dx=\"a b\" \\\" -Dp=C:\\x\\   -jar \"@/client/lib/pellan-client-1.0.jar\""},
        CommandCase{"AbsoluteJavaFolderUnchanged", "games/launch", "@/elsewhere/rt", "-Xmx2g", "pellan-client",
                    "\"@/elsewhere/rt/bin/java\" -Xmx2g -jar \"@/client/lib/pellan-client\""},
        // Paths are escaped as splitting expects; the argument text still goes in as typed.
        CommandCase{"QuotesAndABackslashBeforeAQuoteInPaths", "my \"games\" a\\\"b c", "java", "-Dq=\\\"x\\\"",
                    "pellan-client\".jar",
                    "\"%my \\\"games\\\" a\\\\\\\"b c/java/bin/java\" -Dq=\\\"x\\\" -jar "
                    "\"%my \\\"games\\\" a\\\\\\\"b c/client/lib/pellan-client\\\".jar\""},
        CommandCase{"TrailingBackslashBeforeTheClosingQuote", "games\\", "java", "-Xmx2g", "",
                    "\"%games\\/java/bin/java\" -Xmx2g -jar \"%games\\\\\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildLaunchCommandTest, TakesTheArgumentTextUpToItsFirstNul) {
    // The field shortened in place: its end moves forward and stale bytes stay behind it.
    LaunchFolder launch("launch");
    launch.setArguments("-Xmx2g -Dlong.option=value");
    // Seven bytes are the six characters and the closing NUL, which lands on the space after
    // "-Xmx2g". The old "-Dlong.option=value" stays behind it in the buffer and must not appear in
    // the command.
    std::memcpy(state().javaBuf.data(), "-Xmx1g", 7);
    EXPECT_EQ(buildLaunchCommand(), "\"" + launch.path() + "/java/bin/java\" -Xmx1g -jar \"" + launch.path() + "\"");
}

// A real JVM runs the stand-in client: "java" links to the JDK that compiled it.
class RunClientTest : public ::testing::Test {
protected:
    explicit RunClientTest(const std::string& folder = "games with spaces/launch",
                           const std::string& jar = "pellan-client-1.0.jar")
        : launch(folder) {
        // launch is constructed before this body runs, so the working directory has already
        // changed and binary has to be an absolute path. The link and the copied jar below go into
        // the launch folder. The default folder name has spaces, so a path left unquoted would
        // break the start.
        std::string javaHome = readText(binary + "/tests/client/java-home.txt");
        EXPECT_EQ(::symlink(javaHome.c_str(), "java"), 0) << std::strerror(errno);
        fs::createFolders("client/lib");
        fs::copyFile(binary + "/tests/client/pellan-client-1.0.jar", "client/lib/" + jar);
    }

    // The client's record: each kind with its values in order.
    std::map<std::string, std::vector<std::string>> record() {
        std::map<std::string, std::vector<std::string>> items;
        std::string text = readText("user/client-record.txt");
        for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
            end = text.find('\n', start);
            std::string line = text.substr(start, end - start);
            // Split at the first colon only, as values may hold colons themselves:
            // "property:veldrask.path=C:\Users\me\x" gives the kind "property" and the rest whole.
            auto colon = line.find(':');
            items[line.substr(0, colon)].push_back(line.substr(colon + 1));
        }
        return items;
    }

    // Declared before launch, though what matters is that the constructor's body, which runs after
    // both, can read it.
    std::string binary = VELDRASK_TEST_BINARY_DIR;
    LaunchFolder launch;
};

TEST_F(RunClientTest, StartsTheClientInTheUserFolderWithTheArgumentsAsSplit) {
    std::string text = "-Xshare:auto -Dveldrask.probe=\"a b\"  -Dveldrask.path=\"C:\\Users\\me\\x\" -Dveldrask.quote=\\\"q\\\"";
    launch.setArguments(text);
    // The expectation comes from splitting the same command line, so the JVM must receive just
    // what splitCommandLine() gives. The first item is the program, which the client does not
    // record among its arguments.
    std::vector<std::string> expected = splitCommandLine(buildLaunchCommand());
    expected.erase(expected.begin());

    runClient();

    auto items = record();
    EXPECT_EQ(items["arg"], expected);
    // Looking up a kind that is absent from the record creates an empty list, so this passes only
    // if the client's main received no arguments.
    EXPECT_EQ(items["main"], std::vector<std::string>{});
    // Grouping quotes are gone, the path's backslashes are untouched and each \" has become a
    // plain quote. The properties appear in order of name, not in the order of the command line.
    EXPECT_EQ(items["property"], (std::vector<std::string>{"veldrask.path=C:\\Users\\me\\x", "veldrask.probe=a b",
                                                           "veldrask.quote=\"q\""}));
    EXPECT_EQ(items["dir"], std::vector<std::string>{launch.path() + "/user"});
    EXPECT_EQ(items["stdin"], std::vector<std::string>{"0"});
    // The text is kept as typed, with its quotes and double space, and in the launcher's folder,
    // not in the user folder where the client runs.
    EXPECT_EQ(readText("javaArgs"), text);
}

// A pipe holds far less than this output, so a client whose output was not read while it runs
// would block on a write and never end. Reaching the checks shows that the output was drained.
TEST_F(RunClientTest, DrainsMebibytesOfClientOutput) {
    launch.setArguments("-Dveldrask.noise=6");
    runClient();
    EXPECT_EQ(record()["property"], std::vector<std::string>{"veldrask.noise=6"});
    EXPECT_EQ(readText("javaArgs"), "-Dveldrask.noise=6");
}

TEST_F(RunClientTest, AFailingClientStillLeavesTheArgumentTextInJavaArgs) {
    // Longer than the new text, so any part not cut off when the file is rewritten would show
    // behind it.
    writeText("javaArgs", "an older and much longer argument text that must not survive");
    launch.setArguments("-Dveldrask.exit=3");
    runClient();
    EXPECT_EQ(record()["property"], std::vector<std::string>{"veldrask.exit=3"});
    EXPECT_EQ(readText("javaArgs"), "-Dveldrask.exit=3");
}

TEST_F(RunClientTest, AClientTheJvmCannotStartStillLeavesJavaArgs) {
    // No jar: the JVM is handed the working directory as its jar and gives up.
    fs::removeTree("client");
    launch.setArguments("");
    runClient();
    EXPECT_FALSE(fs::exists("user/client-record.txt"));
    EXPECT_TRUE(fs::isPlainFile("javaArgs"));
    EXPECT_EQ(readText("javaArgs"), "");
}

TEST_F(RunClientTest, StoresTheShortenedFieldText) {
    launch.setArguments("-Dveldrask.a=1 -Dveldrask.b=2");
    // Fifteen bytes are the fourteen characters of "-Dveldrask.a=1" and a NUL over the space that
    // followed. The second option is still in the buffer, but is neither passed on nor stored.
    std::memcpy(state().javaBuf.data(), "-Dveldrask.a=1", 15);
    runClient();
    EXPECT_EQ(record()["property"], std::vector<std::string>{"veldrask.a=1"});
    EXPECT_EQ(readText("javaArgs"), "-Dveldrask.a=1");
}

// Paths here can hold what no Windows path can: the working folder's quotes, a backslash before
// a quote and a space, and a quote in the jar's name all reach the client as they are.
class RunClientFromAnOddFolderTest : public RunClientTest {
protected:
    RunClientFromAnOddFolderTest() : RunClientTest("my \"games\" a\\\"b c", "pellan-client\".jar") {}
};

TEST_F(RunClientFromAnOddFolderTest, TheClientSeesItsJarAndFolderWhole) {
    launch.setArguments("-Dveldrask.probe=\"a b\"");
    runClient();
    auto items = record();
    // Written out in full instead of derived from splitCommandLine(), so that an error shared by
    // quoting and splitting would still be seen.
    EXPECT_EQ(items["arg"], (std::vector<std::string>{"-Dveldrask.probe=a b", "-jar",
                                                      launch.path() + "/client/lib/pellan-client\".jar"}));
    EXPECT_EQ(items["property"], std::vector<std::string>{"veldrask.probe=a b"});
    EXPECT_EQ(items["dir"], std::vector<std::string>{launch.path() + "/user"});
    EXPECT_EQ(readText("javaArgs"), "-Dveldrask.probe=\"a b\"");
}

TEST(RunClientFailureTest, AMissingRuntimeProgramRaisesAndLeavesJavaArgsAlone) {
    LaunchFolder launch("launch");
    fs::createFolders("java/lib");  // a runtime folder without bin/java
    launch.setArguments("-Xmx2g");
    // Built beforehand because the failure's message is expected to quote the whole command line.
    std::string command = buildLaunchCommand();
    try {
        runClient();
        FAIL() << "no failure raised";
    } catch (const OSError& failure) {
        EXPECT_EQ(failure.errorNumber(), ENOENT);
        EXPECT_EQ(std::string(failure.what()), std::string(std::strerror(ENOENT)) +
                                                   "\nAdditional info: Requested command not found: '" + command +
                                                   "'. OS error:");
    }
    // The argument text is stored only once the program could be started, so a failed start
    // creates no file.
    EXPECT_FALSE(fs::exists("javaArgs"));
}

TEST(RunClientFailureTest, AMissingUserFolderRaisesAndLeavesJavaArgsAlone) {
    LaunchFolder launch("launch");
    fs::removeTree("user");
    ASSERT_EQ(::symlink("/bin", "java"), 0);  // a runtime program that would start
    EXPECT_THROW(runClient(), OSError);
    EXPECT_FALSE(fs::exists("javaArgs"));
}

}  // namespace
}  // namespace veldrask
