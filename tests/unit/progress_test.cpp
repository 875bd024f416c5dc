#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "launcher/launcher_state.hpp"
#include "launcher/progress.hpp"
#include "platform/event_loop.hpp"

namespace veldrask {
namespace {

constexpr std::int64_t maxCount = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t minCount = std::numeric_limits<std::int64_t>::min();

struct ProgressCase {
    const char* what;
    std::int64_t totalBytes;
    std::int64_t receivedBytes;
    std::int64_t recentBytes;
    const char* text;
};

const ProgressCase progressCases[] = {
    {"first report of the worked example", 45678901, 4000, 4000, "4K/45678k (4 kbps)"},
    {"second report of the worked example", 45678901, 2472000, 2468000, "2472K/45678k (2468 kbps)"},
    {"third report of the worked example", 45678901, 5100000, 2628000, "5100K/45678k (2628 kbps)"},
    {"received comes first, total second", 45678901, 12345678, 2468000, "12345K/45678k (2468 kbps)"},
    {"no declared length", 0, 1234567, 512345, "1234K/0k (512 kbps)"},
    {"counts below a thousand", 999, 999, 999, "0K/0k (0 kbps)"},
    {"one byte short of two thousand truncates", 1999, 1999, 1999, "1K/1k (1 kbps)"},
    {"exact thousands", 1000, 2000, 3000, "2K/1k (3 kbps)"},
    {"negative counts truncate toward zero", -1999, -1999, -1999, "-1K/-1k (-1 kbps)"},
    {"small negative counts give zero without a sign", -999, -1, -999, "0K/0k (0 kbps)"},
    // Through binary64: 2^63 - 1 rounds up to 2^63, and 2^63 / 1000 rounds to the nearest
    // representable quotient (spacing 2 at that size), 9223372036854776; integer division gives ...775.
    {"largest counts", maxCount, maxCount, maxCount, "9223372036854776K/9223372036854776k (9223372036854775 kbps)"},
    {"smallest counts", minCount, minCount, minCount,
     "-9223372036854776K/-9223372036854776k (-9223372036854775 kbps)"},
    // Below 2^53 a count converts exactly, so the binary64 path and integer division agree.
    {"largest exact binary64 count", 9007199254740993 - 1, 9007199254740993 - 1, 9007199254740993 - 1,
     "9007199254740K/9007199254740k (9007199254740 kbps)"},
    // 9007199254740993999 is not a binary64 value: it rounds to 9007199254740994048, so the
    // thousands come out one more than integer division gives; the third number is integer division.
    {"rounding before division", 9007199254740993999, 9007199254740993999, 9007199254740993999,
     "9007199254740994K/9007199254740994k (9007199254740993 kbps)"},
};

TEST(FormatProgressTest, TableOfCounts) {
    for (const auto& c : progressCases)
        EXPECT_EQ(formatProgress(c.totalBytes, c.receivedBytes, c.recentBytes), c.text) << c.what;
}

TEST(FormatProgressTest, NeverLongerThanSixtyTwoBytes) {
    const std::int64_t extremes[] = {minCount, minCount + 1, -1000, -999, -1, 0, 1, 999, 1000, maxCount - 1, maxCount};
    std::size_t longest = 0;
    for (auto total : extremes)
        for (auto received : extremes)
            for (auto recent : extremes) {
                std::string text = formatProgress(total, received, recent);
                EXPECT_LE(text.size(), 62u) << text;
                EXPECT_EQ(text.find('\n'), std::string::npos);
                longest = std::max(longest, text.size());
            }
    EXPECT_EQ(longest, 62u);  // the bound is reached, by the smallest counts
}

class ProgressCallbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        eventLoop().reset();
        LauncherState& launcher = createLauncherState();
        superUnsafeSet(launcher.javaStatus, "Java: needs download", statusCapacity);
        superUnsafeSet(launcher.clientStatus, "Client: checking for update...", statusCapacity);
    }
    void TearDown() override {
        releaseLauncherState();
        eventLoop().reset();
    }
};

// Each callback writes its own line over the whole previous text, with a future that is done on
// return and never fails, and leaves the other line alone.
TEST_F(ProgressCallbackTest, EachCallbackWritesItsOwnLineOnly) {
    Future<void> java = onJavaChange(45678901, 4000, 4000);
    ASSERT_TRUE(java.finished());
    EXPECT_FALSE(java.failed());
    EXPECT_EQ(state().javaStatus.text(), "4K/45678k (4 kbps)");
    EXPECT_EQ(state().clientStatus.text(), "Client: checking for update...");

    Future<void> client = onClientChange(0, 999, 999);
    ASSERT_TRUE(client.finished());
    EXPECT_FALSE(client.failed());
    EXPECT_EQ(state().clientStatus.text(), "0K/0k (0 kbps)");
    EXPECT_EQ(state().javaStatus.text(), "4K/45678k (4 kbps)");
    EXPECT_EQ(eventLoop().queuedCount(), 0u);  // nothing waits on them, nothing is queued
}

TEST_F(ProgressCallbackTest, ShorterTextLeavesNoTailOfTheLongerOne) {
    onJavaChange(maxCount, maxCount, maxCount);
    onJavaChange(0, 0, 0);
    const LauncherState& launcher = state();
    EXPECT_EQ(launcher.javaStatus.text(), "0K/0k (0 kbps)");
    for (std::size_t i = launcher.javaStatus.text().size(); i < statusCapacity; ++i)
        ASSERT_EQ(launcher.javaStatus.data()[i], '\0') << "byte " << i;
}

}  // namespace
}  // namespace veldrask
