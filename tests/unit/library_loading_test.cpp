/*
 * Checks how libraries are loaded from groups of alternative names, and that the program stops
 * early when a library lacks a needed function. The group tests go through stderrOf, which yields
 * both the library handle and the printed message. The missing-function test builds stub libraries
 * and runs the real program as a separate process, while the last test loads the real libraries
 * into the test process itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "platform/library_loading.hpp"
#include "support/temp_folder.hpp"

namespace veldrask {
namespace {

// The handle comes back through the pointer because the return value is the captured text. The
// capture must end before another begins, as gtest allows only one on stderr at a time.
std::string stderrOf(const LibraryGroup& group, void** library) {
    ::testing::internal::CaptureStderr();
    *library = loadLibraryGroup(group);
    return ::testing::internal::GetCapturedStderr();
}

TEST(LibraryLoadingTest, TheFirstCandidateThatLoadsServes) {
    void* library = nullptr;
    std::string err = stderrOf({{"libnothing-here.so.9", "libcrypto.so.3"}, "(group)"}, &library);
    EXPECT_NE(library, nullptr);
    // The failed first candidate must leave no message when a later one loads.
    EXPECT_EQ(err, "");
}

TEST(LibraryLoadingTest, AGroupWithoutAnyLoadableCandidateIsNamed) {
    void* library = nullptr;
    std::string err = stderrOf({{"libnothing-here.so.9", "libnothing-either.so.1"}, "(libnothing|libeither)"}, &library);
    EXPECT_EQ(library, nullptr);
    EXPECT_EQ(err, "could not load: (libnothing|libeither)\n");
}

TEST(LibraryLoadingTest, ALibraryForAnotherMachineIsReportedAsBadFormat) {
    testing::TempFolder folder;
    // The start of a 32-bit ELF shared object: the loader rejects it as the wrong class.
    std::string header("\x7f" "ELF\x01\x01\x01", 7);
    // This is the size of a 64-bit ELF header. glibc's loader refuses a shorter file as too short
    // before it looks at the class.
    header.resize(64, '\0');
    header[16] = 3;  // ET_DYN
    std::string path = folder / "libwrong.so";
    testing::writeText(path, header);
    void* library = nullptr;
    std::string err = stderrOf({{path}, "(libwrong)"}, &library);
    EXPECT_EQ(library, nullptr);
    EXPECT_EQ(err, "could not load: (libwrong)\n(bad format; library may be wrong architecture)\n");
}

// The program with libraries that load but lack the functions it needs: each group's first
// missing function is named, the exit code is 1, and the start-up never begins.
TEST(LibraryLoadingTest, AMissingFunctionEndsTheProgramBeforeItsStartUp) {
    struct Case {
        const char* emptyLibrary;
        const char* message;
    };
    const Case cases[] = {
        {"libcrypto.so.3", "could not import: ERR_get_error\n"},
        {"libssl.so.3", "could not import: OPENSSL_init_ssl\n"},
    };
    for (const Case& c : cases) {
        testing::TempFolder folder;
        std::string libraries = folder / "libraries";
        std::string work = folder / "work";
        ASSERT_EQ(::mkdir(libraries.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
        // Compiling /dev/null gives a library without functions, and LD_LIBRARY_PATH puts it ahead
        // of the system's own. The out and err files lie beside the work folder, so that anything
        // found in work was made by the program.
        std::string command = "cc -shared -x c /dev/null -o '" + libraries + "/" + c.emptyLibrary + "' && cd '" +
                              work + "' && LD_LIBRARY_PATH='" + libraries + "' '" VELDRASK_PROGRAM "' >'" +
                              folder / "out" + "' 2>'" + folder / "err" + "'";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << c.emptyLibrary;
        EXPECT_EQ(WEXITSTATUS(status), 1) << c.emptyLibrary;
        // A failed cc could also end the command with 1, but then the program never runs and this
        // message is not there.
        EXPECT_EQ(testing::readText(folder / "err"), c.message);
        EXPECT_EQ(testing::readText(folder / "out"), "");
        EXPECT_TRUE(testing::namesIn(work).empty()) << c.emptyLibrary;
    }
}

TEST(LibraryLoadingTest, TheProgramsLibrariesAndFunctionsLoadHere) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(loadLibraries(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace veldrask
