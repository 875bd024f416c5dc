/*
 * Reruns the current test in a child process with its own mount namespace, and mounts small tmpfs
 * disks there. The environment mark tells the child that it is the rerun.
 */
#include "support/private_mounts.hpp"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace veldrask::test_support {
namespace {

constexpr const char* childMark = "VELDRASK_PRIVATE_MOUNTS";

std::string ownExecutable() {
    char path[PATH_MAX + 1] = {};
    ssize_t n = ::readlink("/proc/self/exe", path, PATH_MAX);
    if (n <= 0) throw std::runtime_error("cannot read /proc/self/exe");
    return std::string(path, static_cast<std::size_t>(n));
}

}  // namespace

// The child is this same executable, filtered to the one test. Root needs no user namespace;
// another user is mapped to root in a new one, which gives the right to mount.
bool inPrivateMountNamespace() {
    if (const char* mark = std::getenv(childMark); mark && std::string(mark) == "1") return true;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string command = std::string(childMark) + "=1 unshare " + (::geteuid() == 0 ? "" : "--map-root-user ") +
                          "--mount --propagation private '" + ownExecutable() + "' '--gtest_filter=" +
                          test->test_suite_name() + "." + test->name() + "' 2>&1";
    FILE* child = ::popen(command.c_str(), "r");
    EXPECT_NE(child, nullptr) << command;
    if (!child) return false;
    std::string output;
    char block[4096];
    // Output is read to its end before pclose, so the child cannot stall on a full pipe.
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, child)) > 0;) output.append(block, n);
    int status = ::pclose(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << output;
    // A filter that matches nothing also exits with 0, so the summary line must show that one test
    // passed.
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << "the test did not run:\n" << output;
    return false;
}

SmallDisk::SmallDisk(std::size_t bytes) {
    std::string options = "size=" + std::to_string(bytes);
    if (::mount("veldrask-test", path().c_str(), "tmpfs", 0, options.c_str()) != 0)
        throw std::runtime_error("cannot mount a tmpfs on " + path());
}

// The unmount comes before folder_ is destroyed, so TempFolder finds its plain folder again.
// MNT_DETACH lets it succeed while files there are still open.
SmallDisk::~SmallDisk() { ::umount2(path().c_str(), MNT_DETACH); }

}  // namespace veldrask::test_support
