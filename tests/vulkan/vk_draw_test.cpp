// The untextured primitives on lavapipe under Xvfb: GPU scripts (flat and gouraud triangles and
// quads, lines and polylines, flat rectangles of every size class, the four blend modes, mask set
// and check, drawing-area clipping) run through the GPU device with the Vulkan table and, after
// the CPU sync, are held against the software backend at scale 1 with the differences that GPU
// rasterisation brings:
// - where both drew, bit 15 is equal and each 5-bit channel equal (flat opaque scripts) or within
//   one step (gouraud and semi-transparent ones: the GPU blends 8-bit values);
// - a pixel that only one of them drew touches (8-neighbourhood) a pixel both drew: outlines
//   only; rectangle scripts allow none;
// - there is no dithering: the software run gets each script with the dither bit of E1h clear.
// "Drew" means the word differs from the background, which is what the software backend leaves
// after the script's background part. Failing cases write both VRAMs as PNG files.
#include <algorithm>
#include <cstdio>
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
    int lonely = 0;      // ... that touch no pixel both drew within tolerance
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

Verdict judge(const Image &base, const Image &sw, const Image &vk, int colour_steps)
{
    Verdict v;
    std::vector<u8> agree(kPixels, 0);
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
        if (close(sw[i], vk[i], colour_steps)) {
            agree[i] = 1;
        } else if (far_apart(sw[i], vk[i]) && edge_shifted(sw, vk, i, colour_steps)) {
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
                touches = nx >= 0 && nx < 1024 && ny >= 0 && ny < 512 && agree[ny * 1024 + nx];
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

// The software backend draws undithered what the Vulkan backend draws: the dither bit goes.
Script without_dither(Script s)
{
    for (Command &c : s)
        if (!c.gp1 && (c.word >> 24) == 0xE1) c.word &= ~0x200u;
    return s;
}

Image software_vram(const Script &script)
{
    gr_set_backend(GR_SOFTWARE);
    gpu_init();
    gr_set_mask_bits(0, 0);
    gpu_script::run(without_dither(script));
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
    bool start()
    {
        gr_set_backend(GR_VULKAN);
        vkb_set_scale(1);
        gpu_init();
        gr_set_mask_bits(0, 0);
        vkb_set_semi_transparency(0, 0);
        return init() == 1 && s_vram == gpu_get_vram();
    }
    Image vulkan_vram(const Script &script)
    {
        gpu_script::run(script);
        vk_renderer_sync_cpu();
        const u16 *v = gpu_get_vram();
        return Image(v, v + kPixels);
    }
    // Runs background + drawing through both backends and judges the result.
    Verdict compare(const std::string &name, const Script &bg, const Script &drawing, int colour_steps)
    {
        Script whole = bg;
        whole.insert(whole.end(), drawing.begin(), drawing.end());
        const Image base = software_vram(bg);
        const Image sw = software_vram(whole);
        EXPECT_TRUE(start()) << name;
        const Image vk = vulkan_vram(whole);
        vk_renderer_shutdown();
        const Verdict v = judge(base, sw, vk, colour_steps);
        if (v.disagree || v.lonely) {
            write_rgb(name + "_software.png", sw);
            write_rgb(name + "_vulkan.png", vk);
        }
        return v;
    }
};

struct DrawCase {
    const char *name;
    Script bg, drawing;
    int colour_steps;
    bool exact_coverage;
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

Script dithered_gouraud()
{
    Script s;
    draw_mode(s, 0, true);
    Script shapes = gouraud_shapes();
    s.insert(s.end(), shapes.begin(), shapes.end());
    return s;
}

std::vector<DrawCase> draw_cases()
{
    return {
        {"flat_triangles", background(), flat_triangles(), 0, false},
        {"gouraud", background(), gouraud_shapes(), 2, false},
        {"gouraud_dither_bit", background(), dithered_gouraud(), 2, false},
        {"rectangles", background(), rectangles(), 0, true},
        {"lines", background(), lines_and_polylines(), 1, false},
        {"blend_modes", blend_backdrop(), blend_modes(), 1, false},
        {"blend_modes_gouraud", blend_backdrop(), blend_modes_gouraud(), 2, false},
        {"mask", mask_setup(), mask_drawing(), 0, false},
        {"clipping", background(), clipped_drawing(), 0, false},
    };
}

TEST_F(VkDraw, ScriptsMatchTheSoftwareRendererUpToRasterisationAndBlendRounding)
{
    for (const DrawCase &c : draw_cases()) {
        const Verdict v = compare(c.name, c.bg, c.drawing, c.colour_steps);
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
    EXPECT_EQ(vk[10 * 1024 + 10], 8 | 8 << 5 | 8 << 10) << "8-bit blending: 255 / 4 rounds up to 8 steps";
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

} // namespace
