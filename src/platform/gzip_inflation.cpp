#include "platform/gzip_inflation.hpp"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "platform/failure.hpp"
#include "platform/file_descriptor.hpp"

namespace veldrask::gzip {
namespace {

// Sizes measured on a runtime-sized archive: larger reads bought nothing, and output blocks of
// this size keep the reader's callbacks rare while both buffers stay in the processor's caches.
constexpr std::size_t inputSize = 128 * 1024;
constexpr std::size_t outputSize = 256 * 1024;

}  // namespace

struct FileInflater::Stream {
    std::string path;
    FileDescriptor file;
    bool endOfFile = false;
    bool inMember = false;
    bool finished = false;
    unsigned membersDone = 0;
    std::unique_ptr<unsigned char[]> input{new unsigned char[inputSize]};
    std::unique_ptr<unsigned char[]> output{new unsigned char[outputSize]};
    inflate_state inflater{};

    [[noreturn]] void fail(const std::string& why) const { throw ValueError("cannot inflate '" + path + "': " + why); }

    std::string member() const { return "gzip member " + std::to_string(membersDone + 1); }

    [[noreturn]] void failInflating(int result) const {
        switch (result) {
            case ISAL_INCORRECT_CHECKSUM:
                fail(member() + " does not match the CRC-32 or the length in its trailer");
            case ISAL_INVALID_WRAPPER:
            case ISAL_UNSUPPORTED_METHOD:
                fail(membersDone == 0
                         ? "not gzip data"
                         : "bytes after " + std::to_string(membersDone) + " gzip members are not gzip data");
            case ISAL_INVALID_BLOCK:
            case ISAL_INVALID_SYMBOL:
            case ISAL_INVALID_LOOKBACK:
                fail("damaged compressed data in " + member());
            default:
                fail("cannot inflate " + member() + " (error " + std::to_string(result) + ")");
        }
    }

    // Reads the next block of the file once the one before is used up.
    void refill() {
        if (inflater.avail_in > 0 || endOfFile) return;
        ssize_t n;
        do {
            n = ::read(file.get(), input.get(), inputSize);
        } while (n < 0 && errno == EINTR);
        if (n < 0) raiseOSError(errno, "cannot read '" + path + "'");
        endOfFile = n == 0;
        inflater.next_in = input.get();
        inflater.avail_in = static_cast<std::uint32_t>(n);
    }

    void startMember() {
        std::uint8_t* rest = inflater.next_in;
        std::uint32_t restSize = inflater.avail_in;
        isal_inflate_init(&inflater);
        inflater.next_in = rest;
        inflater.avail_in = restSize;
        inflater.crc_flag = ISAL_GZIP;  // parse the header, check the trailer's CRC-32 and length
        inflater.hist_bits = 0;
        inMember = true;
    }

    // After the last member only zero bytes may follow, to the end of the file.
    void skipTrailingZeros() {
        for (;;) {
            refill();
            if (inflater.avail_in == 0) return;
            if (std::any_of(inflater.next_in, inflater.next_in + inflater.avail_in, [](auto b) { return b != 0; }))
                fail("bytes after " + std::to_string(membersDone) + " gzip members are not gzip data");
            inflater.avail_in = 0;
        }
    }

    // Between members: starts the next one, or ends the stream. Returns false at the end.
    bool beginNextMember() {
        refill();
        if (inflater.avail_in == 0) {
            if (membersDone == 0) fail("no gzip data");
            return false;
        }
        if (membersDone > 0 && *inflater.next_in == 0) {
            skipTrailingZeros();
            return false;
        }
        startMember();
        return true;
    }

    // Inflates into the output block from `produced` on; returns the new fill.
    std::size_t inflateInto(std::size_t produced) {
        refill();
        std::uint32_t inputBefore = inflater.avail_in;
        inflater.next_out = output.get() + produced;
        inflater.avail_out = static_cast<std::uint32_t>(outputSize - produced);
        int result = isal_inflate(&inflater);
        std::size_t made = outputSize - produced - inflater.avail_out;
        if (result != ISAL_DECOMP_OK) failInflating(result);
        if (inflater.block_state == ISAL_BLOCK_FINISH) {
            inMember = false;
            ++membersDone;
        } else if (made == 0 && inflater.avail_in == inputBefore) {
            // Nothing moved: with no input left, the file ends inside the member.
            fail(member() + (inputBefore == 0 ? " is cut short" : " cannot be inflated further"));
        }
        return produced + made;
    }
};

FileInflater::FileInflater(const std::string& path) : stream_(std::make_unique<Stream>()) {
    stream_->path = path;
    stream_->file.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!stream_->file.valid()) raiseOSError(errno, "cannot open '" + path + "'");
    ::posix_fadvise(stream_->file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

FileInflater::~FileInflater() = default;

std::string_view FileInflater::next() {
    Stream& s = *stream_;
    std::size_t produced = 0;
    while (!s.finished && produced < outputSize) {
        if (!s.inMember && !s.beginNextMember()) {
            s.finished = true;
            break;
        }
        produced = s.inflateInto(produced);
    }
    return {reinterpret_cast<const char*>(s.output.get()), produced};
}

}  // namespace veldrask::gzip
