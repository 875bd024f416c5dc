#pragma once
#include <string_view>

namespace veldrask {

inline constexpr double frameBudget = 0.016;
inline constexpr std::string_view defaultJavaArgs = "-Xmx1024m -Dfile.encoding=UTF-8 -Djava.net.preferIPv4Stack=true";
inline constexpr int windowWidth = 300;
inline constexpr int windowHeight = 120;

// The window procedure: starts the update check, sets up the window and the user interface,
// runs the frame loop until the window is closed and shuts down.
void main();

// Raised when the operating-system window cannot be created: the program ends with -1.
struct WindowCreationFailed {};

// Loads javaBuf from "javaArgs", or sets the default and writes it there.
void loadJavaArgs();

// Applies the colour and size preset to the current style.
void applyStylePreset();

// Builds the one user-interface window of a frame from the launcher state (inside a frame).
void drawUserInterface(float framebufferWidth, float framebufferHeight);

// Hides and shows the launcher's window while the client runs; nothing when there is no window.
void hideLauncherWindow();
void showLauncherWindow();

}  // namespace veldrask
