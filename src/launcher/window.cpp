/*
 * Owns the native window and runs the frame loop on it. The update check is started first, then
 * the window, the user interface on top of it and the stored arguments, which must be loaded
 * before the first frame shows their field. Each frame takes input, draws, and gives the time left
 * to the event loop, which is where background work such as downloads moves forward. Everything
 * runs on one thread, so a long call inside a frame holds up both.
 */
#include "launcher/window.hpp"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "launcher/java_args.hpp"
#include "launcher/update_check.hpp"
#include "launcher/user_interface.hpp"
#include "platform/clock.hpp"
#include "platform/event_loop.hpp"
#include "platform/failure.hpp"
#include "platform/future.hpp"

namespace veldrask {
namespace {

GLFWwindow* launcherWindow = nullptr;

// The two OpenGL calls of our own, loaded from the current context like the renderer's.
using ClearColorFunction = void (*)(float, float, float, float);
using ClearFunction = void (*)(unsigned int);
constexpr unsigned int colorBufferBit = 0x00004000;  // GL_COLOR_BUFFER_BIT
ClearColorFunction clearColor = nullptr;
ClearFunction clearBuffers = nullptr;

// A 32 by 32 icon: a dark tile with a light "V".
void setWindowIcon(GLFWwindow* window) {
    static unsigned char pixels[32 * 32 * 4];
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Rows run from the top, four bytes a pixel (red, green, blue, opacity): x = 1, y = 2
            // begins at byte (2 * 32 + 1) * 4 = 260.
            unsigned char* p = pixels + (y * 32 + x) * 4;
            float center = 15.5f;
            float halfWidth = (31.0f - y) * 0.45f;  // the V narrows towards the bottom
            // A pixel is lit when its distance from the centre column is within 2.2 of halfWidth.
            // At y = 4 halfWidth is 12.15, which lights x = 2 to 5 and 26 to 29; at y = 28 it is
            // 1.35 and the arms meet in x = 12 to 19.
            bool stroke = y >= 4 && y <= 28 && std::fabs(std::fabs(x - center) - halfWidth) < 2.2f;
            p[0] = stroke ? 219 : 59;
            p[1] = stroke ? 237 : 51;
            p[2] = stroke ? 227 : 69;
            p[3] = 255;
        }
    }
    GLFWimage icon{32, 32, pixels};
    glfwSetWindowIcon(window, 1, &icon);
}

void openWindow() {
    check(glfwInit() == GLFW_TRUE, "initialising the windowing library");
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    launcherWindow = glfwCreateWindow(windowWidth, windowHeight, "VELDRASK", nullptr, nullptr);
    if (!launcherWindow) throw WindowCreationFailed{};
    setWindowIcon(launcherWindow);
    // glfwGetProcAddress needs a current context, so this comes before the two lookups.
    glfwMakeContextCurrent(launcherWindow);

    clearColor = reinterpret_cast<ClearColorFunction>(glfwGetProcAddress("glClearColor"));
    clearBuffers = reinterpret_cast<ClearFunction>(glfwGetProcAddress("glClear"));
    check(clearColor && clearBuffers, "loading the OpenGL functions");
}

void setUpUserInterface() {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // A null name keeps the library from reading or writing its settings file.
    ImGui::GetIO().IniFilename = nullptr;
    check(ImGui_ImplGlfw_InitForOpenGL(launcherWindow, true), "initialising the GLFW platform back end");
    check(ImGui_ImplOpenGL3_Init("#version 330 core"), "initialising the OpenGL 3 renderer back end");
    applyStylePreset();
}

// The rest of the frame's budget goes to the event loop; a poll that raises ends the polling of
// this frame, and the remaining time is slept.
void pollUntil(double deadline) {
    // Whole milliseconds, rounded down: 0.0167 s left gives 16, and less than 1 ms gives 0. The
    // clamp covers a deadline that passes between the loop's test and this call.
    auto remainingMs = [deadline] {
        return static_cast<std::int64_t>(std::trunc(std::max(0.0, deadline - clockSeconds()) * 1000.0));
    };
    while (deadline - clockSeconds() > 0) {
        try {
            eventLoop().poll(static_cast<int>(remainingMs()));
        } catch (...) {
            sleepMilliseconds(remainingMs());
            return;
        }
    }
}

// The order is fixed: both back ends begin their frame before ImGui::NewFrame, Render completes
// the draw data, and the clear comes before the drawing that it would otherwise wipe out.
void drawFrame() {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();

    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(launcherWindow, &width, &height);
    drawUserInterface(static_cast<float>(width), static_cast<float>(height));
    ImGui::Render();

    clearColor(0.45f, 0.55f, 0.60f, 1.00f);
    clearBuffers(colorBufferBit);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(launcherWindow);
}

void runFrameLoop() {
    while (!glfwWindowShouldClose(launcherWindow)) {
        // Taken before input and drawing, so their time comes off the polling; a frame that uses
        // up its budget goes on to the next without a poll.
        double deadline = clockSeconds() + frameBudget;
        glfwPollEvents();
        drawFrame();
        pollUntil(deadline);
    }
}

// Called only after the frame loop has ended: a failure that leaves the loop skips it.
void shutDownWindow() {
    // Taken down in reverse order of set-up: the renderer still needs the OpenGL context, which
    // goes with the window.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(launcherWindow);
    launcherWindow = nullptr;
    glfwTerminate();
}

}  // namespace

void hideLauncherWindow() {
    // Without a window, before it opens or after shutdown, this does nothing.
    if (launcherWindow) glfwHideWindow(launcherWindow);
}

void showLauncherWindow() {
    if (launcherWindow) glfwShowWindow(launcherWindow);
}

// An ordinary function of this namespace, not the program's entry point.
void main() {
    startInBackground(checkForUpdates());
    openWindow();
    setUpUserInterface();
    loadJavaArgs();
    runFrameLoop();
    shutDownWindow();
}

}  // namespace veldrask
