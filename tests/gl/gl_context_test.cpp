// The OpenGL context and the pipeline set up on it, on Mesa's llvmpipe under Xvfb: the log lines,
// the surfaces and their sizes, the failure paths (a program that does not compile, a missing entry
// point, a hi-res surface that cannot be had), scratch growth, the vertex arrays and the exact
// blit and pack programs.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gl/gl_api.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_present_dirty.h"
#include "gl/gl_test_hooks.h"
#include "gl/gpu_gl_renderer.h"
#include "host/sdl_facade_gl.h"
#include "ui/host_overlay.h"
#include "tests/gl/gl_test_window.h"

namespace {

using gl_test::count_of;

// The escaped bytes are the UTF-8 dash, and the space after them ends the last hex escape; a hex
// digit there would be read into it. The newline belongs to the text, and the compile-failure test
// counts back from this line to find where the log before it ends.
const std::string kFallback = "quillfern: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n";

// Entry points the renderer does not need, looked up for the checks.
template <typename Fn> Fn entry(const char *name) { return reinterpret_cast<Fn>(psx_sdl_gl_get_proc_address(name)); }

// Asks the driver for a level 0 property, so a test compares real storage and not the renderer's
// own size variables. The 2D binding ends at 0, so a caller that still needs a texture bound has
// to bind it again.
int texture_size(GLuint tex, GLenum which)
{
    // The lookup happens on each call and needs a current context, so this helper is for use after
    // a successful init.
    auto level_parameter = entry<PFNGLGETTEXLEVELPARAMETERIVPROC>("glGetTexLevelParameteriv");
    // GL leaves the output alone when a query fails, so a failed query reads as 0 and does not
    // match an expected size.
    GLint value = 0;
    g_gl.BindTexture(GL_TEXTURE_2D, tex);
    level_parameter(GL_TEXTURE_2D, 0, which, &value);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    return value;
}

// Red goes in the lowest byte, which on a little-endian machine is the GL_RGBA, GL_UNSIGNED_BYTE
// memory order: rgba(1, 2, 3, 128) is 0x80030201. Arguments are not masked, so one above 255 would
// spill into the next channel.
u32 rgba(u32 r, u32 g, u32 b, u32 a) { return r | g << 8 | b << 16 | a << 24; }

// Adds nothing to GlTest; it gives these tests a suite name of their own.
class GlContext : public GlTest {};

// Checks three things in turn: the order of the log lines by comparing their positions, the state
// variables after init, and the surface itself by reading it back.
TEST_F(GlContext, ReadyPipelinePrintsItsLinesAndStartsCleared)
{
    const gl_test::Started s = gl_test::init();
    ASSERT_EQ(s.result, 1) << s.out;
    // The search text stops at the parenthesis because what follows depends on the driver.
    const size_t created = s.out.find("quillfern: OpenGL context created (");
    const size_t ready = s.out.find("quillfern: GL GPU pipeline ready (internal scale 1x, mask-bit stencil, texture "
                                    "window, GPU copy/upload)\n");
    const size_t batching = s.out.find("quillfern: GL textured batching = HLE\n");
    ASSERT_NE(created, std::string::npos) << s.out;
    ASSERT_NE(ready, std::string::npos) << s.out;
    ASSERT_NE(batching, std::string::npos) << s.out;
    EXPECT_LT(created, ready);
    EXPECT_LT(ready, batching);
    EXPECT_NE(s.out.find("llvmpipe"), std::string::npos) << "the renderer string names the driver: " << s.out;
    EXPECT_EQ(s.out.find("clamped"), std::string::npos);

    EXPECT_NE(s_ctx, nullptr);
    EXPECT_EQ(s_raster_ok, 1);
    EXPECT_EQ(s_hr_scale, 1);
    EXPECT_EQ(s_out_scale, 1);
    EXPECT_EQ(s_hr_alloc, 1);
    EXPECT_EQ(s_hiw, 0);
    EXPECT_EQ(s_gl_max_dim, 16384) << "llvmpipe's texture, renderbuffer and viewport limits";
    EXPECT_EQ(s_last_present_path, -1);
    // A row is a 64-bit mask with all its bits set, so everything counts as dirty before the first
    // frame.
    for (const u64 row : s_present_dirty) EXPECT_EQ(row, ~0ull);
    // This is an ASSERT because the lines below read the first rectangle. Its corners are
    // inclusive: 1023 and 511 cover 1024 x 512.
    ASSERT_EQ(s_up_nrects, 1) << "the first upload covers the whole CPU copy";
    EXPECT_EQ(s_up_rects[0].x1, 1023);
    EXPECT_EQ(s_up_rects[0].y1, 511);

    // The read size is right for scale 1 only; at a higher scale the same numbers would cover just
    // a corner of the surface.
    const std::vector<u32> colour = gl_test::read_rgba(s_hr_fbo, 0, 0, 1024, 512);
    const std::vector<u8> stencil = gl_test::read_stencil(s_hr_fbo, 0, 0, 1024, 512);
    // std::count returns a signed number and size() an unsigned one, hence the cast. Comparing
    // counts gives one failure line instead of half a million.
    EXPECT_EQ(std::count(colour.begin(), colour.end(), 0u), static_cast<long>(colour.size()));
    EXPECT_EQ(std::count(stencil.begin(), stencil.end(), 0), static_cast<long>(stencil.size()));
}

TEST_F(GlContext, ClearingTheHiresSurfaceZeroesColourAlphaAndStencil)
{
    ASSERT_EQ(gl_test::init().result, 1);
    gl_bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
    // All four channels get a non-zero value, so a clear that skipped one of them would show up in
    // the counts below.
    g_gl.ClearColor(1.0f, 0.5f, 0.25f, 1.0f);
    g_gl.ClearStencil(0xFF);
    g_gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // glClear obeys the stencil write mask. With 0x01 still in force, clearing 0xFF to 0 would
    // leave 0xFE behind, so gl_surfaces_clear_hires has to widen the mask itself.
    g_gl.StencilMask(0x01); // a narrower write mask left behind by drawing
    // With framebuffer 0 bound, the function under test must bind the hi-res surface on its own.
    gl_bind_fb(GL_FRAMEBUFFER, 0);
    gl_surfaces_clear_hires();
    const std::vector<u32> colour = gl_test::read_rgba(s_hr_fbo, 0, 0, 1024, 512);
    const std::vector<u8> stencil = gl_test::read_stencil(s_hr_fbo, 0, 0, 1024, 512);
    EXPECT_EQ(std::count(colour.begin(), colour.end(), 0u), static_cast<long>(colour.size()));
    EXPECT_EQ(std::count(stencil.begin(), stencil.end(), 0), static_cast<long>(stencil.size()));
}

TEST_F(GlContext, DualRasterNamesItsAuthority)
{
    s_req_scale = 2;
    // The setter turns a non-zero value into 1 and returns what it stored. It comes before init
    // because the ready line printed during init depends on it.
    EXPECT_EQ(gl_renderer_set_cpu_auth_dual(7), 1);
    EXPECT_EQ(gl_renderer_cpu_auth_dual(), 1);
    const gl_test::Started s = gl_test::init();
    ASSERT_EQ(s.result, 1) << s.out;
    EXPECT_NE(s.out.find("quillfern: GL GPU pipeline ready (dual-raster, internal scale 2x, SW@1x authority, no FBO "
                         "readback)\n"),
              std::string::npos)
        << s.out;
    EXPECT_EQ(s.out.find("mask-bit stencil"), std::string::npos);
}

// Scale 3 gives 3 * 1024 = 3072 by 3 * 512 = 1536. That is wide enough to reach the scratch cap in
// one direction and not in the other, so both cases are seen at once.
TEST_F(GlContext, SurfacesHaveTheirSizesAtTheScale)
{
    s_req_scale = 3;
    ASSERT_EQ(gl_test::init().result, 1);
    struct Row {
        const char *name;
        GLuint tex;
        int w, h;
    };
    // The last two rows stay at native size whatever the scale, since they hold one texel per
    // native pixel.
    const Row rows[] = {{"s_hr_tex", s_hr_tex, 3072, 1536},
                        {"s_scratch_tex (each side capped at 2048)", s_scratch_tex, 2048, 1536},
                        {"s_up_tex", s_up_tex, 1024, 512},
                        {"s_raw_tex", s_raw_tex, 1024, 512}};
    for (const Row &row : rows) {
        EXPECT_EQ(texture_size(row.tex, GL_TEXTURE_WIDTH), row.w) << row.name;
        EXPECT_EQ(texture_size(row.tex, GL_TEXTURE_HEIGHT), row.h) << row.name;
    }
    EXPECT_EQ(s_scratch_w, 2048);
    EXPECT_EQ(s_scratch_h, 1536);
    // An integer format keeps the 16-bit words exact; a normalised one would pass them through a
    // conversion to float.
    EXPECT_EQ(texture_size(s_raw_tex, GL_TEXTURE_INTERNAL_FORMAT), GL_R16UI);
    // The shift is half a hi-res pixel in native units less 1/64: 0.16667 - 0.01563 = 0.15104.
    // Without a high-resolution window both shifts use the same scale and are equal.
    EXPECT_FLOAT_EQ(s_shift_hr, 0.5f / 3.0f - 1.0f / 64.0f);
    EXPECT_FLOAT_EQ(s_shift_hi, s_shift_hr);
}

TEST_F(GlContext, HighResolutionWindowKeepsVramAtOneAndShiftsByTheWindowScale)
{
    // A limit of 4096 stops the full surface at 4096 / 1024 = 4x, while 8x would need 8192 texels
    // across. The variable must be set before init, which reads it.
    setenv("PSX_GL_MAX_DIM", "4096", 1);
    s_req_scale = 8;
    const gl_test::Started s = gl_test::init();
    ASSERT_EQ(s.result, 1) << s.out;
    EXPECT_NE(s.out.find("quillfern: GL internal scale 8x: the full-VRAM surface stops at 4x here (GPU max texture "
                         "4096, budget 2048 MiB); keeping VRAM at 1x and the displayed area at 8x (high-resolution "
                         "window)\n"),
              std::string::npos)
        << s.out;
    EXPECT_NE(s.out.find("(internal scale 8x windowed, mask-bit stencil"), std::string::npos) << s.out;
    EXPECT_EQ(s_gl_max_dim, 4096);
    EXPECT_EQ(s_hiw, 1);
    EXPECT_EQ(s_hr_scale, 1);
    EXPECT_EQ(s_out_scale, 8);
    // The displayed area still gets the requested 8x, so this does not count as a clamp.
    EXPECT_EQ(s_scale_clamp_reason, 0);
    EXPECT_EQ(texture_size(s_hr_tex, GL_TEXTURE_WIDTH), 1024);
    EXPECT_NE(s_hiw_scratch_fbo, 0u);
    EXPECT_EQ(texture_size(s_hiw_scratch_tex, GL_TEXTURE_WIDTH), 64);
    // The two shifts part here: VRAM at 1x gives 0.5 - 0.015625 = 0.484375, and the window at 8x
    // gives 1/16 - 1/64 = 0.046875.
    EXPECT_FLOAT_EQ(s_shift_hr, 0.5f - 1.0f / 64.0f);
    EXPECT_FLOAT_EQ(s_shift_hi, 0.0625f - 1.0f / 64.0f);
}

// The texture limit would allow 8x, which needs 8192 of 16384 texels, so the budget is what stops
// the scale.
TEST_F(GlContext, BudgetAndWindowSwitchFromTheEnvironment)
{
    setenv("PSX_GL_VRAM_BUDGET_MB", "100", 1);
    // With the window switched off, a scale that does not fit is clamped instead of moving to a 1x
    // surface with an 8x window.
    setenv("PSX_GL_HIRES_WINDOW", "0", 1);
    setenv("PSX_GL_MAX_DIM", "99999", 1); // above the GPU's limit: ignored
    s_req_scale = 8;
    const gl_test::Started s = gl_test::init();
    ASSERT_EQ(s.result, 1) << s.out;
    EXPECT_NE(s.out.find("quillfern: GL internal scale 8x clamped to 5x (memory budget ; GPU max texture 16384, "
                         "budget 100 MiB)\n"),
              std::string::npos)
        << s.out;
    EXPECT_EQ(s_hr_scale, 5);
    // The ull suffix makes the whole product 64-bit, matching the type of the stored budget.
    EXPECT_EQ(s_vram_budget, 100ull * 1024 * 1024);
    EXPECT_EQ(s_gl_max_dim, 16384);
    // Reason 2 goes with the memory budget named in the line above; an unclamped start leaves 0.
    EXPECT_EQ(s_scale_clamp_reason, 2);
}

// Breaks one program at a time, so that a failure at any point of the set-up is seen to undo what
// was built before it. The same checks run after each one.
TEST_F(GlContext, AProgramThatDoesNotCompileFailsThePipeline)
{
    const char *programs[] = {"s_present_prog", "s_interp_prog",  "s_geo_prog",  "s_tex_prog",
                              "s_blit_prog",    "s_blit_hi_prog", "s_pack_prog", "s_stencil_prog"};
    const std::string prefix = "quillfern: GL shader compile failed: ";
    for (const char *program : programs) {
        // The fault stays chosen until another name or null replaces it, which is why the call
        // after the loop is needed before the last init.
        gl_test_fail_program(program);
        const gl_test::Started s = gl_test::init();
        EXPECT_EQ(s.result, 0) << program;
        EXPECT_EQ(s_ctx, nullptr) << program;
        EXPECT_EQ(s_raster_ok, 0) << program;
        EXPECT_EQ(s_conv, nullptr) << program;
        const size_t at = s.out.find(prefix);
        const size_t fallback = s.out.find(kFallback);
        ASSERT_NE(at, std::string::npos) << program << ": " << s.out;
        ASSERT_NE(fallback, std::string::npos) << program << ": " << s.out;
        // The order is asserted first because the length computed below is unsigned and would wrap
        // round if the fallback line came before the log.
        ASSERT_GT(fallback, at);
        // The log is cut at 1,023 characters (the faulted source has 200 errors, far more).
        const std::string log = s.out.substr(at + prefix.size(), fallback - 1 - (at + prefix.size()));
        EXPECT_EQ(log.size(), 1023u) << program;
        // The cut takes the end of the log, so the first error, usually the one that explains the
        // rest, is still there.
        EXPECT_NE(log.find("undeclared_0"), std::string::npos) << log;
        EXPECT_EQ(s.out.find("pipeline ready"), std::string::npos) << program;
        // Runs after a failed init as well, so the next program starts from a released state.
        gl_renderer_shutdown();
    }
    gl_test_fail_program(nullptr);
    EXPECT_EQ(gl_test::init().result, 1) << "the context can be made again afterwards";
}

// Covers three outcomes: a required entry point missing before the context line is printed, one
// missing after it, and an optional one whose absence still gives a working pipeline.
TEST_F(GlContext, AMissingRequiredEntryPointFailsThePipeline)
{
    struct Row {
        const char *entry;
        int result;
        // True when the "context created" line is still expected, which tells how far init got
        // before it gave up.
        bool context_line;
    };
    // glReadPixels and glGetString stop init before the context line and the four
    // framebuffer-related names stop it after. The last two rows, for fences and timer queries,
    // are optional.
    const Row rows[] = {{"glBlitFramebuffer", 0, true},      {"glBindFragDataLocationIndexed", 0, true},
                        {"glRenderbufferStorage", 0, true}, {"glBindFramebuffer", 0, true},
                        {"glReadPixels", 0, false},         {"glGetString", 0, false},
                        {"glFenceSync", 1, true},           {"glQueryCounter", 1, true}};
    for (const Row &row : rows) {
        gl_api_test_refuse(row.entry);
        const gl_test::Started s = gl_test::init();
        EXPECT_EQ(s.result, row.result) << row.entry << ": " << s.out;
        EXPECT_EQ(s.out.find("quillfern: OpenGL context created") != std::string::npos, row.context_line) << row.entry;
        if (row.result == 0) {
            // Counting instead of searching also catches a fallback line printed by two layers for
            // the same failure.
            EXPECT_EQ(count_of(s.out, kFallback), 1) << row.entry;
            const std::string missing = std::string("quillfern: GL entry point ") + row.entry + " missing\n";
            EXPECT_NE(s.out.find(missing), std::string::npos) << s.out;
            EXPECT_EQ(s_ctx, nullptr);
            EXPECT_EQ(s_raster_ok, 0);
        } else {
            EXPECT_EQ(s.out.find(kFallback), std::string::npos) << row.entry;
        }
        gl_renderer_shutdown();
    }
}

TEST_F(GlContext, HiresSurfaceRetriesOneScaleLowerAtATime)
{
    s_req_scale = 4;
    // Allocation is made to fail at scale 4 and above, so the first attempt fails and the one at 3
    // succeeds.
    gl_test_fail_hires_from(4);
    const gl_test::Started s = gl_test::init();
    ASSERT_EQ(s.result, 1) << s.out;
    EXPECT_EQ(count_of(s.out, "quillfern: GL hr surface 4096x2048 (4x) failed to allocate; retrying at 3x\n"), 1)
        << s.out;
    // The shorter text would match a retry line at any scale, so this proves that there was no
    // second one.
    EXPECT_EQ(count_of(s.out, "failed to allocate"), 1);
    EXPECT_EQ(s_scale_alloc_retries, 1);
    EXPECT_EQ(s_hr_scale, 3);
    // The output scale follows the surface down; if it stayed at 4, drawing and presentation would
    // disagree about the size.
    EXPECT_EQ(s_out_scale, 3);
    EXPECT_EQ(s_hr_alloc, 3);
    EXPECT_NE(s.out.find("(internal scale 3x, mask-bit stencil"), std::string::npos) << s.out;
    EXPECT_EQ(texture_size(s_hr_tex, GL_TEXTURE_WIDTH), 3072);
    // Derived from the scale reached and not the one requested: 4x would have given 0.125 -
    // 0.015625 = 0.109375 instead of 0.15104.
    EXPECT_FLOAT_EQ(s_shift_hr, 0.5f / 3.0f - 1.0f / 64.0f);
}

// At 2x there is a lower scale to try, so a retry line is printed. At 1x there is none, so the
// failure goes up to init and ends in the fallback.
TEST_F(GlContext, HiresSurfaceFailingAtOneFailsThePipeline)
{
    s_req_scale = 2;
    gl_test_fail_hires_from(1);
    const gl_test::Started s = gl_test::init();
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(count_of(s.out, "quillfern: GL hr surface 2048x1024 (2x) failed to allocate; retrying at 1x\n"), 1)
        << s.out;
    EXPECT_EQ(count_of(s.out, kFallback), 1) << s.out;
    EXPECT_EQ(s_ctx, nullptr);
    EXPECT_EQ(s_raster_ok, 0);
    EXPECT_EQ(s_hr_alloc, 0);
    EXPECT_EQ(s_scratch_w, 0);
}

TEST_F(GlContext, ScratchGrowthPastTheGpuLimitIsRefusedOncePerScratch)
{
    ASSERT_EQ(gl_test::init().result, 1);
    ASSERT_EQ(s_scratch_w, 1024);
    ASSERT_EQ(s_scratch_h, 512);
    // Lowered after init, so the surfaces already made keep their sizes and only the growth below
    // meets the new limit.
    s_gl_max_dim = 4096; // a smaller GPU than llvmpipe

    testing::internal::CaptureStdout();
    // A side grows to the larger of its current and requested size: 5000 x 10 on 1024 x 512
    // becomes 5000 x 512, the size named in the message. 5000 is over 4096, so the whole request
    // is refused.
    const int first = stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, 5000, 10, "copy/stencil scratch",
                                     &s_scratch_refused_logged);
    // Refused as well, but silently, because the first refusal set the flag passed in. The caller
    // owns that flag, which is what makes the message once per scratch.
    const int second = stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, 8000, 8000, "copy/stencil scratch",
                                      &s_scratch_refused_logged);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(out, "quillfern: GL copy/stencil scratch 5000x512 refused (GPU limit 4096); kept at 1024x512\n");
    EXPECT_EQ(s_scratch_refused_logged, 1);
    EXPECT_EQ(s_scratch_w, 1024);
    EXPECT_EQ(s_scratch_h, 512);
    EXPECT_EQ(texture_size(s_scratch_tex, GL_TEXTURE_WIDTH), 1024);

    // 4096 equals the limit and is accepted, so the limit is inclusive. It also shows that an
    // earlier refusal does not block a later request that fits.
    EXPECT_EQ(stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, 600, 4096, "copy/stencil scratch",
                             &s_scratch_refused_logged),
              1);
    EXPECT_EQ(s_scratch_w, 1024) << "a side already large enough stays";
    EXPECT_EQ(s_scratch_h, 4096);
    EXPECT_EQ(texture_size(s_scratch_tex, GL_TEXTURE_HEIGHT), 4096);
    // Both sides are already large enough, which counts as success with nothing to do.
    EXPECT_EQ(stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, 10, 10, "copy/stencil scratch",
                             &s_scratch_refused_logged),
              1);
}

// 20000 is above the 16384 the driver supports, so the allocation itself fails, unlike the test
// before, where the size check refuses first.
TEST_F(GlContext, ScratchGrowthTheDriverRefusesKeepsTheOldSize)
{
    ASSERT_EQ(gl_test::init().result, 1);
    s_gl_max_dim = 0; // no limit known: the driver's own refusal decides
    // A fresh flag of its own, so the message is printed whatever the renderer's stored flag
    // holds.
    s32 logged = 0;
    testing::internal::CaptureStdout();
    const int grown =
        stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, 20000, 20000, "copy/stencil scratch", &logged);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(grown, 0);
    EXPECT_EQ(out, "quillfern: GL copy/stencil scratch 20000x20000 refused (GPU limit 0); kept at 1024x512\n");
    EXPECT_EQ(s_scratch_w, 1024);
    // The driver is asked directly because the stored sizes could be right while the texture had
    // lost its storage in the failed attempt.
    EXPECT_EQ(texture_size(s_scratch_tex, GL_TEXTURE_WIDTH), 1024);
    // The refused allocation raises a GL error. It must be taken off before returning, or a later
    // check would blame an unrelated call for it.
    EXPECT_EQ(gl_drain_errors(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlContext, RefusedAdaptiveSwapIntervalBecomesVsync)
{
    gl_renderer_set_swap_interval(-1);
    ASSERT_EQ(gl_test::init().result, 1);
    EXPECT_EQ(s_swap_interval, 1) << "llvmpipe under Xvfb has no adaptive vsync";
    // The interval is applied while the context is set up, so the second value needs a new init.
    gl_renderer_shutdown();
    gl_renderer_set_swap_interval(0);
    ASSERT_EQ(gl_test::init().result, 1);
    // 0 is kept as given, so the change to 1 is for a refused -1 and not for values below 1 in
    // general.
    EXPECT_EQ(s_swap_interval, 0);
}

// Reads the layouts back from the driver. A wrong stride or offset would not raise an error, it
// would feed the shaders the wrong numbers.
TEST_F(GlContext, VertexArraysHaveTheirStridesAndOffsets)
{
    ASSERT_EQ(gl_test::init().result, 1);
    auto attrib = entry<PFNGLGETVERTEXATTRIBIVPROC>("glGetVertexAttribiv");
    auto pointer = entry<PFNGLGETVERTEXATTRIBPOINTERVPROC>("glGetVertexAttribPointerv");
    struct Attribute {
        // The offset is in bytes and the size in floats, so attribute 1 of the geometry array
        // begins at 2 * 4 = 8.
        int index, floats, offset;
    };
    struct Array {
        const char *name;
        GLuint vao;
        int stride;
        std::vector<Attribute> attributes;
    };
    // The attributes are packed without gaps, so the last one ends at the stride: 8 + 4 * 4 = 24
    // for geometry and 104 + 4 = 108 for textured.
    const Array arrays[] = {
        {"geometry", s_geo_vao, 24, {{0, 2, 0}, {1, 4, 8}}},
        {"textured",
         s_tex_vao,
         108,
         {{0, 2, 0},
          {1, 2, 8},
          {2, 4, 16},
          {3, 2, 32},
          {4, 2, 40},
          {5, 1, 48},
          {6, 1, 52},
          {7, 4, 56},
          {8, 1, 72},
          {9, 1, 76},
          {10, 1, 80},
          {11, 4, 84},
          {12, 1, 100},
          {13, 1, 104}}},
        {"blit", s_blit_vao, 8, {{0, 2, 0}}},
        {"empty", s_empty_vao, 0, {}},
    };
    for (const Array &a : arrays) {
        // Array 0 would not be one of the renderer's own, so checking its attributes would say
        // nothing.
        ASSERT_NE(a.vao, 0u) << a.name;
        g_gl.BindVertexArray(a.vao);
        // GL guarantees at least 16 attributes. Going through all of them also finds one that is
        // enabled but not listed, which could make a draw read from an unset pointer.
        for (int index = 0; index < 16; ++index) {
            GLint enabled = 0;
            attrib(index, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
            const Attribute *want = nullptr;
            for (const Attribute &w : a.attributes)
                if (w.index == index) want = &w;
            EXPECT_EQ(enabled != 0, want != nullptr) << a.name << " attribute " << index;
            if (!want) continue;
            GLint stride = 0;
            GLint size = 0;
            void *offset = nullptr;
            attrib(index, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
            attrib(index, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
            // With a buffer attached, GL returns the byte offset in the form of a pointer, hence
            // the cast to an integer below.
            pointer(index, GL_VERTEX_ATTRIB_ARRAY_POINTER, &offset);
            EXPECT_EQ(stride, a.stride) << a.name << " attribute " << index;
            EXPECT_EQ(size, want->floats) << a.name << " attribute " << index;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(offset), static_cast<uintptr_t>(want->offset))
                << a.name << " attribute " << index;
        }
    }
    g_gl.BindVertexArray(0);
    EXPECT_NE(s_present_vao, 0u);
}

int s_binds = 0;
// Forwards to the raw entry point, because going through gl_bind_fb would come straight back here
// and recurse without end. It is a plain function with a file-level counter because a function
// pointer cannot carry state.
void counting_bind(GLenum target, GLuint framebuffer)
{
    ++s_binds;
    g_gl.BindFramebufferRaw(target, framebuffer);
}

TEST_F(GlContext, FramebufferBindsGoThroughTheInstalledBind)
{
    ASSERT_EQ(gl_test::init().result, 1);
    s_binds = 0;
    gl_set_fb_bind(counting_bind);
    gl_surfaces_clear_hires();
    GLuint fbo = 0;
    EXPECT_EQ(make_fbo(&fbo, s_up_tex, 0), 1);
    // Deleting goes directly to GL and does not pass the installed bind, so it adds nothing to the
    // count.
    g_gl.DeleteFramebuffers(1, &fbo);
    // Null puts the raw bind back. It comes before the checks so that no later test runs with the
    // counter installed.
    gl_set_fb_bind(nullptr);
    EXPECT_EQ(s_binds, 4) << "two binds to clear, two to make a framebuffer";
    gl_surfaces_clear_hires();
    EXPECT_EQ(s_binds, 4) << "the raw bind again";
}

// The blit program draws a whole hi-res surface from a source texture; each case names the
// source texel every hi-res pixel must take.
void blit_whole_surface(int src_div, int off_x, int off_y, int stp_pass, int maskset)
{
    gl_bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
    // The viewport covers the whole scaled surface, so the quad below can be given in native units
    // at any scale.
    g_gl.Viewport(0, 0, 1024 * s_hr_scale, 512 * s_hr_scale);
    g_gl.UseProgram(s_blit_prog);
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, s_up_tex);
    g_gl.Uniform1i(s_blit_u.src, 0);
    // The source texel is the hi-res pixel divided by this, plus the offset: 1 means a source at
    // the surface's own scale, the scale itself means a native source.
    g_gl.Uniform1i(s_blit_u.src_div, src_div);
    g_gl.Uniform2i(s_blit_u.src_off, off_x, off_y);
    g_gl.Uniform1i(s_blit_u.stp_pass, stp_pass);
    g_gl.Uniform1i(s_blit_u.maskset, maskset);
    // Two triangles that share the diagonal from (1024, 0) to (0, 512), so the rectangle is
    // covered without a gap.
    const float quad[12] = {0, 0, 1024, 0, 0, 512, 1024, 0, 0, 512, 1024, 512};
    g_gl.BindVertexArray(s_blit_vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    g_gl.BufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
    g_gl.DrawArrays(GL_TRIANGLES, 0, 6);
    g_gl.BindVertexArray(0);
    g_gl.UseProgram(0);
    gl_bind_fb(GL_FRAMEBUFFER, 0);
}

// A source texel of its own for every native position: r = x & 255, g = y & 255, b = x >> 8,
// alpha 255 on odd columns (mask bit set) and 0 on even ones.
u32 source_texel(int x, int y) { return rgba(x & 255, y & 255, (x >> 8) & 255, (x & 1) ? 255 : 0); }

// Writes into the storage init already made, row by row from (0, 0), so the texel at (x, y) is
// found at y * 1024 + x.
void fill_upload_texture()
{
    std::vector<u32> texels(1024 * 512);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) texels[y * 1024 + x] = source_texel(x, y);
    g_gl.BindTexture(GL_TEXTURE_2D, s_up_tex);
    g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
}

TEST_F(GlContext, BlitProgramFetchesExactTexels)
{
    s_req_scale = 2;
    ASSERT_EQ(gl_test::init().result, 1);
    fill_upload_texture();
    // The same colour is used in the clear below. It marks a pixel that the blit left alone.
    const u32 kOld = rgba(1, 2, 3, 128);
    struct Row {
        const char *what;
        int div, off_x, off_y, stp_pass, maskset;
    };
    const Row rows[] = {{"native source at scale 2", 2, 0, 0, 0, 0},
                        {"source at the hi-res scale with an offset", 1, 5, 3, 0, 0},
                        {"pass 1 keeps only pixels without the mask bit", 2, 0, 0, 1, 0},
                        {"pass 2 keeps only pixels with it", 2, 0, 0, 2, 0},
                        {"mask-set forces alpha", 2, 7, 0, 0, 1}};
    // Columns 0 and 1 share a source texel when the divisor is 2, and both odd and even source
    // columns occur. The largest probe with the largest offset is (1020, 511), still inside the
    // source.
    const int probes[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 3}, {777, 301}, {1000, 500}, {1015, 508}};
    for (const Row &row : rows) {
        gl_bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
        // Cleared again for each row, so a discarded pixel shows this colour and not the result of
        // the previous case.
        g_gl.ClearColor(1 / 255.0f, 2 / 255.0f, 3 / 255.0f, 128 / 255.0f);
        g_gl.Clear(GL_COLOR_BUFFER_BIT);
        gl_bind_fb(GL_FRAMEBUFFER, 0);
        blit_whole_surface(row.div, row.off_x, row.off_y, row.stp_pass, row.maskset);
        for (const auto &probe : probes) {
            const int px = probe[0];
            const int py = probe[1];
            // Integer division truncates as the fetch must: hi-res (777, 301) with divisor 2 reads
            // (388, 150), whose texel is red 132, green 150, blue 1 and alpha 0.
            const int sx = px / row.div + row.off_x;
            const int sy = py / row.div + row.off_y;
            const u32 texel = source_texel(sx, sy);
            const bool stp = (texel >> 24) >= 128;
            // The program writes alpha as either 0 or 255, so the expected value is rebuilt from
            // the mask bit and not copied from the texel.
            u32 want = (texel & 0xFFFFFFu) | ((stp || row.maskset) ? 0xFF000000u : 0u);
            // A pass that drops the pixel leaves the clear colour. The two passes choose opposite
            // pixels, so together they cover the whole source once.
            if ((row.stp_pass == 1 && stp) || (row.stp_pass == 2 && !stp)) want = kOld;
            EXPECT_EQ(gl_test::read_rgba(s_hr_fbo, px, py, 1, 1)[0], want)
                << row.what << " at hi-res (" << px << ", " << py << ")";
        }
    }
}

// The pack program from hand-made hi-res pixels: the top-left sample of each S x S block decides.
TEST_F(GlContext, PackProgramRebuildsNativeWords)
{
    s_req_scale = 2;
    ASSERT_EQ(gl_test::init().result, 1);
    struct Row {
        const char *what;
        u32 pixel;
        u16 word;
    };
    // A word holds red in bits 0 to 4, green in 5 to 9, blue in 10 to 14 and the mask in bit 15: 1
    // | 2 << 5 | 3 << 10 is 0x0C41. The colour rows agree with byte / 8, for example 140 / 8 = 17
    // and 248 / 8 = 31.
    const Row rows[] = {
        {"white with the mask bit", rgba(248, 248, 248, 255), 0xFFFF},
        {"7/255 rounds down to 0", rgba(7, 7, 7, 0), 0x0000},
        {"the k * 8 basis: k = 1, 2, 3", rgba(8, 16, 24, 0), 0x0C41},
        {"the k / 31 basis: k = 17 stored as 140", rgba(140, 0, 255, 0), 0x7C11},
        {"alpha 127 is below one half", rgba(0, 0, 0, 127), 0x0000},
        {"alpha 128 is above it", rgba(0, 0, 0, 128), 0x8000},
    };
    const int n = static_cast<int>(sizeof rows / sizeof rows[0]);
    // Row i sits at native (i, 0): its top-left hi-res sample holds the row's pixel, the other
    // three samples of the block something else.
    std::vector<u32> block(2 * n * 2, rgba(255, 255, 255, 255));
    // The block is 2n wide and 2 high, so index 2i is the top-left sample of native pixel i.
    for (int i = 0; i < n; ++i) block[2 * i] = rows[i].pixel;
    // Counting back from the end in steps of two hits the bottom-right samples. They get a colour
    // unlike the white of the other two, so averaging or picking the wrong sample changes the
    // word.
    for (int i = 0; i < n; ++i) block[2 * n * 2 - 1 - 2 * i] = rgba(0, 255, 0, 0);
    g_gl.BindTexture(GL_TEXTURE_2D, s_hr_tex);
    g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 2 * n, 2, GL_RGBA, GL_UNSIGNED_BYTE, block.data());
    g_gl.BindTexture(GL_TEXTURE_2D, 0);

    gl_bind_fb(GL_FRAMEBUFFER, s_raw_fbo);
    // One fragment per native pixel, so the viewport is native although the source is twice as
    // large.
    g_gl.Viewport(0, 0, 1024, 512);
    g_gl.UseProgram(s_pack_prog);
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, s_hr_tex);
    g_gl.Uniform1i(s_pack_u.hr, 0);
    g_gl.Uniform1i(s_pack_u.scale, 2);
    // The three vertices use no attributes, but a core profile still needs a vertex array bound to
    // draw.
    g_gl.BindVertexArray(s_empty_vao);
    g_gl.DrawArrays(GL_TRIANGLES, 0, 3);
    g_gl.BindVertexArray(0);
    g_gl.UseProgram(0);
    gl_bind_fb(GL_FRAMEBUFFER, 0);

    const std::vector<u16> words = gl_test::read_raw(0, 0, n, 1);
    for (int i = 0; i < n; ++i) EXPECT_EQ(words[i], rows[i].word) << rows[i].what;
}

int s_hud_draws = 0;
void count_hud_draw(int, int, void *) { ++s_hud_draws; }

TEST_F(GlContext, ShutdownLeavesNothingAndMayRunTwice)
{
    ASSERT_EQ(gl_test::init().result, 1);
    s_hud_draws = 0;
    psx_host_set_hud_draw_cb(count_hud_draw, nullptr);
    psx_host_hud_draw(64, 64);
    // Shows that the callback was connected, without which the unchanged count after shutdown
    // would prove nothing.
    ASSERT_EQ(s_hud_draws, 1);
    gl_renderer_shutdown();
    psx_host_hud_draw(64, 64);
    EXPECT_EQ(s_hud_draws, 1) << "the HUD callback went with the renderer";
    EXPECT_EQ(s_ctx, nullptr);
    EXPECT_EQ(s_raster_ok, 0);
    EXPECT_EQ(s_conv, nullptr);
    EXPECT_EQ(s_hr_alloc, 0);
    EXPECT_EQ(s_hr_tex, 0u);
    // The handles are already released here, so this call has to accept an empty state.
    gl_renderer_shutdown();
    EXPECT_EQ(gl_test::init().result, 1);
    EXPECT_NE(s_hr_tex, 0u);
}

} // namespace
