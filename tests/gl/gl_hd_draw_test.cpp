// Replacement images drawn by the textured program on Mesa's llvmpipe under Xvfb, in HD-native
// mode: the draw cache on the GL side (made once, counted, cleared with the pending batch's image),
// what each HD mode makes of an image's alpha and the native texel, and the filtered lookup. The
// link wraps the pack session's image hand-out (the test's image), its counters and the batch and
// window-queue flushes (recorded, passed on).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gl/gl_batches.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_hd_cache.h"
#include "gl/gl_tex_batch.h"
#include "gl/gl_textured.h"
#include "gl/gl_vram_ops.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu_sw_renderer.h"
#include "tests/gl/gl_test_window.h"
#include "texpacks/gpu_hd_textures.h"

namespace {

struct TestImage {
    bool set = false;
    std::vector<u8> rgba;
    GpuHdTextureImage image{};
};
TestImage g_image;
int g_uploads = 0;
int g_evictions = 0;
int g_applied = 0;
std::vector<std::string> g_flushes;

} // namespace

extern "C" {
int __wrap_gpu_hd_textures_acquire_gl_draw(u16, u16, u16, const GpuHdTexelRect *, u32, int, GpuHdTextureImage *out)
{
    if (!g_image.set) return 0;
    *out = g_image.image;
    out->pixels = g_image.rgba.data();
    return 1;
}
void __wrap_gpu_hd_textures_release_image(GpuHdTextureImage *) {}
void __wrap_gpu_hd_textures_note_gl_cache(int evicted) { ++(evicted ? g_evictions : g_uploads); }
void __wrap_gpu_hd_textures_note_applied(void) { ++g_applied; }
void __real_flush_pending_batches(void);
void __wrap_flush_pending_batches(void)
{
    g_flushes.push_back("batches");
    __real_flush_pending_batches();
}
void __real_hiw_flush_queue(void);
void __wrap_hiw_flush_queue(void)
{
    g_flushes.push_back("queue");
    __real_hiw_flush_queue();
}
}

namespace {

constexpr int kW = 1024;
constexpr int kH = 512;
constexpr u16 kPage15 = 2 << 7; // x 0, 15-bit
constexpr u16 kPage4 = 1;       // x 64, 4-bit

// An image of w x h pixels all of one RGBA colour, covering the native texels 0..15 x 0..15.
void set_image(int w, int h, const std::vector<u8> &rgba_of_each, int mode, u64 key)
{
    g_image.set = true;
    g_image.rgba.clear();
    for (int i = 0; i < w * h; ++i)
        g_image.rgba.insert(g_image.rgba.end(), rgba_of_each.begin(), rgba_of_each.end());
    g_image.image = GpuHdTextureImage{};
    g_image.image.width = w;
    g_image.image.height = h;
    g_image.image.stride = 4 * w;
    g_image.image.key = key;
    g_image.image.native_w = 16;
    g_image.image.native_h = 16;
    g_image.image.kind = static_cast<u32>(mode);
}

class GlHdDraw : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        g_image = TestImage{};
        g_uploads = g_evictions = g_applied = 0;
        if (IsSkipped()) return;
        cpu_.assign(kW * kH, 0);
    }
    void TearDown() override
    {
        g_image = TestImage{};
        GlTest::TearDown();
        s_vram = nullptr;
    }
    void start()
    {
        s_req_scale = 1;
        ASSERT_EQ(gl_test::init().result, 1);
        GL_BACKEND.init(cpu_.data());
        GL_BACKEND.set_draw_area(0, 0, kW - 1, kH - 1);
        GL_BACKEND.set_semi_transparency(0, 0);
        GL_BACKEND.set_color_modulation(128, 128, 128, 1);
        gl_renderer_flush_cpu_uploads();
        gl_renderer_set_hd_texture_mode(1);
        ASSERT_EQ(s_hd_native_authority, 1);
    }
    void put(int x, int y, const std::vector<u16> &words)
    {
        std::copy(words.begin(), words.end(), cpu_.begin() + static_cast<long>(y) * kW + x);
        up_add(x, y, x + static_cast<int>(words.size()) - 1, y);
    }
    // The word the hi-res surface holds at (x, y) after drawing a 1 x 1 rectangle there from texel
    // (u, v) of the page, over a background word.
    u16 drawn_word(int x, int y, int u, int v, u16 page = kPage15, u16 background = 0x1234)
    {
        GL_BACKEND.draw_flat_rect(x, y, 1, 1, background);
        GL_BACKEND.draw_textured_rect(x, y, 1, 1, u, v, 0, 480, page);
        // Under HD-native authority the raw surface holds the CPU words: the replacement is seen
        // only on the hi-res surface.
        flush_pending_batches();
        const u32 p = gl_test::read_rgba(s_hr_fbo, x, y, 1, 1)[0];
        const u32 r = p & 255, g = (p >> 8) & 255, b = (p >> 16) & 255, a = p >> 24;
        return static_cast<u16>((r >> 3) | (g >> 3) << 5 | (b >> 3) << 10 | (a >= 128 ? 0x8000 : 0));
    }
    std::vector<u16> cpu_;
};

TEST_F(GlHdDraw, AnImageIsUploadedOnceAndClearingForgetsItAndThePendingBatchs)
{
    start();
    put(0, 0, std::vector<u16>(16, 0x7FFF));
    gl_renderer_flush_cpu_uploads();
    set_image(32, 32, {80, 160, 240, 255}, 2, 42);
    EXPECT_EQ(drawn_word(100, 100, 3, 0), 10 | 20 << 5 | 30 << 10) << "the image's colour replaces the texel";
    EXPECT_EQ(drawn_word(101, 100, 4, 0), 10 | 20 << 5 | 30 << 10);
    EXPECT_EQ(g_uploads, 1) << "made once, then a hit";
    EXPECT_GE(g_applied, 2) << "the session counts the draws that used the image";
    s32 w = 0, h = 0;
    ASSERT_EQ(gl_renderer_hd_texture_cached(42, 0, &w, &h), 1);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 32);
    GL_BACKEND.draw_textured_rect(102, 100, 1, 1, 3, 0, 0, 480, kPage15);
    ASSERT_NE(s_tb_hd_tex, 0u);
    g_flushes.clear();
    gl_renderer_clear_hd_texture_cache();
    EXPECT_EQ(g_flushes, (std::vector<std::string>{"batches", "queue"})) << "batches, then the window queue";
    EXPECT_EQ(s_tb_n, 0) << "the pending batch is drawn first";
    EXPECT_EQ(s_tb_hd_tex, 0u);
    EXPECT_EQ(hd_cache_bytes(), 0u);
    EXPECT_EQ(gl_renderer_hd_texture_cached(42, 0, &w, &h), 0);
    EXPECT_EQ(drawn_word(103, 100, 3, 0), 10 | 20 << 5 | 30 << 10);
    EXPECT_EQ(g_uploads, 2) << "made again after the clear";
}

TEST_F(GlHdDraw, EachModeTakesTransparencyAndStpFromItsOwnRule)
{
    start();
    put(0, 0, {0x0000, 0x8001, 0x0001, 0x0001}); // native texels: transparent, STP, plain
    gl_renderer_flush_cpu_uploads();
    constexpr u16 kBackground = 0x1234;
    constexpr u16 kColour = 10 | 20 << 5 | 30 << 10;
    struct Row {
        const char *what;
        int mode;
        std::vector<u8> rgba;
        int u;
        u16 expected;
    } rows[] = {
        {"mode 2, alpha 100: discarded", 2, {80, 160, 240, 100}, 2, kBackground},
        {"mode 2, alpha 200: drawn with STP 0", 2, {80, 160, 240, 200}, 1, kColour},
        {"mode 1, alpha 0: discarded", 1, {80, 160, 240, 0}, 2, kBackground},
        {"mode 1, transparent native texel: discarded", 1, {80, 160, 240, 255}, 0, kBackground},
        {"mode 1, STP from the native texel", 1, {80, 160, 240, 255}, 1, kColour | 0x8000},
        {"mode 1, no STP on the native texel", 1, {80, 160, 240, 128}, 2, kColour},
        {"mode 4, alpha below 1: STP 1", 4, {80, 160, 240, 254}, 2, kColour | 0x8000},
        {"mode 4, alpha 1: STP 0", 4, {80, 160, 240, 255}, 2, kColour},
        {"mode 4, alpha 0: discarded", 4, {80, 160, 240, 0}, 2, kBackground},
        {"other mode, alpha 242: STP 1", 3, {80, 160, 240, 242}, 2, kColour | 0x8000},
        {"other mode, alpha 243: STP 0", 3, {80, 160, 240, 243}, 2, kColour},
        {"other mode, black and opaque: discarded", 0, {0, 0, 0, 255}, 2, kBackground},
        {"other mode, black with STP: drawn", 0, {0, 0, 0, 200}, 2, 0x8000},
        {"other mode, all zero: discarded", 3, {0, 0, 0, 0}, 2, kBackground},
    };
    u64 key = 1;
    int x = 0;
    for (const Row &r : rows) {
        set_image(16, 16, r.rgba, r.mode, key++);
        EXPECT_EQ(drawn_word(200 + x++, 200, r.u, 0, kPage15, kBackground), r.expected) << r.what;
    }
}

// An indexed image four times the native size: one native pixel covers 4 x 4 image texels, each
// resolved through the live palette; fewer than half opaque discards. The pattern repeats every 4
// texels and the pixel lies inside the image, so any 4 x 4 footprint holds one whole period.
TEST_F(GlHdDraw, ModeFiveResolvesIndicesThroughTheLivePaletteOverTheFootprint)
{
    start();
    put(64, 0, {0x1111});
    put(0, 480, {0x0000, 0x0010}); // index 1: red 16
    gl_renderer_flush_cpu_uploads();
    struct Row {
        const char *what;
        int opaque; // of the 16 texels of each 4 x 4 block, in raster order
        u16 expected;
    } rows[] = {{"all opaque", 16, 0x0010}, {"half opaque", 8, 0x0010}, {"fewer than half", 7, 0x1234}};
    u64 key = 100;
    int x = 0;
    for (const Row &r : rows) {
        set_image(64, 64, {0, 0, 0, 0}, 5, key++);
        for (int py = 0; py < 64; ++py)
            for (int px = 0; px < 64; ++px) {
                const bool opaque = (py % 4) * 4 + (px % 4) < r.opaque;
                u8 *p = &g_image.rgba[static_cast<size_t>(py * 64 + px) * 4];
                p[0] = opaque ? 1 : 0;
                p[3] = opaque ? 255 : 0;
            }
        EXPECT_EQ(drawn_word(300 + x++, 200, 8, 8, kPage4), r.expected) << r.what;
    }
}

// A two-texel image (red, blue) over 16 native texels: nearest gives one or the other at the
// seam; a filtering mode samples the image's own linear filter and mixes them there.
TEST_F(GlHdDraw, AFilteringModeSamplesTheImageLinearly)
{
    start();
    put(0, 0, std::vector<u16>(16, 0x7FFF));
    gl_renderer_flush_cpu_uploads();
    set_image(2, 1, {0, 0, 0, 255}, 2, 500);
    const u8 red_blue[8] = {248, 0, 0, 255, 0, 0, 248, 255};
    std::copy(red_blue, red_blue + 8, g_image.rgba.begin());
    for (int filter : {0, 1}) {
        GL_BACKEND.set_texture_filter(filter);
        GL_BACKEND.draw_textured_rect(0, 300 + filter, 16, 1, 0, 0, 0, 480, kPage15);
        flush_pending_batches();
        const u32 p = gl_test::read_rgba(s_hr_fbo, 8, 300 + filter, 1, 1)[0];
        const u32 red = p & 255, blue = (p >> 16) & 255;
        if (filter == 0)
            EXPECT_TRUE((red == 248 && blue == 0) || (red == 0 && blue == 248)) << "nearest: " << red << ", " << blue;
        else
            EXPECT_TRUE(red > 40 && blue > 40) << "linear at the seam: " << red << ", " << blue;
    }
    GL_BACKEND.set_texture_filter(0);
}

} // namespace
