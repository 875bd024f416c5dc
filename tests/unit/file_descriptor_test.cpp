#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "platform/file_descriptor.hpp"

namespace veldrask {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(FileDescriptorTest, ExactlyOneOwnerClosesEachDescriptor) {
    const int first = openNull();
    {
        FileDescriptor owner(first);
        FileDescriptor moved(std::move(owner));
        EXPECT_FALSE(owner.valid());
        EXPECT_EQ(moved.get(), first);
        FileDescriptor assigned;
        assigned = std::move(moved);
        EXPECT_FALSE(moved.valid());
        EXPECT_TRUE(isOpen(first));
    }
    EXPECT_FALSE(isOpen(first)) << "the last owner left it open";

    const int second = openNull();
    const int third = openNull();
    FileDescriptor owner(second);
    owner.reset(third);
    EXPECT_FALSE(isOpen(second));
    EXPECT_EQ(owner.release(), third);
    EXPECT_FALSE(owner.valid());
    EXPECT_TRUE(isOpen(third)) << "a released descriptor is the caller's to close";
    EXPECT_EQ(FileDescriptor(third).close(), 0);
    EXPECT_FALSE(isOpen(third));
}

TEST(FileDescriptorTest, CloseReportsAFailedCloseAndNothingForNothingHeld) {
    EXPECT_EQ(FileDescriptor().close(), 0);
    const int fd = openNull();
    FileDescriptor owner(fd);
    ::close(fd);  // behind the owner's back: its own close then fails
    EXPECT_EQ(owner.close(), EBADF);
    EXPECT_FALSE(owner.valid());
}

volatile sig_atomic_t interruptions = 0;
void countInterruption(int) { interruptions = interruptions + 1; }

// A pipe read slowly while a timer keeps interrupting the writer: writes are cut short or fail
// with EINTR, and every byte must still arrive, once and in order.
TEST(WriteAllTest, GoesOnAfterInterruptedAndPartialWrites) {
    std::string bytes(4 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);

    struct sigaction action {};
    struct sigaction before {};
    action.sa_handler = countInterruption;  // no SA_RESTART: the write returns early
    ::sigaction(SIGALRM, &action, &before);
    sigset_t alarm;
    ::sigemptyset(&alarm);
    ::sigaddset(&alarm, SIGALRM);

    std::string received;
    std::thread reader([&] {
        ::pthread_sigmask(SIG_BLOCK, &alarm, nullptr);  // the writer is the one to interrupt
        char block[16384];
        ssize_t n;
        while ((n = ::read(readEnd.get(), block, sizeof block)) > 0) {
            received.append(block, static_cast<std::size_t>(n));
            ::usleep(200);
        }
    });
    interruptions = 0;
    itimerval every{{0, 500}, {0, 500}};
    ::setitimer(ITIMER_REAL, &every, nullptr);
    const int result = writeAll(writeEnd.get(), bytes);
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    writeEnd.reset();
    reader.join();
    ::sigaction(SIGALRM, &before, nullptr);

    EXPECT_EQ(result, 0);
    EXPECT_GT(interruptions, 0) << "the writer was never interrupted: the test showed nothing";
    EXPECT_EQ(received.size(), bytes.size());
    EXPECT_TRUE(received == bytes) << "bytes were lost, doubled or reordered";
}

struct WriteFailure {
    const char* name;
    std::function<int()> open;
    int error;
};

void PrintTo(const WriteFailure& failure, std::ostream* out) { *out << failure.name; }

class WriteAllFailureTest : public ::testing::TestWithParam<WriteFailure> {};

TEST_P(WriteAllFailureTest, ReturnsTheErrorOfTheWriteThatFailed) {
    // A closed pipe would otherwise end the test process with SIGPIPE.
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &before);
    FileDescriptor target(GetParam().open());
    ASSERT_TRUE(target.valid());
    EXPECT_EQ(writeAll(target.get(), std::string(100000, 'x')), GetParam().error);
    ::sigaction(SIGPIPE, &before, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteAllFailureTest,
    ::testing::Values(WriteFailure{"DiskFull", [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }, ENOSPC},
                      WriteFailure{"OpenForReadingOnly", openNull, EBADF},
                      WriteFailure{"PipeWithoutAReader",
                                   [] {
                                       int ends[2];
                                       if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
                                       ::close(ends[0]);
                                       return ends[1];
                                   },
                                   EPIPE}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veldrask
