// Temporal blending on Mesa's llvmpipe under Xvfb: configuration and its lines, suspension as
// render-thread command 30, the flip-aware source, the cadence question and the VR gate, captures
// into the two-texture history, the presents of one guest frame interval on an injected clock, and
// the blend program read back. Framebuffer 0 is redirected to a test framebuffer the size of the
// window; the link wraps the window swap (the picture and the clock taken as it is swapped), the
// latency marks, the VR layer's session question and the render thread's recording calls.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gl/gl_api.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_interp.h"
#include "gl/gl_present.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/gl_rth.h"
#include "gl/render_thread.h"
#include "gl/rt_records.h"
#include "host/enhancement_services.h"
#include "host/frame_pacing.h"
#include "passes/present_passes.h"
#include "tests/gl/gl_test_window.h"

namespace {

// One latency mark as the link wrap saw it: its number and the fake clock's tick when it came.
// While the fake clock is not installed, the tick is just what s_clock was left at.
struct Mark {
    int mark;
    u64 at;
};

// What the wrapped functions record, together with the answers they are to give. Tests assign a
// fresh Wrapped{} to clear both at once, so an answer such as vr or record has to be set after
// that assignment.
struct Wrapped {
    int swaps = 0;
    std::vector<u32> picture;     // the window at the last swap, rows top first
    std::vector<u32> centres;     // the window's centre pixel at every swap
    std::vector<u64> swap_ticks;  // the fake clock at every swap
    std::vector<Mark> marks;      // latency marks with the fake clock
    int vr = 0;                   // the VR layer's answer
    // From 0 upwards the same value answers both recording questions, so 1 makes the caller look
    // like the emulation thread and 0 like the render thread.
    int record = -1;              // recording answer (-1: the real one)
    bool ring_full = false;
    // Sized when a command begins and filled when it is committed; between the two it holds zeros.
    std::vector<u8> command;      // the last command's payload
    u16 op = 0;
    int commits = 0;
};
Wrapped s_wrapped;
// The one buffer handed out for command payloads. The next command overwrites it, which is why the
// commit copies it into s_wrapped.command.
u8 s_payload[64];

// The injected performance counter: 10^6 ticks a second, one tick per reading, sleeps advancing it.
struct FakeClock {
    u64 now = 0;
};
FakeClock s_clock;
// Tells TearDown that the fake clock may still be installed, for a test that ended before it put
// the real one back.
bool s_clock_on = false;

// Returns the tick before advancing it. Because each reading moves time on, a loop that polls the
// counter until a deadline comes to an end without real time passing.
u64 fake_counter(void *) { return s_clock.now++; }
// At 10^6 ticks a second a microsecond is one tick, so the sleep is added without conversion.
void fake_sleep(void *, u64 us) { s_clock.now += us; }

GLuint s_window_fbo = 0, s_window_tex = 0;
int s_win_w = 0, s_win_h = 0;

// Puts the test framebuffer in the place of framebuffer 0 and passes any other name through.
// start() installs it with gl_set_fb_bind, and TearDown removes it before s_window_fbo is deleted.
void redirect(GLenum target, GLuint framebuffer) { g_gl.BindFramebufferRaw(target, framebuffer ? framebuffer : s_window_fbo); }

// The read gives the bottom row first, so the rows are turned over: in a window 240 high, row 0
// goes to row 239. Tests can then index the picture from the top left.
std::vector<u32> read_window()
{
    std::vector<u32> rows = gl_test::read_rgba(s_window_fbo, 0, 0, s_win_w, s_win_h);
    std::vector<u32> top_first(rows.size());
    for (int y = 0; y < s_win_h; ++y)
        std::copy_n(rows.begin() + static_cast<long>(y) * s_win_w, s_win_w,
                    top_first.begin() + static_cast<long>(s_win_h - 1 - y) * s_win_w);
    return top_first;
}

} // namespace

extern "C" {
// Stands in for the window swap and does not call the real one. The picture is read here because
// this is the moment the finished frame would be shown. It needs the window size set by start():
// at 320 x 240 the centre is element 120 x 320 + 160 = 38,560.
void __wrap_psx_sdl_gl_swap_window(SDL_Window *)
{
    ++s_wrapped.swaps;
    s_wrapped.picture = read_window();
    s_wrapped.centres.push_back(s_wrapped.picture[static_cast<size_t>(s_win_h / 2) * s_win_w + s_win_w / 2]);
    // The field is read directly, not through fake_counter, so recording the time does not move
    // it.
    s_wrapped.swap_ticks.push_back(s_clock.now);
}
void __real_latency_ring_mark(int mark);
// Notes the mark and then passes it on, so the real latency ring still receives it.
void __wrap_latency_ring_mark(int mark)
{
    s_wrapped.marks.push_back(Mark{mark, s_clock.now});
    __real_latency_ring_mark(mark);
}
int __wrap_psx_openxr_session_active(void) { return s_wrapped.vr; }
int __real_rth_recording_allowed(void);
int __real_rth_record_mode(void);
// This and the next wrap give the same forced answer, which keeps permission and mode in agreement
// when a test plays one of the two threads.
int __wrap_rth_recording_allowed(void) { return s_wrapped.record < 0 ? __real_rth_recording_allowed() : s_wrapped.record; }
int __wrap_rth_record_mode(void) { return s_wrapped.record < 0 ? __real_rth_record_mode() : s_wrapped.record; }
// Refuses with a null pointer when the test declares the ring full or the payload exceeds 64
// bytes. It does so before touching op and command, so the previous command stays readable after a
// refusal. The size given to command here tells the commit how much to copy.
void *__wrap_rt_cmd_begin(u16 op, u16, u32 payload_bytes)
{
    if (s_wrapped.ring_full || payload_bytes > sizeof s_payload) return nullptr;
    s_wrapped.op = op;
    s_wrapped.command.assign(payload_bytes, 0);
    return s_payload;
}
// The caller writes its payload between begin and commit, so the bytes can be taken only now.
void __wrap_rt_cmd_commit(void)
{
    std::copy_n(s_payload, s_wrapped.command.size(), s_wrapped.command.begin());
    ++s_wrapped.commits;
}
} // extern "C"

namespace {

constexpr int kVramW = 1024;
constexpr int kVramH = 512;

// Pixels are read as 32-bit words with red in the lowest byte, as GL_RGBA bytes lie on a
// little-endian machine: rgba(10, 20, 30) is 0xFF1E140A.
u8 red(u32 rgba) { return static_cast<u8>(rgba); }
u8 green(u32 rgba) { return static_cast<u8>(rgba >> 8); }
u8 blue(u32 rgba) { return static_cast<u8>(rgba >> 16); }
u32 rgba(u8 r, u8 g, u8 b) { return r | static_cast<u32>(g) << 8 | static_cast<u32>(b) << 16 | 0xFF000000u; }

// Puts the blending, gamma, aspect and scanline globals at known values. They outlive a single
// test, so tests call this before and after their work. It also runs in tests that have no GL
// context.
void reset_blending()
{
    s_interp_on = s_interp_suspended = s_interp_valid = 0;
    s_interp_source = s_interp_blend_mode = s_interp_hold = 0;
    s_interp_source_hz = s_interp_target_hz = s_interp_host_hz = 0.0;
    s_interp_vr_gate = 0;
    s_interp_captures = s_interp_duplicates = s_interp_swaps = 0;
    s_interp_idle_ticks = s_interp_present_ticks = 0;
    s_interp_present_cost = 0.0;
    s_interp_force_43 = 0;
    present_blend_history_reset();
    s_present_gamma = 1.0f;
    s_aspect_num = 4;
    s_aspect_den = 3;
    s_scanline_on = 0;
}

// Configuration with its line taken from standard output.
struct Configured {
    int result = 0;
    std::string line;
};
// Calls the renderer's configuration and keeps both its return value and what it printed.
// GoogleTest allows one standard output capture at a time, so this must not be called between a
// test's own CaptureStdout and GetCapturedStdout.
Configured configure(int enable, int type, double host, double target, double source)
{
    testing::internal::CaptureStdout();
    Configured c;
    c.result = gl_renderer_set_interpolation(enable, type, host, target, source);
    c.line = testing::internal::GetCapturedStdout();
    return c;
}

// Fixture for the tests that draw. A test calls start() first, then makes its pictures with the
// helpers; the GL objects the helpers create belong to the fixture and are deleted in TearDown.
class GlInterp : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so this one has to stop by
        // itself.
        if (IsSkipped()) return;
        s_wrapped = Wrapped{};
        reset_blending();
        // The emulated video memory, 1024 x 512 words of 16 bits, must exist before start() hands
        // its address to the backend.
        cpu_.assign(static_cast<size_t>(kVramW) * kVramH, 0);
    }
    // Runs after skipped and failed tests too, so it checks what exists before releasing it. The
    // order matters: the clock and the framebuffer redirection go first, then the GL objects while
    // s_ctx is still set, then the base class, and last the globals.
    void TearDown() override
    {
        if (s_clock_on) psx_host_clock_set(nullptr);
        s_clock_on = false;
        gl_set_fb_bind(nullptr);
        for (GLuint &fbo : fbos_)
            if (s_ctx) g_gl.DeleteFramebuffers(1, &fbo);
        for (GLuint &tex : textures_)
            if (s_ctx) g_gl.DeleteTextures(1, &tex);
        if (s_ctx && s_window_fbo) g_gl.DeleteFramebuffers(1, &s_window_fbo);
        if (s_ctx && s_window_tex) g_gl.DeleteTextures(1, &s_window_tex);
        s_window_fbo = s_window_tex = 0;
        GlTest::TearDown();
        reset_blending();
        // cpu_ goes away with the fixture, so the global pointer to video memory is cleared with
        // it.
        s_vram = nullptr;
        s_wrapped = Wrapped{};
    }

    // The renderer at scale 1 on a window of w x h whose framebuffer 0 is the test's.
    void start(int w, int h)
    {
        s_req_scale = 1;
        // The size is set before the renderer starts, and the checks below insist on the same size
        // in pixels: a scaled display would shift the pixel positions that the tests expect.
        SDL_SetWindowSize(gl_test::window(), w, h);
        const gl_test::Started started = gl_test::init();
        ASSERT_EQ(started.result, 1) << started.out;
        GL_BACKEND.init(cpu_.data());
        int pw = 0, ph = 0;
        SDL_GetWindowSizeInPixels(gl_test::window(), &pw, &ph);
        ASSERT_EQ(pw, w);
        ASSERT_EQ(ph, h);
        g_gl.GenTextures(1, &s_window_tex);
        g_gl.BindTexture(GL_TEXTURE_2D, s_window_tex);
        // A null pointer allocates the storage without filling it; the window's content is
        // undefined until something is drawn.
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        g_gl.BindTexture(GL_TEXTURE_2D, 0);
        ASSERT_EQ(make_fbo(&s_window_fbo, s_window_tex, 0), 1);
        s_win_w = w;
        s_win_h = h;
        // Installed last, once the framebuffer and its size are ready, because from here on a bind
        // of framebuffer 0 through this hook lands in the test's texture.
        gl_set_fb_bind(redirect);
    }

    // A texture of one colour, and a framebuffer showing it.
    GLuint solid_texture(int w, int h, u32 colour)
    {
        std::vector<u32> pixels(static_cast<size_t>(w) * h, colour);
        GLuint tex = 0;
        g_gl.GenTextures(1, &tex);
        g_gl.BindTexture(GL_TEXTURE_2D, tex);
        // The default minifying filter needs mipmaps, and a texture with only level 0 would count
        // as incomplete and not sample properly.
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        g_gl.BindTexture(GL_TEXTURE_2D, 0);
        textures_.push_back(tex);
        return tex;
    }
    // Gives a framebuffer name, the form in which interp_capture takes its source. The texture
    // behind it goes into textures_, so the first picture of a test is backed by textures_[0].
    GLuint solid_picture(int w, int h, u32 colour)
    {
        GLuint fbo = 0;
        EXPECT_EQ(make_fbo(&fbo, solid_texture(w, h, colour), 0), 1);
        fbos_.push_back(fbo);
        return fbo;
    }
    // The centre pixel of a history texture.
    u32 history_centre(int index)
    {
        // A texture cannot be read back directly by read_rgba, which takes a framebuffer, so one
        // is wrapped around it and kept until TearDown.
        GLuint fbo = 0;
        EXPECT_EQ(make_fbo(&fbo, s_interp_tex[index], 0), 1);
        fbos_.push_back(fbo);
        return gl_test::read_rgba(fbo, s_interp_w / 2, s_interp_h / 2, 1, 1)[0];
    }
    void use_fake_clock()
    {
        // Time starts again from 0, so the ticks that tests expect can be written as absolute
        // numbers.
        s_clock = FakeClock{};
        const PsxHostClock clock{fake_counter, 1000000, fake_sleep, nullptr};
        psx_host_clock_set(&clock);
        s_clock_on = true;
    }

    std::vector<u16> cpu_;
    std::vector<GLuint> textures_, fbos_;
};

// ---- Configuration ----

struct ConfigCase {
    const char *name;
    int enable, type;
    // The inputs, with the rates in the order that configure() takes them.
    double host, target, source;
    // The expected outcome: the enabled flag, the target rate reported afterwards and the exact
    // line printed.
    int enabled;
    double target_hz;
    const char *line;
};

// A target of 0 becomes the host rate, and a source faster than the target lifts it: 150 against
// 144 gives 150. Source and target must lie from 1 to 1000, both ends included. Outside that
// range, or when not requested, blending is off and the reported target is 0, while the host rate
// is still stored.
TEST(GlInterpConfig, TheTargetFollowsTheHostOrTheSourceAndOnlyValidRatesEnable)
{
    const ConfigCase cases[] = {
        {"target 0 takes the host rate", 1, 0, 144.0, 0.0, 60.0, 1, 144.0,
         "quillfern: GL temporal frame blending enabled: 144.0 presents/s from 60.000 guest frames/s on the "
         "render thread (linear blend; no motion vectors)\n"},
        {"a faster source raises the target", 1, 1, 144.0, 144.0, 150.0, 1, 150.0,
         "quillfern: GL temporal frame blending enabled: 150.0 presents/s from 150.000 guest frames/s on the "
         "render thread (change-adaptive blend; no motion vectors)\n"},
        {"the hold type", 1, 2, 60.0, 120.0, 59.94, 1, 120.0,
         "quillfern: GL temporal frame blending enabled: 120.0 presents/s from 59.940 guest frames/s on the "
         "render thread (hold, in-between frames from render passes; no motion vectors)\n"},
        {"source and target at the lower bound", 1, 0, 60.0, 1.0, 1.0, 1, 1.0,
         "quillfern: GL temporal frame blending enabled: 1.0 presents/s from 1.000 guest frames/s on the "
         "render thread (linear blend; no motion vectors)\n"},
        {"source and target at the upper bound", 1, 0, 60.0, 1000.0, 1000.0, 1, 1000.0,
         "quillfern: GL temporal frame blending enabled: 1000.0 presents/s from 1000.000 guest frames/s on the "
         "render thread (linear blend; no motion vectors)\n"},
        {"target above 1000", 1, 0, 144.0, 1001.0, 60.0, 0, 0.0,
         "quillfern: GL temporal frame blending disabled (host 144.0 Hz)\n"},
        {"source below 1", 1, 0, 144.0, 144.0, 0.5, 0, 0.0,
         "quillfern: GL temporal frame blending disabled (host 144.0 Hz)\n"},
        {"not requested", 0, 0, 75.0, 144.0, 60.0, 0, 0.0,
         "quillfern: GL temporal frame blending disabled (host 75.0 Hz)\n"},
    };
    for (const ConfigCase &c : cases) {
        reset_blending();
        const Configured got = configure(c.enable, c.type, c.host, c.target, c.source);
        EXPECT_EQ(got.line, c.line) << c.name;
        // The return value is the number of characters printed, newline included.
        EXPECT_EQ(got.result, static_cast<int>(std::string(c.line).size())) << c.name;
        int enabled = -1;
        double host = -1.0, target = -1.0;
        gl_renderer_interpolation_diag(&enabled, nullptr, nullptr, &host, &target, nullptr);
        EXPECT_EQ(enabled, c.enabled) << c.name;
        EXPECT_EQ(host, c.host) << c.name;
        EXPECT_EQ(target, c.target_hz) << c.name;
        // The hold flag is checked for enabled rows; for a disabled row the flag is compared with
        // itself, so nothing is asked of it.
        EXPECT_EQ(s_interp_hold, c.enabled ? (c.type == 2 ? 1 : 0) : s_interp_hold) << c.name;
    }
    reset_blending();
}

// The steps build on each other: each is judged against the settings the one before left behind.
// The last one moves the source from 50 to 40 and the target from 165 to 100, yet expects no
// reset, because blending was already off.
TEST(GlInterpConfig, ChangingEnabledSourceOrTargetRateResetsTheHistoryOtherChangesDoNot)
{
    struct Step {
        const char *name;
        int enable, type;
        double host, target, source;
        bool resets;
    };
    const Step steps[] = {
        {"the same again", 1, 0, 144.0, 144.0, 60.0, false},
        {"another type and host rate", 1, 1, 120.0, 144.0, 60.0, false},
        {"another source rate", 1, 1, 120.0, 144.0, 50.0, true},
        {"another target rate", 1, 1, 120.0, 165.0, 50.0, true},
        {"disabled", 0, 1, 120.0, 165.0, 50.0, true},
        {"disabled again", 0, 0, 60.0, 100.0, 40.0, false},
    };
    reset_blending();
    configure(1, 0, 144.0, 144.0, 60.0);
    for (const Step &s : steps) {
        // Planted before each step, so a reset shows as 0 and its absence as an untouched 2.
        s_interp_valid = 2;
        configure(s.enable, s.type, s.host, s.target, s.source);
        EXPECT_EQ(s_interp_valid, s.resets ? 0 : 2) << s.name;
    }
    reset_blending();
}

TEST(GlInterpConfig, TheBlendTypeSetsTheModeAndTheHoldFlag)
{
    // Columns are the type, the expected blend mode and the expected hold flag. Type 2 is mode 0
    // with the hold flag set, and an unknown type such as 7 falls back to the plain linear blend.
    const int types[][3] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {7, 0, 0}};
    for (const auto &t : types) {
        gl_renderer_set_interpolation_blend(t[0]);
        EXPECT_EQ(s_interp_blend_mode, t[1]) << "type " << t[0];
        EXPECT_EQ(s_interp_hold, t[2]) << "type " << t[0];
    }
    reset_blending();
}

// ---- Suspension and the source ----

TEST(GlInterpConfig, SuspensionFromTheEmulationThreadTravelsAsCommand30AndIsAppliedByTheExecutor)
{
    reset_blending();
    s_wrapped = Wrapped{};
    // Answering 1 to the recording questions makes this call behave as if made on the emulation
    // thread.
    s_wrapped.record = 1;
    s_interp_valid = 2;
    // Any nonzero request is recorded as 1, which the payload check below confirms for 7.
    gl_renderer_set_interpolation_suspended(7);
    ASSERT_EQ(s_wrapped.commits, 1);
    EXPECT_EQ(s_wrapped.op, RTH_OP_INTERPOLATION_SUSPENDED);
    ASSERT_EQ(s_wrapped.command.size(), 4u);
    s32 flag = 0;
    // The payload is a row of bytes, so the flag is copied out of it instead of being read through
    // a cast pointer.
    std::copy_n(s_wrapped.command.data(), 4, reinterpret_cast<u8 *>(&flag));
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(s_interp_suspended, 0) << "not applied on the emulation thread";
    EXPECT_EQ(s_interp_valid, 2);

    // The render thread executes the record: recording is not for it.
    s_wrapped.record = 0;
    // A header like the one the ring would carry, so the executor can be run directly on the
    // payload captured above.
    RtCmdHeader header{};
    header.op = RTH_OP_INTERPOLATION_SUSPENDED;
    header.payload_size = 4;
    gl_rth_exec(nullptr, &header, s_wrapped.command.data());
    EXPECT_EQ(s_interp_suspended, 1);
    EXPECT_EQ(s_interp_valid, 0) << "a change resets the history";

    // The same record is run a second time with the history planted again: suspended goes from 1
    // to 1, so the frames must survive.
    s_interp_valid = 2;
    gl_rth_exec(nullptr, &header, s_wrapped.command.data());
    EXPECT_EQ(s_interp_valid, 2) << "no change, no reset";

    // With the ring full the begin returns null. The request must then be neither committed nor
    // applied on this thread, so the suspension stays at 1 although 0 was asked for.
    s_wrapped.record = 1;
    s_wrapped.ring_full = true;
    gl_renderer_set_interpolation_suspended(0);
    EXPECT_EQ(s_wrapped.commits, 1) << "a full ring drops the request";
    EXPECT_EQ(s_interp_suspended, 1);
    EXPECT_EQ(s_interp_valid, 2);
    s_wrapped = Wrapped{};
    reset_blending();
}

// The announcement needs both source 1 and blending enabled. The reset follows the stored value: 3
// is stored as 0, which is a change from 1 and so clears the history without printing a line.
TEST(GlInterpConfig, TheFlipAwareSourceIsAnnouncedWhileEnabledAndAChangeResetsTheHistory)
{
    reset_blending();
    configure(1, 0, 144.0, 144.0, 60.0);
    s_interp_valid = 2;
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation_source(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "quillfern: GL temporal blending follows guest frame flips (flip-aware source)\n");
    EXPECT_EQ(s_interp_valid, 0);
    int source = -1;
    gl_renderer_interpolation_source_diag(&source, nullptr, nullptr, nullptr);
    EXPECT_EQ(source, 1);

    s_interp_valid = 2;
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation_source(3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(s_interp_valid, 0);
    gl_renderer_interpolation_source_diag(&source, nullptr, nullptr, nullptr);
    EXPECT_EQ(source, 0) << "anything but 1 is every present";

    configure(0, 0, 144.0, 144.0, 60.0);
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation_source(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "blending is off";
    reset_blending();
}

// ---- Cadence ----

TEST(GlInterpConfig, WithoutAContextBlendingNeverOwnsTheCadence)
{
    // A plain TEST without the fixture creates no context, so the valid configuration below is not
    // enough for blending to take over the cadence.
    reset_blending();
    configure(1, 0, 144.0, 144.0, 60.0);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
    reset_blending();
}

// Asking the question has an effect: it takes over the VR layer's current answer as
// s_interp_vr_gate, and clears the history when the gate changes in either direction. The history
// is therefore planted again before each change.
TEST_F(GlInterp, TheCadenceIsBlendingsUnlessOffSuspendedOrGatedByARunningVrSession)
{
    start(320, 240);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0) << "off";
    configure(1, 0, 144.0, 144.0, 60.0);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
    s_interp_suspended = 1;
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0) << "suspended";
    s_interp_suspended = 0;
    s_interp_valid = 2;
    s_wrapped.vr = 1;
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0) << "VR running";
    EXPECT_EQ(s_interp_vr_gate, 1);
    EXPECT_EQ(s_interp_valid, 0) << "the gate's change resets the history";
    s_interp_valid = 2;
    s_wrapped.vr = 0;
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
    EXPECT_EQ(s_interp_valid, 0) << "and so does its clearing";
}

// ---- Capture ----

TEST_F(GlInterp, TheFlipSourceCountsDuplicatesAndAGeometryChangeReallocatesBothTextures)
{
    // The capture answers 2 for a new frame and 1 for a duplicate. With the flip source, a frame
    // is new if the origin moved or the last argument reports a change, so the four calls below
    // make three captures and one duplicate.
    start(320, 240);
    configure(1, 0, 144.0, 144.0, 60.0);
    gl_renderer_set_interpolation_source(1);
    // The picture is as large as video memory, so both the 320 and the 256 wide rectangles lie
    // inside it.
    const GLuint picture = solid_picture(kVramW, kVramH, rgba(10, 20, 30));
    EXPECT_EQ(interp_capture(picture, 0, 0, 320, 240, 0, 0, 0, 0, 0, 0), 2) << "the first frame is new";
    EXPECT_EQ(interp_capture(picture, 0, 0, 320, 240, 0, 0, 0, 0, 0, 0), 1) << "unchanged origin, no change";
    EXPECT_EQ(interp_capture(picture, 0, 0, 320, 240, 0, 0, 0, 0, 0, 1), 2) << "a reported change";
    EXPECT_EQ(interp_capture(picture, 0, 0, 320, 240, 0, 0, 0, 0, 240, 0), 2) << "a moved origin";
    u64 captures = 0, duplicates = 0;
    gl_renderer_interpolation_source_diag(nullptr, nullptr, &captures, &duplicates);
    EXPECT_EQ(captures, 3u);
    EXPECT_EQ(duplicates, 1u);
    // Three frames were captured, but the history has two textures, so the count stops at 2.
    EXPECT_EQ(s_interp_valid, 2);

    // Bindings the capture changes are put back.
    g_gl.BindTexture(GL_TEXTURE_2D, textures_[0]);
    gl_bind_fb(GL_READ_FRAMEBUFFER, picture);
    EXPECT_EQ(interp_capture(picture, 0, 0, 256, 240, 0, 0, 0, 0, 0, 0), 2) << "a new size is a new frame";
    EXPECT_EQ(s_interp_valid, 1) << "the history starts again";
    GLint bound = 0, read_fb = 0;
    g_gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    g_gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
    EXPECT_EQ(static_cast<GLuint>(bound), textures_[0]);
    EXPECT_EQ(static_cast<GLuint>(read_fb), picture);
    for (const GLuint tex : s_interp_tex) {
        GLint w = 0, h = 0;
        g_gl.BindTexture(GL_TEXTURE_2D, tex);
        g_gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        g_gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        EXPECT_EQ(w, 256);
        EXPECT_EQ(h, 240);
    }
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(history_centre(s_interp_cur), rgba(10, 20, 30));
}

// The first two captures fill the two textures with red and green. Blue then replaces red, leaving
// blue as the current frame and green as the previous one. The source is left at 0 here, so each
// capture counts as new.
TEST_F(GlInterp, TheThirdCaptureOverwritesTheOldestFrame)
{
    start(320, 240);
    configure(1, 0, 144.0, 144.0, 60.0);
    const u32 colours[3] = {rgba(255, 0, 0), rgba(0, 255, 0), rgba(0, 0, 255)};
    for (const u32 c : colours) EXPECT_EQ(interp_capture(solid_picture(320, 240, c), 0, 0, 320, 240, 0, 0, 0, 0, 0, 0), 2);
    EXPECT_EQ(s_interp_valid, 2);
    EXPECT_EQ(history_centre(s_interp_cur), colours[2]);
    EXPECT_EQ(history_centre(s_interp_prev), colours[1]);
    EXPECT_NE(s_interp_cur, s_interp_prev);
}

TEST_F(GlInterp, NothingIsCapturedWhileOffSuspendedOrGated)
{
    start(320, 240);
    const GLuint picture = solid_picture(320, 240, rgba(1, 2, 3));
    EXPECT_EQ(interp_capture(picture, 0, 0, 320, 240, 0, 0, 0, 0, 0, 0), 0) << "off";
    configure(1, 0, 144.0, 144.0, 60.0);
    s_interp_suspended = 1;
    EXPECT_EQ(interp_capture(picture, 0, 0, 320, 240, 0, 0, 0, 0, 0, 0), 0) << "suspended";
    s_interp_suspended = 0;
    // Nothing asks about the cadence first, so the capture itself has to notice the running
    // session.
    s_wrapped.vr = 1;
    EXPECT_EQ(interp_capture(picture, 0, 0, 320, 240, 0, 0, 0, 0, 0, 0), 0) << "VR running";
    EXPECT_EQ(s_interp_captures, 0u);
}

// ---- One guest frame interval ----

TEST_F(GlInterp, SixtyToOneFortyFourPresentsTwiceAtTheirTicksWithTheirAlphas)
{
    struct Case {
        int type;
        u8 first, second; // centre channel of each present: 200 x alpha
    };
    // Alphas 6,944.4 / 16,666.7 = 0.417 and 13,888.9 / 16,666.7 = 0.833 of the way from black to 200;
    // the hold type shows the current frame whole.
    const Case cases[] = {{0, 83, 167}, {2, 200, 200}};
    start(320, 240);
    for (const Case &c : cases) {
        reset_blending();
        configure(1, c.type, 144.0, 144.0, 60.0);
        // Black is captured first and becomes the previous frame; the 200 grey after it is the
        // current one.
        ASSERT_EQ(interp_capture(solid_picture(320, 240, rgba(0, 0, 0)), 0, 0, 320, 240, 0, 0, 0, 0, 0, 0), 2);
        ASSERT_EQ(interp_capture(solid_picture(320, 240, rgba(200, 200, 200)), 0, 0, 320, 240, 0, 0, 0, 0, 0, 0), 2);
        // Cleared after the captures, so that the swaps and marks counted below come from the
        // interval alone.
        s_wrapped = Wrapped{};
        use_fake_clock();
        interp_present_source_interval();
        // The real clock returns before the checks and the next case's captures; s_clock keeps its
        // last tick for the check on the interval's length.
        psx_host_clock_set(nullptr);
        s_clock_on = false;

        // At 144 Hz the presents are due at ticks 6,944 and 13,889. A third would be due at
        // 20,833, beyond the guest frame's end at 16,667, so it does not belong to this interval.
        ASSERT_EQ(s_wrapped.swaps, 2) << "type " << c.type;
        EXPECT_EQ(red(s_wrapped.centres[0]), c.first) << "type " << c.type;
        EXPECT_EQ(red(s_wrapped.centres[1]), c.second) << "type " << c.type;
        EXPECT_EQ(s_interp_swaps, 2u);
        // The first mark of each present is 2 at its tick, the last 3 after its swap.
        std::vector<Mark> begins, ends;
        for (const Mark &m : s_wrapped.marks) (m.mark == 2 ? begins : ends).push_back(m);
        // Two presents with two begin marks each give four, so begins[0] and begins[2] open the
        // presents and ends[1] closes the first.
        ASSERT_EQ(begins.size(), 4u) << "ours and the swap's own";
        ASSERT_EQ(ends.size(), 4u);
        EXPECT_EQ(s_wrapped.marks.front().mark, 2);
        EXPECT_EQ(s_wrapped.marks.back().mark, 3);
        // The clock moves one tick per reading: the wait's own readings follow its deadline.
        EXPECT_GE(begins[0].at, 6944u);
        EXPECT_LE(begins[0].at, 6948u);
        EXPECT_GE(begins[2].at, 13889u);
        EXPECT_LE(begins[2].at, 13893u);
        EXPECT_GE(s_wrapped.swap_ticks[0], 6944u);
        EXPECT_LT(s_wrapped.swap_ticks[0], 7000u);
        EXPECT_GE(s_wrapped.swap_ticks[1], 13889u);
        EXPECT_LT(s_wrapped.swap_ticks[1], 13950u);
        // The first present must be completely over before the second begins.
        EXPECT_LT(ends[1].at, begins[2].at);
        // The interval runs to the phase end at 16,667; all but the presents' own ticks were waited.
        EXPECT_GE(s_clock.now, 16667u);
        EXPECT_LE(s_interp_idle_ticks, 16667u);
        EXPECT_GE(s_interp_idle_ticks, 16667u - 100u);
        EXPECT_GT(s_interp_present_ticks, 0u);
    }
}

TEST_F(GlInterp, NoBlendedPresentWithoutHistoryOrWhileSuspended)
{
    start(320, 240);
    configure(1, 0, 144.0, 144.0, 60.0);
    use_fake_clock();
    interp_present_source_interval();
    EXPECT_EQ(s_wrapped.swaps, 0) << "empty history";
    psx_host_clock_set(nullptr);
    // With a frame in the history, emptiness can no longer be what holds back the present;
    // suspension is set next.
    ASSERT_EQ(interp_capture(solid_picture(320, 240, rgba(9, 9, 9)), 0, 0, 320, 240, 0, 0, 0, 0, 0, 0), 2);
    s_interp_suspended = 1;
    // The clock is about to restart at 0, so the schedule is made new as well and does not carry
    // over times from the first interval.
    s_interp_schedule = FrameInterpolationSchedule{};
    use_fake_clock();
    interp_present_source_interval();
    EXPECT_EQ(s_wrapped.swaps, 0) << "suspended";
}

TEST_F(GlInterp, TheCadenceLineComesEveryFiveSecondsWithTheDiagnosticsSwitch)
{
    start(320, 240);
    // The variable is set just around configure(), so the switch must be taken there and still
    // hold after the variable is gone. Removing it keeps it from reaching other tests in the
    // process.
    setenv("PSX_GL_INTERP_DIAG", "1", 1);
    configure(1, 0, 60.0, 60.0, 60.0);
    unsetenv("PSX_GL_INTERP_DIAG");
    use_fake_clock();
    s_clock.now = 1000;
    testing::internal::CaptureStdout();
    interp_present_source_interval(); // starts the measurement
    // The counter is raised by hand without capturing a picture. The history stays empty, so the
    // intervals present nothing and the line reports 0.00 presents.
    s_interp_captures += 100;
    s_clock.now += 4000000;
    interp_present_source_interval();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "not five seconds yet";
    // Set outright instead of added to, so ticks spent inside the earlier calls do not lengthen
    // the measurement: 100 captures over 5 seconds print as 20.00.
    s_clock.now = 1000 + 5000000;
    testing::internal::CaptureStdout();
    interp_present_source_interval();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "quillfern: GL temporal-blend cadence: 20.00 captures/s, 0.00 presents/s (single context)\n");
}

// ---- The blend program ----

struct BlendCase {
    const char *name;
    u32 prev, curr;
    int mode;
    float alpha, gamma;
    u32 expect;
};

// Mode 0 goes from previous to current by alpha: red 40 to 240 at 0.25 gives 90, and 64 x 0.49 =
// 31.4 gives 31. Mode 1 takes one frame whole where a pixel changed much, the current one from
// alpha 0.5 upwards, and mixes otherwise: 100 and 110 differ by 0.039, so the result is 105.
TEST_F(GlInterp, TheBlendProgramMixesSnapsChangedPixelsAndAppliesGamma)
{
    start(64, 48);
    // 64 / 255 = 0.251: channels differing by more than 0.20 are changed pixels in mode 1.
    // Gamma 2.2 of 64 / 255: 0.251^(1/2.2) x 255 = 136.
    const BlendCase cases[] = {
        {"mode 0 mixes", rgba(40, 80, 120), rgba(240, 160, 200), 0, 0.25f, 1.0f, rgba(90, 100, 140)},
        {"mode 0 below a half", rgba(0, 0, 0), rgba(64, 64, 64), 0, 0.49f, 1.0f, rgba(31, 31, 31)},
        {"mode 1 snaps to the current at a half", rgba(0, 0, 0), rgba(64, 64, 64), 1, 0.5f, 1.0f, rgba(64, 64, 64)},
        {"mode 1 snaps to the previous below", rgba(0, 0, 0), rgba(64, 64, 64), 1, 0.49f, 1.0f, rgba(0, 0, 0)},
        {"mode 1 mixes a small change", rgba(100, 100, 100), rgba(110, 110, 110), 1, 0.5f, 1.0f, rgba(105, 105, 105)},
        {"gamma 2.2", rgba(64, 64, 64), rgba(255, 255, 255), 0, 0.0f, 2.2f, rgba(136, 136, 136)},
    };
    // The textures are handed over without a capture, so the picture size that goes with them is
    // set by hand.
    s_interp_w = 8;
    s_interp_h = 8;
    for (const BlendCase &c : cases) {
        s_present_gamma = c.gamma;
        s_wrapped = Wrapped{};
        EXPECT_EQ(interp_present_pair(solid_texture(8, 8, c.prev), solid_texture(8, 8, c.curr), c.mode, c.alpha), 1);
        ASSERT_EQ(s_wrapped.swaps, 1) << c.name;
        const u32 got = s_wrapped.centres[0];
        // One step of tolerance allows for rounding to 8 bits per channel.
        EXPECT_NEAR(red(got), red(c.expect), 1) << c.name;
        EXPECT_NEAR(green(got), green(c.expect), 1) << c.name;
        EXPECT_NEAR(blue(got), blue(c.expect), 1) << c.name;
    }
}

// In a 1280 x 720 window a 4:3 picture of full height is 960 wide, which leaves (1280 - 960) / 2 =
// 160 black columns on either side. The picture covers columns 160 to 1119, and the pixels checked
// are those on both sides of each edge.
TEST_F(GlInterp, ForcedFourByThreeDrawsACentredBoxOnBlackAndRecordsKind4)
{
    start(1280, 720);
    s_interp_force_43 = 1;
    // The present record must report this size, not the 8 x 8 of the textures drawn.
    s_interp_w = 640;
    s_interp_h = 480;
    const u32 grey = rgba(120, 120, 120);
    // Both frames have the same colour, so the mix is that grey at any alpha and the test depends
    // on position alone.
    const GLuint prev = solid_texture(8, 8, grey), curr = solid_texture(8, 8, grey);
    // State unlike what a present needs is planted here, so that a missing restore would show
    // afterwards.
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.Enable(GL_BLEND);
    g_gl.Viewport(1, 2, 3, 4);
    EXPECT_EQ(interp_present_pair(prev, curr, 0, 0.5f), 1);
    ASSERT_EQ(s_wrapped.swaps, 1);
    EXPECT_TRUE(g_gl.IsEnabled(GL_SCISSOR_TEST)) << "enables are put back";
    EXPECT_TRUE(g_gl.IsEnabled(GL_BLEND));
    GLint viewport[4] = {};
    g_gl.GetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{1, 2, 3, 4}));
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.Disable(GL_BLEND);
    const std::vector<u32> &p = s_wrapped.picture;
    const size_t row = 360 * 1280;
    // The mask drops alpha, since only the colour of the border has to be black; inside the box
    // the whole pixel is compared.
    EXPECT_EQ(p[row + 159] & 0xFFFFFFu, 0u);
    EXPECT_EQ(p[row + 160], grey);
    EXPECT_EQ(p[row + 1119], grey);
    EXPECT_EQ(p[row + 1120] & 0xFFFFFFu, 0u);
    EXPECT_EQ(p[0] & 0xFFFFFFu, 0u);
    GlPresentRecord r{};
    // Records are numbered from 0, so the newest is the total less one.
    ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
    EXPECT_EQ(r.kind, GL_PRES_INTERPOLATED);
    EXPECT_EQ(r.src_w, 640);
    EXPECT_EQ(r.src_h, 480);
    EXPECT_EQ(r.vp_x, 160);
    EXPECT_EQ(r.vp_y, 0);
    EXPECT_EQ(r.vp_w, 960);
    EXPECT_EQ(r.vp_h, 720);
}

} // namespace
