/*
 * Carries the JVM-argument text between its file and the fixed buffer that the argument field
 * edits.
 */
#include "launcher/java_args.hpp"

#include <algorithm>
#include <string>

#include "launcher/launcher_state.hpp"
#include "platform/file_system.hpp"

namespace veldrask {
namespace {

constexpr const char* javaArgsFile = "javaArgs";

}  // namespace

void loadJavaArgs() {
    LauncherState& launcher = state();
    if (fs::exists(javaArgsFile)) {
        std::string content = fs::readFile(javaArgsFile);
        // Without a NUL, find gives npos, the largest size, so min keeps the full length;
        // "-Xmx1g", a NUL and more text is cut to 6 bytes.
        content.resize(std::min(content.size(), content.find('\0')));
        superUnsafeSet(launcher.javaBuf, content, javaArgsCapacity);
    } else {
        superUnsafeSet(launcher.javaBuf, defaultJavaArgs, javaArgsCapacity);
        storeJavaArgs(defaultJavaArgs);
    }
}

void storeJavaArgs(std::string_view argumentText) { fs::writeFile(javaArgsFile, argumentText); }

}  // namespace veldrask
