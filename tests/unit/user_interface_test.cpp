// The launcher's user interface without a window: an ImGui context with no back end, frames
// driven by hand. What a frame shows is read back from its draw data: every glyph quad is mapped
// to its character through the font's texture coordinates, so a test sees the texts and where
// they are drawn, the labels of the buttons included. Whether something is a button (and which
// one) comes from ImGui's hovered-item ID with the mouse put over it, and clicks are mouse presses.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "launcher/java_args.hpp"
#include "launcher/launcher_state.hpp"
#include "launcher/settings.hpp"
#include "launcher/user_interface.hpp"
#include "platform/event_loop.hpp"
#include "support/temp_folder.hpp"

namespace veldrask {
namespace {

using test_support::TempFolder;
using test_support::WorkingDirectory;

constexpr float width = 300;
constexpr float height = 120;

// A run of text as drawn: its characters (gaps of whole spaces become spaces) and the pen
// position of its first character.
struct DrawnText {
    std::string text;
    float x;
    float y;
};

std::vector<DrawnText> drawnTexts() {
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    std::map<std::pair<float, float>, const ImFontGlyph*> glyphByCorner;
    for (const ImFontGlyph& glyph : font->Glyphs)
        if (glyph.Visible) glyphByCorner[{glyph.U0, glyph.V0}] = &glyph;

    struct Placed {
        float x, y, advance;
        char c;
    };
    std::vector<Placed> placed;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
        for (int i = 0; i + 3 < v.Size; ++i) {
            auto found = glyphByCorner.find({v[i].uv.x, v[i].uv.y});
            if (found == glyphByCorner.end()) continue;
            const ImFontGlyph& g = *found->second;
            // A glyph quad is four corners in this order; one clipped by the CPU has other
            // coordinates and is not seen, just as it is not seen whole on the screen.
            if (v[i + 1].uv.x != g.U1 || v[i + 1].uv.y != g.V0 || v[i + 2].uv.x != g.U1 || v[i + 2].uv.y != g.V1 ||
                v[i + 3].uv.x != g.U0 || v[i + 3].uv.y != g.V1)
                continue;
            placed.push_back({v[i].pos.x - g.X0, v[i].pos.y - g.Y0, g.AdvanceX, static_cast<char>(g.Codepoint)});
            i += 3;
        }
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });

    const float space = font->FindGlyph(' ')->AdvanceX;
    std::vector<DrawnText> texts;
    float nextX = 0;
    for (const Placed& p : placed) {
        bool continues = false;
        if (!texts.empty() && texts.back().y == p.y) {
            float gap = (p.x - nextX) / space;
            if (gap >= -0.01f && gap <= 4.01f && std::fabs(gap - std::round(gap)) < 0.01f) {
                texts.back().text.append(static_cast<std::size_t>(std::round(gap)), ' ');
                continues = true;
            }
        }
        if (continues)
            texts.back().text += p.c;
        else
            texts.push_back({std::string(1, p.c), p.x, p.y});
        nextX = p.x + p.advance;
    }
    return texts;
}

std::vector<std::string> textsOf(const std::vector<DrawnText>& drawn) {
    std::vector<std::string> texts;
    for (const DrawnText& d : drawn) texts.push_back(d.text);
    return texts;
}

class UserInterfaceTest : public ::testing::Test {
protected:
    TempFolder folder;
    WorkingDirectory inFolder{folder.path()};
    Settings savedSettings = settings();
    LauncherState& launcher = createLauncherState();

    void SetUp() override {
        // A download started by a click goes nowhere: nothing listens on port 1.
        settings().sourceHost = "127.0.0.1:1";
        settings().javaHost = "127.0.0.1:1";
        launcher.cache = "cache";
        launcher.userDir = "user";
        launcher.clientDir = "client";
        launcher.javaDir = "java";
        superUnsafeSet(launcher.javaStatus, "Java: needs download", statusCapacity);
        superUnsafeSet(launcher.clientStatus, "Client: needs download", statusCapacity);
        launcher.clientVersion = "???";
        superUnsafeSet(launcher.javaBuf, defaultJavaArgs, javaArgsCapacity);

        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(width, height);
        io.DeltaTime = 1.0f / 60;
        unsigned char* pixels = nullptr;
        int atlasWidth = 0;
        int atlasHeight = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &atlasWidth, &atlasHeight);
        applyStylePreset();
        io.MousePos = ImVec2(-1, -1);
    }

    void TearDown() override {
        ImGui::DestroyContext();
        eventLoop().reset();
        releaseLauncherState();
        settings() = savedSettings;
    }

    // One frame; `inside` runs after the launcher's window, before the frame is rendered.
    void frame(const std::function<void()>& inside = {}) {
        ImGui::NewFrame();
        drawUserInterface(width, height);
        if (inside) inside();
        ImGui::Render();
    }

    // A new window settles its size on its third frame.
    void settle() {
        for (int i = 0; i < 3; ++i) frame();
    }

    ImGuiID hoveredAt(float x, float y) {
        ImGui::GetIO().MousePos = ImVec2(x, y);
        frame();
        return GImGui->HoveredId;
    }

    // Press and release the left button over (x, y); the click is reported on the release.
    void click(float x, float y) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(x, y);
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        io.MousePos = ImVec2(-1, -1);
    }

    // The identity of a label inside an ID scope of the launcher's window.
    ImGuiID idInScope(int scope, const char* label) {
        ImGuiID id = 0;
        frame([&] {
            ImGui::Begin("VELDRASK");  // appends to the launcher's window
            ImGui::PushID(scope);
            id = ImGui::GetID(label);
            ImGui::PopID();
            ImGui::End();
        });
        return id;
    }

    std::vector<DrawnText> downloadButtons() {
        std::vector<DrawnText> found;
        for (const DrawnText& d : drawnTexts())
            if (d.text == "Download") found.push_back(d);
        return found;
    }

    static std::pair<float, float> middleOf(const DrawnText& label) {
        return {label.x + 7.0f * label.text.size() / 2, label.y + 6};
    }
};

TEST_F(UserInterfaceTest, RowsFollowTheReadyAndBusyFlags) {
    for (int flags = 0; flags < 16; ++flags) {
        const bool javaExists = flags & 1;
        const bool downloadingJava = flags & 2;
        const bool clientExists = flags & 4;
        const bool downloadingClient = flags & 8;
        launcher.javaExists = javaExists;
        launcher.downloadingJava = downloadingJava;
        launcher.clientExists = clientExists;
        launcher.downloadingClient = downloadingClient;
        superUnsafeSet(launcher.javaStatus, "Java: status line", statusCapacity);
        superUnsafeSet(launcher.clientStatus, "Client: status line", statusCapacity);
        launcher.clientVersion = "1234567";
        superUnsafeSet(launcher.javaBuf, "-Xmx64m", javaArgsCapacity);
        settle();

        std::vector<std::string> expected{"VELDRASK", "Java: status line"};
        if (!javaExists && !downloadingJava) expected.push_back("Download");
        expected.push_back("Client: status line");
        if (!clientExists && !downloadingClient) expected.push_back("Download");
        expected.push_back("Client version: 1234567");
        if (javaExists && clientExists) {
            expected.push_back("Java args:");
            expected.push_back("-Xmx64m");
            expected.push_back("Run");
        }
        const std::vector<DrawnText> drawn = drawnTexts();
        EXPECT_EQ(textsOf(drawn), expected)
            << "javaExists " << javaExists << ", downloadingJava " << downloadingJava << ", clientExists "
            << clientExists << ", downloadingClient " << downloadingClient;

        // Each "Download" begins 70 pixels left of the window's right edge (its label after the
        // frame padding) and ends inside the window.
        for (const DrawnText& button : downloadButtons()) {
            EXPECT_EQ(button.x, width - 70 + 5) << flags;
            EXPECT_LE(button.x + 7 * 8 + 5, width) << flags;
        }
    }
}

TEST_F(UserInterfaceTest, TheTwoDownloadButtonsAreDistinctButtonsInScopesOneAndTwo) {
    settle();
    const std::vector<DrawnText> buttons = downloadButtons();
    ASSERT_EQ(buttons.size(), 2u);
    auto [javaX, javaY] = middleOf(buttons[0]);
    auto [clientX, clientY] = middleOf(buttons[1]);
    const ImGuiID javaButton = hoveredAt(javaX, javaY);
    const ImGuiID clientButton = hoveredAt(clientX, clientY);
    EXPECT_NE(javaButton, 0u);
    EXPECT_NE(clientButton, 0u);
    EXPECT_NE(javaButton, clientButton);
    EXPECT_EQ(javaButton, idInScope(1, "Download"));
    EXPECT_EQ(clientButton, idInScope(2, "Download"));
}

TEST_F(UserInterfaceTest, AClickOnADownloadButtonStartsOnlyItsOwnProvisioning) {
    struct Case {
        int button;  // 0 the Java line's, 1 the client line's
        bool javaStarted;
        bool clientStarted;
    };
    for (Case c : {Case{0, true, false}, Case{1, false, true}}) {
        launcher.downloadingJava = false;
        launcher.downloadingClient = false;
        settle();
        const std::vector<DrawnText> buttons = downloadButtons();
        ASSERT_EQ(buttons.size(), 2u);
        auto [x, y] = middleOf(buttons[c.button]);
        click(x, y);
        EXPECT_EQ(launcher.downloadingJava, c.javaStarted) << "button " << c.button;
        EXPECT_EQ(launcher.downloadingClient, c.clientStarted) << "button " << c.button;

        // From the next frame on only the other line's button is left.
        frame();
        const std::vector<DrawnText> left = downloadButtons();
        ASSERT_EQ(left.size(), 1u) << "button " << c.button;
        auto [leftX, leftY] = middleOf(left[0]);
        EXPECT_EQ(hoveredAt(leftX, leftY), idInScope(2 - c.button, "Download")) << "button " << c.button;
        eventLoop().reset();
    }
}

TEST_F(UserInterfaceTest, StatusTextsAreShownAsTheyAreNotAsFormats) {
    const std::string javaText = "Java: 100% done %s %d %n %%";
    const std::string clientText = "Client: %x%%%";
    superUnsafeSet(launcher.javaStatus, javaText, statusCapacity);
    superUnsafeSet(launcher.clientStatus, clientText, statusCapacity);
    launcher.clientVersion = "%s%n";
    settle();
    const std::vector<std::string> texts = textsOf(drawnTexts());
    ASSERT_GE(texts.size(), 6u);
    EXPECT_EQ(texts[1], javaText);
    EXPECT_EQ(texts[3], clientText);
    EXPECT_EQ(texts[5], "Client version: %s%n");
}

TEST_F(UserInterfaceTest, TheFiveRowsFitTheWindowWithoutAScrollbar) {
    launcher.javaExists = true;
    launcher.clientExists = true;
    superUnsafeSet(launcher.javaStatus, "Java: good to go", statusCapacity);
    superUnsafeSet(launcher.clientStatus, "Client: good to go", statusCapacity);
    settle();

    const ImGuiWindow* window = ImGui::FindWindowByName("VELDRASK");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Pos.x, 0);
    EXPECT_EQ(window->Pos.y, 0);
    EXPECT_EQ(window->Size.x, width);
    EXPECT_EQ(window->Size.y, height);
    EXPECT_EQ(window->Flags & 8226, 8226);
    EXPECT_FALSE(window->HasCloseButton);
    EXPECT_FALSE(window->ScrollbarY);
    EXPECT_FALSE(window->ScrollbarX);
    EXPECT_EQ(window->ScrollMax.y, 0);
    EXPECT_LE(window->ContentSize.y, window->InnerRect.GetHeight() - 2 * ImGui::GetStyle().WindowPadding.y);

    const std::vector<DrawnText> drawn = drawnTexts();
    ASSERT_EQ(textsOf(drawn), (std::vector<std::string>{"VELDRASK", "Java: good to go", "Client: good to go",
                                                         "Client version: ???", "Java args:",
                                                         "-Xmx1024m -Dfile.encoding=UTF", "Run"}));
    for (const DrawnText& d : drawn) EXPECT_LE(d.y + ImGui::GetFontSize(), height) << d.text;

    // "Run" spans the content width: from the left padding (6) to 6 short of the right edge.
    const float runY = drawn.back().y + 6;
    const ImGuiID run = hoveredAt(width / 2, runY);
    EXPECT_NE(run, 0u);
    EXPECT_EQ(hoveredAt(6.5f, runY), run);
    EXPECT_EQ(hoveredAt(width - 6.5f, runY), run);
    EXPECT_NE(hoveredAt(5.5f, runY), run);
    EXPECT_NE(hoveredAt(width - 5.5f, runY), run);
}

class ArgumentFieldTest : public UserInterfaceTest {
protected:
    void SetUp() override {
        UserInterfaceTest::SetUp();
        launcher.javaExists = true;
        launcher.clientExists = true;
    }

    // Clicks near the right end of the field and types.
    void typeIntoField(const char* text) {
        settle();
        const std::vector<DrawnText> drawn = drawnTexts();
        auto label = std::find_if(drawn.begin(), drawn.end(), [](const DrawnText& d) { return d.text == "Java args:"; });
        ASSERT_NE(label, drawn.end());
        click(width - 12, label->y + 6);
        ImGui::GetIO().AddInputCharactersUTF8(text);
        frame();
        frame();
    }
};

TEST_F(ArgumentFieldTest, TypingEditsTheArgumentBufferInPlace) {
    superUnsafeSet(launcher.javaBuf, "-Xmx1g", javaArgsCapacity);
    const char* address = launcher.javaBuf.data();
    typeIntoField(" -Da=b");
    EXPECT_EQ(launcher.javaBuf.text(), "-Xmx1g -Da=b");
    EXPECT_EQ(launcher.javaBuf.data(), address);
}

TEST_F(ArgumentFieldTest, TheFieldHoldsAtMost2047Bytes) {
    superUnsafeSet(launcher.javaBuf, std::string(2045, 'a'), javaArgsCapacity);
    typeIntoField("xyz");
    EXPECT_EQ(launcher.javaBuf.text().size(), 2047u);
    EXPECT_EQ(launcher.javaBuf.data()[2047], '\0');
}

}  // namespace
}  // namespace veldrask
