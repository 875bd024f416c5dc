#include "launcher/update_check.hpp"

#include "launcher/build_lookup.hpp"
#include "launcher/launcher_state.hpp"
#include "platform/file_system.hpp"

namespace veldrask {

Future<void> checkForUpdates() {
    LauncherState& launcher = state();
    if (!fs::isPlainFile("version")) {
        superUnsafeSet(launcher.clientStatus, "Client: needs download", statusCapacity);
        launcher.clientExists = false;
        co_return;
    }
    launcher.clientVersion = fs::readFile("version");
    std::string newest = co_await getQuenthVersion();
    if (launcher.clientVersion == newest) {
        // A recorded build whose folder is gone still needs a download: never call it good to go.
        if (launcher.clientExists) superUnsafeSet(launcher.clientStatus, "Client: good to go", statusCapacity);
    } else {
        superUnsafeSet(launcher.clientStatus, "Client: needs update", statusCapacity);
        launcher.clientExists = false;
    }
}

}  // namespace veldrask
