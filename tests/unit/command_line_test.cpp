/*
 * Checks the splitting of one command line into a program and its arguments, and the two functions
 * that go the other way. SplitTest pins the splitting rules with a table of lines. QuoteTest and
 * JoinCommandLineTest then split what quoteCommandLineItem() and joinCommandLine() produce and
 * expect the original items back. A change to the splitting rules therefore has to be matched in
 * the quoting.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_line.hpp"

namespace veldrask {
namespace {

using Items = std::vector<std::string>;

struct SplitCase {
    const char* name;
    // A std::string, not a character pointer, because one case holds a NUL in the middle: "p a",
    // NUL, "b c" is given with its length of 7, and splitting must stop after "a".
    std::string line;
    Items items;
};

void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

// Backslashes count only when a quote follows. Each pair then gives one backslash, and an odd one
// left over makes the quote literal: a\\\"b gives a\"b, while in "a\\\\" the four give two and the
// quote closes. Inside quotes, a doubled quote gives one quote and grouping goes on, so "a""b c"
// is the single item a"b c; outside, the pair merely opens and closes. An empty line gives no
// items, but "" gives an empty one.
TEST_P(SplitTest, GivesTheProgramAndItsArguments) {
    EXPECT_EQ(splitCommandLine(GetParam().line), GetParam().items) << "command line: " << GetParam().line;
}

// A program "p" first, so that each case shows the argument rules.
INSTANTIATE_TEST_SUITE_P(
    Rules, SplitTest,
    ::testing::Values(
        SplitCase{"Empty", "", {}},
        SplitCase{"OnlySeparators", " \t  ", {}},
        SplitCase{"QuotedProgramWithSpaces", "\"/tmp/my games/java/bin/java\" -Xmx2g",
                  {"/tmp/my games/java/bin/java", "-Xmx2g"}},
        SplitCase{"LaunchLine", "\"/g l/java/bin/java\" -Xmx2g -jar \"/g l/client/lib/pellan-client-1.0.jar\"",
                  {"/g l/java/bin/java", "-Xmx2g", "-jar", "/g l/client/lib/pellan-client-1.0.jar"}},
        SplitCase{"QuotedPartInsideAWord", "p -Dx=\"a b\" y", {"p", "-Dx=a b", "y"}},
        SplitCase{"BackslashesWithoutQuoteAreLiteral", "p -Dpath=\"C:\\Users\\me\\x\" C:\\a\\\\b",
                  {"p", "-Dpath=C:\\Users\\me\\x", "C:\\a\\\\b"}},
        SplitCase{"EscapedQuote", "p a\\\"b", {"p", "a\"b"}},
        SplitCase{"EscapedQuoteInsideQuotes", "p \"a \\\" b\"", {"p", "a \" b"}},
        SplitCase{"TwoBackslashesThenQuote", "p a\\\\\"b c\"", {"p", "a\\b c"}},
        SplitCase{"ThreeBackslashesThenQuote", "p a\\\\\\\"b", {"p", "a\\\"b"}},
        SplitCase{"FourBackslashesThenQuote", "p \"a\\\\\\\\\" b", {"p", "a\\\\", "b"}},
        SplitCase{"EmptyQuotesGiveAnEmptyArgument", "p \"\" x \"\"", {"p", "", "x", ""}},
        SplitCase{"DoubledQuoteInsideQuotesIsLiteralAndGroupingGoesOn", "p \"a\"\"b c\" d", {"p", "a\"b c", "d"}},
        SplitCase{"DocumentedDoubledQuoteExample", "p a\"b\"\" c d", {"p", "ab\" c d"}},
        SplitCase{"DoubledQuoteOutsideQuotesGivesNothing", "p a\"\"b", {"p", "ab"}},
        SplitCase{"TripleQuote", "p \"\"\"a\"\"\"", {"p", "\"a\""}},
        SplitCase{"TabsAndRunsOfSpaces", "p\t a  \t\tb   ", {"p", "a", "b"}},
        SplitCase{"TabInsideQuotesIsKept", "p \"a\tb\"", {"p", "a\tb"}},
        SplitCase{"TrailingBackslashes", "p a\\ b\\\\", {"p", "a\\", "b\\\\"}},
        SplitCase{"TrailingBackslashesInsideOpenQuotes", "p \"a b\\\\", {"p", "a b\\\\"}},
        SplitCase{"UnclosedQuoteRunsToTheEnd", "p \"a b  c", {"p", "a b  c"}},
        SplitCase{"ProgramBackslashesWithoutQuoteAreLiteral", "\"C:\\x\\y\" z", {"C:\\x\\y", "z"}},
        SplitCase{"ProgramEscapedQuote", "\"/my \\\"games\\\"/java\" x", {"/my \"games\"/java", "x"}},
        SplitCase{"ProgramBackslashesBeforeTheClosingQuote", "\"C:\\x\\\\\" y", {"C:\\x\\", "y"}},
        SplitCase{"ProgramQuotesToggleAndAreRemoved", "a\"b c\"d e", {"ab cd", "e"}},
        SplitCase{"ProgramMayBeEmpty", "\"\" x", {"", "x"}},
        SplitCase{"LeadingSeparatorsBeforeTheProgram", "  \tp x", {"p", "x"}},
        SplitCase{"EndsAtTheFirstNul", std::string("p a\0b c", 7), {"p", "a"}},
        SplitCase{"EmptyArgumentTextGivesNoArgument", "\"/j/bin/java\"  -jar \"/j/c.jar\"",
                  {"/j/bin/java", "-jar", "/j/c.jar"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each item quoted, by the inverse of the splitting rules, comes back whole and unchanged.
struct QuoteCase {
    const char* name;
    std::string item;
    std::string quoted;
};

void PrintTo(const QuoteCase& c, std::ostream* out) { *out << c.name; }

class QuoteTest : public ::testing::TestWithParam<QuoteCase> {};

// The exact quoted text is pinned as well as the round trip, since splitting alone would also
// accept other spellings of the same item.
TEST_P(QuoteTest, IsUndoneBySplitting) {
    const auto& param = GetParam();
    std::string quoted = quoteCommandLineItem(param.item);
    EXPECT_EQ(quoted, param.quoted);
    EXPECT_EQ(splitCommandLine(quoted), Items{param.item}) << "quoted: " << quoted;
    // As the program, as an argument, and beside others.
    std::string line = quoted + " " + quoted + " -jar " + quoted;
    // The program and the arguments each have their own cases in the splitting table, so one
    // quoted form has to work in both places. The neighbours show that no quote is left open to
    // swallow the next item.
    EXPECT_EQ(splitCommandLine(line), (Items{param.item, param.item, "-jar", param.item})) << "line: " << line;
}

// Quotes are added even where nothing needs them, so an empty item is not lost. Backslashes are
// doubled only before a quote, including the closing one: two before a quote become five, four for
// the pair and one to escape the quote, and "/games\" ends in two. Elsewhere they stay as they
// are.
INSTANTIATE_TEST_SUITE_P(
    Items, QuoteTest,
    ::testing::Values(
        QuoteCase{"Plain", "/opt/games/java", "\"/opt/games/java\""},
        QuoteCase{"Empty", "", "\"\""},
        QuoteCase{"Spaces", "/my games/a  b", "\"/my games/a  b\""},
        QuoteCase{"Tab", "a\tb", "\"a\tb\""},
        QuoteCase{"Quote", "/my \"games\"/java", "\"/my \\\"games\\\"/java\""},
        QuoteCase{"OnlyAQuote", "\"", "\"\\\"\""},
        QuoteCase{"TwoQuotes", "\"\"", "\"\\\"\\\"\""},
        QuoteCase{"BackslashBeforeAQuote", "a\\\"b", "\"a\\\\\\\"b\""},
        QuoteCase{"TwoBackslashesBeforeAQuote", "a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        QuoteCase{"BackslashesElsewhereStaySingle", "C:\\a\\\\b", "\"C:\\a\\\\b\""},
        QuoteCase{"TrailingBackslash", "/games\\", "\"/games\\\\\""},
        QuoteCase{"TrailingBackslashes", "x\\\\", "\"x\\\\\\\\\""},
        QuoteCase{"OnlyABackslash", "\\", "\"\\\\\""},
        QuoteCase{"AllAtOnce", "/w/my \"g\" a\\\"b c\\/client/lib/pellan-client\".jar",
                  "\"/w/my \\\"g\\\" a\\\\\\\"b c\\/client/lib/pellan-client\\\".jar\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JoinCommandLineTest, IsUndoneBySplitting) {
    // Items that could lose themselves or run into the next are placed side by side: an empty
    // argument, a lone quote, trailing backslashes and an empty program. Comparing whole lists
    // also catches a wrong number of items.
    const std::vector<Items> lists = {
        {"/opt/my games/java"},
        {"/opt/my \"games\"\\/java", "-jar", "/opt/a\\\"b/pellan-client\".jar"},
        {"p", "", "a b", "a\tb", "\"", "\\", "\\\\", "a\\\"b", "x\\", "x\\\\ y", "\"\"", "C:\\Users\\me\\"},
        {"", "-jar", "-Dx=a b"},
        {"p\\q\\", "end\\\\\""},
    };
    for (const auto& items : lists) {
        std::string line = joinCommandLine(items);
        EXPECT_EQ(splitCommandLine(line), items) << "command line: " << line;
    }
}

TEST(JoinCommandLineTest, LeavesPlainArgumentsBare) {
    // The program is quoted even when plain, but an argument only when it needs it. Backslashes
    // with no quote after them are no reason to quote, so C:\a\b stays bare.
    EXPECT_EQ(joinCommandLine({"/j/java", "-Xmx2g", "C:\\a\\b"}), "\"/j/java\" -Xmx2g C:\\a\\b");
}

}  // namespace
}  // namespace veldrask
