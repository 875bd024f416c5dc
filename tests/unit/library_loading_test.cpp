#include <gtest/gtest.h>

#include <string>

#include "platform/library_loading.hpp"
#include "support/temp_folder.hpp"

namespace veldrask {
namespace {

std::string stderrOf(const LibraryGroup& group, void** library) {
    ::testing::internal::CaptureStderr();
    *library = loadLibraryGroup(group);
    return ::testing::internal::GetCapturedStderr();
}

TEST(LibraryLoadingTest, TheFirstCandidateThatLoadsServes) {
    void* library = nullptr;
    std::string err = stderrOf({{"libnothing-here.so.9", "libcrypto.so.3"}, "(group)"}, &library);
    EXPECT_NE(library, nullptr);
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
    header.resize(64, '\0');
    header[16] = 3;  // ET_DYN
    std::string path = folder / "libwrong.so";
    testing::writeText(path, header);
    void* library = nullptr;
    std::string err = stderrOf({{path}, "(libwrong)"}, &library);
    EXPECT_EQ(library, nullptr);
    EXPECT_EQ(err, "could not load: (libwrong)\n(bad format; library may be wrong architecture)\n");
}

TEST(LibraryLoadingTest, TheProgramsLibrariesAndFunctionsLoadHere) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(loadLibraries(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace veldrask
