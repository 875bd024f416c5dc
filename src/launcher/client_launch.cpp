#include "launcher/client_launch.hpp"

#include "launcher/jar_lookup.hpp"
#include "launcher/java_args.hpp"
#include "launcher/launcher_state.hpp"
#include "launcher/window.hpp"
#include "platform/command_line.hpp"
#include "platform/file_system.hpp"
#include "platform/process.hpp"

namespace veldrask {

std::string buildLaunchCommand() {
    const LauncherState& launcher = state();
    std::string java = fs::absolutePath(fs::joinPath(fs::joinPath(launcher.javaDir, "bin"), "java"));
    std::string jar = fs::absolutePath(getJarPath());
    // Each path is quoted so that the child gets it back as it is, whatever it holds; the
    // argument text goes in as it stands, unquoted, so that its spaces separate the JVM's
    // arguments and its quotes group them.
    std::string command = quoteCommandLineItem(java) + " ";
    command += launcher.javaBuf.text();
    command += " -jar " + quoteCommandLineItem(jar);
    return command;
}

void runClient() {
    hideLauncherWindow();
    std::string command = buildLaunchCommand();
    std::string argumentText(state().javaBuf.text());
    // The client's output and exit code are of no use to the launcher: a client that failed is
    // no reason to lose the arguments the user typed.
    runProcess(command, state().userDir);
    storeJavaArgs(argumentText);
    showLauncherWindow();
}

}  // namespace veldrask
