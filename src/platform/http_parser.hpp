#pragma once
// Incremental parsing of HTTP/1.1 answers: the head (status line and header block), then the
// body as its framing says (Content-Length, chunked, or up to the end of the connection).
// Bytes may arrive in pieces of any size; nothing here does I/O, so hostile input can only
// raise a ProtocolError, and the head is bounded so that it cannot grow memory without end.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veldrask::http {

// ASCII letters in lower case; header names and schemes compare this way.
std::string asciiLower(std::string_view text);

// The most a head (status line and header block) may take; a longer one is a ProtocolError.
inline constexpr std::size_t maxHeadBytes = 64 * 1024;

struct ParsedHead {
    int minorVersion = 1;  // HTTP/1.<minorVersion>
    int status = 0;
    std::string reason;
    // Names in lower case, values trimmed of white space at both ends, in arrival order.
    std::vector<std::pair<std::string, std::string>> fields;

    // Every value of a name (compared in lower case), in arrival order.
    std::vector<std::string_view> values(std::string_view lowerName) const;
};

// Gathers the bytes of one answer head. feed() takes bytes until the head is complete and
// tells how many of them belonged to it; what follows is the body (or the next answer).
class HeadParser {
public:
    // Returns how many bytes of input were taken; complete() says whether the head is whole.
    // Raises ProtocolError for a malformed status or header line or an oversized head.
    std::size_t feed(std::string_view input);
    bool complete() const { return complete_; }
    // The parsed head; only once complete().
    const ParsedHead& head() const { return head_; }
    // Bytes taken so far of an incomplete head (0 once reset).
    std::size_t buffered() const { return buffer_.size(); }
    void reset();

private:
    std::string buffer_;
    std::size_t scanned_ = 0;  // where the search for the empty line goes on
    bool complete_ = false;
    ParsedHead head_;
};

// Splits and checks a whole head (status line, header lines, the empty line); exposed for
// tests. Raises ProtocolError when it is malformed.
ParsedHead parseHead(std::string_view head);

// Decodes one body as its framing says, yielding the payload bytes.
class BodyDecoder {
public:
    enum class Framing { none, length, chunked, untilClose };

    // The framing of the answer to a request: no body for HEAD, 1xx, 204 and 304; chunked when
    // the last transfer coding is chunked (Content-Length then ignored); up to the close for
    // any other transfer coding; else Content-Length (two different values are a ProtocolError);
    // else up to the close.
    static BodyDecoder forAnswer(const ParsedHead& head, bool headRequest);
    explicit BodyDecoder(Framing framing, std::uint64_t length = 0);

    Framing framing() const { return framing_; }
    // The length the answer declares, when it declares one (Content-Length framing).
    std::optional<std::uint64_t> declaredLength() const;

    // Appends the payload found in input to output and returns how many input bytes belong to
    // the body (the rest, if any, follows the body). Raises ProtocolError on malformed chunks.
    std::size_t decode(std::string_view input, std::string& output);
    bool finished() const { return state_ == State::done; }
    // The connection ended: a body up to the close is then complete; a body that its framing
    // says is not finished yet raises ProtocolError.
    void endOfInput();

private:
    enum class State { data, chunkSize, chunkData, chunkDataEnd, trailer, done };
    std::size_t decodeChunked(std::string_view input, std::string& output);
    // Takes bytes of a CRLF-ended line into line_; returns the taken count and whether it ended.
    std::pair<std::size_t, bool> takeLine(std::string_view input, std::size_t limit);
    void chunkSizeLine();

    Framing framing_;
    State state_;
    std::uint64_t remaining_ = 0;  // of the whole body (length) or of the current chunk
    std::uint64_t declared_ = 0;
    std::string line_;
    std::size_t trailerBytes_ = 0;
};

}  // namespace veldrask::http
