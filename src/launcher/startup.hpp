#pragma once

namespace veldrask {

// Start-up steps 1 to 12: folders, state, status texts, request headers, content merge.
// Catches nothing.
void startUp();

// The whole run after the libraries have loaded: start-up, the window, the release of the state.
// Returns the exit code of a normal end.
int runLauncher();

}  // namespace veldrask
