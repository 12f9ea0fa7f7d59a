/*
 * Rebuilds ImGui's font atlas from a base font, two optional merged fonts and a caller's RGBA
 * pictures that are drawn as characters. The base font must be added first, because the merged
 * fonts join the font added before them and the pictures are attached to it. Pictures take two
 * passes around the atlas build: space is reserved before it and pixels are copied after it, with
 * the rectangle number kept in the caller's glyph array in between.
 */
#include "ui/imgui_compat.h"

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imgui_compat {

// Inclusive first/last pairs ended by 0. ImGui keeps the pointer rather than a copy, so these
// arrays need static lifetime.
const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0, 0x25FF,
                                 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};

static_assert(sizeof(ImWchar) == 2, "the font ranges assume ImGui's 16-bit code points");

namespace {

// A font path ImGui may open: a regular file that opens for reading without blocking. ImGui reads
// the file itself (and asserts on one it cannot read), so a FIFO or a missing file is refused here.
bool readable_font(const char *path)
{
    if (!path || !*path) return false;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    close(fd);
    return regular;
}

ImFontConfig font_config(float pixels, bool merge, bool snap)
{
    ImFontConfig config;
    config.SizePixels = pixels;
    config.OversampleH = 2;
    config.OversampleV = 2;
    config.MergeMode = merge;
    config.PixelSnapH = snap;
    return config;
}

void merge_font(ImFontAtlas *atlas, const char *path, float pixels, const ImWchar *ranges, bool snap)
{
    if (!readable_font(path)) return;
    ImFontConfig config = font_config(pixels, true, snap);
    atlas->AddFontFromFileTTF(path, pixels, &config, ranges);
}

void reserve_glyphs(ImFontAtlas *atlas, ImFont *base, CustomGlyph *glyphs, int count)
{
    for (int i = 0; i < count; ++i) {
        CustomGlyph &g = glyphs[i];
        // -1 means no space was reserved, which is how copy_glyphs knows to skip this picture.
        g.rect = -1;
        if (!base || !g.rgba || g.width <= 0 || g.height <= 0) continue;
        g.rect = atlas->AddCustomRectFontGlyph(base, g.codepoint, g.width, g.height, g.advance, g.offset);
    }
}

// Row by row: the atlas may have padded the rectangle, so each row copies the smaller width. The
// glyphs are marked coloured, so that text colour does not tint the pictures.
void copy_glyphs(ImFontAtlas *atlas, ImFont *base, const CustomGlyph *glyphs, int count)
{
    unsigned char *pixels = nullptr;
    int atlas_width = 0, atlas_height = 0;
    for (int i = 0; i < count; ++i) {
        const CustomGlyph &g = glyphs[i];
        if (g.rect < 0) continue;
        // Fetched at the first picture that has a rectangle, so an atlas without pictures is not
        // converted to RGBA here.
        if (!pixels) atlas->GetTexDataAsRGBA32(&pixels, &atlas_width, &atlas_height);
        if (!pixels) return;
        const ImFontAtlasCustomRect *r = atlas->GetCustomRectByIndex(g.rect);
        const int columns = ImMin((int)r->Width, g.width);
        const int rows = ImMin((int)r->Height, g.height);
        // Four bytes per pixel: with a 512-pixel-wide atlas and a rectangle at X 10, Y 2, row 1
        // starts at byte (3 * 512 + 10) * 4 = 6184.
        for (int y = 0; y < rows; ++y)
            std::memcpy(pixels + ((size_t)(r->Y + y) * atlas_width + r->X) * 4, g.rgba + (size_t)y * g.width * 4,
                        (size_t)columns * 4);
        if (auto *glyph = const_cast<ImFontGlyph *>(base->FindGlyphNoFallback(g.codepoint))) glyph->Colored = 1;
    }
}

} // namespace

bool build_fonts(const FontFiles &files, float size, float scale, CustomGlyph *glyphs, int glyph_count)
{
    if (scale <= 0.0f) scale = 1.0f;
    ImGuiIO &io = ImGui::GetIO();
    ImFontAtlas *atlas = io.Fonts;
    atlas->Clear();
    // Size 16 at scale 2 is rasterised at 32 pixels, and the global scale of 0.5 set below brings
    // it back to 16 on screen with finer detail.
    const float pixels = size * scale;
    ImFont *base = nullptr;
    if (readable_font(files.base)) {
        ImFontConfig config = font_config(pixels, false, false);
        base = atlas->AddFontFromFileTTF(files.base, pixels, &config, kRanges);
    }
    // Covers both a refused path and a file ImGui could not load.
    if (!base) {
        ImFontConfig config = font_config(pixels, false, false);
        base = atlas->AddFontDefault(&config);
    }
    merge_font(atlas, files.japanese, pixels, atlas->GetGlyphRangesJapanese(), false);
    merge_font(atlas, files.symbols, pixels, kSymbolRanges, true);
    reserve_glyphs(atlas, base, glyphs, glyph_count);
    io.FontGlobalScale = 1.0f / scale;
    if (!base || !atlas->Build()) return false;
    copy_glyphs(atlas, base, glyphs, glyph_count);
    return true;
}

} // namespace imgui_compat
