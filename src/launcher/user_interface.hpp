#pragma once
// The launcher's one user-interface window, drawn anew in every frame from the launcher state,
// and the style it is drawn in. Needs a current user-interface context, nothing of the window.

namespace veldrask {

// Applies the colour and size preset to the current style.
void applyStylePreset();

// Builds the one user-interface window of a frame from the launcher state (inside a frame).
void drawUserInterface(float framebufferWidth, float framebufferHeight);

}  // namespace veldrask
