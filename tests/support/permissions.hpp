#pragma once
// While alive, this thread obeys file permissions even as root: the capabilities that override
// them (reading, writing and searching anything, and changing the mode of another's file) leave
// its effective set (they stay permitted, so they come back after). Tests of unreadable or
// unremovable files run the same under root as under a user.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace veldrask::test_support {

class PermissionsObeyed {
public:
    PermissionsObeyed() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        EXPECT_EQ(::syscall(SYS_capget, &header_, saved_), 0);
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        EXPECT_EQ(::syscall(SYS_capset, &header_, lowered), 0);
    }
    ~PermissionsObeyed() { ::syscall(SYS_capset, &header_, saved_); }
    PermissionsObeyed(const PermissionsObeyed&) = delete;
    PermissionsObeyed& operator=(const PermissionsObeyed&) = delete;

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
};

// The uid and gid of "nobody", which owns nothing of the tests'.
inline constexpr uid_t anotherUser = 65534;

// Gives path to another user, so that, with permissions obeyed, it is no longer the test's to
// change the mode of. Only root can; a test that needs it is skipped otherwise.
#define VELDRASK_GIVE_TO_ANOTHER_USER(path)                                                     \
    do {                                                                                        \
        if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";     \
        ASSERT_EQ(::chown(std::string(path).c_str(), ::veldrask::test_support::anotherUser,          \
                          ::veldrask::test_support::anotherUser),                                    \
                  0);                                                                           \
    } while (0)

}  // namespace veldrask::test_support
