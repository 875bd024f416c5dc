#pragma once
#include <string>

namespace veldrask {

// "<abs java/bin/java>" <argument text> -jar "<abs jar>"
std::string buildLaunchCommand();

// Hides the window, runs the client in userDir and waits for it, stores javaArgs, shows the window.
void runClient();

}  // namespace veldrask
