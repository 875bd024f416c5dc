// The answer parser on tables of answers, each fed at once, byte by byte and in odd pieces, so
// that no case depends on where the network happens to cut the bytes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/failure.hpp"
#include "platform/http_parser.hpp"

namespace veldrask::http {
namespace {

struct Outcome {
    bool headComplete = false;
    ParsedHead head;
    BodyDecoder::Framing framing = BodyDecoder::Framing::none;
    std::string body;
    std::string after;  // bytes that follow the answer
};

// Feeds the bytes in pieces of `piece` bytes; the end of the bytes is the end of the connection.
Outcome parseAnswer(std::string_view bytes, std::size_t piece, bool headRequest = false) {
    Outcome outcome;
    HeadParser parser;
    std::size_t pos = 0;
    while (!parser.complete()) {
        if (pos >= bytes.size()) return outcome;
        std::string_view chunk = bytes.substr(pos, piece);
        std::size_t taken = parser.feed(chunk);
        EXPECT_TRUE(taken == chunk.size() || parser.complete());
        pos += taken;
    }
    outcome.headComplete = true;
    outcome.head = parser.head();
    BodyDecoder decoder = BodyDecoder::forAnswer(outcome.head, headRequest);
    outcome.framing = decoder.framing();
    while (!decoder.finished() && pos < bytes.size()) {
        std::string_view chunk = bytes.substr(pos, piece);
        std::size_t used = decoder.decode(chunk, outcome.body);
        EXPECT_TRUE(used == chunk.size() || decoder.finished());
        pos += used;
    }
    if (!decoder.finished()) decoder.endOfInput();
    outcome.after = std::string(bytes.substr(pos));
    return outcome;
}

const std::vector<std::size_t> pieceSizes = {std::string::npos, 1, 2, 7, 64};

struct GoodCase {
    const char* name;
    std::string bytes;
    bool headRequest;
    int status;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> fields;  // expected, all of them, in order
    std::string body;
    std::string after;
    BodyDecoder::Framing framing;
};

using F = BodyDecoder::Framing;

const std::vector<GoodCase> goodCases = {
    {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, 200, "OK",
     {{"content-length", "5"}}, "hello", "", F::length},
    {"bytes after a content-length body are not the body's",
     "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhiHTTP/1.1", false, 200, "OK", {{"content-length", "2"}}, "hi",
     "HTTP/1.1", F::length},
    {"chunked with extensions and a trailer",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=value\r\nhello\r\n6 ; x\r\n world\r\n"
     "0;last\r\nX-Trailer: t\r\nX-More: u\r\n\r\nNEXT",
     false, 200, "OK", {{"transfer-encoding", "chunked"}}, "hello world", "NEXT", F::chunked},
    {"chunk sizes in either letter case", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\na\r\n0123456789\r\nA\r\n"
     "abcdefghij\r\n0\r\n\r\n", false, 200, "OK", {{"transfer-encoding", "Chunked"}}, "0123456789abcdefghij", "",
     F::chunked},
    {"chunked wins over content length",
     "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false,
     200, "OK", {{"content-length", "100"}, {"transfer-encoding", "gzip, chunked"}}, "abc", "", F::chunked},
    {"a transfer coding other than chunked ends with the connection",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 1\r\n\r\nabcdef", false, 200, "OK",
     {{"transfer-encoding", "gzip"}, {"content-length", "1"}}, "abcdef", "", F::untilClose},
    {"a body up to the close", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nuntil the end", false, 200, "OK",
     {{"server", "x"}}, "until the end", "", F::untilClose},
    {"HTTP/1.0", "HTTP/1.0 200 Fine\r\n\r\nold", false, 200, "Fine", {}, "old", "", F::untilClose},
    {"a HEAD answer has no body", "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n", true, 200, "OK",
     {{"content-length", "1234"}}, "", "", F::none},
    {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\nX", false, 204, "No Content", {}, "", "X", F::none},
    {"304 has no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n", false, 304, "Not Modified",
     {{"content-length", "9"}}, "", "", F::none},
    {"a zero length", "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\nY", false, 302, "Found",
     {{"location", "/x"}, {"content-length", "0"}}, "", "Y", F::length},
    {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", false, 200, "OK", {{"content-length", "3"}},
     "abc", "", F::length},
    {"names in lower case, values trimmed of white space",
     "HTTP/1.1 302 Found\r\nLoCaTiOn:  \t https://x/1234 \t\v\f\r\nX-Empty:\r\nX-Inner: a  b\r\n"
     "Content-Length: 0\r\n\r\n",
     false, 302, "Found", {{"location", "https://x/1234"}, {"x-empty", ""}, {"x-inner", "a  b"}, {"content-length", "0"}},
     "", "", F::length},
    {"a stray carriage return before the line end of a value",
     "HTTP/1.1 302 Found\r\nLocation: https://h/runs/55\r\r\nContent-Length: 0\r\n\r\n", false, 302, "Found",
     {{"location", "https://h/runs/55"}, {"content-length", "0"}}, "", "", F::length},
    {"stray carriage returns and blanks at the ends of every kind of line",
     "HTTP/1.1 200 OK \r\r\nX-A: a \r \r\r\nX-Empty:\r\r\nX-Long: one\r\r\n two\r\r\n \r\r\n"
     "Content-Length: 1\r\r\r\n\r\nz",
     false, 200, "OK", {{"x-a", "a"}, {"x-empty", ""}, {"x-long", "one two"}, {"content-length", "1"}}, "z", "",
     F::length},
    {"a stray carriage return with bare line feeds", "HTTP/1.1 302 Found\nLocation: /x\r\r\nContent-Length: 0\n\n",
     false, 302, "Found", {{"location", "/x"}, {"content-length", "0"}}, "", "", F::length},
    {"repeated names keep every value in order",
     "HTTP/1.1 200 OK\r\nLocation: first\r\nX-A: 1\r\nlocation: second\r\nContent-Length: 0\r\n\r\n", false, 200, "OK",
     {{"location", "first"}, {"x-a", "1"}, {"location", "second"}, {"content-length", "0"}}, "", "", F::length},
    {"a folded line continues its value", "HTTP/1.1 200 OK\r\nX-Long: one\r\n  two\r\n\tthree\r\nContent-Length: 0\r\n\r\n",
     false, 200, "OK", {{"x-long", "one two three"}, {"content-length", "0"}}, "", "", F::length},
    {"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", false, 200, "", {{"content-length", "0"}}, "",
     "", F::length},
    {"a reason phrase with blanks and 8-bit bytes", "HTTP/1.1 404 Not \xc3\xa9 Found\r\nContent-Length: 0\r\n\r\n",
     false, 404, "Not \xc3\xa9 Found", {{"content-length", "0"}}, "", "", F::length},
    {"repeated equal lengths", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3, 3\r\n\r\nabc", false, 200,
     "OK", {{"content-length", "3"}, {"content-length", "3, 3"}}, "abc", "", F::length},
    {"empty lines before the status line", "\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz", false, 200, "OK",
     {{"content-length", "1"}}, "z", "", F::length},
    {"an unusual status", "HTTP/1.1 599 Odd\r\n\r\n", false, 599, "Odd", {}, "", "", F::untilClose},
};

TEST(HttpParserTest, WellFormedAnswersParseAlikeInAnyPieces) {
    for (const GoodCase& c : goodCases) {
        for (std::size_t piece : pieceSizes) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            Outcome outcome;
            try {
                outcome = parseAnswer(c.bytes, piece, c.headRequest);
            } catch (const Failure& failure) {
                ADD_FAILURE() << failure.what();
                continue;
            }
            ASSERT_TRUE(outcome.headComplete);
            EXPECT_EQ(outcome.head.status, c.status);
            EXPECT_EQ(outcome.head.reason, c.reason);
            EXPECT_EQ(outcome.head.fields, c.fields);
            EXPECT_EQ(outcome.body, c.body);
            EXPECT_EQ(outcome.after, c.after);
            EXPECT_EQ(outcome.framing, c.framing);
        }
    }
}

struct BadCase {
    const char* name;
    std::string bytes;
};

const std::vector<BadCase> badCases = {
    {"a two-digit status", "HTTP/1.1 20 OK\r\n\r\n"},
    {"a status with letters", "HTTP/1.1 2x0 OK\r\n\r\n"},
    {"status glued to the reason", "HTTP/1.1 200OK\r\n\r\n"},
    {"another protocol version", "HTTP/2 200 OK\r\n\r\n"},
    {"another protocol", "HTTX/1.1 200 OK\r\n\r\n"},
    {"lower-case protocol", "http/1.1 200 OK\r\n\r\n"},
    {"no space after the version", "HTTP/1.1\t200 OK\r\n\r\n"},
    {"not HTTP at all", "SSH-2.0-OpenSSH_9.2\r\n\r\n"},
    {"a status below 100", "HTTP/1.1 099 Low\r\n\r\n"},
    {"a carriage return inside the status line", "HTTP/1.1 200 O\rK\r\n\r\n"},
    {"a header line without a colon", "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n"},
    {"an empty header name", "HTTP/1.1 200 OK\r\n: value\r\n\r\n"},
    {"a blank inside the header name", "HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n"},
    {"a blank before the colon", "HTTP/1.1 200 OK\r\nContent-Length : 1\r\n\r\nx"},
    {"a NUL inside a value", std::string("HTTP/1.1 200 OK\r\nX-A: a\0b\r\n\r\n", 30)},
    {"a carriage return inside a value", "HTTP/1.1 200 OK\r\nX-A: a\rb\r\n\r\n"},
    {"a carriage return at the start of a value", "HTTP/1.1 200 OK\r\nX-A: \ra\r\n\r\n"},
    {"a carriage return before trailing blanks and text", "HTTP/1.1 200 OK\r\nX-A: a\r \tb \r\r\n\r\n"},
    {"a carriage return before the colon", "HTTP/1.1 200 OK\r\nX-A\r: a\r\n\r\n"},
    {"a carriage return inside a folded line", "HTTP/1.1 200 OK\r\nX-A: a\r\n b\rc\r\n\r\n"},
    {"a folded line with nothing before it", "HTTP/1.1 200 OK\r\n folded\r\n\r\n"},
    {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"},
    {"two different lengths in one value", "HTTP/1.1 200 OK\r\nContent-Length: 3, 4\r\n\r\nabcd"},
    {"a length that is not a number", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n"},
    {"a negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"},
    {"an empty length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n"},
    {"a huge length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n"},
    {"a body shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort"},
    {"a chunk size that is not hexadecimal", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
    {"a chunk size with trailing junk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5x\r\nhello\r\n0\r\n\r\n"},
    {"an empty chunk size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n"},
    {"a chunk size beyond 64 bits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1FFFFFFFFFFFFFFFF\r\n"},
    {"chunk data not followed by a line end",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloX\r\n0\r\n\r\n"},
    {"a chunked body cut in a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel"},
    {"a chunked body without its last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"},
    {"a chunked body cut in its trailer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: 1\r\n"},
    {"an endless chunk size line",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;" + std::string(5000, 'e') + "\r\nhello\r\n0\r\n\r\n"},
    {"a header block beyond its bound", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(70 * 1024, 'b') + "\r\n\r\n"},
    {"a header block of many lines beyond its bound",
     [] {
         std::string s = "HTTP/1.1 200 OK\r\n";
         while (s.size() < 70 * 1024) s += "X-Line: value\r\n";
         return s;
     }()},
};

TEST(HttpParserTest, MalformedAnswersAreProtocolErrorsInAnyPieces) {
    for (const BadCase& c : badCases) {
        for (std::size_t piece : pieceSizes) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            EXPECT_THROW(parseAnswer(c.bytes, piece), ProtocolError);
        }
    }
}

TEST(HttpParserTest, AHeadCutShortIsIncompleteNotAnAnswer) {
    for (const char* bytes : {"", "HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r", "HTTP/1.1 20"}) {
        for (std::size_t piece : pieceSizes) EXPECT_FALSE(parseAnswer(bytes, piece).headComplete) << bytes;
    }
}

TEST(HttpParserTest, TheHeadBoundHoldsWhenTheBytesComeInOneLargePiece) {
    HeadParser parser;
    std::string flood(4 * 1024 * 1024, 'a');
    EXPECT_THROW(parser.feed(flood), ProtocolError);
    EXPECT_LE(parser.buffered(), maxHeadBytes + 1);
}

TEST(HttpParserTest, AnInterimAnswerIsFollowedByTheFinalOneInTheSameBytes) {
    std::string bytes = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    HeadParser parser;
    std::size_t taken = parser.feed(bytes);
    ASSERT_TRUE(parser.complete());
    EXPECT_EQ(parser.head().status, 100);
    EXPECT_EQ(BodyDecoder::forAnswer(parser.head(), false).framing(), BodyDecoder::Framing::none);
    parser.reset();
    taken += parser.feed(std::string_view(bytes).substr(taken));
    ASSERT_TRUE(parser.complete());
    EXPECT_EQ(parser.head().status, 200);
    EXPECT_EQ(bytes.substr(taken), "ok");
}

TEST(HttpParserTest, TheDeclaredLengthIsKnownOnlyForALengthFraming) {
    EXPECT_EQ(BodyDecoder::forAnswer(parseHead("HTTP/1.1 200 OK\r\nContent-Length: 45678901\r\n\r\n"), false)
                  .declaredLength(),
              std::optional<std::uint64_t>(45678901));
    EXPECT_EQ(BodyDecoder::forAnswer(parseHead("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n"),
                                     false)
                  .declaredLength(),
              std::nullopt);
    EXPECT_EQ(BodyDecoder::forAnswer(parseHead("HTTP/1.1 200 OK\r\n\r\n"), false).declaredLength(), std::nullopt);
}

TEST(HttpParserTest, ALargeChunkedBodyDecodesExactly) {
    std::string expected;
    std::string bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 200; ++i) {
        std::string chunk(static_cast<std::size_t>(i * 37 % 5000 + 1), static_cast<char>('a' + i % 26));
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        bytes += size + chunk + "\r\n";
        expected += chunk;
    }
    bytes += "0\r\n\r\n";
    for (std::size_t piece : {std::string::npos, std::size_t(1), std::size_t(4093), std::size_t(16384)})
        EXPECT_EQ(parseAnswer(bytes, piece).body, expected);
}

}  // namespace
}  // namespace veldrask::http
