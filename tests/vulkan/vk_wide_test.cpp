// Wide surfaces and the display read-outs on lavapipe under Xvfb: where mirrored geometry lands,
// the full-width background rectangle, the four slots, configuration, view and target changes,
// the clears and their stencil, the read-out's rows and pixel form, and GPU scripts run with a
// wide target through both backends, whose wide pictures must agree once each channel is taken
// back to five bits (the software renderer widens c to (c << 3) | (c >> 2), the GPU stores
// c << 3), with the tolerances of the VRAM comparisons: flat opaque colours exact,
// gouraud within two steps, blends within one, outlines one pixel apart at most.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "tests/vulkan/vk_test_window.h"
#include "tools/gpu_script_support/script.h"
#include "vulkan/gpu_vk_renderer.h"
#include "vulkan/vk_backend_ops.h"
#include "vulkan/vk_core.h"

using namespace vkr;
using gpu_script::Command;

static int g_netplay = 0;
extern "C" int __wrap_psx_netplay_active(void) { return g_netplay; }

namespace {

constexpr int kWidth = 400, kMargin = 40, kInner = kWidth - 2 * kMargin;
constexpr u32 kBlack = 0xFF000000u;
using Script = std::vector<Command>;
using Picture = std::vector<u32>;

u32 xy(int x, int y) { return (static_cast<u32>(y) & 0x7FF) << 16 | (static_cast<u32>(x) & 0x7FF); }
void add(Script &s, std::initializer_list<u32> words)
{
    for (u32 w : words) s.push_back(Command{false, w});
}
u32 semi_bit(bool semi) { return semi ? 0x02000000u : 0u; }
void mask(Script &s, int set, int check) { add(s, {0xE6000000u | (check ? 2u : 0u) | (set ? 1u : 0u)}); }
// Texture page x index 4 (VRAM x 256), 15-bit, the given blend mode.
void draw_mode(Script &s, int semi_mode) { add(s, {0xE1000000u | static_cast<u32>(semi_mode) << 5 | 0x100u | 4u}); }
void flat_tri(Script &s, u32 bgr, int x0, int y0, int x1, int y1, int x2, int y2, bool semi = false)
{
    add(s, {0x20000000u | semi_bit(semi) | bgr, xy(x0, y0), xy(x1, y1), xy(x2, y2)});
}
void gouraud_tri(Script &s, u32 c0, int x0, int y0, u32 c1, int x1, int y1, u32 c2, int x2, int y2)
{
    add(s, {0x30000000u | c0, xy(x0, y0), c1, xy(x1, y1), c2, xy(x2, y2)});
}
void line(Script &s, u32 bgr, int x0, int y0, int x1, int y1) { add(s, {0x40000000u | bgr, xy(x0, y0), xy(x1, y1)}); }
void rect(Script &s, u32 bgr, int x, int y, int w, int h, bool semi = false)
{
    add(s, {0x60000000u | semi_bit(semi) | bgr, xy(x, y), xy(w, h)});
}
// A raw 15-bit sprite from the page at VRAM (256, 0).
void sprite(Script &s, int x, int y, int u, int v, int w, int h)
{
    add(s, {0x65000000u, xy(x, y), static_cast<u32>(v) << 8 | static_cast<u32>(u), xy(w, h)});
}
void texture(Script &s)
{
    add(s, {0xA0000000u, xy(256, 0), xy(32, 32)});
    for (int i = 0; i < 32 * 32; i += 2) {
        const auto word = [](int j) -> u32 {
            const int u = j % 32, v = j / 32;
            return 0x8000u | static_cast<u32>((u / 4) * 4 + 3) | static_cast<u32>((v / 4) * 3 + 2) << 5 | 0x2800u;
        };
        add(s, {word(i) | word(i + 1) << 16});
    }
}

// Run before the target is set: a drawing-area change lets the GPU device re-choose the target.
Script set_up()
{
    Script s;
    add(s, {0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u});
    mask(s, 0, 0);
    draw_mode(s, 0);
    texture(s);
    return s;
}

Script background()
{
    Script s;
    // Over the framebuffer's whole native width: fills the wide surface, margins included.
    rect(s, 0x302010, 0, 0, kInner, 256);
    return s;
}

Script drawing()
{
    Script s;
    flat_tri(s, 0x0000F8, -30, 10, 350, 20, 100, 90);
    gouraud_tri(s, 0xF80000, -35, 100, 0x00F800, 355, 110, 0x0000F8, 160, 200);
    line(s, 0xF8F8F8, -38, 5, 357, 230);
    rect(s, 0x00F8F8, 300, 30, 50, 40);
    rect(s, 0xF800F8, -30, 60, 25, 30);
    draw_mode(s, 1);
    flat_tri(s, 0x404040, -20, 120, 340, 130, 150, 220, true);
    draw_mode(s, 0);
    sprite(s, -16, 150, 0, 0, 32, 32);
    sprite(s, 310, 150, 0, 0, 32, 32);
    mask(s, 1, 0);
    rect(s, 0x808000, 330, 200, 30, 20);
    mask(s, 0, 1);
    rect(s, 0x0080F8, 320, 205, 30, 20);
    mask(s, 0, 0);
    return s;
}

// Five bits per channel, the way both renderers hold a console colour.
u16 five_bits(u32 argb)
{
    return static_cast<u16>(((argb >> 19) & 31) | ((argb >> 11) & 31) << 5 | ((argb >> 3) & 31) << 10);
}

struct Verdict {
    int both = 0, disagree = 0, lonely = 0;
    std::string first;
};

int steps_between(u16 a, u16 b)
{
    int worst = 0;
    for (const int shift : {0, 5, 10}) worst = std::max(worst, std::abs(((a >> shift) & 31) - ((b >> shift) & 31)));
    return worst;
}

// One pixel's word in one picture lies next door in the other: an edge one pixel apart.
bool edge_shifted(const std::vector<u16> &a, const std::vector<u16> &b, int i, int width, int height, int steps)
{
    const int x = i % width, y = i / width;
    bool a_seen = false, b_seen = false;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if ((dx == 0 && dy == 0) || nx < 0 || nx >= width || ny < 0 || ny >= height) continue;
            a_seen = a_seen || steps_between(a[i], b[ny * width + nx]) <= steps;
            b_seen = b_seen || steps_between(b[i], a[ny * width + nx]) <= steps;
        }
    return a_seen && b_seen;
}

Verdict judge(const Picture &base_p, const Picture &sw_p, const Picture &vk_p, int width, int height, int steps)
{
    std::vector<u16> base(base_p.size()), sw(sw_p.size()), vk(vk_p.size());
    std::transform(base_p.begin(), base_p.end(), base.begin(), five_bits);
    std::transform(sw_p.begin(), sw_p.end(), sw.begin(), five_bits);
    std::transform(vk_p.begin(), vk_p.end(), vk.begin(), five_bits);
    Verdict v;
    const int n = width * height;
    std::vector<u8> both(static_cast<size_t>(n), 0);
    auto note = [&](const char *what, int i) {
        if (!v.first.empty()) return;
        char text[160];
        std::snprintf(text, sizeof text, "%s at (%d, %d): software %04X vulkan %04X background %04X", what, i % width,
                      i / width, sw[i], vk[i], base[i]);
        v.first = text;
    };
    for (int i = 0; i < n; ++i) {
        if (sw[i] == base[i] || vk[i] == base[i]) continue;
        ++v.both;
        both[i] = 1;
        if (steps_between(sw[i], vk[i]) <= steps || edge_shifted(sw, vk, i, width, height, steps)) continue;
        ++v.disagree;
        note("both drew, differently", i);
    }
    for (int i = 0; i < n; ++i) {
        if ((sw[i] == base[i]) == (vk[i] == base[i])) continue;
        const int x = i % width, y = i / width;
        bool touches = false;
        for (int dy = -1; dy <= 1 && !touches; ++dy)
            for (int dx = -1; dx <= 1 && !touches; ++dx) {
                const int nx = x + dx, ny = y + dy;
                touches = nx >= 0 && nx < width && ny >= 0 && ny < height && both[ny * width + nx];
            }
        if (!touches) {
            ++v.lonely;
            note("drawn by one alone, away from any shared pixel", i);
        }
    }
    return v;
}

Picture wide_picture(int key, int rows)
{
    Picture out(static_cast<size_t>(kWidth) * static_cast<size_t>(rows), 0u);
    const int n = gr_render_wide_display(out.data(), kWidth * 4, key, 0, rows);
    EXPECT_EQ(n, kWidth * rows);
    return out;
}

Picture software_wide(const Script &script)
{
    gr_set_backend(GR_SOFTWARE);
    gpu_init();
    gr_set_mask_bits(0, 0);
    gpu_script::run(set_up());
    gr_wide_configure(kWidth, kMargin);
    gr_wide_set_target(0);
    gpu_script::run(script);
    Picture p = wide_picture(0, 256);
    gr_wide_configure(0, 0);
    return p;
}

u32 argb_of_5bit(int r, int g, int b)
{
    auto widen = [](int c) { return static_cast<u32>(c << 3); };
    return kBlack | widen(r) << 16 | widen(g) << 8 | widen(b);
}

class VkWide : public VkDeviceTest {
protected:
    void TearDown() override
    {
        g_netplay = 0;
        VkDeviceTest::TearDown();
        gr_set_backend(GR_SOFTWARE);
    }
    bool start(int scale = 1)
    {
        gr_set_backend(GR_VULKAN);
        vkb_set_scale(scale);
        gpu_init();
        gr_set_mask_bits(0, 0);
        vkb_set_semi_transparency(0, 0);
        vkb_set_texture_window(0);
        vkb_set_draw_area(0, 0, 1023, 511);
        if (init() != 1) return false;
        // What an earlier case configured goes.
        vkb_wide_configure(0, 0);
        vkb_wide_set_view(0, 0, 0, 0);
        return true;
    }
    // Rows of the key's surface at the renderer's scale.
    Picture read(int key, int y, int h, int *written = nullptr)
    {
        const int width = kWidth * s_scale;
        Picture out(static_cast<size_t>(width) * static_cast<size_t>(h * s_scale), 0x12345678u);
        const int n = vkb_render_wide_display(out.data(), width * 4, key, y, h);
        if (written) *written = n;
        return out;
    }
    static u32 at(const Picture &p, int x, int y) { return p[static_cast<size_t>(y) * kWidth * s_scale + x]; }
};

class VkWideScaled : public VkWide, public ::testing::WithParamInterface<int> {};

} // namespace

// The surface is width x 512 at the scale; VRAM column 0 lands at the margin (shift = view
// shift + margin - key) and geometry beyond the framebuffer's columns stays in the margins.
TEST_P(VkWideScaled, MirroredGeometryLandsBetweenTheMarginsAndBeyondThemInTheMargins)
{
    const int s = GetParam();
    if (!vk_test::window()) GTEST_SKIP() << vk_test::skip_reason();
    ASSERT_TRUE(start(s));
    vkb_wide_configure(kWidth, kMargin);
    ASSERT_EQ(wide_set_target(0), 0);
    vkb_draw_flat_triangle(0, 10, 320, 10, 0, 200, 0x001F);  // VRAM x 0-319
    vkb_draw_flat_triangle(-30, 300, -5, 300, -30, 340, 0x03E0); // left of the framebuffer
    vkb_draw_flat_triangle(330, 300, 355, 300, 355, 340, 0x7C00); // right of it
    int n = 0;
    const Picture p = read(0, 0, 512, &n);
    EXPECT_EQ(n, kWidth * s * 512 * s);
    const u32 red = argb_of_5bit(31, 0, 0), green = argb_of_5bit(0, 31, 0), blue = argb_of_5bit(0, 0, 31);
    EXPECT_EQ(at(p, 39 * s, 12 * s), kBlack);
    EXPECT_EQ(at(p, 40 * s, 12 * s), red);
    EXPECT_EQ(at(p, 358 * s, 10 * s), red);
    EXPECT_EQ(at(p, 360 * s, 10 * s), kBlack);
    EXPECT_EQ(at(p, 12 * s, 302 * s), green);
    EXPECT_EQ(at(p, 393 * s, 305 * s), blue);
    // VRAM holds the right-hand one and nothing left of column 0.
    EXPECT_EQ(vkb_vram_read(353, 305), 0x7C00);
    EXPECT_EQ(vkb_vram_read(0, 302), 0);
}

INSTANTIATE_TEST_SUITE_P(Scales, VkWideScaled, ::testing::Values(1, 2));

// A background rectangle over the framebuffer's native width is drawn into VRAM alone (no mirror
// pass), after what was pending, then fills the surface from edge to edge with its colour and
// mask flag: a mask-checked primitive drawn afterwards leaves the margins alone too.
TEST_F(VkWide, AFullWidthBackgroundFillsTheMarginsAfterDrawingWhatWasPending)
{
    if (!vk_test::window()) GTEST_SKIP() << vk_test::skip_reason();
    ASSERT_TRUE(start());
    vkb_wide_configure(kWidth, kMargin);
    ASSERT_EQ(wide_set_target(0), 0);
    vkb_set_mask_bits(1, 0);
    vkb_draw_flat_triangle(-30, 0, 350, 0, -30, 100, 0x7FFF);
    const u32 geo = s_perf_cur.geo, wide = s_perf_cur.wide;
    vkb_draw_flat_rect(0, 0, kInner, 240, 0x0C63); // r 3 g 3 b 3
    EXPECT_EQ(s_perf_cur.geo, geo + 2) << "the pending triangle is its own batch";
    EXPECT_EQ(s_perf_cur.wide, wide + 2) << "its mirror and the fill; the rectangle is not mirrored";
    vkb_set_mask_bits(0, 1);
    vkb_draw_flat_triangle(-40, 0, 400, 0, -40, 300, 0x001F);
    vkb_set_mask_bits(0, 0);
    const Picture p = read(0, 0, 300);
    const u32 grey = argb_of_5bit(3, 3, 3);
    for (const int x : {0, 20, 39, 40, 200, 359, 360, 399})
        for (const int y : {0, 120, 239}) EXPECT_EQ(at(p, x, y), grey) << x << ", " << y;
    EXPECT_EQ(at(p, 10, 245), argb_of_5bit(31, 0, 0)) << "below the fill the check lets the triangle in";
    EXPECT_EQ(vkb_vram_read(319, 239), 0x8C63);
    EXPECT_NE(vkb_vram_read(320, 50), 0x8C63);
}

// Four keys take the four slots; a fifth gets none and nothing is mirrored; a key never targeted
// reads out nothing.
TEST_F(VkWide, AFifthKeyGetsNoSurfaceAndAnUnknownKeyReadsOutNothing)
{
    if (!vk_test::window()) GTEST_SKIP() << vk_test::skip_reason();
    ASSERT_TRUE(start());
    vkb_wide_configure(kWidth, kMargin);
    EXPECT_EQ(wide_set_target(0), 0);
    EXPECT_EQ(wide_set_target(320), 1);
    EXPECT_EQ(wide_set_target(640), 2);
    EXPECT_EQ(wide_set_target(0), 0) << "a known key finds its slot";
    EXPECT_EQ(wide_set_target(960), 3);
    EXPECT_EQ(wide_set_target(100), -1);
    EXPECT_EQ(s_wide_cur, -1);
    const u32 wide = s_perf_cur.wide;
    vkb_draw_flat_triangle(100, 0, 200, 0, 100, 50, 0x001F);
    flush_geometry();
    EXPECT_EQ(s_perf_cur.wide, wide);
    EXPECT_EQ(vkb_vram_read(110, 5), 0x001F);
    int n = -1;
    const Picture p = read(100, 0, 16, &n);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](u32 px) { return px == 0x12345678u; }));
    read(5000, 0, 16, &n);
    EXPECT_EQ(n, 0);
}

TEST_F(VkWide, OnlyAWidthChangeDiscardsSurfacesAndWidthZeroReleasesEverything)
{
    if (!vk_test::window()) GTEST_SKIP() << vk_test::skip_reason();
    ASSERT_TRUE(start());
    vkb_wide_configure(kWidth, kMargin);
    vkb_wide_clear(0, 0, 16, 0x001F);
    vkb_wide_configure(kWidth, 20);
    EXPECT_EQ(s_wide_offset, 20);
    EXPECT_EQ(at(read(0, 0, 16), 5, 5), argb_of_5bit(31, 0, 0)) << "a new margin keeps the contents";
    vkb_wide_configure(500, 20);
    int n = -1;
    read(0, 0, 16, &n);
    EXPECT_EQ(n, 0) << "a new width discards the surfaces";
    ASSERT_EQ(wide_set_target(0), 0);
    vkb_wide_configure(0, 33);
    EXPECT_EQ(s_wide_w, 0);
    EXPECT_EQ(s_wide_offset, 0);
    EXPECT_EQ(s_wide_cur, -1);
    for (int slot = 0; slot < kWideSlots; ++slot) {
        EXPECT_EQ(s_wide_img[slot], VK_NULL_HANDLE);
        EXPECT_EQ(s_wide_base[slot], -1);
    }
    EXPECT_EQ(wide_set_target(0), -1);
}

// Row clears take the colour and put bit 15 in the stencil; margin clears take only the margins,
// and do nothing without a margin or when the margins would meet.
TEST_F(VkWide, ClearsFillRowsOrMarginsAndMarkTheStencil)
{
    if (!vk_test::window()) GTEST_SKIP() << vk_test::skip_reason();
    ASSERT_TRUE(start());
    vkb_wide_configure(kWidth, 0);
    u32 wclr = s_perf_cur.wclr;
    vkb_wide_clear_margins(0, 0, 512, 0x001F, 3);
    EXPECT_EQ(s_perf_cur.wclr, wclr);
    int n = -1;
    read(0, 0, 1, &n);
    EXPECT_EQ(n, 0) << "no surface was made";
    vkb_wide_configure(kWidth, 200);
    vkb_wide_clear_margins(0, 0, 512, 0x001F, 3);
    EXPECT_EQ(s_perf_cur.wclr, wclr);

    vkb_wide_configure(kWidth, kMargin);
    vkb_wide_clear(0, 10, 5, 0x83E0);
    EXPECT_EQ(s_perf_cur.wclr, wclr + 1);
    vkb_wide_clear_margins(0, 30, 4, 0x001F, 3);
    vkb_wide_clear_margins(0, 40, 4, 0x001F, 2);
    ASSERT_EQ(wide_set_target(0), 0);
    vkb_set_mask_bits(0, 1);
    vkb_draw_flat_rect(-40, 9, 200, 7, 0x7C00);
    vkb_set_mask_bits(0, 0);
    const Picture p = read(0, 0, 64);
    const u32 green = argb_of_5bit(0, 31, 0), red = argb_of_5bit(31, 0, 0), blue = argb_of_5bit(0, 0, 31);
    EXPECT_EQ(at(p, 100, 9), blue) << "row 9 was not cleared, so the check let it in";
    EXPECT_EQ(at(p, 100, 10), green);
    EXPECT_EQ(at(p, 100, 14), green);
    EXPECT_EQ(at(p, 300, 14), green);
    EXPECT_EQ(at(p, 100, 15), blue);
    EXPECT_EQ(at(p, 0, 30), red);
    EXPECT_EQ(at(p, 39, 33), red);
    EXPECT_EQ(at(p, 40, 33), kBlack);
    EXPECT_EQ(at(p, 359, 31), kBlack);
    EXPECT_EQ(at(p, 360, 31), red);
    EXPECT_EQ(at(p, 399, 31), red);
    EXPECT_EQ(at(p, 20, 41), kBlack) << "flag 2 leaves the left margin";
    EXPECT_EQ(at(p, 380, 41), red);
    EXPECT_EQ(at(p, 20, 34), kBlack);
}

// Disabled views count as zero; an unchanged view flushes nothing; the wide pass's scissor
// starts at the left pad and ignores the drawing area's columns, not its rows.
TEST_F(VkWide, TheViewShiftsAndPadsTheWidePassButNotTheDrawingAreaColumns)
{
    if (!vk_test::window()) GTEST_SKIP() << vk_test::skip_reason();
    ASSERT_TRUE(start());
    vkb_wide_set_view(0, 7, 8, 9);
    EXPECT_EQ(view_shift, 0);
    EXPECT_EQ(view_pad_left, 0);
    EXPECT_EQ(view_pad_right, 0);
    vkb_wide_configure(kWidth, kMargin);
    ASSERT_EQ(wide_set_target(0), 0);
    vkb_wide_set_view(1, 10, 50, 30);
    vkb_draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x001F);
    const u32 geo = s_perf_cur.geo;
    vkb_wide_set_view(1, 10, 50, 30);
    EXPECT_EQ(s_perf_cur.geo, geo) << "an unchanged view flushes nothing";
    vkb_wide_set_view(1, 0, 50, 30);
    EXPECT_EQ(s_perf_cur.geo, geo + 1);
    vkb_set_draw_area(100, 20, 200, 60);
    vkb_draw_flat_triangle(-100, -10, 600, -10, -100, 400, 0x7C00);
    vkb_set_draw_area(0, 0, 1023, 511);
    const Picture p = read(0, 0, 100);
    const u32 blue = argb_of_5bit(0, 0, 31);
    EXPECT_EQ(at(p, 49, 30), kBlack);
    EXPECT_EQ(at(p, 50, 30), blue);
    EXPECT_EQ(at(p, 369, 30), blue);
    EXPECT_EQ(at(p, 370, 30), kBlack);
    EXPECT_EQ(at(p, 200, 19), kBlack);
    EXPECT_EQ(at(p, 200, 20), blue);
    EXPECT_EQ(at(p, 200, 60), blue);
    EXPECT_EQ(at(p, 200, 61), kBlack);
    EXPECT_EQ(vkb_vram_read(99, 30), 0);
    EXPECT_EQ(vkb_vram_read(100, 30), 0x7C00);
}

VkResult VKAPI_CALL refuse_framebuffer(VkDevice, const VkFramebufferCreateInfo *, const VkAllocationCallbacks *,
                                       VkFramebuffer *)
{
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

int g_images_left = 0;
PFN_vkCreateImage g_real_create_image = nullptr;
VkResult VKAPI_CALL create_image_until_refused(VkDevice device, const VkImageCreateInfo *info,
                                               const VkAllocationCallbacks *callbacks, VkImage *image)
{
    if (g_images_left-- <= 0) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    return g_real_create_image(device, info, callbacks, image);
}

// A surface that cannot be made whole leaves no target, nothing half-made in its slot, and the
// slot free for the next request.
TEST_F(VkWide, AFailedSurfaceLeavesNoTargetAndItsSlotFree)
{
    if (!vk_test::window()) GTEST_SKIP() << vk_test::skip_reason();
    ASSERT_TRUE(start());
    vkb_wide_configure(kWidth, kMargin);
    const PFN_vkCreateFramebuffer real_framebuffer = p_vkCreateFramebuffer;
    p_vkCreateFramebuffer = refuse_framebuffer;
    const int refused = wide_set_target(0);
    p_vkCreateFramebuffer = real_framebuffer;
    EXPECT_EQ(refused, -1);
    EXPECT_EQ(s_wide_cur, -1);
    g_real_create_image = p_vkCreateImage;
    g_images_left = 1; // the colour image, not the depth-stencil one
    p_vkCreateImage = create_image_until_refused;
    vkb_wide_clear(320, 0, 16, 0x001F);
    p_vkCreateImage = g_real_create_image;
    for (int slot = 0; slot < kWideSlots; ++slot) {
        EXPECT_EQ(s_wide_img[slot], VK_NULL_HANDLE);
        EXPECT_EQ(s_wide_ds_img[slot], VK_NULL_HANDLE);
        EXPECT_EQ(s_wide_fb[slot], VK_NULL_HANDLE);
        EXPECT_EQ(s_wide_base[slot], -1);
    }
    EXPECT_EQ(wide_set_target(0), 0);
    const std::string printed = take_output();
    EXPECT_EQ(vk_test::count_of(printed, "quillfern: vulkan: wide surface framebuffer failed\n"), 1) << printed;
}

// Rows past the surface are cut; pixels are 0xFF000000 | red << 16 | green << 8 | blue of the
// stored bytes, c << 3.
TEST_F(VkWide, TheReadOutCutsRowsAtTheSurfaceAndWidensFiveBitChannels)
{
    if (!vk_test::window()) GTEST_SKIP() << vk_test::skip_reason();
    ASSERT_TRUE(start());
    vkb_wide_configure(kWidth, kMargin);
    vkb_wide_clear(0, 500, 12, static_cast<u16>(3 | 7 << 5 | 24 << 10));
    int n = 0;
    const Picture p = read(0, 500, 20, &n);
    EXPECT_EQ(n, 12 * kWidth);
    EXPECT_EQ(p[0], 0xFF1838C0u);
    EXPECT_EQ(p[11 * kWidth + 399], 0xFF1838C0u);
    EXPECT_EQ(p[12 * kWidth], 0x12345678u) << "nothing past the last row";
    read(0, 512, 4, &n);
    EXPECT_EQ(n, 0);
    read(0, 0, 600, &n);
    EXPECT_EQ(n, 512 * kWidth);
}

// The display read-out reads back once after drawing; during netplay only the flag goes.
TEST_F(VkWide, TheDisplayReadOutReadsBackOnceAfterDrawing)
{
    if (!vk_test::window()) GTEST_SKIP() << vk_test::skip_reason();
    ASSERT_TRUE(start());
    vkb_draw_flat_rect(0, 0, 16, 16, 0x7C1F);
    std::vector<u32> out(16 * 16, 0);
    const u32 sync = s_perf_cur.sync;
    EXPECT_EQ(vkb_render_display(out.data(), 16 * 4, 0, 0, 16, 16), 256);
    EXPECT_EQ(out[0], 0xFFFF00FFu);
    EXPECT_EQ(out[255], 0xFFFF00FFu);
    EXPECT_GT(s_perf_cur.sync, sync);
    const u32 after = s_perf_cur.sync;
    vkb_render_display_hires(out.data(), 16 * 4, 0, 0, 16, 16);
    EXPECT_EQ(s_perf_cur.sync, after) << "nothing drawn since: no second read-back";
    vkb_draw_flat_rect(0, 0, 16, 16, 0x03E0);
    g_netplay = 1;
    vkb_render_display(out.data(), 16 * 4, 0, 0, 16, 16);
    EXPECT_EQ(s_perf_cur.sync, after);
    EXPECT_EQ(s_gpu_dirty, 0);
    EXPECT_EQ(out[0], 0xFFFF00FFu) << "the CPU copy as it was";
}

// Scripts with a wide target of width 400 and margin 40: the wide pictures of both backends agree
// at five bits a channel, and the VRAM is what it is without a wide target.
TEST_F(VkWide, ScriptsDrawTheSameWidePictureAsTheSoftwareRenderer)
{
    if (!vk_test::window()) GTEST_SKIP() << vk_test::skip_reason();
    Script whole = background();
    const Script draw = drawing();
    whole.insert(whole.end(), draw.begin(), draw.end());
    const Picture base = software_wide(background());
    const Picture sw = software_wide(whole);

    ASSERT_TRUE(start());
    gpu_script::run(set_up());
    gpu_script::run(whole);
    vk_renderer_sync_cpu();
    const std::vector<u16> plain(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
    vk_renderer_shutdown();

    ASSERT_TRUE(start());
    gpu_script::run(set_up());
    gr_wide_configure(kWidth, kMargin);
    gr_wide_set_target(0);
    gpu_script::run(whole);
    const Picture vk = wide_picture(0, 256);
    vk_renderer_sync_cpu();
    const std::vector<u16> mirrored(gpu_get_vram(), gpu_get_vram() + 1024 * 512);

    const Verdict v = judge(base, sw, vk, kWidth, 256, 2);
    EXPECT_GT(v.both, 5000);
    EXPECT_EQ(v.disagree, 0) << v.first;
    EXPECT_EQ(v.lonely, 0) << v.first;
    EXPECT_EQ(five_bits(vk[11 * kWidth + 18]), 31u) << "the triangle reaches the left margin";
    EXPECT_EQ(five_bits(vk[250 * kWidth + 2]), 0x1882u) << "the background fills the margins";
    EXPECT_TRUE(plain == mirrored) << "a wide target changes nothing in VRAM";
}
