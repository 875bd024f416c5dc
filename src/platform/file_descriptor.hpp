#pragma once
// Owning an open file descriptor, and writing a whole buffer to one.
#include <string_view>

namespace veldrask {

// One open descriptor, or none (-1), closed when its owner goes. Moving hands it on; nothing
// copies it.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Hands the descriptor to the caller, who closes it from then on.
    int release() noexcept;
    // Closes the descriptor held, if any, paying no heed to how that went, and holds fd instead.
    void reset(int fd = -1) noexcept;
    // Closes the descriptor held and returns 0, or the error number of a failed close: a write
    // the system deferred can fail only here. An interrupted close counts as done, since Linux
    // has let go of the descriptor by then. With nothing held, 0.
    int close() noexcept;

private:
    int fd_ = -1;
};

// Writes all of bytes to fd, going on after an interrupted or partial write; returns 0, or the
// error number of the write that failed.
int writeAll(int fd, std::string_view bytes) noexcept;

}  // namespace veldrask
