// The OpenGL renderer threaded, on the hidden window: GPU scripts run in frames through the render
// thread give the same VRAM as run directly; start refuses what threading cannot serve; the frame
// boundary gives the context back, keeps it or takes it; stop hands the CPU copy back; the
// coherence ring, the costs and the status fragment. The link wraps the 24-bit display question,
// netplay's flag and the window swap (which a case slows down to watch what runs beside it).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "gl/gl_api.h"
#include "gl/gl_coh_ring.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_presentation.h"
#include "gl/gl_rth.h"
#include "gl/gl_swap.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/present_thread.h"
#include "gl/render_thread.h"
#include "gl/rt_records.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "tests/gl/gl_stream_check.h"
#include "tests/gl/gl_test_window.h"
#include "tests/gl/thread_test_support.h"

extern "C" {
// With the linker's symbol wrapping, a call to the plain name lands in the __wrap_ function below,
// and the __real_ name reaches the original definition. C linkage keeps these names unmangled,
// which the wrapping depends on.
int __real_gpu_display_is_depth24(void);
int __real_psx_netplay_active(void);
void __real_psx_sdl_gl_swap_window(SDL_Window *window);
}

namespace {
// Non-zero makes the wrapped question answer 1; zero passes it on to the real function, so these
// can force a yes but not a no.
int g_force_depth24 = 0;
int g_force_netplay = 0;

// Swaps on the present thread take this long while set; each one notes whether the render thread
// finished a frame meanwhile.
std::atomic<int> g_slow_swap_ms{0};
// Atomic because the swapping thread adds to them while the test thread resets and reads them.
std::atomic<int> g_slow_swaps{0}, g_swaps_beside_drawing{0};

// The sleep stands for the length of the swap, and frames_consumed is compared across it. The
// second counter counts swaps, not frames: a move from 4 to 7 during one sleep still adds one.
void slow_swap()
{
    RtStats before{}, after{};
    rt_get_stats(&before);
    std::this_thread::sleep_for(std::chrono::milliseconds(g_slow_swap_ms.load()));
    rt_get_stats(&after);
    g_slow_swaps.fetch_add(1);
    if (after.frames_consumed != before.frames_consumed) g_swaps_beside_drawing.fetch_add(1);
}
} // namespace

extern "C" {
int __wrap_gpu_display_is_depth24(void) { return g_force_depth24 ? 1 : __real_gpu_display_is_depth24(); }
int __wrap_psx_netplay_active(void) { return g_force_netplay ? 1 : __real_psx_netplay_active(); }
void __wrap_psx_sdl_gl_swap_window(SDL_Window *window)
{
    // Swaps made on the render thread itself are left at full speed and uncounted, since only a
    // swap on another thread can show drawing going on beside it.
    if (g_slow_swap_ms.load() > 0 && pt_running() && !rt_on_render_thread()) slow_swap();
    __real_psx_sdl_gl_swap_window(window);
}
}

namespace {

// VRAM is 1024 words wide and 512 high, so the word at (x, y) is at y * 1024 + x.
constexpr size_t kWords = 1024u * 512u;

// Runs fn with its standard output caught and thrown away. Google Test allows one stdout capture
// at a time, so fn must not start another, and quietly must not be called inside one.
template <typename Fn> void quietly(Fn fn)
{
    testing::internal::CaptureStdout();
    fn();
    testing::internal::GetCapturedStdout();
}

// Puts the forced answers and renderer settings back around each case. Opening the renderer is
// left to the case, because some cases need an environment variable or a refused GL function in
// place first.
class RenderThread : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // A skip raised in the base SetUp does not leave this function by itself, so it has to be
        // asked for here.
        if (IsSkipped()) return;
        g_force_depth24 = g_force_netplay = 0;
        gl_renderer_set_present_thread(0, 3);
    }
    void TearDown() override
    {
        // Clearing the delay first keeps the remaining swaps from sleeping. The render thread is
        // then stopped before the backend it serves is replaced. This also runs after a failed
        // assertion or a skip, so it cannot assume that anything was started.
        g_slow_swap_ms = 0;
        gl_renderer_render_thread_stop();
        quietly([] { gr_set_backend(GR_SOFTWARE); });
        g_force_depth24 = g_force_netplay = 0;
        gl_renderer_render_thread_measure(0);
        gl_renderer_set_present_thread(0, 3);
        // The variable belongs to the whole process and would otherwise reach the cases that
        // expect timer queries.
        unsetenv("PSX_DYNRES_GPU_TIMER");
        GlTest::TearDown();
    }

    // True only if the context came up. The backend switch and gpu_init run either way, so callers
    // assert on the result before going on.
    static bool open_renderer()
    {
        int started = 0;
        quietly([&] {
            started = gl_renderer_init_context(gl_test::window());
            gr_set_backend(GR_OPENGL);
        });
        gpu_init();
        return started == 1;
    }

    // Reads the limit the running render thread works with, which shows the clamped value, not the
    // one asked for.
    static int max_frames()
    {
        RtStats st{};
        rt_get_stats(&st);
        return st.max_frames_ahead;
    }

    // Asks for a single event and returns the reason it was taken for, such as "vram_read", or an
    // empty string if there has been none.
    static std::string newest_acquire()
    {
        RtAcquireEvent e{};
        return rt_acquire_events(&e, 1) == 1 ? e.name : "";
    }
};

// ---- Threaded equals direct ----

struct ScriptRun {
    stream_check::Image vram;
    std::vector<u32> picture; // the last present's window picture, as the held frame captured it
};

// How each frame is presented: plain, or smoothed and fitted at 4:3 into a 16:9 display aspect
// (so that the fit pillarboxes).
struct PresentLook {
    // Both go straight to gl_renderer_present_vram; force_43 also makes run_script choose the 16:9
    // display aspect.
    int smooth = 0, force_43 = 0;
};

// The script in frames of k commands, each frame presented and closed by the frame boundary.
ScriptRun run_script(const stream_check::Commands &commands, int frames_ahead, int k, int slots,
                     PresentLook look = {})
{
    if (look.force_43) gl_renderer_set_display_aspect(16, 9);
    // Zero slots means no present thread. This is set before the render thread starts, because the
    // present thread is started along with it.
    gl_renderer_set_present_thread(slots > 0, slots > 0 ? slots : 3);
    int started = 0;
    quietly([&] {
        started = gl_renderer_init_context(gl_test::window());
        gr_set_backend(GR_OPENGL);
    });
    EXPECT_EQ(started, 1);
    gpu_init();
    // With frames_ahead at 0 the render thread is never started, yet the presents, boundaries and
    // stop below are still called, so direct and threaded runs follow the same path.
    if (frames_ahead > 0) {
        int on = 0;
        quietly([&] { on = gl_renderer_render_thread_start(frames_ahead); });
        EXPECT_EQ(on, 1);
    }
    // The last frame may be short: 150 commands with k at 64 make frames of 64, 64 and 22
    // commands, the min keeping the end inside the script.
    for (size_t at = 0; at < commands.size(); at += static_cast<size_t>(k)) {
        const size_t end = std::min(commands.size(), at + static_cast<size_t>(k));
        gpu_script::run(stream_check::Commands(commands.begin() + static_cast<long>(at),
                                               commands.begin() + static_cast<long>(end)));
        gl_renderer_present_vram(0, 0, 320, 240, look.smooth, look.force_43);
        gl_renderer_render_thread_frame_boundary();
    }
    // The drawing may still be queued or held by the GPU, so the public VRAM is copied only after
    // this sync.
    gl_renderer_sync_cpu();
    ScriptRun run;
    run.vram.assign(gpu_get_vram(), gpu_get_vram() + kWords);
    // Reading the held picture needs the GL context on this thread, so the render thread has to
    // give it up first. If no window picture is held, the picture stays empty, which the caller
    // checks for on its direct runs.
    gl_renderer_render_thread_stop();
    if (s_hold_kind == GL_HOLD_WINDOW)
        run.picture = gl_test::read_rgba(s_hold_fbo, 0, 0, s_hold_image.w, s_hold_image.h);
    for (u32 &pixel : run.picture) pixel &= 0x00FFFFFFu; // the window has no alpha to compare
    // Each run ends with the context shut down and the settings put back, so the next run in the
    // same case does not inherit its state.
    gl_renderer_shutdown();
    quietly([] { gr_set_backend(GR_SOFTWARE); });
    gl_renderer_set_present_thread(0, 3);
    gl_renderer_set_display_aspect(4, 3);
    return run;
}

// Compares only the length both have in common, so the caller checks the sizes separately. For {1,
// 2, 3} and {1, 9} the result is 1.
size_t differing(const std::vector<u32> &a, const std::vector<u32> &b)
{
    size_t n = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] != b[i];
    return n;
}

// Each script's frames-ahead values: 1, 2 and 8 for every script, and one more so that every value
// from 1 to 8 has scripts of its own.
struct ScriptCase {
    // Used both as the file name of the script and as the suffix of the test name, so it may hold
    // only letters, digits and underscores.
    const char *name;
    int extra_ahead;
};
// The extra values 3 to 7 take turns, each falling on three of the fifteen scripts.
const ScriptCase kScripts[] = {{"blend_pairs", 3},   {"copies", 4},         {"copy_wraps", 5},    {"fills_wrap", 6},
                               {"flat_rects", 7},    {"flat_triangles", 3}, {"gouraud", 4},       {"gouraud_dither", 5},
                               {"lines", 6},         {"tex_modulation", 7}, {"tex_rects", 3},     {"tex_scaled", 4},
                               {"tex_semi_mask", 5}, {"tex_triangles", 6},  {"uploads", 7}};

// Google Test finds this through the namespace of ScriptCase and prints the name in place of the
// raw bytes of the struct.
void PrintTo(const ScriptCase &script, std::ostream *out) { *out << script.name; }

class ScriptInFrames : public RenderThread, public testing::WithParamInterface<ScriptCase> {};

// The script directly once per K and look, then threaded at every frames-ahead value and
// present-thread set-up against it: the same VRAM word for word and the same last picture byte for
// byte, since the last present is the last frame produced and is never dropped as stale. With three
// or four present slots the frames are smoothed and fitted at 4:3 into a 16:9 display.
TEST_P(ScriptInFrames, GivesTheSameVramAndLastPictureThreadedAsDirect)
{
    const ScriptCase &script = GetParam();
    const stream_check::Commands commands =
        stream_check::load(std::string(PSX_SOURCE_DIR) + "/tests/gl/scripts/" + script.name + ".gpu");
    // An empty script would leave nothing to compare and let every run below agree.
    ASSERT_FALSE(commands.empty());
    const PresentLook plain{}, smoothed_43{1, 1};
    // One command a frame puts a boundary after each command, 7 moves the boundaries through the
    // script, and 64 puts many commands in one frame. Each k has 2 direct runs and 16 threaded
    // ones, which makes 54 runs a script.
    for (const int k : {1, 7, 64}) {
        const ScriptRun direct_plain = run_script(commands, 0, k, 0, plain);
        const ScriptRun direct_smoothed = run_script(commands, 0, k, 0, smoothed_43);
        ASSERT_FALSE(direct_plain.picture.empty()) << "k " << k;
        ASSERT_FALSE(direct_smoothed.picture.empty()) << "k " << k;
        for (const int ahead : {1, 2, 8, script.extra_ahead}) {
            for (const int slots : {0, 2, 3, 4}) {
                SCOPED_TRACE(testing::Message() << "k " << k << ", frames ahead " << ahead << ", slots " << slots);
                // Slots 0 and 2 use the plain look, 3 and 4 the smoothed one. The threaded picture
                // must be held against the direct run of the same look, or the filtering and the
                // side bars would count as differences.
                const bool smoothed = slots >= 3;
                const ScriptRun &direct = smoothed ? direct_smoothed : direct_plain;
                // The count of stale presents carries on from run to run, so only its change over
                // this run is checked.
                const u64 stale = gl_renderer_render_thread_presents_stale();
                const ScriptRun threaded = run_script(commands, ahead, k, slots, smoothed ? smoothed_43 : plain);
                const stream_check::Comparison diff = stream_check::compare(threaded.vram, direct.vram);
                EXPECT_EQ(diff.count, 0u) << stream_check::describe(diff);
                EXPECT_EQ(threaded.picture.size(), direct.picture.size());
                EXPECT_EQ(differing(threaded.picture, direct.picture), 0u) << "pixels of the last present differ";
                if (ahead == 1) {
                    EXPECT_EQ(gl_renderer_render_thread_presents_stale(), stale) << "one ahead is never stale";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryScript, ScriptInFrames, testing::ValuesIn(kScripts),
                         [](const testing::TestParamInfo<ScriptCase> &info) { return std::string(info.param.name); });

// ---- Start ----

TEST_F(RenderThread, StartClampsFramesAhead)
{
    ASSERT_TRUE(open_renderer());
    EXPECT_EQ(gl_renderer_render_thread_start(0), 1);
    EXPECT_EQ(max_frames(), 1);
    // A second start reports success but changes nothing: the limit stays at 1 and does not become
    // 5. Only a stop and a new start bring in another limit, as the 12 clamped to 8 below shows.
    EXPECT_EQ(gl_renderer_render_thread_start(5), 1) << "already on";
    EXPECT_EQ(max_frames(), 1);
    gl_renderer_render_thread_stop();
    EXPECT_EQ(gl_renderer_render_thread_start(12), 1);
    EXPECT_EQ(max_frames(), 8);
    EXPECT_EQ(gl_backend_get(), &GL_RT_BACKEND);
}

TEST_F(RenderThread, StartRefusesWhatThreadingCannotServe)
{
    EXPECT_EQ(gl_renderer_render_thread_start(2), 0) << "no context";
    ASSERT_TRUE(open_renderer());
    // Each obstacle is removed before the next is raised, so a refusal can come only from the one
    // being tried.
    g_force_depth24 = 1;
    EXPECT_EQ(gl_renderer_render_thread_start(2), 0) << "24-bit display";
    g_force_depth24 = 0;
    g_force_netplay = 1;
    EXPECT_EQ(gl_renderer_render_thread_start(2), 0) << "netplay";
    g_force_netplay = 0;
    gl_renderer_set_cpu_auth_dual(1);
    EXPECT_EQ(gl_renderer_render_thread_start(2), 0) << "dual rasterisation";
    gl_renderer_set_cpu_auth_dual(0);
    quietly([] { gr_set_backend(GR_SOFTWARE); });
    EXPECT_EQ(gl_renderer_render_thread_start(2), 0) << "another backend";
    EXPECT_EQ(gl_renderer_render_thread_active(), 0);
    EXPECT_FALSE(rt_running());
    // A refused start must leave nothing behind: no private copy exists, and the renderer still
    // works on the public VRAM.
    EXPECT_EQ(s_rth_vram_priv, nullptr);
    EXPECT_EQ(s_vram, gpu_get_vram());
}

TEST_F(RenderThread, StartAndStopThreeTimesEachWithRecords)
{
    ASSERT_TRUE(open_renderer());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
        EXPECT_NE(s_vram, gpu_get_vram()) << "the private copy";
        // Each round fills its own square with its own value, so an earlier round cannot satisfy
        // the check. In round 2 the fill begins at x 32 and the word read below is 35, holding
        // 0x7C02.
        gr_fill_rect(16 * round, 0, 16, 16, 0x7C00 + round);
        gl_renderer_render_thread_frame_boundary();
        RtStats st{};
        rt_get_stats(&st);
        EXPECT_GE(st.records_committed, 1u);
        gl_renderer_render_thread_stop();
        EXPECT_EQ(gl_backend_get(), &GL_BACKEND);
        EXPECT_EQ(s_vram, gpu_get_vram());
        // The fill was drawn through GL, so it has to be brought into the public VRAM before the
        // word is read.
        gl_renderer_sync_cpu();
        EXPECT_EQ(gpu_get_vram()[16 * round + 3], 0x7C00 + round);
    }
}

TEST_F(RenderThread, PresentThreadStartsBesideItWithAnRgbSlotFormat)
{
    ASSERT_TRUE(open_renderer());
    // glGetString needs a context current on the calling thread, so the name is read before the
    // render thread takes the context away.
    const bool software = gl_renderer_name_is_software(reinterpret_cast<const char *>(g_gl.GetString(GL_RENDERER)));
    gl_renderer_set_present_thread(1, 2);
    testing::internal::CaptureStdout();
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("quillfern: present thread on (2 slots)\n"), std::string::npos) << out;
    const char *awaited = "quillfern: present thread: software rasteriser; each swap finishes before the next frame "
                          "is drawn\n";
    // The notice has to appear on a software rasteriser and be absent on any other, so the test
    // holds on both kinds of machine.
    EXPECT_EQ(out.find(awaited) != std::string::npos, software) << out;
    EXPECT_EQ(gl_renderer_present_thread_active(), 1);
    EXPECT_EQ(s_pt_format, static_cast<GLenum>(GL_RGB8));
    gl_renderer_render_thread_stop();
    EXPECT_EQ(gl_renderer_present_thread_active(), 0);
}

// Needs no window or context, since only the string is judged.
TEST(RendererName, SoftwareRasterisersAreToldApartByTheirRendererString)
{
    // The AMD name contains "LLVM" although it is hardware, so that word alone cannot decide. An
    // empty or null name counts as hardware.
    const struct {
        const char *renderer;
        int software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", 1},
        {"Gallium 0.4 on llvmpipe (LLVM 3.4, 128 bits)", 1},
        {"softpipe", 1},
        {"Software Rasterizer", 1},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", 0},
        {"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", 0},
        {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gl_renderer_name_is_software(c.renderer), c.software) << (c.renderer ? c.renderer : "null");
}

// On a software rasteriser the render thread waits for each swap before it draws on, so no frame
// is finished while the present thread swaps, however slow the swap (the rasteriser's swap races
// with another context's draws).
TEST_F(RenderThread, OnASoftwareRasteriserNoFrameIsDrawnWhileThePresentThreadSwaps)
{
    ASSERT_TRUE(open_renderer());
    if (!gl_renderer_name_is_software(reinterpret_cast<const char *>(g_gl.GetString(GL_RENDERER))))
        GTEST_SKIP() << "a hardware driver swaps beside the drawing";
    // Four slots and eight frames ahead give the render thread room to run on during a swap, so
    // that only the wait for the swap can hold it back.
    gl_renderer_set_present_thread(1, 4);
    int on = 0;
    quietly([&] { on = gl_renderer_render_thread_start(8); });
    ASSERT_EQ(on, 1);
    ASSERT_EQ(gl_renderer_present_thread_active(), 1);
    g_slow_swaps = g_swaps_beside_drawing = 0;
    // A swap takes 30 ms and a frame is produced about every 5 ms, so some six frames can arrive
    // during one swap. Without the wait, one of them would be finished beside it.
    g_slow_swap_ms = 30;
    for (int frame = 0; frame < 16; ++frame) {
        gr_fill_rect(8 * frame, 0, 8, 8, 0x001F + frame);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        gl_renderer_render_thread_frame_boundary();
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // frames keep coming during each swap
    }
    // The delay stays on until the threads have stopped, so the last swaps are watched as well and
    // both counters are final when read.
    gl_renderer_sync_cpu();
    gl_renderer_render_thread_stop();
    g_slow_swap_ms = 0;
    // Guards against passing with nothing watched. The bound is well below the 16 frames because
    // stale presents may be dropped.
    EXPECT_GE(g_slow_swaps.load(), 3);
    EXPECT_EQ(g_swaps_beside_drawing.load(), 0);
}

// ---- The frame boundary ----

TEST_F(RenderThread, ReadBackTakesTheThreadUntilTheNextBoundaryCopiesThePublicVram)
{
    ASSERT_TRUE(open_renderer());
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    // Kept because s_vram points at the public copy while this thread holds the context, and must
    // come back to this same buffer afterwards.
    u16 *priv = s_rth_vram_priv;
    // A read needs its answer at once, so it takes the context from the render thread instead of
    // being recorded.
    EXPECT_EQ(gr_vram_read(0, 0), 0);
    EXPECT_TRUE(rt_held());
    EXPECT_EQ(newest_acquire(), "vram_read");
    EXPECT_EQ(s_vram, gpu_get_vram());
    gpu_get_vram()[5] = 0x1234; // the emulation thread writes its copy while it holds the context
    // The boundary copies the public VRAM into the private one before it gives the context back,
    // so the word written above reaches the render thread's copy.
    gl_renderer_render_thread_frame_boundary();
    EXPECT_FALSE(rt_held());
    EXPECT_EQ(s_vram, priv);
    EXPECT_EQ(priv[5], 0x1234);
}

TEST_F(RenderThread, BoundaryKeepsTheThreadHeldDuringATwentyFourBitDisplay)
{
    ASSERT_TRUE(open_renderer());
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    g_force_depth24 = 1;
    gr_fill_rect(0, 0, 8, 8, 0x001F); // the record mode takes it as "depth24"
    EXPECT_EQ(newest_acquire(), "depth24");
    // A boundary would normally hand the context back; while the display is 24-bit it leaves it
    // here.
    gl_renderer_render_thread_frame_boundary();
    EXPECT_TRUE(rt_held());
    g_force_depth24 = 0;
    // The temporary vector lives until the whole call has ended, so the pointer into it stays
    // valid throughout.
    gr_vram_transfer_out(0, 0, 1, 1, std::vector<u16>(1).data()); // the 24-bit policy sees the display leave
    gl_renderer_render_thread_frame_boundary();
    EXPECT_FALSE(rt_held());
}

TEST_F(RenderThread, BoundaryTakesTheThreadWhenThreadingBecomesIneligible)
{
    ASSERT_TRUE(open_renderer());
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    // Nothing before this has taken the context, so the "ineligible" event below can only come
    // from the boundary itself.
    g_force_netplay = 1;
    gl_renderer_render_thread_frame_boundary();
    EXPECT_TRUE(rt_held());
    EXPECT_EQ(newest_acquire(), "ineligible");
    EXPECT_EQ(gl_backend_get(), &GL_RT_BACKEND) << "still on, drawing directly";
}

// ---- Stop ----

TEST_F(RenderThread, StopUnderHdNativeCopiesThePrivateVramBack)
{
    ASSERT_TRUE(open_renderer());
    gl_renderer_set_hd_texture_mode(1);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    // One word at x 100, y 10, which is index 10 * 1024 + 100 = 10340 in the checks below.
    gr_vram_transfer_in(100, 10, 1, 1, std::vector<u16>{0x2222}.data());
    gl_renderer_render_thread_frame_boundary();
    // Without the drain, the next check could pass merely because the transfer had not run yet.
    rt_drain();
    EXPECT_NE(gpu_get_vram()[10 * 1024 + 100], 0x2222) << "only the private copy has it yet";
    gl_renderer_render_thread_stop();
    EXPECT_EQ(gpu_get_vram()[10 * 1024 + 100], 0x2222);
    EXPECT_EQ(s_vram, gpu_get_vram());
    EXPECT_EQ(gl_backend_get(), &GL_BACKEND);
    // The mode is a renderer setting that the fixture does not reset, so the case turns it off
    // itself.
    gl_renderer_set_hd_texture_mode(0);
}

// ---- Stale presents ----

glthreads::Gate g_gate;

// Blocks the render thread on its first record until the gate opens, so the frames ended meanwhile
// stay unconsumed.
void gated_exec(void *, const RtCmdHeader *, const void *) { g_gate.pass(); }
// This case runs the render thread without GL, so there is no context to take or release.
void no_context(void *, s32) {}

// A present record handed to the executor while the producer is two frames ahead is dropped; the
// next one runs (here it records itself again, since the caller is not the render thread).
TEST_F(RenderThread, PresentsExecutedWhileFarAheadAreDroppedEveryOtherOne)
{
    RtConfig config{};
    config.ring_bytes = RT_MIN_RING_BYTES;
    config.max_frames_ahead = 8;
    config.exec = gated_exec;
    config.context = no_context;
    // Closed before the start, or the render thread could get through the first record before the
    // frames pile up.
    g_gate.close();
    ASSERT_EQ(rt_start(&config), 1);
    rth_mirror_reset(1);
    *static_cast<u32 *>(rt_cmd_begin(RTH_OP_SET_DITHER, 0, 4)) = 0;
    rt_cmd_commit();
    // With the first record stuck at the gate, three ended frames read as two ahead, the distance
    // at which a present counts as stale.
    for (int i = 0; i < 3; ++i) rt_frame_end();
    ASSERT_EQ(rt_frames_ahead(), 2u);
    // The arguments follow the order of gl_renderer_present_vram: x and y are 0, then 320 by 240,
    // then smooth and force_43, both 0.
    u32 payload[RTH_PH_WORDS] = {};
    payload[RTH_PH_ARG_COUNT] = 6;
    payload[RTH_PH_ARGS + 2] = 320;
    payload[RTH_PH_ARGS + 3] = 240;
    RtCmdHeader header{};
    header.op = RTH_OP_PRESENT_VRAM;
    header.payload_size = sizeof payload;
    const u64 stale = gl_renderer_render_thread_presents_stale();
    const u64 presents = rth_present_records();
    // The executor is called on this thread, not through the ring. The three calls drop, run and
    // drop: the stale count goes up by 1, stays, then reaches 2, while the present count rises
    // once, so two presents in a row are never dropped.
    gl_rth_exec(nullptr, &header, payload);
    EXPECT_EQ(gl_renderer_render_thread_presents_stale(), stale + 1);
    EXPECT_EQ(rth_present_records(), presents) << "dropped";
    gl_rth_exec(nullptr, &header, payload);
    EXPECT_EQ(gl_renderer_render_thread_presents_stale(), stale + 1) << "the next one runs";
    EXPECT_EQ(rth_present_records(), presents + 1);
    gl_rth_exec(nullptr, &header, payload);
    EXPECT_EQ(gl_renderer_render_thread_presents_stale(), stale + 2);
    // The render thread has to get past the gate before rt_stop can see it end.
    g_gate.open();
    rt_stop();
}

// ---- Coherence ring, costs, status ----

TEST_F(RenderThread, CoherenceRecordsAreReadWhileTheRingHoldsThem)
{
    ASSERT_TRUE(open_renderer());
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    // The four numbers are the two corners, x first, which is why x1 reads back as 3.
    coh_record(GL_COH_FILL, 1, 2, 3, 4);
    // Asking for the total takes the context from the render thread. Records are numbered from 0,
    // so the newest is total - 1 and total itself does not exist yet.
    const u64 total = gl_renderer_coh_total();
    EXPECT_EQ(newest_acquire(), "coh_total");
    GlCohRecord r{};
    EXPECT_EQ(gl_renderer_coh_get(total - 1, &r), 1);
    EXPECT_EQ(r.kind, GL_COH_FILL);
    EXPECT_EQ(r.x1, 3);
    EXPECT_EQ(gl_renderer_coh_get(total, &r), 0);
    // The ring keeps the latest 65536 records, so now - 65536 is the oldest still readable. If
    // nothing else records meanwhile, now - 65537 is the fill checked above, overwritten by the
    // last of these.
    for (int i = 0; i < 65536; ++i) coh_record(GL_COH_PACK, 0, 0, 0, 0);
    const u64 now = gl_renderer_coh_total();
    EXPECT_EQ(gl_renderer_coh_get(now - 65536, &r), 1);
    EXPECT_EQ(gl_renderer_coh_get(now - 65537, &r), 0);
}

TEST_F(RenderThread, WithoutTimerQueriesEachFrameCostsItsCpuTime)
{
    // Set before the renderer opens, so that the choice is in force from its first use.
    setenv("PSX_DYNRES_GPU_TIMER", "0", 1);
    ASSERT_TRUE(open_renderer());
    ASSERT_EQ(gl_renderer_render_thread_start(1), 1);
    gl_renderer_render_thread_measure(1);
    // The costs are running totals, so the checks compare differences. As the messages below show,
    // 0 counts frames, 1 is the cost, 2 the CPU time, 3 the GPU time and 4 the GPU frames.
    u64 before[6] = {};
    gl_renderer_render_thread_costs(before);
    for (int frame = 0; frame < 4; ++frame) {
        gr_fill_rect(0, 0, 64, 64, static_cast<u16>(frame));
        gl_renderer_render_thread_frame_boundary();
    }
    gl_renderer_render_thread_frame_boundary();
    // The render thread does the counting, so it must have worked through the recorded frames
    // before the totals are read.
    rt_drain();
    u64 after[6] = {};
    gl_renderer_render_thread_costs(after);
    EXPECT_GE(after[0] - before[0], 4u) << "frames";
    EXPECT_EQ(after[3], before[3]) << "no GPU time";
    EXPECT_EQ(after[4], before[4]) << "no GPU frames";
    EXPECT_EQ(after[1] - before[1], after[2] - before[2]) << "the cost is the CPU time";
}

TEST_F(RenderThread, StatusFragmentHasThePartsFieldsAndStopsAtTheBuffer)
{
    ASSERT_TRUE(open_renderer());
    ASSERT_EQ(gl_renderer_render_thread_start(3), 1);
    // Gives the fragment a known state: the context is held, and there is one acquire, in frame 0
    // because no boundary has passed.
    gr_vram_read(0, 0);
    char buf[4096];
    const int n = gl_renderer_render_thread_json(buf, sizeof buf);
    ASSERT_GT(n, 0);
    const std::string text(buf, static_cast<size_t>(n));
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(text.rfind("\"active\":1,\"held\":1,\"max_frames\":3,\"records\":", 0), 0u) << text;
    EXPECT_NE(text.find("\"recent_acquires\":[{\"frame\":0,\"wait_us\":"), std::string::npos) << text;
    // The bracket straight after the reason shows that this acquire is the last in the list.
    EXPECT_NE(text.find(",\"reason\":\"vram_read\"}],\"present_thread\":{"), std::string::npos) << text;
    // The opening fields checked above already take 45 characters, so 40 bytes cut the fragment
    // short. The value returned stays below the buffer size; it is not the length that would have
    // been needed.
    char small[40];
    const int cut = gl_renderer_render_thread_json(small, sizeof small);
    EXPECT_LT(cut, static_cast<int>(sizeof small));
}

} // namespace

namespace {

TEST_F(RenderThread, PresentThreadStaysOffWithoutSyncObjects)
{
    // Must come before the renderer opens, because the GL functions are looked up then.
    gl_api_test_refuse("glFenceSync");
    ASSERT_TRUE(open_renderer());
    gl_renderer_set_present_thread(1, 3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_render_thread_start(2), 1) << "the render thread starts all the same";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("quillfern: present thread: no sync objects; swaps stay on the render thread\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(gl_renderer_present_thread_active(), 0);
}

TEST_F(RenderThread, DeferredPeekIsWrittenInOrderAndThenCountedDone)
{
    ASSERT_TRUE(open_renderer());
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    gr_fill_rect(32, 16, 8, 8, 0x03E0);
    // The 0xDEAD filler shows up any word the peek did not write. The render thread writes into
    // this buffer later, so it has to stay alive until the ticket is done.
    std::vector<u16> out(4, 0xDEAD);
    // The fill covers x 32 to 39 and y 16 to 23, and the peek reads x 34 to 35 and y 18 to 19, so
    // all four words lie inside it. It was recorded after the fill and must see its result.
    ASSERT_EQ(gl_renderer_fbo_peek_deferred(34, 18, 2, 2, out.data()), 1);
    const u64 ticket = gl_renderer_fbo_peek_deferred_ticket();
    rt_drain();
    EXPECT_EQ(gl_renderer_fbo_peek_deferred_done(ticket), 1);
    EXPECT_EQ(out, std::vector<u16>(4, 0x03E0));
}

TEST_F(RenderThread, TimerQueriesDeliverGpuCostsAndAReleasedContextTaintsTheFrame)
{
    ASSERT_TRUE(open_renderer());
    ASSERT_EQ(gl_renderer_render_thread_start(1), 1);
    gl_renderer_render_thread_measure(1);
    u64 before[6] = {};
    gl_renderer_render_thread_costs(before);
    // Query results arrive some time after their frame, so twelve frames are drawn but only one
    // harvested result is required.
    for (int frame = 0; frame < 12; ++frame) {
        gr_fill_rect(0, 0, 256, 256, static_cast<u16>(frame));
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0); // the swap sends the frame's work to the GPU
        gl_renderer_render_thread_frame_boundary();
    }
    rt_drain();
    u64 after[6] = {};
    gl_renderer_render_thread_costs(after);
    EXPECT_GE(after[4] - before[4], 1u) << "GPU frames harvested";
    EXPECT_EQ(after[0] - before[0], after[4] - before[4]) << "every counted frame came through a query";
    EXPECT_GT(after[3], before[3]);

    gr_fill_rect(0, 0, 8, 8, 1); // opens a timing frame on the render thread
    gl_renderer_render_thread_sync("test"); // the render thread releases the context
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_render_thread_frame_boundary();
    rt_drain();
    u64 tainted[6] = {};
    gl_renderer_render_thread_costs(tainted);
    // Entry 5 counts the frames whose timing was thrown away. It must rise by exactly one, for the
    // frame during which the context was released.
    EXPECT_EQ(tainted[5] - after[5], 1u) << "one dropped frame";
}

} // namespace
