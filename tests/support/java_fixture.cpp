/*
 * Locates the prepared Java runtime below the test build folder and copies it for tests that
 * change it.
 */
#include "support/java_fixture.hpp"

#include <cstdlib>
#include <stdexcept>

#include "platform/file_system.hpp"

namespace veldrask::test_support {
namespace {

std::string runtimeFolder() { return std::string(VELDRASK_TEST_BINARY_DIR) + "/tests/runtime"; }

// Hands the path back unchanged once it is known to exist, so a fixture that was not built fails
// with its path in the message rather than later inside a test.
std::string required(const std::string& path) {
    if (!fs::exists(path)) throw std::runtime_error("missing runtime fixture '" + path + "': configure the build again");
    return path;
}

}  // namespace

std::string runtimeTopFolderName() { return "jdk-11.0.99+1-jre"; }
std::string runtimeImage() { return required(runtimeFolder() + "/" + runtimeTopFolderName()); }
std::string runtimeTarGz() { return required(runtimeFolder() + "/runtime.tar.gz"); }
std::string runtimeZip() { return required(runtimeFolder() + "/runtime.zip"); }

// The check comes first because cp puts the source inside a destination folder that already
// exists, which would leave the runtime one level too deep.
void installRuntimeCopy(const std::string& destination) {
    if (fs::exists(destination)) throw std::runtime_error("runtime copy destination exists: " + destination);
    std::string command = "cp -a '" + runtimeImage() + "' '" + destination + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot copy the runtime fixture: " + command);
}

}  // namespace veldrask::test_support
