#pragma once
// Inflating a whole gzip file in one pass. On a runtime-sized archive this is close to twice as
// fast as inflating it as a stream, at the price of holding the inflated bytes in memory for the
// while; a file that does not suit it is left to the streaming reader, which also says what is
// wrong with a damaged one.
#include <cstddef>
#include <optional>
#include <string>

namespace veldrask::gzip {

// Bytes in a private anonymous mapping, released with the object.
class InflatedBytes {
public:
    InflatedBytes(void* data, std::size_t size) : data_(data), size_(size) {}
    InflatedBytes(InflatedBytes&& other) noexcept;
    InflatedBytes& operator=(InflatedBytes&&) = delete;
    InflatedBytes(const InflatedBytes&) = delete;
    ~InflatedBytes();

    const void* data() const { return data_; }
    std::size_t size() const { return size_; }
    // Gives the memory of the bytes before `offset` back; they must not be read again.
    void discardBefore(std::size_t offset);

private:
    void* data_;
    std::size_t size_;
    std::size_t discarded_ = 0;
};

// The largest inflated size taken in one piece; a bigger file is streamed.
constexpr std::size_t maxInflatedSize = std::size_t{1} << 30;

// The inflated contents of a file that is exactly one whole, intact gzip member of at most
// maxInflatedSize bytes inflated; nothing for any other file, or when the file cannot be read.
std::optional<InflatedBytes> inflateWhole(const std::string& path);

}  // namespace veldrask::gzip
