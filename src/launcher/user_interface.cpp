/*
 * Draws the launcher's window from the shared state and turns its buttons into actions. Each frame
 * reads the state again, so what a background download writes to the status texts and flags shows
 * in the next frame drawn. The Java and client rows each offer a download while their part is
 * missing; once both are installed, the argument field and the Run button appear.
 */
#include "launcher/user_interface.hpp"

#include <imgui.h>

#include <string_view>

#include "launcher/client_install.hpp"
#include "launcher/client_launch.hpp"
#include "launcher/java_runtime.hpp"
#include "launcher/launcher_state.hpp"
#include "platform/future.hpp"

namespace veldrask {
namespace {

constexpr ImGuiWindowFlags launcherWindowFlags =
    ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus;
// NoResize is 2, NoCollapse 32 and NoBringToFrontOnFocus 8192, which add up to 8226; a library
// with other flag values stops the build here.
static_assert(launcherWindowFlags == 8226);

// Continues the line of the item drawn just before, so the status text must come first. The button
// starts 70 pixels left of the window's right edge: at x = 230 in a window 300 wide.
void downloadButton(void (*start)()) {
    ImGui::SameLine(ImGui::GetWindowWidth() - 70, -1);
    if (ImGui::Button("Download")) start();
}

// getJava raises downloadingJava, and getClient downloadingClient, before its first wait; the
// button is left out while that flag is up, so that a second download is not started beside the
// first.
void startJavaDownload() { startInBackground(getJava()); }
void startClientDownload() { startInBackground(getClient()); }

}  // namespace

// Writes into the style of the current context, so one must exist; colours and sizes not set here
// keep their values. Each colour is red, green, blue and opacity, from 0 to 1.
void applyStylePreset() {
    ImGuiStyle& style = ImGui::GetStyle();
    ImVec4* colors = style.Colors;
    colors[ImGuiCol_Text] = ImVec4(0.86f, 0.93f, 0.89f, 0.88f);
    colors[ImGuiCol_TextDisabled] = ImVec4(0.86f, 0.93f, 0.89f, 0.28f);
    colors[ImGuiCol_WindowBg] = ImVec4(0.13f, 0.14f, 0.17f, 1.00f);
    colors[ImGuiCol_PopupBg] = ImVec4(0.20f, 0.22f, 0.27f, 0.90f);
    colors[ImGuiCol_Border] = ImVec4(0.539f, 0.479f, 0.255f, 0.162f);
    colors[ImGuiCol_BorderShadow] = ImVec4(0.00f, 0.00f, 0.00f, 0.00f);
    colors[ImGuiCol_FrameBg] = ImVec4(0.20f, 0.22f, 0.27f, 1.00f);
    colors[ImGuiCol_FrameBgHovered] = ImVec4(0.455f, 0.198f, 0.301f, 0.78f);
    colors[ImGuiCol_FrameBgActive] = ImVec4(0.455f, 0.198f, 0.301f, 1.00f);
    colors[ImGuiCol_TitleBg] = ImVec4(0.232f, 0.201f, 0.271f, 1.00f);
    colors[ImGuiCol_TitleBgActive] = ImVec4(0.502f, 0.075f, 0.256f, 1.00f);
    colors[ImGuiCol_TitleBgCollapsed] = ImVec4(0.20f, 0.22f, 0.27f, 0.75f);
    colors[ImGuiCol_MenuBarBg] = ImVec4(0.20f, 0.22f, 0.27f, 0.47f);
    colors[ImGuiCol_ScrollbarBg] = ImVec4(0.20f, 0.22f, 0.27f, 1.00f);
    colors[ImGuiCol_ScrollbarGrab] = ImVec4(0.09f, 0.15f, 0.16f, 1.00f);
    colors[ImGuiCol_ScrollbarGrabHovered] = ImVec4(0.455f, 0.198f, 0.301f, 0.78f);
    colors[ImGuiCol_ScrollbarGrabActive] = ImVec4(0.455f, 0.198f, 0.301f, 1.00f);
    colors[ImGuiCol_CheckMark] = ImVec4(0.71f, 0.22f, 0.27f, 1.00f);
    colors[ImGuiCol_SliderGrab] = ImVec4(0.47f, 0.77f, 0.83f, 0.14f);
    colors[ImGuiCol_SliderGrabActive] = ImVec4(0.71f, 0.22f, 0.27f, 1.00f);
    colors[ImGuiCol_Button] = ImVec4(0.47f, 0.77f, 0.83f, 0.14f);
    colors[ImGuiCol_ButtonHovered] = ImVec4(0.455f, 0.198f, 0.301f, 0.86f);
    colors[ImGuiCol_ButtonActive] = ImVec4(0.455f, 0.198f, 0.301f, 1.00f);
    colors[ImGuiCol_Header] = ImVec4(0.455f, 0.198f, 0.301f, 0.76f);
    colors[ImGuiCol_HeaderHovered] = ImVec4(0.455f, 0.198f, 0.301f, 0.86f);
    colors[ImGuiCol_HeaderActive] = ImVec4(0.502f, 0.075f, 0.256f, 1.00f);
    colors[ImGuiCol_ResizeGrip] = ImVec4(0.47f, 0.77f, 0.83f, 0.04f);
    colors[ImGuiCol_ResizeGripHovered] = ImVec4(0.455f, 0.198f, 0.301f, 0.78f);
    colors[ImGuiCol_ResizeGripActive] = ImVec4(0.455f, 0.198f, 0.301f, 1.00f);
    colors[ImGuiCol_PlotLines] = ImVec4(0.86f, 0.93f, 0.89f, 0.63f);
    colors[ImGuiCol_PlotLinesHovered] = ImVec4(0.455f, 0.198f, 0.301f, 1.00f);
    colors[ImGuiCol_PlotHistogram] = ImVec4(0.86f, 0.93f, 0.89f, 0.63f);
    colors[ImGuiCol_PlotHistogramHovered] = ImVec4(0.455f, 0.198f, 0.301f, 1.00f);
    colors[ImGuiCol_TextSelectedBg] = ImVec4(0.455f, 0.198f, 0.301f, 0.43f);

    style.WindowPadding = ImVec2(6, 3);
    style.WindowRounding = 0;
    style.WindowBorderSize = 1;
    // Only x is set, which centres the title across the bar; y keeps its value.
    style.WindowTitleAlign.x = 0.5f;
    style.FramePadding = ImVec2(5, 1);
    style.FrameRounding = 3;
    style.FrameBorderSize = 1;
    style.ItemSpacing = ImVec2(7, 1);
    style.ItemInnerSpacing = ImVec2(1, 1);
    style.TouchExtraPadding = ImVec2(0, 0);
    style.IndentSpacing = 6;
    style.ScrollbarSize = 13;
    style.ScrollbarRounding = 16;
    style.GrabMinSize = 20;
    style.GrabRounding = 2;
    style.TabBorderSize = 1;
    style.DisplaySafeAreaPadding.y = 0;
}

void drawUserInterface(float framebufferWidth, float framebufferHeight) {
    LauncherState& launcher = state();
    // ImGuiCond_Always places the window again in each frame, so dragging cannot move it away from
    // zeroPos.
    ImGui::SetNextWindowPos(ImVec2(launcher.zeroPos.x, launcher.zeroPos.y), ImGuiCond_Always, ImVec2(0, 0));
    ImGui::Begin("VELDRASK", nullptr, launcherWindowFlags);
    // Between Begin and End this sizes the current window, here to the whole framebuffer.
    ImGui::SetWindowSize(ImVec2(framebufferWidth, framebufferHeight));

    // Texts from the state are drawn as they are, never as format strings.
    std::string_view javaText = launcher.javaStatus.text();
    ImGui::TextUnformatted(javaText.data(), javaText.data() + javaText.size());
    if (!launcher.javaExists) {
        // The library derives a button's identity from its label and the ID stack. Both buttons
        // are labelled "Download", so the IDs 1 and 2 keep their clicks apart.
        ImGui::PushID(1);
        if (!launcher.downloadingJava) downloadButton(startJavaDownload);
        ImGui::PopID();
    }

    ImGui::PushID(2);
    std::string_view clientText = launcher.clientStatus.text();
    ImGui::TextUnformatted(clientText.data(), clientText.data() + clientText.size());
    if (!launcher.clientExists && !launcher.downloadingClient) downloadButton(startClientDownload);
    ImGui::PopID();

    ImGui::TextUnformatted("Client version:");
    ImGui::SameLine(0, -1);
    ImGui::TextUnformatted(launcher.clientVersion.data(),
                           launcher.clientVersion.data() + launcher.clientVersion.size());

    if (launcher.clientExists && launcher.javaExists) {
        ImGui::TextUnformatted("Java args:");
        ImGui::SameLine(0, -1);
        ImGui::PushItemWidth(211);
        // No visible label; "##" gives the field an identity of its own, since an empty ID at the
        // root of a window is refused by the library (an assertion that ends the program).
        ImGui::InputText("##javaArgs", launcher.javaBuf.data(), javaArgsCapacity);
        ImGui::PopItemWidth();
        // runClient returns only after the client has ended, so this frame, and the polling of the
        // event loop after it, stand still until then.
        if (ImGui::Button("Run", ImVec2(288, 0))) runClient();
    }
    // The library requires End for every Begin, whatever Begin returned, which is why its result
    // is not tested.
    ImGui::End();
}

}  // namespace veldrask
