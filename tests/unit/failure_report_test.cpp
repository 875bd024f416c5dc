/*
 * Checks the text that formatFailureReport makes from a stored exception and the way isDefect
 * sorts exceptions into two families. Both take a std::exception_ptr, which the tests get by
 * catching a thrown exception or straight from std::make_exception_ptr.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/failure.hpp"
#include "platform/failure_report.hpp"
#include "platform/future.hpp"

namespace veldrask {
namespace {

// Kept out of line so that it has a stack frame of its own; once inlined, its name could be absent
// from the trace that the first test searches.
[[gnu::noinline]] void raiseFromHere() { throw KeyError("key not found: location"); }

TEST(FailureReportTest, EndsWithTheMessageAndTheTypeAfterAStackTrace) {
    std::exception_ptr failure;
    try {
        raiseFromHere();
    } catch (...) {
        failure = std::current_exception();
    }
    std::string report = formatFailureReport(failure);
    const std::string tail = "Error: unhandled exception: key not found: location [KeyError]\n";
    // Stops the test before the subtraction below could wrap around on a report shorter than the
    // tail.
    ASSERT_GE(report.size(), tail.size());
    EXPECT_EQ(report.substr(report.size() - tail.size()), tail);
    // The trace names the place where the failure was raised, not where it was caught.
    EXPECT_NE(report.find("raiseFromHere"), std::string::npos) << report;
}

TEST(FailureReportTest, ForeignExceptionsNameTheirOwnType) {
    std::string report = formatFailureReport(std::make_exception_ptr(std::out_of_range("index 7")));
    EXPECT_NE(report.find("Error: unhandled exception: index 7 [std::out_of_range]\n"), std::string::npos) << report;
}

TEST(FailureReportTest, FamiliesSeparateRecoverableFailuresFromDefects) {
    EXPECT_FALSE(isDefect(std::make_exception_ptr(IOError("x"))));
    EXPECT_FALSE(isDefect(std::make_exception_ptr(OSError(2, "x"))));
    EXPECT_FALSE(isDefect(std::make_exception_ptr(TlsError("x"))));
    EXPECT_TRUE(isDefect(std::make_exception_ptr(AssertionDefect("x"))));
    EXPECT_TRUE(isDefect(std::make_exception_ptr(OverflowDefect("x"))));
    // A standard exception from outside the project's own types counts as a defect here too.
    EXPECT_TRUE(isDefect(std::make_exception_ptr(std::bad_alloc())));
}

}  // namespace
}  // namespace veldrask
