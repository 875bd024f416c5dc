#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/console.hpp"
#include "platform/failure.hpp"
#include "support/standard_output.hpp"
#include "support/temp_folder.hpp"

namespace veldrask {
namespace {

TEST(ConsoleTest, EachLineIsOutWhenThePrintReturns) {
    test_support::TempFolder folder;
    const std::string file = folder / "out.txt";
    test_support::StandardOutputTo redirected(file);
    printLine("404 Not Found");
    EXPECT_EQ(test_support::readText(file), "404 Not Found\n");
    printLine("");
    printLine("two\nlines");
    EXPECT_EQ(test_support::readText(file), "404 Not Found\n\ntwo\nlines\n");
}

TEST(ConsoleTest, AWriteThatFailsRaisesAnOSError) {
    test_support::StandardOutputTo full("/dev/full");
    try {
        printLine("nowhere to go");
        ADD_FAILURE() << "the failed write went unnoticed";
    } catch (const OSError& failure) {
        EXPECT_EQ(failure.errorNumber(), ENOSPC);
        EXPECT_EQ(failure.ownMessage(), "No space left on device: cannot write to standard output");
    }
}

}  // namespace
}  // namespace veldrask
