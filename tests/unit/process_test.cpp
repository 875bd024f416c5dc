/*
 * Runs real child processes through `runProcess` and checks what they saw or left behind. Most
 * tests pass a small `/bin/sh` script that writes its findings to a file in a temporary folder,
 * which the test reads once the call has returned the exit code. The parameterized suite at the
 * end covers commands that cannot start: these raise an `OSError` instead of returning a code, and
 * its error number and whole message are compared.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/failure.hpp"
#include "platform/file_system.hpp"
#include "platform/process.hpp"
#include "support/temp_folder.hpp"

namespace veldrask {
namespace {

using test_support::readText;
using test_support::TempFolder;
using test_support::writeText;

// A shell is only ever the program here: runProcess itself never starts one.
std::string shell(const std::string& script) { return "/bin/sh -c \"" + script + "\""; }

class ProcessTest : public ::testing::Test {
protected:
    TempFolder folder;
};

TEST_F(ProcessTest, ReturnsTheExitCodeAndRunsInTheWorkingDirectory) {
    // `pwd` writes to a relative path, so the file's place and its content both show the working
    // directory. 7 is an arbitrary non-zero code that must come back unchanged.
    EXPECT_EQ(runProcess(shell("pwd > here.txt; exit 7"), folder.path()), 7);
    EXPECT_EQ(readText(folder / "here.txt"), folder.path() + "\n");
    EXPECT_EQ(runProcess("/bin/true", folder.path()), 0);
}

TEST_F(ProcessTest, AChildEndedByASignalGives128PlusTheSignal) {
    // `$$` is the shell's own process id, so the shell itself dies of the signal instead of
    // exiting. SIGKILL is 9, which makes the expected result 137.
    EXPECT_EQ(runProcess(shell("kill -KILL $$"), folder.path()), 128 + SIGKILL);
}

// Covers the splitting rules in one line: quotes inside a word join it (`-Dx="a b"`), a backslash
// before an ordinary character stays, a doubled one before a closing quote gives one, `""` is an
// empty argument, `\"` is a literal quote, and a tab inside quotes does not split. The word `sh`
// after the script becomes `$0`, so it is not part of `$@` and does not show up in args.txt.
TEST_F(ProcessTest, PassesTheArgumentsAsSplit) {
    // printf repeats its format for each argument, so each one lands on a line of its own.
    std::string line = R"(/bin/sh -c "printf '%s|\n' \"$@\" > args.txt" sh -Dx="a b" "C:\dir\\" "" \"q\" "tab)"
                       "\t"
                       R"(here")";
    EXPECT_EQ(runProcess(line, folder.path()), 0);
    EXPECT_EQ(readText(folder / "args.txt"), "-Dx=a b|\nC:\\dir\\|\n|\n\"q\"|\ntab\there|\n");
}

TEST_F(ProcessTest, StandardInputIsAtItsEndAndOutputAndErrorShareOnePipe) {
    // `cat` returns only at end of input, so an input left open would hang the test here. `$$`
    // keeps naming the outer shell inside the pipeline, so the links read are those of the started
    // child, not of `readlink`, whose own output goes to `cat`.
    EXPECT_EQ(runProcess(shell("cat > in.txt; readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 | cat > fds.txt"),
                         folder.path()),
              0);
    EXPECT_EQ(readText(folder / "in.txt"), "");
    std::string fds = readText(folder / "fds.txt");
    auto first = fds.find('\n');
    auto second = fds.find('\n', first + 1);
    std::string input = fds.substr(0, first);
    std::string output = fds.substr(first + 1, second - first - 1);
    // The length leaves out the final newline: for "a\nb\nc\n" the size is 6 and `second` is 3, so
    // one character is taken from position 4.
    std::string error = fds.substr(second + 1, fds.size() - second - 2);
    EXPECT_TRUE(input.starts_with("pipe:")) << fds;
    EXPECT_TRUE(output.starts_with("pipe:")) << fds;
    EXPECT_NE(input, output);
    // The link text carries the pipe's inode number, so equal texts mean the very same pipe.
    EXPECT_EQ(output, error);
}

TEST_F(ProcessTest, TheChildInheritsOnlyItsThreeStreams) {
    // A descriptor the launcher left inheritable, high and low: neither reaches the child.
    int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // F_DUPFD picks the lowest free descriptor from 100 up and, like the plain `open` above,
    // leaves close-on-exec unset, so both would survive an exec.
    int high = ::fcntl(leaked, F_DUPFD, 100);
    ASSERT_GE(high, 100);
    // The script exits with the number of the first descriptor it finds open, which the failure
    // message then reports; 0 means none was found.
    std::string script = "for n in 3 4 5 6 7 8 9 " + std::to_string(leaked) + " " + std::to_string(high) +
                         "; do [ -e /proc/$$/fd/$n ] && exit $n; done; exit 0";
    int code = runProcess(shell(script), folder.path());
    ::close(leaked);
    ::close(high);
    EXPECT_EQ(code, 0) << "descriptor " << code << " was inherited";
}

TEST_F(ProcessTest, TheChildStartsWithDefaultSignalDispositions) {
    struct sigaction ignore {};
    struct sigaction previous {};
    // An ignored signal stays ignored across exec, unlike a handled one, so the child would
    // inherit this unless `runProcess` resets it. The previous disposition is put back before the
    // checks, so a failing one cannot leave SIGPIPE ignored for later tests.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
    int code = runProcess(shell("grep SigIgn /proc/self/status > ignored.txt"), folder.path());
    ::sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_EQ(code, 0);
    std::string line = readText(folder / "ignored.txt");
    ASSERT_TRUE(line.starts_with("SigIgn:\t")) << line;
    // The prefix is 8 characters long and a hexadecimal mask follows, where signal n is bit n - 1.
    // SIGPIPE is 13, so it would show as 0x1000; the mask below keeps signals 1 to 31.
    unsigned long long ignored = std::stoull(line.substr(8), nullptr, 16);
    // glibc leaves its own two internal real-time signals ignored in every child it spawns; none
    // of the standard signals may be.
    EXPECT_EQ(ignored & ((1ull << 31) - 1), 0u) << line;
}

TEST_F(ProcessTest, DrainsMebibytesOfOutputAndErrorWithoutBlockingTheChild) {
    // Each `head` writes 8 MiB, far more than a pipe holds, so the child would block in a write if
    // nobody read. end.txt is written only after both streams have been taken in full.
    EXPECT_EQ(runProcess(shell("head -c 8388608 /dev/zero; head -c 8388608 /dev/zero >&2; echo done > end.txt"),
                         folder.path()),
              0);
    EXPECT_EQ(readText(folder / "end.txt"), "done\n");
}

TEST_F(ProcessTest, RelativeProgramIsFoundFromTheLaunchersDirectory) {
    test_support::WorkingDirectory here(folder.path());
    fs::createFolders("tools");
    fs::createFolders("work");
    writeText("tools/where", "#!/bin/sh\npwd > where.txt\n");
    ASSERT_EQ(::chmod("tools/where", 0755), 0);
    // The program path counts from the current directory although the child runs in `work`; there
    // is no work/tools/where, so looking it up after the change of directory would fail.
    EXPECT_EQ(runProcess("tools/where", "work"), 0);
    EXPECT_EQ(readText("work/where.txt"), folder.path() + "/work\n");
}

// One command that cannot start; `notFoundForm` picks which of the two message layouts is
// expected.
struct StartFailureCase {
    const char* name;
    std::string program;       // below the test folder
    std::string workingFolder; // below the test folder
    int error;
    bool notFoundForm;
};

// GoogleTest calls this to print the parameter; without it the struct would be shown as raw bytes.
void PrintTo(const StartFailureCase& c, std::ostream* out) { *out << c.name; }

class StartFailureTest : public ::testing::TestWithParam<StartFailureCase> {};

TEST_P(StartFailureTest, RaisesAnOSErrorNamingTheCommandLine) {
    TempFolder folder;
    fs::createFolders(folder / "work");
    writeText(folder / "plain", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(::chmod((folder / "plain").c_str(), 0644), 0);
    // This program is able to run, so in the cases using it only the working folder can be at
    // fault. Had it run, it would have left a `marker` there, which the last check looks for.
    writeText(folder / "marker-maker", "#!/bin/sh\ntouch marker\n");
    ASSERT_EQ(::chmod((folder / "marker-maker").c_str(), 0755), 0);

    const auto& param = GetParam();
    // An empty `program` stands for a wholly empty command line, not for the test folder itself.
    std::string line = param.program.empty() ? "" : "\"" + (folder / param.program) + "\" -jar \"x y\"";
    std::string expected = std::string(std::strerror(param.error)) + "\nAdditional info: " +
                           (param.notFoundForm ? "Requested command not found: '" + line + "'. OS error:" : line);
    try {
        runProcess(line, folder / param.workingFolder);
        FAIL() << "no failure raised";
    } catch (const OSError& failure) {
        EXPECT_EQ(failure.errorNumber(), param.error);
        EXPECT_EQ(std::string(failure.what()), expected);
    }
    EXPECT_FALSE(fs::exists(folder / param.workingFolder + "/marker"));
}

// A missing working folder is expected as ENOTDIR, the same as a file in its place, so ENOENT here
// means a missing program. The empty command line shares the not-found layout but carries EINVAL.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailureTest,
    ::testing::Values(StartFailureCase{"MissingProgram", "java/bin/java", "work", ENOENT, true},
                      StartFailureCase{"EmptyCommandLine", "", "work", EINVAL, true},
                      StartFailureCase{"ProgramNotExecutable", "plain", "work", EACCES, false},
                      StartFailureCase{"ProgramIsAFolder", "work", "work", EACCES, false},
                      StartFailureCase{"MissingWorkingDirectory", "marker-maker", "missing", ENOTDIR, false},
                      StartFailureCase{"WorkingDirectoryIsAFile", "marker-maker", "plain", ENOTDIR, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veldrask
