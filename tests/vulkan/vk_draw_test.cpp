// The drawing primitives on lavapipe under Xvfb: GPU scripts (flat and gouraud triangles and
// quads, lines and polylines, flat rectangles of every size class, the four blend modes, mask set
// and check, drawing-area clipping; textured rectangles, sprites and triangles through 4- and
// 8-bit palettes and 15-bit pages, texture windows, scaled and mirrored sprites, modulation,
// semi-transparency, mask bits, render-to-texture and filtering) run through the GPU device with
// the Vulkan table and, after the CPU sync, are held against the software backend at scale 1 with
// the differences that GPU rasterisation brings:
// - where both drew, bit 15 is equal and each 5-bit channel equal (flat opaque and raw-texture
//   scripts) or within one step (semi-transparent and modulated ones: the GPU blends and
//   modulates 8-bit values) or two (gouraud: the software renderer also interpolates in whole
//   5-bit steps along the edges);
// - a pixel that only one of them drew touches (8-neighbourhood) a pixel both drew: outlines
//   only; rectangle scripts allow none. Where an edge over other drawing lies one pixel apart,
//   each side's word lies next door in the other's picture; textured triangles sample textures
//   of 4 x 4-texel blocks and may differ only next to a block border;
// - there is no dithering: a script that sets the dither bit of E1h is held against the software
//   run of the same script with it clear.
// "Drew" means the word differs from what the software backend leaves after the script's
// background part. Failing cases write both VRAMs as PNG files. Golden pixels, batch counts, the
// ring's end and the pack before sampling are checked directly.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "tests/vulkan/vk_test_window.h"
#include "tools/gpu_script_support/script.h"
#include "vulkan/gpu_vk_renderer.h"
#include "vulkan/vk_backend_ops.h"
#include "vulkan/vk_core.h"

using namespace vkr;
using gpu_script::Command;

extern "C" int __wrap_psx_netplay_active(void) { return 0; }

namespace {

constexpr int kPixels = 1024 * 512;
using Script = std::vector<Command>;
using Image = std::vector<u16>;

Command gp0(u32 word) { return Command{false, word}; }
u32 xy(int x, int y) { return (static_cast<u32>(y) & 0x7FF) << 16 | (static_cast<u32>(x) & 0x7FF); }

void add(Script &s, std::initializer_list<u32> words)
{
    for (u32 w : words) s.push_back(gp0(w));
}

// ---- Script builders (colours are 24-bit 0xBBGGRR, channels in multiples of 8) ----
void fill(Script &s, int x, int y, int w, int h, u32 bgr) { add(s, {0x02000000u | bgr, xy(x, y), xy(w, h)}); }
// A fill width of 1024 or height of 512 reads as 0 (ten and nine bits): full rows take two fills
// per 256 rows.
void fill_rows(Script &s, int y, int h, u32 bgr)
{
    for (int top = y; top < y + h; top += 256) {
        const int rows = std::min(256, y + h - top);
        fill(s, 0, top, 512, rows, bgr);
        fill(s, 512, top, 512, rows, bgr);
    }
}
void area(Script &s, int x1, int y1, int x2, int y2)
{
    add(s, {0xE3000000u | static_cast<u32>(y1) << 10 | static_cast<u32>(x1),
            0xE4000000u | static_cast<u32>(y2) << 10 | static_cast<u32>(x2)});
}
void offset(Script &s, int x, int y)
{
    add(s, {0xE5000000u | (static_cast<u32>(y) & 0x7FF) << 11 | (static_cast<u32>(x) & 0x7FF)});
}
void mask(Script &s, int set, int check) { add(s, {0xE6000000u | (check ? 2u : 0u) | (set ? 1u : 0u)}); }
void draw_mode(Script &s, int semi_mode, bool dither)
{
    add(s, {0xE1000000u | static_cast<u32>(semi_mode) << 5 | (dither ? 0x200u : 0u)});
}
u32 semi_bit(bool semi) { return semi ? 0x02000000u : 0u; }
void flat_tri(Script &s, u32 bgr, int x0, int y0, int x1, int y1, int x2, int y2, bool semi = false)
{
    add(s, {0x20000000u | semi_bit(semi) | bgr, xy(x0, y0), xy(x1, y1), xy(x2, y2)});
}
void flat_quad(Script &s, u32 bgr, int x, int y, int w, int h, bool semi = false)
{
    add(s, {0x28000000u | semi_bit(semi) | bgr, xy(x, y), xy(x + w, y), xy(x, y + h), xy(x + w, y + h)});
}
void gouraud_tri(Script &s, u32 c0, int x0, int y0, u32 c1, int x1, int y1, u32 c2, int x2, int y2,
                 bool semi = false)
{
    add(s, {0x30000000u | semi_bit(semi) | c0, xy(x0, y0), c1, xy(x1, y1), c2, xy(x2, y2)});
}
void gouraud_quad(Script &s, const u32 c[4], int x, int y, int w, int h)
{
    add(s, {0x38000000u | c[0], xy(x, y), c[1], xy(x + w, y), c[2], xy(x, y + h), c[3], xy(x + w, y + h)});
}
void line(Script &s, u32 bgr, int x0, int y0, int x1, int y1, bool semi = false)
{
    add(s, {0x40000000u | semi_bit(semi) | bgr, xy(x0, y0), xy(x1, y1)});
}
void shaded_line(Script &s, u32 c0, int x0, int y0, u32 c1, int x1, int y1)
{
    add(s, {0x50000000u | c0, xy(x0, y0), c1, xy(x1, y1)});
}
void polyline(Script &s, u32 bgr, std::initializer_list<std::pair<int, int>> points)
{
    add(s, {0x48000000u | bgr});
    for (const auto &p : points) add(s, {xy(p.first, p.second)});
    add(s, {0x55555555u});
}
void shaded_polyline(Script &s, std::initializer_list<std::pair<u32, std::pair<int, int>>> points)
{
    bool first = true;
    for (const auto &p : points) {
        add(s, {(first ? 0x58000000u : 0u) | p.first, xy(p.second.first, p.second.second)});
        first = false;
    }
    add(s, {0x55555555u});
}
void rect(Script &s, u32 bgr, int x, int y, int w, int h, bool semi = false)
{
    add(s, {0x60000000u | semi_bit(semi) | bgr, xy(x, y), xy(w, h)});
}
// The fixed sizes: 1 x 1 (68h), 8 x 8 (70h), 16 x 16 (78h).
void sized_rect(Script &s, u32 op, u32 bgr, int x, int y, bool semi = false)
{
    add(s, {op << 24 | semi_bit(semi) | bgr, xy(x, y)});
}

// ---- Textured primitives ----
// A CPU-to-VRAM transfer of w x h words from word(column, row).
template <typename Word> void upload(Script &s, int x, int y, int w, int h, Word word)
{
    add(s, {0xA0000000u, xy(x, y), xy(w, h)});
    std::vector<u16> words;
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) words.push_back(word(col, row));
    if (words.size() % 2) words.push_back(0);
    for (size_t i = 0; i < words.size(); i += 2) add(s, {static_cast<u32>(words[i + 1]) << 16 | words[i]});
}
u32 clut_word(int x, int y) { return static_cast<u32>(y) << 6 | static_cast<u32>(x / 16); }
u32 page_attr(int page_x_index, int depth, int semi_mode = 0)
{
    return static_cast<u32>(page_x_index) | static_cast<u32>(semi_mode) << 5 | static_cast<u32>(depth) << 7;
}
// E1h with a texture page (rectangles take theirs from here).
void tex_page(Script &s, u32 attr) { add(s, {0xE1000000u | attr}); }
void tex_window(Script &s, int mask_x, int mask_y, int off_x, int off_y)
{
    add(s, {0xE2000000u | static_cast<u32>(mask_x) | static_cast<u32>(mask_y) << 5 | static_cast<u32>(off_x) << 10 |
            static_cast<u32>(off_y) << 15});
}
u32 uv(int u, int v) { return static_cast<u32>(v) << 8 | static_cast<u32>(u); }
// 64h-67h: bit 0 of op raw, bit 1 semi-transparent.
void tex_rect(Script &s, u32 op, u32 bgr, int x, int y, u32 clut, int u, int v, int w, int h)
{
    add(s, {op << 24 | bgr, xy(x, y), clut << 16 | uv(u, v), xy(w, h)});
}
// 6Ch (1 x 1), 74h (8 x 8), 7Ch (16 x 16) and their raw and semi forms.
void tex_sized_rect(Script &s, u32 op, u32 bgr, int x, int y, u32 clut, int u, int v)
{
    add(s, {op << 24 | bgr, xy(x, y), clut << 16 | uv(u, v)});
}
struct TexPoint {
    int x, y, u, v;
    u32 colour = 0;
};
// 24h-27h: one colour, three corners.
void tex_tri(Script &s, u32 op, u32 bgr, u32 clut, u32 attr, TexPoint a, TexPoint b, TexPoint c)
{
    add(s, {op << 24 | bgr, xy(a.x, a.y), clut << 16 | uv(a.u, a.v), xy(b.x, b.y), attr << 16 | uv(b.u, b.v),
            xy(c.x, c.y), uv(c.u, c.v)});
}
// 2Ch-2Fh: four corners in strip order.
void tex_quad(Script &s, u32 op, u32 bgr, u32 clut, u32 attr, TexPoint a, TexPoint b, TexPoint c, TexPoint d)
{
    add(s, {op << 24 | bgr, xy(a.x, a.y), clut << 16 | uv(a.u, a.v), xy(b.x, b.y), attr << 16 | uv(b.u, b.v),
            xy(c.x, c.y), uv(c.u, c.v), xy(d.x, d.y), uv(d.u, d.v)});
}
// 34h-37h: a colour per corner.
void shaded_tex_tri(Script &s, u32 op, u32 clut, u32 attr, TexPoint a, TexPoint b, TexPoint c)
{
    add(s, {op << 24 | a.colour, xy(a.x, a.y), clut << 16 | uv(a.u, a.v), b.colour, xy(b.x, b.y),
            attr << 16 | uv(b.u, b.v), c.colour, xy(c.x, c.y), uv(c.u, c.v)});
}

// Whole VRAM in one colour, the drawing area over all of it and no offset. A marked background
// carries bit 15, which unmasked drawing never writes, so every drawn pixel differs from it
// whatever its colour; it is laid down by rectangles drawn with mask set (rectangles are exact).
void marked_rows(Script &s, int y, int h, u32 bgr)
{
    mask(s, 1, 0);
    for (int top = y; top < y + h; top += 256) {
        const int rows = std::min(256, y + h - top);
        rect(s, bgr, 0, top, 512, rows);
        rect(s, bgr, 512, top, 512, rows);
    }
    mask(s, 0, 0);
}

Script background(u32 bgr = 0x404040, bool marked = true)
{
    Script s;
    area(s, 0, 0, 1023, 511);
    offset(s, 0, 0);
    mask(s, 0, 0);
    draw_mode(s, 0, false);
    if (marked) marked_rows(s, 0, 512, bgr);
    else fill_rows(s, 0, 512, bgr);
    return s;
}

// ---- The comparison ----
struct Verdict {
    int both = 0;        // pixels both drew
    int alone = 0;       // pixels only one drew
    int lonely = 0;      // ... that touch no pixel both drew
    int shifted = 0;     // pixels both drew where an edge over other drawing lies one pixel apart
    int disagree = 0;    // pixels both drew that differ otherwise beyond tolerance or in bit 15
    std::string first;   // where the first fault lies
};

int steps_between(u16 a, u16 b)
{
    int worst = 0;
    for (const int shift : {0, 5, 10}) {
        const int d = static_cast<int>((a >> shift) & 31) - static_cast<int>((b >> shift) & 31);
        worst = std::max(worst, d < 0 ? -d : d);
    }
    return worst;
}

bool close(u16 a, u16 b, int colour_steps) { return !((a ^ b) & 0x8000) && steps_between(a, b) <= colour_steps; }

// Two different primitives rather than one primitive's rounding.
bool far_apart(u16 a, u16 b) { return (a ^ b) & 0x8000 || steps_between(a, b) > 4; }

// An edge over something both drew, one pixel further in one of them: each side's word lies
// next door in the other's picture.
bool edge_shifted(const Image &sw, const Image &vk, int i, int colour_steps)
{
    const int x = i % 1024, y = i / 1024;
    bool sw_seen = false, vk_seen = false;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if ((dx == 0 && dy == 0) || nx < 0 || nx >= 1024 || ny < 0 || ny >= 512) continue;
            const int j = ny * 1024 + nx;
            sw_seen = sw_seen || close(sw[i], vk[j], colour_steps);
            vk_seen = vk_seen || close(vk[i], sw[j], colour_steps);
        }
    return sw_seen && vk_seen;
}

// Textures of uniform blocks: where the software drew more than one word around a pixel, the
// pixel lies next to a block border, and float interpolation may take the neighbouring block's
// texel there.
bool next_to_texel_border(const Image &base, const Image &sw, int i)
{
    const int x = i % 1024, y = i / 1024;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || nx >= 1024 || ny < 0 || ny >= 512) continue;
            const int j = ny * 1024 + nx;
            if (sw[j] != base[j] && sw[j] != sw[i]) return true;
        }
    return false;
}

Verdict judge(const Image &base, const Image &sw, const Image &vk, int colour_steps, bool texel_borders)
{
    Verdict v;
    std::vector<u8> both(kPixels, 0);
    auto note = [&](const char *what, int i) {
        if (!v.first.empty()) return;
        char text[128];
        std::snprintf(text, sizeof text, "%s at (%d, %d): software %04X vulkan %04X background %04X", what, i % 1024,
                      i / 1024, sw[i], vk[i], base[i]);
        v.first = text;
    };
    for (int i = 0; i < kPixels; ++i) {
        if (sw[i] == base[i] || vk[i] == base[i]) continue;
        ++v.both;
        both[i] = 1;
        if (close(sw[i], vk[i], colour_steps)) continue;
        if (far_apart(sw[i], vk[i]) && edge_shifted(sw, vk, i, colour_steps)) {
            ++v.shifted;
        } else if (texel_borders && next_to_texel_border(base, sw, i)) {
            ++v.shifted;
        } else {
            ++v.disagree;
            note("both drew, differently", i);
        }
    }
    for (int i = 0; i < kPixels; ++i) {
        if ((sw[i] == base[i]) == (vk[i] == base[i])) continue;
        ++v.alone;
        const int x = i % 1024, y = i / 1024;
        bool touches = false;
        for (int dy = -1; dy <= 1 && !touches; ++dy)
            for (int dx = -1; dx <= 1 && !touches; ++dx) {
                const int nx = x + dx, ny = y + dy;
                touches = nx >= 0 && nx < 1024 && ny >= 0 && ny < 512 && both[ny * 1024 + nx];
            }
        if (!touches) {
            ++v.lonely;
            note("drawn by one alone, away from any shared pixel", i);
        }
    }
    return v;
}

void write_rgb(const std::string &path, const Image &vram)
{
    std::vector<u8> rgb(static_cast<size_t>(kPixels) * 3);
    for (int i = 0; i < kPixels; ++i) {
        rgb[3 * i] = static_cast<u8>((vram[i] & 31) << 3);
        rgb[3 * i + 1] = static_cast<u8>(((vram[i] >> 5) & 31) << 3);
        rgb[3 * i + 2] = static_cast<u8>(((vram[i] >> 10) & 31) << 3);
    }
    stbi_write_png(path.c_str(), 1024, 512, 3, rgb.data(), 1024 * 3);
}

Image software_vram(const Script &script, bool filter = false)
{
    gr_set_backend(GR_SOFTWARE);
    gpu_init();
    gr_set_mask_bits(0, 0);
    gr_set_texture_filter(filter ? 1 : 0);
    gpu_script::run(script);
    const u16 *v = gpu_get_vram();
    return Image(v, v + kPixels);
}

class VkDraw : public VkDeviceTest {
protected:
    void TearDown() override
    {
        VkDeviceTest::TearDown();
        gr_set_backend(GR_SOFTWARE);
    }
    bool start(int scale = 1)
    {
        gr_set_backend(GR_VULKAN);
        vkb_set_scale(scale);
        gpu_init();
        gr_set_mask_bits(0, 0);
        gr_set_texture_filter(filter_ ? 1 : 0);
        // What earlier cases left in the drawing state goes.
        vkb_set_semi_transparency(0, 0);
        vkb_set_texture_window(0);
        vkb_set_color_modulation(128, 128, 128, 1);
        vkb_set_draw_area(0, 0, 1023, 511);
        return init() == 1 && s_vram == gpu_get_vram();
    }
    Image vulkan_vram(const Script &script)
    {
        gpu_script::run(script);
        vk_renderer_sync_cpu();
        const u16 *v = gpu_get_vram();
        return Image(v, v + kPixels);
    }
    // Runs background + drawing through both backends and judges the result; the software
    // backend may be given its own drawing (the same without dithering, which the Vulkan backend
    // does not do).
    Verdict compare(const std::string &name, const Script &bg, const Script &drawing, int colour_steps,
                    const Script *software_drawing = nullptr, bool texel_borders = false)
    {
        Script whole = bg;
        whole.insert(whole.end(), drawing.begin(), drawing.end());
        Script software_whole = bg;
        const Script &sw_part = software_drawing ? *software_drawing : drawing;
        software_whole.insert(software_whole.end(), sw_part.begin(), sw_part.end());
        const Image base = software_vram(bg, filter_);
        const Image sw = software_vram(software_whole, filter_);
        EXPECT_TRUE(start()) << name;
        const Image vk = vulkan_vram(whole);
        vk_renderer_shutdown();
        const Verdict v = judge(base, sw, vk, colour_steps, texel_borders);
        if (v.disagree || v.lonely) {
            write_rgb(name + "_software.png", sw);
            write_rgb(name + "_vulkan.png", vk);
        }
        return v;
    }
    bool filter_ = false; // both renderers filter textures
};

struct DrawCase {
    const char *name;
    Script bg, drawing;
    int colour_steps;
    bool exact_coverage;
    Script software_drawing = {}; // when not empty, what the software backend runs instead
};

Script flat_triangles()
{
    Script s;
    flat_tri(s, 0x0000F8, 10, 10, 60, 14, 20, 50);
    flat_tri(s, 0x00F800, 100, 10, 70, 60, 130, 45);
    flat_tri(s, 0xF80000, 150, 60, 200, 5, 240, 58);
    flat_tri(s, 0xF8F800, 260, 10, 262, 90, 300, 40);
    flat_tri(s, 0x00F8F8, 320, 30, 420, 34, 360, 44); // a thin one
    flat_tri(s, 0xF800F8, 500, 100, 450, 120, 520, 180);
    flat_tri(s, 0x808080, 600, 300, 580, 300, 590, 260); // clockwise
    flat_quad(s, 0x0080F8, 20, 120, 64, 40);
    flat_quad(s, 0xF88000, 120, 120, 33, 17);
    return s;
}

Script gouraud_shapes()
{
    Script s;
    gouraud_tri(s, 0x0000F8, 10, 10, 0x00F800, 120, 20, 0xF80000, 40, 110);
    gouraud_tri(s, 0xF8F8F8, 200, 10, 0x000008, 140, 90, 0x808000, 260, 100);
    gouraud_tri(s, 0x08F808, 300, 200, 0xF80808, 420, 180, 0x0808F8, 380, 300);
    const u32 quad[4] = {0x0000F8, 0x00F800, 0xF80000, 0xF8F8F8};
    gouraud_quad(s, quad, 20, 200, 96, 64);
    return s;
}

Script rectangles()
{
    Script s;
    const int sizes[][2] = {{1, 1}, {2, 1}, {1, 7}, {3, 3}, {17, 5}, {64, 64}, {255, 3}, {5, 255}, {640, 2}};
    int x = 4;
    for (const auto &wh : sizes) {
        rect(s, 0x0000F8 + static_cast<u32>(x) * 0x800, x, 300, wh[0], wh[1]);
        x += wh[0] + 3;
        if (x > 900) x = 4;
    }
    rect(s, 0x00F800, 10, 10, 1000, 40); // wide
    rect(s, 0xF80000, 600, 60, 30, 200);
    for (int i = 0; i < 8; ++i) {
        sized_rect(s, 0x68, 0x0000F8 + static_cast<u32>(i) * 0x100000, 10 + 3 * i, 70);
        sized_rect(s, 0x70, 0x00F800 + static_cast<u32>(i) * 0x000010, 10 + 10 * i, 80);
        sized_rect(s, 0x78, 0xF80000 + static_cast<u32>(i) * 0x000018, 10 + 20 * i, 100);
    }
    return s;
}

Script lines_and_polylines()
{
    Script s;
    // Every octant from one centre, away from each other (the centre is left out).
    const int cx = 200, cy = 200;
    const int ends[][2] = {{60, 10}, {10, 60}, {-10, 60}, {-60, 10}, {-60, -10}, {-10, -60}, {10, -60}, {60, -10}};
    for (const auto &e : ends) line(s, 0x00F8F8, cx + e[0] / 6, cy + e[1] / 6, cx + e[0], cy + e[1]);
    line(s, 0x0000F8, 300, 20, 500, 20);  // horizontal
    line(s, 0x00F800, 320, 40, 320, 140); // vertical
    line(s, 0xF80000, 340, 40, 440, 140); // diagonal
    line(s, 0xF8F800, 540, 140, 460, 40); // backwards
    shaded_line(s, 0x0000F8, 600, 20, 0xF80000, 800, 60);
    shaded_line(s, 0xF8F8F8, 600, 100, 0x080808, 610, 200);
    polyline(s, 0xF800F8, {{20, 300}, {80, 310}, {120, 380}, {40, 420}});
    shaded_polyline(s, {{0x0000F8, {300, 300}}, {0x00F800, {360, 320}}, {0xF80000, {420, 420}}, {0xF8F8F8, {500, 330}}});
    return s;
}

Script blend_modes()
{
    Script s;
    for (int mode = 0; mode < 4; ++mode) {
        draw_mode(s, mode, false);
        const int x = 10 + mode * 240;
        flat_tri(s, 0x3860B0, x, 10, x + 200, 30, x + 40, 200, true);
        flat_quad(s, 0x80F830, x + 10, 220, 150, 100, true);
        rect(s, 0xB86038, x, 420, 100, 30, true);
        line(s, 0x8888F8, x, 470, x + 200, 500, true);
    }
    return s;
}

Script blend_modes_gouraud()
{
    Script s;
    for (int mode = 0; mode < 4; ++mode) {
        draw_mode(s, mode, false);
        const int x = 10 + mode * 240;
        gouraud_tri(s, 0x0000F8, x + 10, 20, 0x00F800, x + 200, 40, 0xF80000, x + 50, 300, true);
        shaded_line(s, 0xF8F8F8, x, 400, 0x0808F8, x + 200, 460);
    }
    return s;
}

Script blend_backdrop()
{
    Script s = background();
    // A backdrop of rectangles in several colours under each mode's shapes.
    for (int band = 0; band < 16; ++band) marked_rows(s, band * 32, 32, 0x102030 + static_cast<u32>(band) * 0x080808);
    return s;
}

Script mask_setup()
{
    Script s = background(0x404040, false);
    // Rectangles with bit 15 set, drawn under mask set; one without.
    mask(s, 1, 0);
    rect(s, 0x0000F8, 40, 40, 100, 60);
    rect(s, 0x00F800, 300, 40, 100, 60);
    mask(s, 0, 0);
    rect(s, 0xF80000, 40, 200, 100, 60);
    return s;
}

Script mask_drawing()
{
    Script s;
    // Check and set: nothing over the marked rectangle, bit 15 where it drew.
    mask(s, 1, 1);
    flat_tri(s, 0xF8F8F8, 20, 20, 200, 60, 60, 140);
    // Check only, over the marked rectangle and the unmarked one.
    mask(s, 0, 1);
    flat_tri(s, 0x00F8F8, 280, 20, 460, 80, 320, 140);
    rect(s, 0xF8F800, 20, 220, 200, 20);
    // Set only: every drawn pixel gets bit 15.
    mask(s, 1, 0);
    line(s, 0x808080, 500, 300, 700, 380);
    flat_quad(s, 0x4080C0, 500, 400, 40, 40);
    return s;
}

Script clipped_drawing()
{
    Script s;
    area(s, 100, 100, 299, 249);
    offset(s, 50, 20);
    flat_tri(s, 0x0000F8, 0, 0, 200, 60, 80, 300); // crosses the top-left corner
    flat_tri(s, 0x00F800, 180, 150, 320, 180, 200, 260);
    rect(s, 0xF8F8F8, 200, 40, 80, 300);
    line(s, 0x00F8F8, -40, 120, 400, 140);
    area(s, 600, 300, 700, 400);
    offset(s, 0, 0);
    flat_quad(s, 0xF800F8, 580, 280, 200, 200);
    line(s, 0xF8F800, 590, 350, 710, 351);
    return s;
}

Script dithered_gouraud(bool dither)
{
    Script s;
    draw_mode(s, 0, dither);
    Script shapes = gouraud_shapes();
    s.insert(s.end(), shapes.begin(), shapes.end());
    return s;
}

std::vector<DrawCase> draw_cases()
{
    return {
        {"flat_triangles", background(), flat_triangles(), 0, false},
        {"gouraud", background(), gouraud_shapes(), 2, false},
        {"gouraud_dither_bit", background(), dithered_gouraud(true), 2, false, dithered_gouraud(false)},
        {"rectangles", background(), rectangles(), 0, true},
        {"lines", background(), lines_and_polylines(), 1, false},
        {"blend_modes", blend_backdrop(), blend_modes(), 1, false},
        {"blend_modes_gouraud", blend_backdrop(), blend_modes_gouraud(), 2, false},
        {"mask", mask_setup(), mask_drawing(), 0, false},
        {"clipping", background(), clipped_drawing(), 0, false},
    };
}

// ---- Textures: palettes in rows 500 and 501, pages 8 to 14 (x 512 up), 64 rows each ----
constexpr int kClut4Y = 500, kClut8Y = 501;
// Any two palette colours lie more than four steps apart in some channel, so a neighbouring
// block's texel is told from rounding. The block textures that triangles sample have no
// transparent texel: their edges are the triangles' own.
u16 clut4_entry(int i)
{
    if (i == 0) return 0;
    if (i == 1) return 0x8000;
    const u16 c = static_cast<u16>((i % 4) * 10 | ((i / 4) * 10) << 5 | 15 << 10);
    return i % 5 == 0 ? c | 0x8000 : c;
}
u16 clut8_entry(int i)
{
    if (i == 0) return 0;
    const u16 c = static_cast<u16>((i % 7) * 5 | ((i / 7 % 7) * 5) << 5 | ((i / 49) * 5) << 10);
    return i % 9 == 3 ? c | 0x8000 : c;
}
int index4_texel(int u, int v) { return (u + 3 * v) & 15; }
int index4_block(int u, int v) { return ((u >> 2) + (v >> 2) * 5) % 15 + 1; }
int index8_texel(int u, int v) { return (u * 5 + v * 11) & 255; }
int index8_block(int u, int v) { return ((u >> 2) + (v >> 2) * 16) % 255 + 1; }
u16 direct_texel(int u, int v)
{
    return static_cast<u16>(((u * 3) & 31) | ((v * 5) & 31) << 5 | ((u + v) & 31) << 10 | (u % 7 == 3 ? 0x8000 : 0));
}
u16 direct_block(int u, int v)
{
    const int bu = u >> 2, bv = v >> 2;
    return static_cast<u16>(((bu * 9) & 31) | ((bv * 13) & 31) << 5 | (((bu + bv) * 7 + 3) & 31) << 10 |
                            (bu % 3 == 1 ? 0x8000 : 0));
}
template <typename Index> void upload_4bit(Script &s, int page, Index index)
{
    upload(s, page * 64, 0, 16, 64, [&](int col, int row) {
        u16 w = 0;
        for (int k = 0; k < 4; ++k) w = static_cast<u16>(w | index(col * 4 + k, row) << (4 * k));
        return w;
    });
}
template <typename Index> void upload_8bit(Script &s, int page, Index index)
{
    upload(s, page * 64, 0, 32, 64,
           [&](int col, int row) { return static_cast<u16>(index(col * 2, row) | index(col * 2 + 1, row) << 8); });
}
void upload_textures(Script &s)
{
    upload(s, 0, kClut4Y, 16, 1, [](int col, int) { return clut4_entry(col); });
    upload(s, 0, kClut8Y, 256, 1, [](int col, int) { return clut8_entry(col); });
    upload_4bit(s, 8, index4_texel);
    upload_4bit(s, 9, index4_block);
    upload_8bit(s, 10, index8_texel);
    upload_8bit(s, 11, index8_block);
    upload(s, 12 * 64, 0, 64, 64, direct_texel);
    upload(s, 14 * 64, 0, 64, 64, direct_block);
}
const u32 kClut4 = clut_word(0, kClut4Y), kClut8 = clut_word(0, kClut8Y);
struct PageUse {
    int page, depth;
    u32 clut;
};
const PageUse kTexelPages[] = {{8, 0, kClut4}, {10, 1, kClut8}, {12, 2, 0}};
const PageUse kBlockPages[] = {{9, 0, kClut4}, {11, 1, kClut8}, {14, 2, 0}};

Script textured_background(bool marked = true)
{
    Script s = background(0x404040, marked);
    upload_textures(s);
    return s;
}

Script raw_rectangles()
{
    Script s;
    int y = 8;
    for (const PageUse &p : kTexelPages) {
        tex_page(s, page_attr(p.page, p.depth));
        tex_rect(s, 0x65, 0, 4, y, p.clut, 0, 0, 16, 16);
        tex_rect(s, 0x65, 0, 24, y, p.clut, 5, 3, 13, 7);
        tex_rect(s, 0x65, 0, 40, y, p.clut, 0, 0, 64, 64);
        tex_rect(s, 0x65, 0, 110, y, p.clut, 9, 9, 1, 1);
        tex_rect(s, 0x65, 0, 120, y, p.clut, 230, 4, 40, 12); // wraps inside the page
        tex_sized_rect(s, 0x6D, 0, 170, y, p.clut, 7, 2);
        tex_sized_rect(s, 0x75, 0, 180, y, p.clut, 3, 5);
        tex_sized_rect(s, 0x7D, 0, 200, y, p.clut, 10, 20);
        y += 80;
    }
    return s;
}

Script windowed_rectangles()
{
    Script s;
    const int windows[][4] = {{31, 0, 0, 0}, {0, 31, 0, 0}, {7, 3, 2, 1}, {30, 28, 5, 9}};
    int y = 8;
    for (const auto &w : windows) {
        tex_window(s, w[0], w[1], w[2], w[3]);
        int x = 4;
        for (const PageUse &p : kTexelPages) {
            tex_page(s, page_attr(p.page, p.depth));
            tex_rect(s, 0x65, 0, x, y, p.clut, 0, 0, 64, 32);
            x += 70;
        }
        y += 40;
    }
    tex_window(s, 0, 0, 0, 0);
    return s;
}

Script modulated_rectangles()
{
    Script s;
    const u32 colours[] = {0x808080, 0x4080C0, 0xF81008, 0x101010};
    int y = 8;
    for (const u32 c : colours) {
        int x = 4;
        for (const PageUse &p : kTexelPages) {
            tex_page(s, page_attr(p.page, p.depth));
            tex_rect(s, 0x64, c, x, y, p.clut, 2, 1, 48, 24);
            tex_sized_rect(s, 0x7C, c, x + 52, y, p.clut, 6, 6);
            x += 80;
        }
        y += 32;
    }
    return s;
}

Script semi_rectangles()
{
    Script s;
    for (int mode = 0; mode < 4; ++mode) {
        int x = 4;
        for (const PageUse &p : kTexelPages) {
            tex_page(s, page_attr(p.page, p.depth, mode));
            tex_rect(s, 0x67, 0, x, 8 + mode * 60, p.clut, 0, 0, 40, 24);
            tex_rect(s, 0x66, 0x808080, x, 36 + mode * 60, p.clut, 4, 4, 40, 24);
            x += 50;
        }
    }
    return s;
}

Script masked_textures()
{
    Script s;
    mask(s, 1, 0);
    rect(s, 0x0000F8, 20, 20, 40, 40); // marked
    mask(s, 0, 1);
    tex_page(s, page_attr(12, 2));
    tex_rect(s, 0x65, 0, 40, 40, 0, 0, 0, 40, 40); // skips the marked rectangle
    mask(s, 1, 0);
    tex_page(s, page_attr(8, 0));
    tex_rect(s, 0x65, 0, 120, 20, kClut4, 0, 0, 40, 40); // every drawn pixel marked
    mask(s, 0, 1);
    rect(s, 0x00F800, 130, 30, 40, 40);
    // Texels with bit 15 leave stencil 1 behind an unmarked opaque draw.
    mask(s, 0, 0);
    tex_page(s, page_attr(12, 2));
    tex_rect(s, 0x65, 0, 220, 20, 0, 0, 0, 40, 40);
    mask(s, 0, 1);
    rect(s, 0xF80000, 220, 20, 40, 40);
    mask(s, 0, 0);
    return s;
}

Script render_to_texture()
{
    Script s;
    // Draw into the 15-bit page, then sample it.
    rect(s, 0x00F8F8, 768 + 8, 8, 8, 8);
    flat_tri(s, 0xF80000, 768 + 20, 4, 768 + 40, 4, 768 + 20, 30);
    tex_page(s, page_attr(12, 2));
    tex_rect(s, 0x65, 0, 100, 300, 0, 0, 0, 48, 40);
    // Redraw palette entries, then use them.
    rect(s, 0xF8F8F8, 2, kClut4Y, 3, 1);
    tex_page(s, page_attr(8, 0));
    tex_rect(s, 0x65, 0, 200, 300, kClut4, 0, 0, 32, 16);
    return s;
}

Script textured_triangles(u32 op, u32 bgr)
{
    Script s;
    int x = 10;
    for (const PageUse &p : kBlockPages) {
        const u32 attr = page_attr(p.page, p.depth);
        tex_tri(s, op, bgr, p.clut, attr, {x, 10, 0, 0}, {x + 60, 14, 60, 0}, {x + 6, 62, 0, 56});
        tex_tri(s, op, bgr, p.clut, attr, {x + 120, 80, 40, 40}, {x + 70, 20, 4, 0}, {x + 150, 30, 60, 8});
        // A rotated quad, and one scaled up by two.
        tex_quad(s, op + 8, bgr, p.clut, attr, {x + 30, 100, 0, 0}, {x + 90, 110, 32, 0}, {x + 20, 160, 0, 32},
                 {x + 80, 170, 32, 32});
        tex_quad(s, op + 8, bgr, p.clut, attr, {x, 200, 0, 0}, {x + 62, 204, 32, 0}, {x + 4, 260, 0, 28},
                 {x + 66, 266, 32, 28});
        x += 170;
    }
    return s;
}

// The software renderer keeps five bits of an interpolated colour, so the corners share one
// colour; the raw form (35h) ignores it.
Script shaded_textured_triangles(u32 op)
{
    Script s;
    int x = 10;
    for (const u32 colour : {0x4080C0u, 0xF81008u}) {
        for (const PageUse &p : kBlockPages) {
            const u32 attr = page_attr(p.page, p.depth);
            shaded_tex_tri(s, op, p.clut, attr, {x, 10, 0, 0, colour}, {x + 60, 14, 60, 0, colour},
                           {x + 6, 62, 0, 56, colour});
            x += 100;
        }
    }
    return s;
}

Script sprites_scaled_and_mirrored()
{
    Script s;
    int x = 10;
    for (const PageUse &p : kTexelPages) {
        const u32 attr = page_attr(p.page, p.depth);
        // Twice the size, and mirrored on each axis in turn (axis-aligned quads become rectangles).
        tex_quad(s, 0x2D, 0, p.clut, attr, {x, 10, 0, 0}, {x + 32, 10, 16, 0}, {x, 42, 0, 16}, {x + 32, 42, 16, 16});
        tex_quad(s, 0x2D, 0, p.clut, attr, {x, 60, 31, 0}, {x + 31, 60, 0, 0}, {x, 76, 31, 16}, {x + 31, 76, 0, 16});
        tex_quad(s, 0x2D, 0, p.clut, attr, {x + 40, 60, 0, 20}, {x + 60, 60, 20, 20}, {x + 40, 80, 0, 0},
                 {x + 60, 80, 20, 0});
        x += 100;
    }
    return s;
}

std::vector<DrawCase> textured_cases()
{
    return {
        {"tex_raw_rectangles", textured_background(), raw_rectangles(), 0, true},
        {"tex_windows", textured_background(), windowed_rectangles(), 0, true},
        {"tex_modulated", textured_background(), modulated_rectangles(), 1, true},
        {"tex_semi", textured_background(), semi_rectangles(), 1, true},
        {"tex_mask", textured_background(false), masked_textures(), 0, true},
        {"tex_render_to_texture", textured_background(), render_to_texture(), 0, false},
        {"tex_sprites", textured_background(), sprites_scaled_and_mirrored(), 0, true},
        {"tex_triangles_raw", textured_background(), textured_triangles(0x25, 0), 0, false},
        {"tex_triangles_modulated", textured_background(), textured_triangles(0x24, 0x808080), 1, false},
        {"tex_triangles_shaded", textured_background(), shaded_textured_triangles(0x34), 1, false},
        {"tex_triangles_shaded_raw", textured_background(), shaded_textured_triangles(0x35), 0, false},
    };
}

TEST_F(VkDraw, TexturedScriptsMatchTheSoftwareRendererUpToRasterisationAndRounding)
{
    for (const DrawCase &c : textured_cases()) {
        const bool triangles = std::string(c.name).find("triangles") != std::string::npos;
        const Verdict v = compare(c.name, c.bg, c.drawing, c.colour_steps, nullptr, triangles);
        EXPECT_GT(v.both, 0) << c.name << ": the script drew nothing";
        EXPECT_EQ(v.disagree, 0) << c.name << ": " << v.first;
        EXPECT_EQ(v.lonely, 0) << c.name << ": " << v.first;
        if (c.exact_coverage) {
            EXPECT_EQ(v.alone, 0) << c.name;
            EXPECT_EQ(v.shifted, 0) << c.name;
        }
    }
}

TEST_F(VkDraw, ScriptsMatchTheSoftwareRendererUpToRasterisationAndBlendRounding)
{
    for (const DrawCase &c : draw_cases()) {
        const Verdict v =
            compare(c.name, c.bg, c.drawing, c.colour_steps, c.software_drawing.empty() ? nullptr : &c.software_drawing);
        EXPECT_GT(v.both, 0) << c.name << ": the script drew nothing";
        EXPECT_EQ(v.disagree, 0) << c.name << ": " << v.first;
        EXPECT_EQ(v.lonely, 0) << c.name << ": " << v.first;
        if (c.exact_coverage) {
            EXPECT_EQ(v.alone, 0) << c.name;
        }
    }
}

// Flat opaque rectangles and the insides of flat opaque triangles are word for word the same.
TEST_F(VkDraw, FlatOpaqueRectanglesAreExactAndOpaqueFlatColoursAreExact)
{
    Script drawing = rectangles();
    Script whole = background();
    whole.insert(whole.end(), drawing.begin(), drawing.end());
    const Image sw = software_vram(whole);
    ASSERT_TRUE(start());
    const Image vk = vulkan_vram(whole);
    int differ = 0;
    for (int i = 0; i < kPixels; ++i) differ += sw[i] != vk[i];
    EXPECT_EQ(differ, 0);
}

TEST_F(VkDraw, GoldenPixelsOfLinesAndTheQuarterBlend)
{
    Script s = background(0x000000, false);
    line(s, 0x00F800, 0, 5, 3, 5);
    draw_mode(s, 3, false);
    rect(s, 0xF8F8F8, 10, 10, 4, 4, true); // B + F / 4 over black
    line(s, 0x0000F8, 20, 20, 20, 20);     // ends that coincide
    ASSERT_TRUE(start());
    const Image vk = vulkan_vram(s);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(vk[5 * 1024 + x], x < 3 ? 0x03E0 : 0x0000) << "x " << x;
    EXPECT_EQ(vk[10 * 1024 + 10], 7 | 7 << 5 | 7 << 10) << "248 / 4 is 62, seven steps, as the console gives";
    EXPECT_EQ(vk[20 * 1024 + 20], 0x001F);
    EXPECT_EQ(vk[20 * 1024 + 21], 0x0000);
    EXPECT_EQ(vk[21 * 1024 + 20], 0x0000);
    const Image sw = software_vram(s);
    EXPECT_EQ(sw[10 * 1024 + 10], 7 | 7 << 5 | 7 << 10);
    EXPECT_EQ(sw[5 * 1024 + 3], 0x03E0) << "the software line draws its far end";
    EXPECT_EQ(sw[20 * 1024 + 20], 0x001F);
}

TEST_F(VkDraw, AMaskCheckedPrimitiveSkipsWhatTheFirstMarked)
{
    Script s = background(0x000000, false);
    mask(s, 1, 1);
    rect(s, 0x0000F8, 0, 0, 8, 8);
    rect(s, 0x00F800, 4, 0, 8, 8);
    ASSERT_TRUE(start());
    const Image vk = vulkan_vram(s);
    for (int x = 0; x < 12; ++x) EXPECT_EQ(vk[2 * 1024 + x], x < 8 ? 0x801F : 0x83E0) << "x " << x;
}

TEST_F(VkDraw, TwentyFiveThousandTrianglesWrapTheRingAndStillMatch)
{
    Script drawing;
    int n = 0;
    for (int cy = 0; cy + 4 <= 512 && n < 25000; cy += 4)
        for (int cx = 0; cx + 5 <= 1024 && n < 25000; cx += 5, ++n) {
            const u32 colour = 0x080808 + (static_cast<u32>(n * 37) & 0x1F) * 8 + ((static_cast<u32>(n) & 7) << 19);
            flat_tri(drawing, colour, cx, cy, cx + 4, cy, cx, cy + 3);
        }
    ASSERT_EQ(n, 25000);
    s_perf_cur = VkPerfRecord{};
    const Verdict v = compare("ring_wrap", background(0x000000), drawing, 0);
    EXPECT_EQ(v.disagree, 0) << v.first;
    EXPECT_EQ(v.lonely, 0) << v.first;
    EXPECT_GE(s_perf_cur.geo, 2u) << "the ring ran out at least once";
    EXPECT_GE(s_perf_cur.sync, 2u);
}

TEST_F(VkDraw, AnEmptyBatchNearTheRingEndIsRewoundByTheSync)
{
    ASSERT_TRUE(start());
    vk_gpu_sync_internal();
    s_vbase = kGeoVertices - 2;
    s_perf_cur = VkPerfRecord{};
    vkb_draw_flat_rect(0, 0, 4, 4, 0x001F);
    EXPECT_EQ(s_perf_cur.sync, 1u);
    EXPECT_EQ(s_vbase, 0u);
    EXPECT_EQ(s_vcount, 6u);
    EXPECT_EQ(vkb_vram_read(3, 3), 0x001F);
    EXPECT_EQ(vkb_vram_read(4, 3), 0x0000);
}

TEST_F(VkDraw, AScaleChangeAfterStartUpIsRefusedAndLoggedOnce)
{
    ASSERT_TRUE(start());
    take_output();
    vkb_set_scale(2);
    vkb_set_scale(3);
    vkb_set_scale(1);
    vkb_set_scale(0);
    EXPECT_EQ(vkb_scale(), 1);
    const std::string out = take_output();
    EXPECT_EQ(vk_test::count_of(out, "quillfern: vulkan: internal scale change ignored"), 1) << out;
}

TEST_F(VkDraw, SameStateGouraudTrianglesAreOneDrawAndTheDrawingAreaSplitsBatches)
{
    ASSERT_TRUE(start());
    vkb_set_draw_area(0, 0, 1023, 511);
    s_perf_cur = VkPerfRecord{};
    for (int i = 0; i < 2000; ++i)
        vkb_draw_gouraud_triangle(i % 300, i / 300 * 10, 0x001F, i % 300 + 20, i / 300 * 10, 0x03E0, i % 300,
                                  i / 300 * 10 + 9, 0x7C00);
    vkb_set_draw_area(0, 0, 1023, 511);
    EXPECT_EQ(s_perf_cur.geo, 0u) << "the same area flushes nothing";
    vkb_set_draw_area(0, 0, 511, 511);
    EXPECT_EQ(s_perf_cur.geo, 1u);
    vkb_draw_flat_triangle(600, 0, 700, 0, 600, 100, 0x7FFF);
    vk_renderer_sync_cpu();
    EXPECT_EQ(s_perf_cur.geo, 2u);
    EXPECT_EQ(s_vram[10 * 1024 + 601], 0x0000) << "the new area clips the next batch";
    EXPECT_NE(s_vram[1 * 1024 + 1], 0x0000);
}

TEST_F(VkDraw, FilteredTexturesMatchTheSoftwareBilinearPathWithinOneStep)
{
    filter_ = true;
    const DrawCase cases[] = {
        {"filtered_sprites", textured_background(), sprites_scaled_and_mirrored(), 1, false},
        {"filtered_triangles", textured_background(), textured_triangles(0x25, 0), 1, false},
    };
    for (const DrawCase &c : cases) {
        const Verdict v = compare(c.name, c.bg, c.drawing, c.colour_steps, nullptr, true);
        EXPECT_GT(v.both, 0) << c.name;
        EXPECT_EQ(v.disagree, 0) << c.name << ": " << v.first;
        EXPECT_EQ(v.lonely, 0) << c.name << ": " << v.first;
    }
}

// Pixels drawn into a page are packed into the raw mirror before a primitive samples it, once; a
// primitive whose page and palette lie elsewhere packs nothing.
TEST_F(VkDraw, RenderToTexturePacksOnceAndOnlyWhenSampled)
{
    Script s = textured_background();
    ASSERT_TRUE(start());
    (void)vulkan_vram(s);
    vkb_draw_flat_rect(768 + 4, 4, 4, 4, 0x001F);
    s_perf_cur = VkPerfRecord{};
    vkb_draw_textured_rect(100, 300, 16, 16, 0, 0, 0, 0, static_cast<u16>(page_attr(12, 2)));
    vkb_draw_textured_rect(130, 300, 16, 16, 0, 0, 0, 0, static_cast<u16>(page_attr(12, 2)));
    EXPECT_EQ(s_perf_cur.pack, 1u);
    EXPECT_EQ(vkb_vram_read(100 + 5, 300 + 5), 0x001F);
    s_perf_cur = VkPerfRecord{};
    vkb_draw_flat_rect(0, 400, 4, 4, 0x03E0);
    vkb_draw_textured_rect(200, 300, 16, 16, 0, 0, 0, 0, static_cast<u16>(page_attr(14, 2)));
    EXPECT_EQ(s_perf_cur.pack, 0u);
    // A palette entry redrawn is what the next 4-bit primitive shows.
    vkb_draw_flat_rect(5, kClut4Y, 1, 1, 0x7C00);
    vkb_draw_textured_rect(300, 300, 8, 1, 0, 0, 0, kClut4Y, static_cast<u16>(page_attr(8, 0)));
    EXPECT_EQ(s_perf_cur.pack, 1u);
    for (int u = 0; u < 8; ++u) {
        const int index = index4_texel(u, 0);
        const u16 want = index == 5 ? 0x7C00 : clut4_entry(index);
        if (want) {
            EXPECT_EQ(vkb_vram_read(300 + u, 300), want) << "u " << u;
        }
    }
}

TEST_F(VkDraw, SemiTransparentTexturedTrianglesBlendInOrderAndOpaqueOnesShareTheirDraws)
{
    Script s = background(0x000000, false);
    upload(s, 960, 0, 16, 16, [](int, int) { return static_cast<u16>(0x8000 | 4 | 4 << 5 | 4 << 10); });
    ASSERT_TRUE(start());
    (void)vulkan_vram(s);
    const u16 page = static_cast<u16>(page_attr(15, 2));
    s_perf_cur = VkPerfRecord{};
    vkb_set_semi_transparency(1, 1); // back + front
    vkb_draw_textured_triangle(0, 300, 0, 0, 40, 300, 15, 0, 0, 340, 0, 15, 0, 0, page);
    vkb_draw_textured_triangle(0, 300, 0, 0, 40, 300, 15, 0, 0, 340, 0, 15, 0, 0, page);
    EXPECT_EQ(vkb_vram_read(2, 302), 0x8000 | 8 | 8 << 5 | 8 << 10) << "the second blends over the first";
    EXPECT_EQ(s_perf_cur.tex, 2u);
    vkb_set_semi_transparency(0, 0);
    s_perf_cur = VkPerfRecord{};
    for (int i = 0; i < 10; ++i) vkb_draw_textured_rect(100 + i * 20, 300, 16, 16, 0, 0, 0, 0, page);
    vk_renderer_sync_cpu();
    EXPECT_EQ(s_perf_cur.tex, 1u) << "ten opaque rectangles of one key, one pair of draws";
    EXPECT_EQ(s_vram[305 * 1024 + 105], 0x8000 | 4 | 4 << 5 | 4 << 10);

    // A textured triangle between two flat ones: three batches, drawn in order.
    s_perf_cur = VkPerfRecord{};
    vkb_draw_flat_triangle(400, 300, 440, 300, 400, 340, 0x001F);
    vkb_draw_textured_triangle(400, 300, 0, 0, 440, 300, 15, 0, 400, 340, 0, 15, 0, 0, page);
    vkb_draw_flat_triangle(410, 300, 440, 300, 410, 330, 0x03E0);
    vk_renderer_sync_cpu();
    EXPECT_EQ(s_perf_cur.geo, 2u);
    EXPECT_EQ(s_perf_cur.tex, 1u);
    EXPECT_EQ(s_vram[302 * 1024 + 402], 0x8000 | 4 | 4 << 5 | 4 << 10);
    EXPECT_EQ(s_vram[302 * 1024 + 412], 0x03E0);
}

// Bilinear filtering at twice the texel size: the nearest texel decides whether anything is
// drawn, transparent neighbours weigh nothing and bit 15 goes by the weighted vote.
TEST_F(VkDraw, FilteredTexelsIgnoreTransparentNeighboursAndVoteOnBitFifteen)
{
    const u16 red = 0x001F, green = 0x03E0;
    struct {
        const char *what;
        u16 t0, t1;
        u16 pixel1;  // the second pixel: three parts t0, one part t1 by weight (0.51 / 0.49)
        bool drawn2; // the third pixel lies on t1
    } const table[] = {
        {"transparent neighbour", red, 0, red, false},
        {"marked near texel wins the vote", static_cast<u16>(0x8000 | red), green, 0x8000, true},
        {"marked far texel loses it", red, static_cast<u16>(0x8000 | green), 0x0000, true},
    };
    for (const auto &t : table) {
        Script s = background(0x000000, false);
        upload(s, 960, 0, 2, 1, [&](int col, int) { return col == 0 ? t.t0 : t.t1; });
        ASSERT_TRUE(start()) << t.what;
        (void)vulkan_vram(s);
        vkb_set_texture_filter(1);
        vkb_draw_textured_rect_scaled(0, 300, 4, 1, 0, 0, 2, 1, 0, 0, static_cast<u16>(page_attr(15, 2)));
        const u16 p1 = vkb_vram_read(1, 300), p2 = vkb_vram_read(2, 300);
        if (t.t1 == 0) {
            EXPECT_EQ(p1, t.pixel1) << t.what;
        } else {
            EXPECT_EQ(p1 & 0x8000, t.pixel1) << t.what;
            EXPECT_GE(p1 & 31, 14) << t.what << ": about half of each";
            EXPECT_LE(p1 & 31, 17) << t.what;
        }
        EXPECT_EQ(p2 != 0, t.drawn2) << t.what << ": a transparent nearest texel draws nothing";
        vk_renderer_shutdown();
    }
}

// Draws the texture at 768, 0 nearest at x 0 and filtered at x 100, as a sprite at y 0 and a quad
// at y 100, and compares the first scaled row and column of each pair within one step of 255 per
// channel. (The filter's sample moves on by the sub-pixel bias in texels: at scale 2 the second
// scaled row already lies past the centre of texel row 0 and rightly leans toward row 1.)
void expect_filtered_edges_equal_nearest(int scale)
{
    const u16 page = static_cast<u16>(page_attr(12, 2));
    auto sprite = [&](int x, int y) { vkb_draw_textured_rect_scaled(x, y, 96, 96, 0, 0, 64, 64, 0, 0, page); };
    auto quad = [&](int x, int y) {
        vkb_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
        vkb_draw_textured_triangle(x, y, 0, 0, x + 96, y, 64, 0, x, y + 96, 0, 64, 0, 0, page);
        vkb_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
        vkb_draw_textured_triangle(x + 96, y, 64, 0, x, y + 96, 0, 64, x + 96, y + 96, 64, 64, 0, 0, page);
    };
    for (int filter = 0; filter < 2; filter++) {
        vkb_set_texture_filter(filter);
        sprite(filter * 100, 0);
        quad(filter * 100, 100);
    }
    vkb_set_texture_filter(0);
    const int side = 96 * scale;
    for (const int y : {0, 100}) {
        const std::string what =
            std::string(y == 0 ? "sprite" : "perspective quad") + " at scale " + std::to_string(scale);
        const std::vector<u32> nearest = vk_test::read_scaled_vram(0, y * scale, side, side);
        const std::vector<u32> filtered = vk_test::read_scaled_vram(100 * scale, y * scale, side, side);
        ASSERT_EQ(filtered.size(), static_cast<size_t>(side * side)) << what;
        int failures = 0;
        for (int i = 0; i < side; i++) {
            for (const int at : {i, i * side}) {
                const u32 a = nearest[static_cast<size_t>(at)], b = filtered[static_cast<size_t>(at)];
                bool same = true;
                for (int k = 0; k < 24; k += 8)
                    same = same && std::abs(static_cast<int>((a >> k) & 255) - static_cast<int>((b >> k) & 255)) <= 1;
                if (!same && ++failures <= 4)
                    ADD_FAILURE() << what << ": scaled " << at % side << ", " << at / side << " got 0x" << std::hex << b
                                  << " nearest 0x" << a;
            }
        }
        EXPECT_EQ(failures, 0) << what;
    }
}

// A 64 x 64 texture drawn at 96 x 96, as a scaled sprite and as a quad of perspective triangles
// (whose limits reach the VRAM column and row beyond it): pixels over the first row and column
// sample toward texel -1, which the limits catch before the wrap, so neither the last row and
// column nor what lies beyond them bleeds in and those pixels equal the nearest texels.
TEST_F(VkDraw, FilteredFirstRowAndColumnOfAMagnifiedTextureEqualNearest)
{
    Script s = background(0x000000, false);
    upload(s, 768, 0, 65, 65, [&](int col, int row) -> u16 {
        if (col == 0 || row == 0) return 7 | 31 << 10;
        if (col == 64 || row == 64) return 0x7FFF;
        if (col == 63 || row == 63) return 7 | 31 << 5;
        return static_cast<u16>(1 + (col * 7 + row * 13) % 0x7FFE);
    });
    for (const int scale : {1, 2}) {
        ASSERT_TRUE(start(scale));
        (void)vulkan_vram(s);
        expect_filtered_edges_equal_nearest(scale);
        vk_renderer_shutdown();
    }
}

} // namespace
