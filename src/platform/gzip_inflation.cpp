#include "platform/gzip_inflation.hpp"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

namespace veldrask::gzip {
namespace {

// The smallest gzip member: a 10-byte header, an empty deflate block and the 8-byte trailer.
constexpr std::size_t smallestMember = 20;
// Deflate cannot expand data more than about 1032 times; a trailer that claims more is lying.
constexpr std::size_t largestRatio = 1032;

struct Mapping {
    void* data = MAP_FAILED;
    std::size_t size = 0;
    ~Mapping() {
        if (data != MAP_FAILED) ::munmap(data, size);
    }
};

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

InflatedBytes::InflatedBytes(InflatedBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(other.size_), discarded_(other.discarded_) {}

void InflatedBytes::discardBefore(std::size_t offset) {
    static const std::size_t pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::size_t end = std::min(offset, size_) / pageSize * pageSize;
    if (!data_ || end <= discarded_) return;
    ::madvise(static_cast<char*>(data_) + discarded_, end - discarded_, MADV_DONTNEED);
    discarded_ = end;
}

InflatedBytes::~InflatedBytes() {
    if (data_) ::munmap(data_, size_);
}

std::optional<InflatedBytes> inflateWhole(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    Mapping input;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) >= smallestMember) {
        input.size = static_cast<std::size_t>(info.st_size);
        input.data = ::mmap(nullptr, input.size, PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ::close(fd);
    if (input.data == MAP_FAILED) return std::nullopt;
    ::madvise(input.data, input.size, MADV_SEQUENTIAL);

    // The trailer's last field is the inflated size modulo 2^32: the exact size for one member
    // below 4 GiB, which is all this path takes.
    const auto* bytes = static_cast<const unsigned char*>(input.data);
    const unsigned char* trailer = bytes + input.size - 4;
    std::size_t stated = std::size_t{trailer[0]} | std::size_t{trailer[1]} << 8 | std::size_t{trailer[2]} << 16 |
                         std::size_t{trailer[3]} << 24;
    if (stated == 0 || stated > maxInflatedSize || stated / largestRatio > input.size) return std::nullopt;

    // Reserved, not committed: only the pages the inflation writes take memory.
    Mapping output;
    output.size = stated;
    output.data = ::mmap(nullptr, stated, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (output.data == MAP_FAILED) return std::nullopt;

    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor) return std::nullopt;
    std::size_t consumed = 0;
    std::size_t produced = 0;
    libdeflate_result result = libdeflate_gzip_decompress_ex(decompressor.get(), input.data, input.size, output.data,
                                                             stated, &consumed, &produced);
    // A second member or bytes after the first, a size the trailer misstated, damage: streamed.
    if (result != LIBDEFLATE_SUCCESS || consumed != input.size || produced != stated) return std::nullopt;
    return InflatedBytes(std::exchange(output.data, MAP_FAILED), stated);
}

}  // namespace veldrask::gzip
