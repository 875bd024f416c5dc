#include "platform/http_parser.hpp"

#include <algorithm>

#include "platform/failure.hpp"

namespace veldrask::http {
namespace {

constexpr std::size_t maxChunkLineBytes = 4096;

bool isTokenChar(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trimEnd(std::string_view text) {
    while (!text.empty() && isTrimmed(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isTrimmed(text.front())) text.remove_prefix(1);
    return trimEnd(text);
}

// Makes received bytes fit for an error message: at most 80 of them, with everything outside
// printable ASCII written as hex, so a carriage return shows as \x0d. The unsigned loop variable
// keeps c >> 4 within 0 to 15 for bytes of 0x80 and up.
std::string shown(std::string_view line) {
    std::string out;
    for (unsigned char c : line.substr(0, 80)) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

[[noreturn]] void malformed(std::string_view what, std::string_view line) {
    throw ProtocolError("malformed HTTP answer: " + std::string(what) + ": \"" + shown(line) + "\"");
}

// A bare carriage return or a NUL byte inside a line is never accepted.
void checkLineBytes(std::string_view line, std::string_view what) {
    if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos) malformed(what, line);
}

// White space at the end of a status or header line, stray carriage returns before its line end
// included, belongs to no value, so it goes before the line's bytes are checked; a carriage
// return anywhere else in the line is refused.
void parseStatusLine(std::string_view line, ParsedHead& head) {
    line = trimEnd(line);
    checkLineBytes(line, "status line");
    // HTTP/1.<digit> SP <3 digits> [SP reason]
    if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || line[7] < '0' || line[7] > '9' || line[8] != ' ')
        malformed("status line", line);
    head.minorVersion = line[7] - '0';
    int status = 0;
    for (std::size_t i = 9; i < 12; ++i) {
        if (line[i] < '0' || line[i] > '9') malformed("status line", line);
        status = status * 10 + (line[i] - '0');
    }
    if (status < 100) malformed("status line", line);
    if (line.size() > 12 && line[12] != ' ') malformed("status line", line);
    head.status = status;
    head.reason = std::string(line.size() > 13 ? trim(line.substr(13)) : std::string_view());
}

void parseFieldLine(std::string_view line, ParsedHead& head) {
    const bool folded = line.front() == ' ' || line.front() == '\t';
    line = trimEnd(line);
    checkLineBytes(line, "header line");
    if (folded) {
        // An obsolete folded line continues the previous value, joined by one space.
        if (head.fields.empty()) malformed("header line", line);
        std::string_view more = trim(line);
        std::string& value = head.fields.back().second;
        if (!more.empty()) value += value.empty() ? std::string(more) : " " + std::string(more);
        return;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) malformed("header line", line);
    std::string_view name = line.substr(0, colon);
    for (unsigned char c : name)
        if (!isTokenChar(c)) malformed("header name", line);
    head.fields.emplace_back(asciiLower(name), std::string(trim(line.substr(colon + 1))));
}

std::uint64_t parseDecimal(std::string_view digits, std::string_view field) {
    if (digits.empty()) malformed("Content-Length", field);
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') malformed("Content-Length", field);
        // Tested before multiplying, so value * 10 + 9 cannot pass the largest signed 64-bit
        // number; the result therefore fits an int64_t as well.
        if (value > (UINT64_MAX / 2 - 9) / 10) malformed("Content-Length too large", field);
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// The comma-separated items of every value of a name, trimmed.
std::vector<std::string_view> listItems(const ParsedHead& head, std::string_view name) {
    // The items are views into the strings of head.fields and must not outlive them. Empty items
    // are dropped: ", 5," yields just "5".
    std::vector<std::string_view> items;
    for (std::string_view value : head.values(name)) {
        while (true) {
            auto comma = value.find(',');
            std::string_view item = trim(value.substr(0, comma));
            if (!item.empty()) items.push_back(item);
            if (comma == std::string_view::npos) break;
            value.remove_prefix(comma + 1);
        }
    }
    return items;
}

}  // namespace

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The views point into fields, so changing or destroying the head invalidates them. The argument
// is compared as it is and must already be in lower case.
std::vector<std::string_view> ParsedHead::values(std::string_view lowerName) const {
    std::vector<std::string_view> found;
    for (const auto& [name, value] : fields)
        if (name == lowerName) found.emplace_back(value);
    return found;
}

ParsedHead parseHead(std::string_view text) {
    ParsedHead head;
    bool first = true;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Only one carriage return is removed, so lines may end in LF or CR LF, while a second one
        // stays and is refused by checkLineBytes.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first) {
            parseStatusLine(line, head);
            first = false;
        } else if (line.empty()) {
            break;
        } else {
            parseFieldLine(line, head);
        }
    }
    if (first) malformed("status line", "");
    return head;
}

std::size_t HeadParser::feed(std::string_view input) {
    // Once the head is complete nothing more is taken, which leaves body bytes to the caller;
    // reset() is needed before the next answer.
    if (complete_) return 0;
    std::size_t taken = 0;
    // Empty lines before a status line (left over after an earlier body) are passed over.
    if (buffer_.empty()) {
        while (taken < input.size() && (input[taken] == '\r' || input[taken] == '\n')) ++taken;
        input.remove_prefix(taken);
    }
    const std::size_t before = buffer_.size();
    // Allows one byte more than the maximum, so that an unfinished head which is too long can be
    // told from one that just fits, while the buffer stays bounded.
    const std::size_t room = maxHeadBytes + 1 - before;
    buffer_.append(input.substr(0, std::min(room, input.size())));

    // The head ends at the first empty line: LF LF or LF CR LF.
    std::size_t i = scanned_;
    for (; i < buffer_.size(); ++i) {
        if (buffer_[i] != '\n') continue;
        // Too few bytes to judge this LF: the scan stops on it, not after it, so that scanned_
        // makes the next call look at the same LF again. Without this, an empty line split between
        // two calls would be missed.
        if (i + 1 >= buffer_.size()) break;
        std::size_t end = 0;
        if (buffer_[i + 1] == '\n') {
            end = i + 2;
        } else if (buffer_[i + 1] == '\r') {
            if (i + 2 >= buffer_.size()) break;
            if (buffer_[i + 2] == '\n') end = i + 3;
        }
        if (end == 0) continue;
        // Cuts off body bytes that were copied along with the head. For "HTTP/1.1 200 OK", CR LF
        // CR LF and "abc" in one call, end is 19 and before is 0, so 19 is returned and "abc" is
        // left to the caller.
        buffer_.resize(end);
        // Parsing comes before complete_ is set, so a head that raises is never reported as
        // complete.
        head_ = parseHead(buffer_);
        complete_ = true;
        return taken + (end - before);
    }
    scanned_ = i;
    if (buffer_.size() > maxHeadBytes) throw ProtocolError("malformed HTTP answer: the header block is too large");
    return taken + (buffer_.size() - before);
}

void HeadParser::reset() {
    buffer_.clear();
    scanned_ = 0;
    complete_ = false;
    head_ = ParsedHead();
}

BodyDecoder::BodyDecoder(Framing framing, std::uint64_t length)
    : framing_(framing), state_(State::data), remaining_(length), declared_(length) {
    // An empty body has to start out done, since no further byte may arrive to finish it.
    if (framing == Framing::none || (framing == Framing::length && length == 0)) state_ = State::done;
    if (framing == Framing::chunked) state_ = State::chunkSize;
}

// The order of the tests is the precedence: request and status first, then transfer codings, then
// the length. A later header cannot override an earlier decision.
BodyDecoder BodyDecoder::forAnswer(const ParsedHead& head, bool headRequest) {
    if (headRequest || head.status < 200 || head.status == 204 || head.status == 304) return BodyDecoder(Framing::none);
    std::vector<std::string_view> codings = listItems(head, "transfer-encoding");
    if (!codings.empty())
        return BodyDecoder(asciiLower(codings.back()) == "chunked" ? Framing::chunked : Framing::untilClose);
    std::optional<std::uint64_t> length;
    for (std::string_view item : listItems(head, "content-length")) {
        std::uint64_t value = parseDecimal(item, item);
        // Repeated equal values are tolerated: "5, 5" gives 5, while "5, 6" raises.
        if (length && *length != value) throw ProtocolError("malformed HTTP answer: conflicting Content-Length values");
        length = value;
    }
    // A header that is present but holds only blanks or commas is an error, not a reason to read
    // up to the close.
    if (!head.values("content-length").empty() && !length) malformed("Content-Length", "");
    if (length) return BodyDecoder(Framing::length, *length);
    return BodyDecoder(Framing::untilClose);
}

// Uses declared_ because remaining_ counts down while the body is decoded.
std::optional<std::uint64_t> BodyDecoder::declaredLength() const {
    if (framing_ == Framing::length) return declared_;
    return std::nullopt;
}

std::size_t BodyDecoder::decode(std::string_view input, std::string& output) {
    switch (framing_) {
        case Framing::none:
            return 0;
        case Framing::untilClose:
            if (state_ == State::done) return 0;
            output.append(input);
            return input.size();
        case Framing::length: {
            // The minimum is taken in 64 bits and never exceeds input.size(), so the cast loses
            // nothing even where size_t is narrower.
            std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, input.size()));
            output.append(input.substr(0, take));
            remaining_ -= take;
            if (remaining_ == 0) state_ = State::done;
            return take;
        }
        case Framing::chunked:
            return decodeChunked(input, output);
    }
    return 0;
}

// line_ keeps the partial line between calls, so whoever uses a finished line must leave it empty
// for the next one. The limit counts a carriage return but not the LF, and is checked before
// appending so that line_ cannot outgrow it.
std::pair<std::size_t, bool> BodyDecoder::takeLine(std::string_view input, std::size_t limit) {
    auto end = input.find('\n');
    std::string_view piece = input.substr(0, end);
    if (line_.size() + piece.size() > limit) malformed("chunk framing line too long", line_ + std::string(piece));
    line_.append(piece);
    if (end == std::string_view::npos) return {input.size(), false};
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    return {end + 1, true};
}

// Reads the leading hex digits and ignores an extension after a semicolon: "1a;x=1" gives 1 * 16 +
// 10 = 26.
void BodyDecoder::chunkSizeLine() {
    std::string_view line = line_;
    std::uint64_t size = 0;
    std::size_t digits = 0;
    for (; digits < line.size(); ++digits) {
        char c = line[digits];
        int value = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
        if (value < 0) break;
        // A size below 2^59 stays below 2^63 after the multiplication by 16, so the sum cannot
        // wrap.
        if (size >> 59) malformed("chunk size too large", line);
        size = size * 16 + static_cast<std::uint64_t>(value);
    }
    if (digits == 0) malformed("chunk size", line);
    std::string_view rest = line.substr(digits);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (!rest.empty() && rest.front() != ';') malformed("chunk size", line);
    checkLineBytes(rest, "chunk extension");
    line_.clear();
    // A zero size marks the last chunk, so what follows is the trailer and not chunk data.
    if (size == 0) {
        state_ = State::trailer;
    } else {
        remaining_ = size;
        state_ = State::chunkData;
    }
}

// Each pass consumes at least one byte, because rest is not empty and a chunk entered as data has
// a non-zero size; this is what ends the loop. The 13 bytes "3" CR LF "abc" CR LF "0" CR LF CR LF
// are all used and yield "abc".
std::size_t BodyDecoder::decodeChunked(std::string_view input, std::string& output) {
    std::size_t used = 0;
    while (used < input.size() && state_ != State::done) {
        std::string_view rest = input.substr(used);
        switch (state_) {
            case State::chunkSize: {
                auto [taken, ended] = takeLine(rest, maxChunkLineBytes);
                used += taken;
                if (ended) chunkSizeLine();
                break;
            }
            case State::chunkData: {
                std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, rest.size()));
                output.append(rest.substr(0, take));
                remaining_ -= take;
                used += take;
                if (remaining_ == 0) state_ = State::chunkDataEnd;
                break;
            }
            case State::chunkDataEnd: {
                // The limit of 1 leaves room for just the carriage return before the LF.
                auto [taken, ended] = takeLine(rest, 1);
                used += taken;
                // A lone carriage return is acceptable while its LF has yet to arrive; any other
                // leftover byte means the chunk was longer than its size said.
                if (!line_.empty() && !(line_ == "\r" && !ended))
                    malformed("chunk data not followed by a line end", line_);
                if (ended) state_ = State::chunkSize;
                break;
            }
            case State::trailer: {
                auto [taken, ended] = takeLine(rest, maxHeadBytes);
                used += taken;
                // takeLine bounds a single line; this running total bounds many short ones
                // together.
                trailerBytes_ += taken;
                if (trailerBytes_ > maxHeadBytes)
                    throw ProtocolError("malformed HTTP answer: the trailer is too large");
                if (ended) {
                    // Trailer lines are read and dropped, and the empty one ends the body. The
                    // clear below applies to both cases.
                    if (line_.empty()) state_ = State::done;
                    line_.clear();
                }
                break;
            }
            // Not reached: chunked framing starts in chunkSize, and the loop condition excludes
            // done.
            case State::data:
            case State::done:
                break;
        }
    }
    return used;
}

void BodyDecoder::endOfInput() {
    if (state_ == State::done) return;
    if (framing_ == Framing::untilClose) {
        state_ = State::done;
        return;
    }
    // remaining_ is what is still owed: a declared length of 10 with 7 bytes decoded reports 3.
    if (framing_ == Framing::length)
        throw ProtocolError("the connection closed " + std::to_string(remaining_) +
                            " bytes before the end of the body");
    throw ProtocolError("the connection closed before the end of the chunked body");
}

}  // namespace veldrask::http
