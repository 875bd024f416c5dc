/*
 * Prepares the working folders and a fresh state, then runs the window and releases the state once
 * it has closed. The paths are relative, so everything lies below the working directory.
 */
#include "launcher/startup.hpp"

#include "launcher/content_merge.hpp"
#include "launcher/launcher_state.hpp"
#include "launcher/window.hpp"
#include "platform/file_system.hpp"

namespace veldrask {

void startUp() {
    LauncherState& launcher = createLauncherState();

    fs::removeTree("cache");
    fs::createFolders("cache");
    launcher.cache = "cache";
    fs::createFolders("user");
    launcher.userDir = "user";
    launcher.clientDir = "client";
    launcher.javaDir = "java";

    // Only the folder's presence counts here; checkForUpdates looks at the recorded version later.
    launcher.javaExists = fs::isFolder("java");
    launcher.clientExists = fs::isFolder("client");
    superUnsafeSet(launcher.javaStatus, launcher.javaExists ? "Java: good to go" : "Java: needs download",
                   statusCapacity);
    superUnsafeSet(launcher.clientStatus,
                   launcher.clientExists ? "Client: checking for update..." : "Client: needs download", statusCapacity);
    launcher.clientVersion = "???";
    launcher.headers.clear();
    launcher.headers.set("User-Agent", "VELDRASK/1.0");

    mergeUserContent();
}

int runLauncher() {
    startUp();
    // Calls veldrask::main, the window loop, not the program's entry point.
    main();
    releaseLauncherState();
    return 0;
}

}  // namespace veldrask
