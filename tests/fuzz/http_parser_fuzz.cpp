// Fuzzes the answer parser: the head, then the body in every framing, fed in pieces whose size
// the first input byte chooses. Hostile input may only raise ProtocolError; whatever is
// accepted must keep the parser's own promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/failure.hpp"
#include "platform/http_parser.hpp"

namespace {

using veldrask::ProtocolError;
using veldrask::http::BodyDecoder;
using veldrask::http::HeadParser;
using veldrask::http::maxHeadBytes;

void require(bool condition) {
    if (!condition) std::abort();
}

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Decodes the rest of the input as a body; checks that no more comes out than went in (framing
// only removes bytes) and that a finished length body has exactly its declared length.
void decodeBody(BodyDecoder decoder, std::string_view input, std::size_t piece) {
    std::string body;
    std::size_t used = 0;
    while (!decoder.finished() && used < input.size()) {
        std::string_view chunk = input.substr(used, piece);
        std::size_t taken = decoder.decode(chunk, body);
        require(taken <= chunk.size());
        require(taken == chunk.size() || decoder.finished());
        used += taken;
    }
    require(body.size() <= used);
    if (!decoder.finished()) decoder.endOfInput();
    require(decoder.finished());
    if (auto length = decoder.declaredLength()) require(body.size() == *length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t control = data[0];
    const std::size_t piece = (control & 0x0f) == 0 ? std::string_view::npos : (control & 0x0f);
    const bool headRequest = (control & 0x10) != 0;
    const bool chunkedOnly = (control & 0x20) != 0;
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    try {
        if (chunkedOnly) {
            decodeBody(BodyDecoder(BodyDecoder::Framing::chunked), input, piece);
            return 0;
        }
        HeadParser parser;
        std::size_t used = 0;
        while (!parser.complete() && used < input.size()) {
            std::string_view chunk = input.substr(used, piece);
            std::size_t taken = parser.feed(chunk);
            require(taken <= chunk.size());
            require(taken == chunk.size() || parser.complete());
            require(parser.buffered() <= maxHeadBytes + 1);
            used += taken;
            // An interim answer is followed by the next head, as the client reads them.
            if (parser.complete() && parser.head().status < 200) parser.reset();
        }
        if (!parser.complete()) return 0;
        const auto& head = parser.head();
        require(head.status >= 200 && head.status <= 999);
        for (const auto& [name, value] : head.fields) {
            require(!name.empty());
            for (char c : name) require(!(c >= 'A' && c <= 'Z'));
            // Trimmed at both ends, and no carriage return or NUL byte left inside.
            if (!value.empty()) require(!isWhiteSpace(value.front()) && !isWhiteSpace(value.back()));
            require(value.find('\r') == std::string::npos && value.find('\0') == std::string::npos);
        }
        decodeBody(BodyDecoder::forAnswer(head, headRequest), input.substr(used), piece);
    } catch (const ProtocolError&) {
    }
    return 0;
}
