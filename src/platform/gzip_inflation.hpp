#pragma once
// Inflating a gzip file as a stream, in a fixed amount of memory whatever its size. A file may
// hold several members one after the other (as parallel compressors write them); each member's
// CRC-32 and length are checked against its trailer, so a damaged file fails and never passes
// as whole.
#include <memory>
#include <string>
#include <string_view>

namespace veldrask::gzip {

class FileInflater {
public:
    // Opens the file; raises OSError when it cannot be opened.
    explicit FileInflater(const std::string& path);
    ~FileInflater();
    FileInflater(const FileInflater&) = delete;
    FileInflater& operator=(const FileInflater&) = delete;

    // The next inflated bytes, valid until the next call; empty once the last member has ended
    // and checked out, and from then on. Raises ValueError for data that is not gzip, is damaged,
    // is cut short or is followed by anything but zero bytes (which tape blocking leaves), and
    // OSError when reading fails.
    std::string_view next();

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
};

}  // namespace veldrask::gzip
