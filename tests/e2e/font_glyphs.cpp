// Prints the ink of the user interface's built-in font, one printable ASCII character a line:
//   <code> <advance> <row 0> ... <row n-1>
// where each row is a bit mask of the pixels inked at a pen position, bit i for the column i
// (half-covered pixels or more count). The end-to-end tests read texts off screenshots with it.
#include <imgui.h>

#include <cmath>
#include <cstdio>

int main() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* alpha = nullptr;
    int atlasWidth = 0;
    int atlasHeight = 0;
    io.Fonts->GetTexDataAsAlpha8(&alpha, &atlasWidth, &atlasHeight);
    const ImFont* font = io.Fonts->Fonts[0];
    const int rows = static_cast<int>(font->FontSize);
    for (unsigned c = 32; c < 127; ++c) {
        const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
        if (!glyph) continue;
        const int advance = static_cast<int>(glyph->AdvanceX);
        std::printf("%u %d", c, advance);
        for (int y = 0; y < rows; ++y) {
            unsigned long bits = 0;
            for (int x = 0; x < advance; ++x) {
                // The pixel (x, y) of the pen's cell lies at (x - X0, y - Y0) of the glyph's box.
                float gx = x - glyph->X0;
                float gy = y - glyph->Y0;
                if (!glyph->Visible || gx < 0 || gy < 0 || gx >= glyph->X1 - glyph->X0 || gy >= glyph->Y1 - glyph->Y0)
                    continue;
                int u = static_cast<int>(std::lround(glyph->U0 * atlasWidth)) + static_cast<int>(gx);
                int v = static_cast<int>(std::lround(glyph->V0 * atlasHeight)) + static_cast<int>(gy);
                if (alpha[v * atlasWidth + u] >= 128) bits |= 1ul << x;
            }
            std::printf(" %lu", bits);
        }
        std::printf("\n");
    }
    ImGui::DestroyContext();
    return 0;
}
