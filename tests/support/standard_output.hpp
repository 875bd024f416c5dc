#pragma once
// Points the process's standard output at a file for the life of the object: a temporary file to
// see what reached the descriptor, or /dev/full to make every write fail.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace veldrask::test_support {

class StandardOutputTo {
public:
    explicit StandardOutputTo(const std::string& path) {
        std::fflush(stdout);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        saved_ = ::dup(STDOUT_FILENO);
        if (fd < 0 || saved_ < 0 || ::dup2(fd, STDOUT_FILENO) < 0)
            throw std::runtime_error("cannot point standard output at " + path);
        ::close(fd);
    }
    ~StandardOutputTo() {
        // Whatever a failed write left in the buffer goes with this flush, not to the real output.
        std::fflush(stdout);
        std::clearerr(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    StandardOutputTo(const StandardOutputTo&) = delete;
    StandardOutputTo& operator=(const StandardOutputTo&) = delete;

private:
    int saved_ = -1;
};

}  // namespace veldrask::test_support
