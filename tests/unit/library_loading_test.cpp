#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/library_loading.hpp"
#include "support/temp_folder.hpp"

namespace veldrask {
namespace {

constexpr const char* badFormatLine = "(bad format; library may be wrong architecture)\n";

// The handle comes back through the pointer because the return value is the captured text. The
// capture must end before another begins, as gtest allows only one on stderr at a time.
std::string stderrOf(const LibraryGroup& group, void** library) {
    ::testing::internal::CaptureStderr();
    *library = loadLibraryGroup(group);
    return ::testing::internal::GetCapturedStderr();
}

int run(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A real shared object of this machine, built from nothing; when `machine` is given, its header
// is changed to name that machine instead (183: 64-bit ARM), as a library built for it would.
std::string sharedObject(const std::string& path, int machine = 0, const std::string& linkWith = "") {
    EXPECT_EQ(run("cc -shared -x c /dev/null -o '" + path + "' " + linkWith), 0) << path;
    if (machine) {
        std::string bytes = test_support::readText(path);
        bytes[18] = static_cast<char>(machine & 0xff);  // e_machine, little-endian
        bytes[19] = static_cast<char>(machine >> 8);
        test_support::writeText(path, bytes);
    }
    return path;
}

// Where the loader found a library of this machine that is loaded already.
std::string systemPathOf(const char* soname) {
    void* library = ::dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
    if (!library) library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    link_map* map = nullptr;
    EXPECT_EQ(::dlinfo(library, RTLD_DI_LINKMAP, &map), 0) << soname;
    return map ? map->l_name : "";
}

// One start of the real program in an empty working folder, with LD_LIBRARY_PATH on a folder of
// libraries; what it writes to its two streams is kept.
class ProgramStart {
public:
    ProgramStart() {
        EXPECT_EQ(::mkdir(libraries.c_str(), 0755), 0);
        EXPECT_EQ(::mkdir(work.c_str(), 0755), 0);
    }
    // `mounts` run first, in a mount namespace of the start's own.
    int run(const std::string& mounts = "") {
        std::string start = "cd '" + work + "' && LD_LIBRARY_PATH='" + libraries + "' exec '" VELDRASK_PROGRAM "' >'" +
                            folder / "out" + "' 2>'" + folder / "err" + "'";
        if (mounts.empty()) return veldrask::run("sh -c \"" + start + "\"");
        return veldrask::run("unshare --mount --propagation private sh -c \"" + mounts + " && " + start + "\"");
    }
    std::string out() const { return test_support::readText(folder / "out"); }
    std::string err() const { return test_support::readText(folder / "err"); }
    bool startUpBegan() const { return !test_support::namesIn(work).empty(); }

    test_support::TempFolder folder;
    const std::string libraries = folder / "libraries";
    const std::string work = folder / "work";
};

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

// The bad-format line follows what made the last candidate fail.
TEST(LibraryLoadingTest, ALastCandidateBuiltForAnotherMachineIsReportedAsBadFormat) {
    test_support::TempFolder folder;
    // The start of a 32-bit ELF shared object: the loader rejects it as the wrong class.
    std::string header("\x7f" "ELF\x01\x01\x01", 7);
    header.resize(64, '\0');
    header[16] = 3;  // ET_DYN
    const std::string wrongClass = folder / "libwrongclass.so";
    test_support::writeText(wrongClass, header);
    const std::string notElf = folder / "libtext.so";
    test_support::writeText(notElf, std::string(200, 't'));
    const std::string otherMachine = sharedObject(folder / "libothermachine.so", 183);
    // A library of this machine that fails for a reason of its own: a dependency gone missing.
    sharedObject(folder / "libgone.so");
    const std::string needsGone = sharedObject(folder / "libneedsgone.so", 0, "-Wl,--no-as-needed -L'" + folder.path() + "' -lgone");
    ASSERT_EQ(::unlink((folder / "libgone.so").c_str()), 0);
    const std::string missing = folder / "libmissing.so";

    struct Case {
        const char* name;
        std::vector<std::string> candidates;
        bool badFormat;
    };
    const Case cases[] = {
        {"another machine", {otherMachine}, true},
        {"another machine last", {missing, otherMachine}, true},
        {"another machine, then a missing one", {otherMachine, missing}, false},
        {"the wrong class", {wrongClass}, true},
        {"no ELF file", {notElf}, true},
        {"this machine, a dependency missing", {needsGone}, false},
        {"missing", {missing}, false},
    };
    for (const Case& c : cases) {
        void* library = nullptr;
        std::string err = stderrOf({c.candidates, "(libgroup)"}, &library);
        EXPECT_EQ(library, nullptr) << c.name;
        EXPECT_EQ(err, std::string("could not load: (libgroup)\n") + (c.badFormat ? badFormatLine : "")) << c.name;
    }
}

// The program, where the loader looks: the system's own TLS library covered (in a private mount
// namespace) by a build for another machine, and LD_LIBRARY_PATH holding the last candidate.
TEST(LibraryLoadingTest, TheProgramTellsALibraryForAnotherMachineOnTheLibraryPath) {
    struct Case {
        const char* covered;    // the system's library that is covered
        const char* onPath;     // the last candidate of its group, on LD_LIBRARY_PATH
        int machine;            // the machine it is built for: 0 none there, -1 this one, else that
        std::string message;
    };
    const std::string crypto = "could not load: (libcrypto.so.3|libcrypto.so.1.1)\n";
    const std::string ssl = "could not load: (libssl.so.3|libssl.so.1.1)\n";
    const Case cases[] = {
        {"libcrypto.so.3", "libcrypto.so.1.1", 183, crypto + badFormatLine},
        {"libcrypto.so.3", "libcrypto.so.1.1", 0, crypto},
        {"libssl.so.3", "libssl.so.1.1", 183, ssl + badFormatLine},
        {"libssl.so.3", "libssl.so.1.1", -1, "could not import: OPENSSL_init_ssl\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.onPath) + " machine " + std::to_string(c.machine));
        ProgramStart program;
        const std::string cover = sharedObject(program.folder / "cover.so", 183);
        if (c.machine) sharedObject(program.libraries + "/" + c.onPath, c.machine > 0 ? c.machine : 0);
        const std::string system = systemPathOf(c.covered);
        ASSERT_FALSE(system.empty());
        EXPECT_EQ(program.run("mount --bind '" + cover + "' '" + system + "'"), 1);
        EXPECT_EQ(program.err(), c.message);
        EXPECT_EQ(program.out(), "");
        EXPECT_FALSE(program.startUpBegan());
    }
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
        SCOPED_TRACE(c.emptyLibrary);
        ProgramStart program;
        sharedObject(program.libraries + "/" + c.emptyLibrary);
        EXPECT_EQ(program.run(), 1);
        EXPECT_EQ(program.err(), c.message);
        EXPECT_EQ(program.out(), "");
        EXPECT_FALSE(program.startUpBegan());
    }
}

TEST(LibraryLoadingTest, TheProgramsLibrariesAndFunctionsLoadHere) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(loadLibraries(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace veldrask
