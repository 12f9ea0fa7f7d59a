// The OpenGL branch of the host frame's presentation dispatch: which OpenGL present entry a frame
// reaches and with what, and that every present is noted for netplay's present gaps. The link wraps
// the renderer's present entries and the calls around them (recorded in order); the software
// presenter runs under SDL's dummy driver, netplay is the scripted session (netplay_fake.h).
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/game_window.h"
#include "host/host_frame.h"
#include "host/host_frame_dispatch.h"
#include "host/host_netplay_glue.h"
#include "host/host_settings.h"
#include "host/present_ring.h"
#include "host/software_present.h"
#include "host/startup.h"
#include "host/startup_phases.h"
#include "host/video_settings.h"
#include "host/video_telemetry.h"
#include "platform/standin_calls.h"
#include "tests/support/netplay_fake.h"

namespace {

std::string num(long long n) { return std::to_string(n); }

} // namespace

extern "C" {
void __wrap_gl_renderer_present_vram(int x, int y, int w, int h, int smooth, int force_43)
{
    standin_record("gl_renderer_present_vram", standin_join({num(x), num(y), num(w), num(h), num(smooth), num(force_43)}));
}
void __wrap_gl_renderer_present(const u32 *pixels, int width, int height, int smooth, int force_43, int crop_w, u64,
                                u64 frame, u32, u32, u32, u32, u64)
{
    standin_record("gl_renderer_present", standin_join({pixels ? "pixels" : "null", num(width), num(height), num(smooth),
                                                        num(force_43), num(crop_w), num(static_cast<long long>(frame))}));
}
void __wrap_gl_renderer_present_blank(void) { standin_record("gl_renderer_present_blank", ""); }
void __wrap_gl_renderer_sync_cpu(void) { standin_record("gl_renderer_sync_cpu", ""); }
void __wrap_gl_renderer_flush_cpu_uploads(void) { standin_record("gl_renderer_flush_cpu_uploads", ""); }
void __wrap_gl_renderer_set_fmv_filter(u32 filter) { standin_record("gl_renderer_set_fmv_filter", num(filter)); }
void __wrap_gl_renderer_note_present_depth24(int on) { standin_record("gl_renderer_note_present_depth24", num(on)); }
int __wrap_vk_renderer_present_vram(int x, int y, int w, int h, int filter, int force_43)
{
    standin_record("vk_renderer_present_vram", standin_join({num(x), num(y), num(w), num(h), num(filter), num(force_43)}));
    return 1;
}
void __wrap_vk_renderer_present_cpu(const u32 *pixels, int w, int h, int filter, int force_43)
{
    standin_record("vk_renderer_present_cpu",
                   standin_join({pixels ? "pixels" : "null", num(w), num(h), num(filter), num(force_43)}));
}
void __wrap_vk_renderer_present_blank(void) { standin_record("vk_renderer_present_blank", ""); }
}

namespace {

// The widescreen facts a wide-surface frame needs, as a test sets them (a negative value asks the
// real code); surface: whether a renderer has the wide surface it is asked to present or stage.
struct WideFacts {
    int started = -1, native_wide = -1, supported = -1, extra = -1, surface = 1;
};
WideFacts s_wide;

} // namespace

extern "C" {
int __real_fntrace_is_game_started(void);
int __real_ws_native_wide_active(void);
int __real_gr_wide_supported(void);
int __real_ws_nw_extra(void);
int __wrap_fntrace_is_game_started(void) { return s_wide.started < 0 ? __real_fntrace_is_game_started() : s_wide.started; }
int __wrap_ws_native_wide_active(void) { return s_wide.native_wide < 0 ? __real_ws_native_wide_active() : s_wide.native_wide; }
int __wrap_gr_wide_supported(void) { return s_wide.supported < 0 ? __real_gr_wide_supported() : s_wide.supported; }
int __wrap_ws_nw_extra(void) { return s_wide.extra < 0 ? __real_ws_nw_extra() : s_wide.extra; }
int __wrap_vk_renderer_present_wide(int base_x, int y, int h, int filter)
{
    standin_record("vk_renderer_present_wide", standin_join({num(base_x), num(y), num(h), num(filter)}));
    return s_wide.surface;
}
int __wrap_gl_renderer_present_wide_fbo(int base_x, int y, int h, int smooth)
{
    standin_record("gl_renderer_present_wide_fbo", standin_join({num(base_x), num(y), num(h), num(smooth)}));
    return s_wide.surface;
}
// The staging of a wide surface: a test's picture of its width, the pitch telling it (opaque
// green), or none.
int __wrap_gr_render_wide_display(u32 *out, int pitch, int base_x, int y, int h)
{
    standin_record("gr_render_wide_display", standin_join({num(pitch), num(base_x), num(y), num(h)}));
    if (!s_wide.surface) return 0;
    const int w = pitch / 4;
    for (int i = 0; i < w * h; ++i) out[i] = 0xFF00FF00u;
    return w * h;
}
void __wrap_gl_renderer_set_interpolation_suspended(int on)
{
    standin_record("gl_renderer_set_interpolation_suspended", num(on));
}
}

namespace {

std::vector<std::string> calls()
{
    std::vector<std::string> out;
    for (const StandinCall &c : standin_calls())
        if (c.name.rfind("gl_renderer_", 0) == 0 || c.name.rfind("vk_renderer_", 0) == 0 ||
            c.name.rfind("gr_render_", 0) == 0)
            out.push_back(c.name + "(" + c.args + ")");
    return out;
}

class GlPresentDispatch : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        s_up = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    }
    static void TearDownTestSuite()
    {
        if (s_up) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
    }
    static inline bool s_up = false;

    void SetUp() override
    {
        ASSERT_TRUE(s_up) << SDL_GetError();
        reset();
        testing::internal::CaptureStdout();
        ASSERT_EQ(game_window_open("frame", nullptr, PSX_RENDERER_SOFTWARE), -1);
        ASSERT_EQ(game_window_start_presentation(PSX_RENDERER_SOFTWARE), -1);
        testing::internal::GetCapturedStdout();
        gpu_init();
        // A 320 x 240 15-bit display at (0, 0).
        gpu_write_gp1(0x08000001u);
        gpu_write_gp1(0x03000000u);
        g_gl_active = 1;
        standin_calls_reset();
    }
    void TearDown() override
    {
        g_vk_active = 0;
        s_wide = WideFacts{};
        game_window_close();
        reset();
    }
    static void reset()
    {
        host_frame_reset();
        host_frame_dispatch_reset();
        present_ring_reset();
        psx_video_telemetry_reset();
        psx_video_settings_reset();
        g_video_fmv_filter = 0;
        standin_calls_reset();
    }
    static u64 software_presents()
    {
        PsxVideoTelemetrySnapshot snap{};
        psx_video_telemetry_snapshot(&snap);
        return snap.presents + snap.errors;
    }
};

TEST_F(GlPresentDispatch, A15BitFramePresentsStraightFromVram)
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    g_video_aa = 1;
    host_frame_present();
    const std::string rect = num(info.display_x) + ", " + num(info.display_y) + ", " + num(info.width) + ", " +
                             num(info.height);
    EXPECT_EQ(calls(), (std::vector<std::string>{"gl_renderer_set_interpolation_suspended(1)",
                                                 "gl_renderer_present_vram(" + rect + ", 1, 1)"}))
        << "a frame before the widescreen layer engages is plain: suspended blending, 4:3";
    EXPECT_EQ(software_presents(), 0u);
    EXPECT_EQ(present_ring_total(), 1u);
}

// An OpenGL session outside netplay shows the renderer's own surface (its internal resolution,
// filters and wide surfaces): the frame goes to the VRAM present, never through a read-back of the
// GL side and a CPU picture. Only the environment's switch sends it the CPU way.
TEST_F(GlPresentDispatch, AnOpenGlSessionOutsideNetplayPresentsFromItsSurface)
{
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "PSX_GL_FORCE_CPU_PRESENT" : "as started");
        psx_video_settings_reset();
        if (forced) g_gl_fbo_present = 0; // what game.toml's step does with the switch set
        g_video_renderer = PSX_RENDERER_OPENGL;
        HostStartup start;
        testing::internal::CaptureStdout();
        const int code = startup_choose_renderer_backend(start);
        const std::string out = testing::internal::GetCapturedStdout();
        gr_set_backend(GR_SOFTWARE);
        ASSERT_EQ(code, kStartGoesOn);
        EXPECT_EQ(out.rfind("quillfern: renderer backend requested: opengl\n", 0), 0u) << out;
        g_gl_active = 1;
        standin_calls_reset();
        host_frame_present();
        const std::vector<std::string> seen = calls();
        const auto called = [&](const std::string &name) {
            for (const std::string &call : seen)
                if (call.rfind(name + "(", 0) == 0) return true;
            return false;
        };
        EXPECT_EQ(called("gl_renderer_present_vram"), !forced);
        EXPECT_EQ(called("gl_renderer_sync_cpu"), forced);
        EXPECT_EQ(called("gl_renderer_present"), forced);
        host_frame_dispatch_reset();
    }
}

TEST_F(GlPresentDispatch, WithoutSurfacePresentationOr24BitTheStagedPictureGoesToTheRenderer)
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    g_gl_fbo_present = 0;
    g_video_fmv_filter = 3;
    host_frame_present();
    const std::string size = num(info.width) + ", " + num(info.height);
    EXPECT_EQ(calls(), (std::vector<std::string>{"gl_renderer_set_interpolation_suspended(1)",
                                                 "gl_renderer_sync_cpu()", "gl_renderer_set_fmv_filter(3)",
                                                 "gl_renderer_note_present_depth24(0)",
                                                 "gl_renderer_present(pixels, " + size + ", 0, 0, 0, " +
                                                     num(static_cast<long long>(s_frame_count)) + ")"}));
    EXPECT_EQ(software_presents(), 0u);
}

TEST_F(GlPresentDispatch, ASwitchedOffDisplayPresentsOneBlankAndALoadFlushesUploadsFirst)
{
    gpu_write_gp1(0x03000001u);
    host_frame_present();
    host_frame_present();
    EXPECT_EQ(calls(), std::vector<std::string>{"gl_renderer_present_blank()"});
    gpu_write_gp1(0x03000000u);
    standin_calls_reset();
    s_force_present_after_load = 1;
    host_frame_present();
    ASSERT_FALSE(calls().empty());
    EXPECT_EQ(calls().front(), "gl_renderer_flush_cpu_uploads()");
    EXPECT_EQ(software_presents(), 0u);
}

TEST_F(GlPresentDispatch, TheSoftwarePresenterKeepsFramesWhileOpenGlIsNotActive)
{
    g_gl_active = 0;
    host_frame_present();
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(software_presents(), 1u);
}

} // namespace

// While the Vulkan renderer is active it presents the display area from its VRAM image, a 24-bit
// picture staged on the CPU, and black for a switched-off display; the software presenter shows
// nothing.
TEST_F(GlPresentDispatch, TheVulkanRendererPresentsItsOwnFrames)
{
    g_gl_active = 0;
    g_vk_active = 1;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    g_video_aa = 1;
    host_frame_present();
    const std::string rect = num(info.display_x) + ", " + num(info.display_y) + ", " + num(info.width) + ", " +
                             num(info.height);
    EXPECT_EQ(calls(), (std::vector<std::string>{"vk_renderer_present_vram(" + rect + ", 1, 1)"}));
    standin_calls_reset();
    gpu_write_gp1(0x08000011u); // 24-bit colour
    gpu_get_display_info(&info);
    ASSERT_TRUE(info.depth24);
    host_frame_present();
    const int picture_height = info.screen_height > 0 ? info.screen_height : info.height;
    EXPECT_EQ(calls(), (std::vector<std::string>{"vk_renderer_present_cpu(pixels, " + num(info.width) + ", " +
                                                 num(picture_height) + ", 0, 1)"}));
    standin_calls_reset();
    gpu_write_gp1(0x03000001u);
    host_frame_present();
    host_frame_present();
    EXPECT_EQ(calls(), std::vector<std::string>{"vk_renderer_present_blank()"});
    EXPECT_EQ(software_presents(), 0u);
}

namespace {

struct WideCase {
    const char *name;
    int engaged, started, native_wide, supported;
    bool wide;
    int force_43; // of the VRAM present: pillarboxed after the start, or plain
};

// A case's widescreen facts, its wide surface there, and the calls recorded from here on.
void enter_wide_case(const WideCase &c)
{
    g_ws_engaged = c.engaged;
    s_wide.started = c.started;
    s_wide.native_wide = c.native_wide;
    s_wide.supported = c.supported;
    s_wide.surface = 1;
    standin_calls_reset();
}

PsxPresentRecord last_record()
{
    PsxPresentRecord record{};
    EXPECT_EQ(present_ring_get(present_ring_total() - 1, &record), 1);
    return record;
}

} // namespace

// A widescreen frame after the game started, with native-wide active and wide surfaces supported,
// is shown from the Vulkan wide surface at the display's base, the ring recording the wider
// picture; a missing surface falls back to the display area of VRAM and the ring says so. Any
// condition missing: VRAM straight away.
TEST_F(GlPresentDispatch, AVulkanWideFrameShowsTheWideSurfaceOrFallsBackToVram)
{
    g_gl_active = 0;
    g_vk_active = 1;
    g_video_aa = 1;
    g_ws_native_wide = 1;
    s_wide.extra = 106;
    const std::string wide = "vk_renderer_present_wide(0, 0, 240, 1)";
    const std::string vram = "vk_renderer_present_vram(0, 0, 320, 240, 1, 1)";
    const WideCase cases[] = {
        {"all hold", 1, 1, 1, 1, true, 1},          {"not engaged (plain)", 0, 1, 1, 1, false, 1},
        {"not started", 1, 0, 1, 1, false, 0},      {"native-wide inactive", 1, 1, 0, 1, false, 1},
        {"no wide surfaces", 1, 1, 1, 0, false, 1},
    };
    for (const WideCase &c : cases) {
        SCOPED_TRACE(c.name);
        enter_wide_case(c);
        host_frame_present();
        PsxPresentRecord record = last_record();
        if (c.wide) {
            EXPECT_EQ(calls(), std::vector<std::string>{wide});
            EXPECT_EQ(record.presented_width, 426);
            EXPECT_EQ(record.kind, PSX_PRESENT_WIDE);
            EXPECT_EQ(record.fallback, 0);
        } else {
            EXPECT_EQ(calls(), std::vector<std::string>{"vk_renderer_present_vram(0, 0, 320, 240, 1, " +
                                                        num(c.force_43) + ")"});
            EXPECT_EQ(record.presented_width, 320);
            EXPECT_EQ(record.fallback, 0);
        }
        if (!c.wide) continue;
        standin_calls_reset();
        s_wide.surface = 0;
        host_frame_present();
        EXPECT_EQ(calls(), (std::vector<std::string>{wide, vram}));
        record = last_record();
        EXPECT_EQ(record.presented_width, 320);
        EXPECT_EQ(record.kind, PSX_PRESENT_OTHER);
        EXPECT_EQ(record.fallback, 1);
    }
}

// OpenGL shows a wide frame from its wide surface at the display's base, the ring recording the
// wider picture. Without the surface the frame goes the CPU way: the GL side read back, the wide
// surface staged if the renderer has it, else the 4:3 picture, pillarboxed, with the ring saying
// it fell back. Any condition of a wide frame missing: VRAM straight away.
TEST_F(GlPresentDispatch, AnOpenGlWideFrameShowsTheWideSurfaceOrGoesTheCpuWay)
{
    g_video_aa = 1;
    g_ws_native_wide = 1;
    s_wide.extra = 106;
    const std::string wide = "gl_renderer_present_wide_fbo(0, 0, 240, 1)";
    const WideCase cases[] = {
        {"all hold", 1, 1, 1, 1, true, 1},          {"not engaged (plain)", 0, 1, 1, 1, false, 1},
        {"not started", 1, 0, 1, 1, false, 0},      {"native-wide inactive", 1, 1, 0, 1, false, 1},
        {"no wide surfaces", 1, 1, 1, 0, false, 1},
    };
    for (const WideCase &c : cases) {
        SCOPED_TRACE(c.name);
        enter_wide_case(c);
        host_frame_present();
        const std::string suspended = "gl_renderer_set_interpolation_suspended(" + num(c.engaged ? 0 : 1) + ")";
        PsxPresentRecord record = last_record();
        if (!c.wide) {
            EXPECT_EQ(calls(), (std::vector<std::string>{suspended, "gl_renderer_present_vram(0, 0, 320, 240, 1, " +
                                                                        num(c.force_43) + ")"}));
            EXPECT_EQ(record.presented_width, 320);
            continue;
        }
        EXPECT_EQ(calls(), (std::vector<std::string>{suspended, wide}));
        EXPECT_EQ(record.presented_width, 426);
        EXPECT_EQ(record.kind, PSX_PRESENT_WIDE);
        // No wide surface to present: staged from the GL side after a read-back (a staged wide
        // surface fills the display aspect) ...
        s_wide.surface = 0;
        standin_calls_reset();
        host_frame_present();
        std::vector<std::string> seen = calls();
        ASSERT_GE(seen.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(seen.begin() + 1, seen.begin() + 4),
                  (std::vector<std::string>{wide, "gl_renderer_sync_cpu()", "gr_render_wide_display(1704, 0, 0, 240)"}));
        // ... which has none either here: the 4:3 picture, pillarboxed, and the ring says so.
        EXPECT_EQ(seen.back(), "gl_renderer_present(pixels, 320, 240, 1, 1, 0, " +
                                   num(static_cast<long long>(s_frame_count)) + ")");
        record = last_record();
        EXPECT_EQ(record.presented_width, 320);
        EXPECT_EQ(record.kind, PSX_PRESENT_OTHER);
        EXPECT_EQ(record.fallback, 1);
    }
}

// The software presenter at 16:9 stages a wide frame from the renderer's wide surface and shows it
// across the whole logical width; a 4:3 frame after the start is pillarboxed to 640 columns of the
// 853, never stretched; a wide surface the renderer lacks falls back to the pillarboxed picture.
TEST_F(GlPresentDispatch, TheSoftwarePresenterShowsAWideSurfaceWideAndA43FramePillarboxed)
{
    g_gl_active = 0;
    g_video_aspect_num = 16;
    g_video_aspect_den = 9;
    software_present_set_logical(1);
    ASSERT_EQ(g_logical_w, 853);
    g_ws_native_wide = 1;
    g_ws_engaged = 1;
    s_wide.started = 1;
    s_wide.supported = 1;
    s_wide.extra = 106;
    struct Case {
        const char *name;
        int native_wide, surface;
        int dest_x, dest_w;
        u8 kind;
    };
    const Case cases[] = {{"wide", 1, 1, 0, 853, PSX_PRESENT_WIDE},
                          {"native 4:3", 0, 1, 106, 640, PSX_PRESENT_WIDE},
                          {"no wide surface", 1, 0, 106, 640, PSX_PRESENT_OTHER}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        s_wide.native_wide = c.native_wide;
        s_wide.surface = c.surface;
        standin_calls_reset();
        host_frame_present();
        EXPECT_EQ(calls(), c.native_wide ? std::vector<std::string>{"gr_render_wide_display(1704, 0, 0, 240)"}
                                         : std::vector<std::string>{});
        EXPECT_EQ(sdl_held_dst.x, c.dest_x);
        EXPECT_EQ(sdl_held_dst.w, c.dest_w);
        EXPECT_EQ(sdl_held_dst.h, 480);
        EXPECT_EQ(sdl_held_src.w, c.native_wide && c.surface ? 426 : 320);
        EXPECT_EQ(last_record().kind, c.kind);
    }
}

namespace {

// A netplay session with PSX_NETPLAY_TIMING on (the scripted session of netplay_fake.h), in which
// every present the frame makes is noted once for the present gaps.
class NetplayPresentNotes : public GlPresentDispatch {
protected:
    void SetUp() override
    {
        GlPresentDispatch::SetUp();
        setenv("PSX_NETPLAY_TIMING", "1", 1);
        host_netplay_glue_reset();
    }
    void TearDown() override
    {
        unsetenv("PSX_NETPLAY_TIMING");
        host_netplay_glue_reset();
        GlPresentDispatch::TearDown();
    }
    // The presents noted by `frames` host frames.
    static u64 notes(int frames)
    {
        netplay_fake_set_session(1, 0);
        netplay_note_present(); // the gaps count from here
        forget_gaps();
        for (int i = 0; i < frames; ++i) host_frame_present();
        return forget_gaps();
    }
    // The gaps recorded so far, which are then forgotten.
    static u64 forget_gaps()
    {
        netplay_timing_admit_left(1, 1);
        netplay_timing_admit_entered(2);
        NetplayTimingReport t{};
        EXPECT_TRUE(netplay_timing_take(&t));
        return t.gaps;
    }
};

TEST_F(NetplayPresentNotes, EveryPresentingPathNotesItsPresentOnce)
{
    EXPECT_EQ(notes(2), 2u) << "OpenGL from its surface";
    g_gl_fbo_present = 0;
    EXPECT_EQ(notes(2), 2u) << "OpenGL from the staged picture";
    g_gl_active = 0;
    EXPECT_EQ(notes(2), 2u) << "the software presenter";
    g_vk_active = 1;
    EXPECT_EQ(notes(2), 2u) << "Vulkan";
    gpu_write_gp1(0x03000001u);
    EXPECT_EQ(notes(3), 1u) << "a switched-off display presents one blank frame";
    gpu_write_gp1(0x03000000u);
    forget_gaps();
    netplay_fake_set_session(0, 0);
    host_frame_present();
    host_frame_present();
    EXPECT_EQ(forget_gaps(), 0u) << "no session, no notes";
}

} // namespace
