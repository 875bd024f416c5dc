#pragma once
// The launcher's operating-system window and its frame loop.

namespace veldrask {

inline constexpr double frameBudget = 0.016;
inline constexpr int windowWidth = 300;
inline constexpr int windowHeight = 120;

// The window procedure: starts the update check, sets up the window and the user interface,
// runs the frame loop until the window is closed and shuts down.
void main();

// Raised when the operating-system window cannot be created: the program ends with -1.
struct WindowCreationFailed {};

// Hides and shows the launcher's window while the client runs; nothing when there is no window.
void hideLauncherWindow();
void showLauncherWindow();

}  // namespace veldrask
