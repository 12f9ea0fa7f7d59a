/*
 * Replays a GPU command list through the software or the OpenGL backend and judges the resulting
 * 1024 x 512 words. Each run selects its backend, resets the GPU, runs the commands and copies
 * VRAM out, because VRAM is global state that the next run reuses. The GL runs sync the CPU copy
 * before that, then shut the renderer down and select software again. Two images can then be
 * compared word for word or against a tolerance, described as text and written as PNG. Backend,
 * scale and dual mode are process-wide too, so runs must follow one another.
 */
#include "tests/gl/gl_stream_check.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "gl/gl_core.h"
#include "gl/gl_hiw.h"
#include "gl/gl_vram_ops.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/png_writer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "tests/gl/gl_test_window.h"

namespace stream_check {

namespace {

constexpr size_t kWords = 1024 * 512;

Image copy_of_vram() { return Image(gpu_get_vram(), gpu_get_vram() + kWords); }

// The renderer's announcements are not the test's business.
template <typename Fn> void quietly(Fn fn)
{
    // GoogleTest allows one stdout capture at a time, so fn must not call quietly itself.
    testing::internal::CaptureStdout();
    fn();
    testing::internal::GetCapturedStdout();
}

bool write_png(const std::string &path, const Image &image)
{
    std::vector<u8> rgb(kWords * 3);
    for (size_t i = 0; i < kWords; ++i) {
        // Red sits in the low five bits, so 31 becomes 248 in the file. Bit 15 is dropped: words
        // that differ only there look the same in the two pictures.
        rgb[3 * i] = static_cast<u8>((image[i] & 31) << 3);
        rgb[3 * i + 1] = static_cast<u8>(((image[i] >> 5) & 31) << 3);
        rgb[3 * i + 2] = static_cast<u8>(((image[i] >> 10) & 31) << 3);
    }
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = png_write_channels(f, rgb.data(), 1024, 512, 3) == 1;
    // fclose comes first in the expression so that the file is closed even when the encoder
    // failed.
    return std::fclose(f) == 0 && ok;
}

} // namespace

Commands load(const std::string &path)
{
    Commands commands;
    std::string error;
    EXPECT_TRUE(gpu_script::read_script(path, &commands, &error)) << error;
    return commands;
}

Image run_software(const Commands &commands)
{
    quietly([] { gr_set_backend(GR_SOFTWARE); });
    gr_set_scale(1);
    gpu_init();
    gpu_script::run(commands);
    return copy_of_vram();
}

GlRun run_gl(const Commands &commands, int scale, bool dual)
{
    GlRun run;
    gl_renderer_set_cpu_auth_dual(dual ? 1 : 0);
    s_req_scale = scale;
    int started = 0;
    quietly([&] {
        started = gl_renderer_init_context(gl_test::window());
        gr_set_backend(GR_OPENGL);
    });
    EXPECT_EQ(started, 1);
    EXPECT_EQ(gr_backend(), GR_OPENGL);
    EXPECT_EQ(s_hr_scale, scale);
    gpu_init();
    gpu_script::run(commands);
    gl_renderer_sync_cpu();
    run.image = copy_of_vram();
    // Taken while the renderer is still up, and after the sync, so it tells whether the two sides
    // agree once the read-back is done.
    run.diff_result = gl_renderer_vram_diff(&run.diff_count, nullptr, nullptr, nullptr);
    gl_renderer_shutdown();
    quietly([] { gr_set_backend(GR_SOFTWARE); });
    gl_renderer_set_cpu_auth_dual(0);
    return run;
}

DisplayRun run_gl_display(const Commands &commands, int scale, bool window, int x0, int x1)
{
    DisplayRun run;
    if (window) setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    s_req_scale = scale;
    int started = 0;
    quietly([&] {
        started = gl_renderer_init_context(gl_test::window());
        gr_set_backend(GR_OPENGL);
    });
    // The variable is needed only while the context is set up; left in place it would force the
    // window on later runs in this process.
    unsetenv("PSX_GL_HIRES_WINDOW");
    EXPECT_EQ(started, 1);
    EXPECT_EQ(s_hiw, window ? 1 : 0);
    EXPECT_EQ(s_out_scale, scale);
    gpu_init();
    if (window) quietly([&] { EXPECT_NE(hiw_ensure(x0, x1), nullptr); });
    gpu_script::run(commands);
    const int w = (x1 - x0) * scale;
    const int h = 512 * scale;
    // Sized in output pixels: 320 columns at scale 2 give 640 x 1024 = 655360 entries, with a row
    // pitch of 640 * 4 bytes.
    run.display.assign(static_cast<size_t>(w) * h, 0);
    EXPECT_EQ(gl_read_display_argb(x0, 0, x1 - x0, 512, run.display.data(), w * 4, static_cast<long>(w) * h,
                                   nullptr, nullptr),
              w * h);
    gl_renderer_sync_cpu();
    run.image = copy_of_vram();
    gl_renderer_shutdown();
    quietly([] { gr_set_backend(GR_SOFTWARE); });
    return run;
}

Comparison compare(const Image &gl, const Image &software)
{
    Comparison c;
    for (size_t i = 0; i < kWords; ++i) {
        if (gl[i] == software[i]) continue;
        const int x = static_cast<int>(i % 1024);
        const int y = static_cast<int>(i / 1024);
        ++c.count;
        // The box starts inverted at (1024, 512)-(-1, -1), so the first difference sets all four
        // sides. Word 5220 is x 100, y 5.
        c.box = {std::min(c.box[0], x), std::min(c.box[1], y), std::max(c.box[2], x), std::max(c.box[3], y)};
        if (c.first.size() < 8) c.first.push_back({x, y, gl[i], software[i]});
    }
    return c;
}

std::string describe(const Comparison &c)
{
    char text[128];
    std::snprintf(text, sizeof text, "%u words differ in (%d, %d)-(%d, %d)", c.count, c.box[0], c.box[1], c.box[2],
                  c.box[3]);
    std::string out = text;
    for (size_t i = 0; i < c.first.size(); ++i) {
        const Difference &d = c.first[i];
        std::snprintf(text, sizeof text, "%s(%d, %d) GL %04X software %04X", i == 0 ? "; first: " : ", ", d.x, d.y,
                      d.gl, d.software);
        out += text;
    }
    return out;
}

ToleranceCheck check_tolerance(const Image &gl, const Image &software, const Tolerance &t)
{
    ToleranceCheck c;
    for (int y = 0; y < 512; ++y) {
        int only_one = 0;
        for (int x = 0; x < 1024; ++x) {
            const u16 a = gl[static_cast<size_t>(y) * 1024 + x];
            const u16 b = software[static_cast<size_t>(y) * 1024 + x];
            // A pixel drawn in exactly the background word counts as not drawn, so the background
            // has to be a colour the script does not draw.
            const bool a_drew = a != t.background;
            const bool b_drew = b != t.background;
            if (a_drew != b_drew) {
                ++only_one;
                continue;
            }
            if (!a_drew) continue;
            int steps = 0;
            // 0x7C1F against 0x781F differs only in the top channel, 31 against 30, which makes
            // one step.
            for (const int shift : {0, 5, 10})
                steps = std::max(steps, std::abs(((a >> shift) & 31) - ((b >> shift) & 31)));
            const bool stepped = (a ^ b) & 0x8000 || steps > t.colour_steps;
            if (t.texel_steps && stepped) {
                ++only_one;
                continue;
            }
            if ((a ^ b) & 0x8000) ++c.mask_differences;
            c.worst_steps = std::max(c.worst_steps, steps);
        }
        // Strictly greater, so the first of several equal rows is reported, and worst_row stays -1
        // when no row has such a pixel.
        if (only_one > c.worst_row_count) {
            c.worst_row_count = only_one;
            c.worst_row = y;
        }
    }
    c.within = c.worst_steps <= t.colour_steps && c.worst_row_count <= t.row_budget && c.mask_differences == 0;
    return c;
}

std::string describe(const ToleranceCheck &c)
{
    char text[200];
    std::snprintf(text, sizeof text,
                  "largest channel difference %d steps; at most %d pixels drawn by one side only (or from "
                  "another texel) on a row (row %d); "
                  "%u mask-bit differences",
                  c.worst_steps, c.worst_row_count, c.worst_row, c.mask_differences);
    return text;
}

std::array<std::string, 2> write_pngs(const std::string &name, const Image &gl, const Image &software)
{
    // A folder that cannot be created shows up when the files fail to open, and the caller then
    // gets empty paths.
    std::error_code ignored;
    std::filesystem::create_directories(PSX_GL_STREAM_FAILURE_DIR, ignored);
    const std::string base = std::string(PSX_GL_STREAM_FAILURE_DIR) + "/" + name;
    std::array<std::string, 2> paths{base + ".opengl.png", base + ".software.png"};
    if (!write_png(paths[0], gl)) paths[0].clear();
    if (!write_png(paths[1], software)) paths[1].clear();
    return paths;
}

} // namespace stream_check
