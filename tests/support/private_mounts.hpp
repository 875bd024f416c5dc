#pragma once
// Faults of a full disk, shown on a small tmpfs mounted in a private mount namespace, so that
// nothing of it is seen outside the test.
#include <cstddef>
#include <string>

#include "support/temp_folder.hpp"

namespace veldrask::test_support {

// Runs the current test again in a child process in a mount namespace of its own (`unshare -m`,
// with a user namespace as well when not root). In the child it returns true and the test goes
// on; in the parent it waits for the child, expects it to have passed the test, and returns false.
bool inPrivateMountNamespace();

// A tmpfs of the given size on a fresh temporary folder, for the object's life; only inside a
// private mount namespace.
class SmallDisk {
public:
    explicit SmallDisk(std::size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::string& path() const { return folder_.path(); }
    std::string operator/(const std::string& name) const { return folder_ / name; }

private:
    TempFolder folder_;
};

}  // namespace veldrask::test_support
