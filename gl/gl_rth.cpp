// The OpenGL renderer's render thread: eligibility, start and stop with the hand-over of the GL
// context and of the CPU copy of VRAM, the guest frame's boundary, the executor of the records and
// the per-frame costs (CPU time, and GPU time from timer queries where the driver has them).
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl/gl_api.h"
#include "gl/gl_batches.h"
#include "gl/gl_coh_ring.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_dynres.h"
#include "gl/gl_fg.h"
#include "gl/gl_present.h"
#include "gl/gl_presentation.h"
#include "gl/gl_render_state.h"
#include "gl/gl_rth.h"
#include "gl/gl_swap.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/rt_records.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_sw_renderer.h"
#include "host/sdl_facade_gl.h"
#include "netplay/psx_netplay.h"
#include "passes/frame_gen.h"
#include "passes/present_passes.h"
#include "texpacks/gpu_fmv_hd.h"
#include "texpacks/gpu_hd_textures.h"

// Flags of the record being executed. gl_rth_exec sets them before a record and returns them to 0
// afterwards.
s32 s_rth_prim_flags = 0;
// The render thread's copy of the widescreen state, replaced by each widescreen record and so in
// step with the draws around it.
s32 s_rth_ws_flat = 0, s_rth_ws_local_width = 0, s_rth_ws_full = 0;

namespace {

constexpr size_t kVramBytes = static_cast<size_t>(GL_VRAM_W) * GL_VRAM_H * sizeof(u16);
// Must stay a power of two: head and tail count upwards and are reduced to a slot by masking with
// kTimingSlots - 1.
constexpr int kTimingSlots = 8;
// A frame has one timer query for each stretch between pauses, so up to three pauses can be
// measured.
constexpr int kTimingSegments = 4;
constexpr double kAverageWeight = 0.1;

s32 s_rth_on = 0;
u64 s_presents_stale = 0;
s32 s_skipped_last = 0;
FgPace s_fg_pace{};
// Atomic because it is switched through an outside call while the render thread reads it for each
// record.
std::atomic<s32> s_measure{0};

// ---- Frame timing (render thread) ----
struct Timing {
    s32 query_support = -1; // -1 untested, 0 none, 1 available
    s32 open = 0, tainted = 0, paused = 0;
    // The pause fields let work be left out of the frame's cost: its clock time collects in
    // excluded, and the swap counter is put back to its value from before the pause.
    u64 paused_at = 0, paused_swap = 0, excluded = 0;
    u64 t0 = 0, idle_t0 = 0, swap_t0 = 0;
    s32 has_query = 0;
    GLuint queries[kTimingSlots * kTimingSegments] = {};
    s32 segments[kTimingSlots] = {};
    u64 cpu_ns[kTimingSlots] = {};
    // Frames between tail and head have finished on the CPU and wait for their GPU result.
    s32 head = 0, tail = 0;
};
Timing s_t;

// frames, cost ns, CPU ns, GPU ns, GPU frames, dropped
std::atomic<u64> s_costs[6];
std::atomic<double> s_cpu_avg{0.0}, s_gpu_avg{0.0};
std::atomic<s32> s_cpu_avg_set{0}, s_gpu_avg_set{0};

u64 now_ns()
{
    const u64 counter = SDL_GetPerformanceCounter();
    const u64 frequency = SDL_GetPerformanceFrequency();
    return frequency ? static_cast<u64>(static_cast<double>(counter) * 1e9 / static_cast<double>(frequency)) : 0;
}

// A moving average in which a new sample weighs a tenth: an average of 10 ms and a sample of 20 ms
// give 11 ms. The first sample is taken as it is, otherwise the average would have to climb up
// from 0.
void average_in(std::atomic<double> &avg, std::atomic<s32> &set, double seconds)
{
    if (!set.exchange(1)) {
        avg.store(seconds);
        return;
    }
    avg.store(avg.load() * (1.0 - kAverageWeight) + seconds * kAverageWeight);
}

bool queries_wanted()
{
    const char *v = std::getenv("PSX_DYNRES_GPU_TIMER");
    return !v || v[0] != '0';
}

// Runs when the first timed frame opens, because creating queries needs the GL context current on
// the calling thread.
void test_query_support()
{
    const bool have = g_gl.GenQueries && g_gl.BeginQuery && g_gl.EndQuery && g_gl.GetQueryObjectui64v &&
                      g_gl.GetQueryObjectiv;
    s_t.query_support = have && queries_wanted() ? 1 : 0;
    if (s_t.query_support) g_gl.GenQueries(kTimingSlots * kTimingSegments, s_t.queries);
}

// Slots lie one after another, four queries each: counter 9 and segment 2 use slot 1 and therefore
// query 6.
GLuint query_of(int counter, int segment) { return s_t.queries[(counter & (kTimingSlots - 1)) * kTimingSegments + segment]; }

void rthf_open()
{
    if (s_t.query_support < 0) test_query_support();
    s_t.open = 1;
    s_t.tainted = s_t.paused = 0;
    s_t.excluded = 0;
    s_t.t0 = now_ns();
    s_t.idle_t0 = rt_render_idle_ns();
    s_t.swap_t0 = s_rthf_swap_ns;
    s_t.has_query = 0;
    // With eight frames still waiting for results the slots are full. The new frame then gets no
    // query and is counted by its CPU time alone, which avoids waiting for the GPU or overwriting
    // a pending slot.
    if (s_t.query_support == 1 && s_t.head - s_t.tail <= kTimingSlots - 1) {
        s_t.segments[s_t.head & (kTimingSlots - 1)] = 1;
        g_gl.BeginQuery(GL_TIME_ELAPSED, query_of(s_t.head, 0));
        s_t.has_query = 1;
    }
}

// Clock time since the frame opened, less the time spent idle, paused or swapping: 16 ms elapsed
// with 6 idle, 1 paused and 2 in swaps leave 7 ms. The result is 0 rather than a wrapped number if
// the deductions exceed the elapsed time.
u64 frame_cpu_ns()
{
    const u64 elapsed = now_ns() - s_t.t0;
    const u64 away = (rt_render_idle_ns() - s_t.idle_t0) + s_t.excluded + (s_rthf_swap_ns - s_t.swap_t0);
    return elapsed > away ? elapsed - away : 0;
}

void harvest()
{
    while (s_t.tail != s_t.head) {
        const int slot = s_t.tail & (kTimingSlots - 1);
        const int used = s_t.segments[slot];
        GLint available = 0;
        // The last segment was issued last, so when its result is there the earlier ones are too.
        // If it is not ready the function returns without waiting and tries again at a later
        // frame's end; the oldest frame always goes first.
        g_gl.GetQueryObjectiv(query_of(s_t.tail, used - 1), GL_QUERY_RESULT_AVAILABLE, &available);
        if (!available) return;
        u64 gpu = 0;
        for (int i = 0; i < used; ++i) {
            GLuint64 part = 0;
            g_gl.GetQueryObjectui64v(query_of(s_t.tail, i), GL_QUERY_RESULT, &part);
            gpu += part;
        }
        const u64 cpu = s_t.cpu_ns[slot];
        s_costs[2] += cpu;
        s_costs[3] += gpu;
        ++s_costs[4];
        ++s_costs[0];
        // CPU and GPU work overlap, so the frame costs the longer of the two: 4 ms CPU and 9 ms
        // GPU count as 9 ms.
        s_costs[1] += std::max(cpu, gpu);
        average_in(s_cpu_avg, s_cpu_avg_set, static_cast<double>(cpu) / 1e9);
        average_in(s_gpu_avg, s_gpu_avg_set, static_cast<double>(gpu) / 1e9);
        ++s_t.tail;
    }
}

// The queries went with the context the last run used; the next run tests support afresh.
void forget_timing()
{
    if (s_t.query_support == 1 && g_gl.DeleteQueries) g_gl.DeleteQueries(kTimingSlots * kTimingSegments, s_t.queries);
    s_t = Timing{};
}

// ---- The CPU copies of VRAM ----

void point_vram_at(u16 *copy)
{
    s_vram = copy;
    sw_renderer_rebind_vram(copy);
    gpu_hd_textures_set_vram(copy);
}

// Optional: without sync objects, or when the shared context cannot be made, a message is printed
// and the swaps stay on the render thread. The caller goes on in either case.
void start_present_thread()
{
    if (!s_pt_want || s_pt_on || !s_win || !s_ctx) return;
    if (!g_gl.FenceSync || !g_gl.WaitSync || !g_gl.DeleteSync) {
        std::printf("quillfern: present thread: no sync objects; swaps stay on the render thread\n");
        return;
    }
    if (pt_begin(s_pt_slots)) {
        std::printf("quillfern: present thread on (%d slots)\n", s_pt_slots);
        if (s_pt_await_swaps)
            std::printf("quillfern: present thread: software rasteriser; each swap finishes before the next frame "
                        "is drawn\n");
        return;
    }
    std::printf("quillfern: present thread: shared context failed (%s); swaps stay on the render thread\n",
                SDL_GetError());
}

// The guest frame's arrival for frame generation's pacing (emulation thread): a late one is
// handed to the next present's plan.
void note_guest_pace()
{
    // The period follows from the rate: at 60 Hz a frame is expected every 16.7 ms, and the second
    // limit passed is 33.3 ms. A rate of 1 or less is treated as unknown, which also avoids a
    // division by 0.
    const double rate = s_fg_cfg.guest_hz.load();
    if (rate <= 1.0) return;
    if (fg_pace_note(&s_fg_pace, static_cast<double>(rt_now_ns()) / 1e9, 1.0 / rate, 2.0 / rate))
        s_fg_cfg.guest_late.store(1, std::memory_order_seq_cst);
}

// ---- Execution ----

void exec_present(u16 op, const void *payload, u32 payload_size)
{
    const bool stale = rt_frames_ahead() >= 2 && !s_skipped_last;
    if (gl_renderer_frame_generation() && gl_fg_present(op, payload, payload_size, stale ? 1 : 0)) {
        s_skipped_last = 0;
        return;
    }
    if (stale) {
        ++s_presents_stale;
        s_skipped_last = 1;
        return;
    }
    s_skipped_last = 0;
    rth_present_payload(op, payload);
}

// The array's size decides how many words are copied, so the payload must hold at least that many.
template <int N> void words_of(const void *payload, s32 (&out)[N]) { std::memcpy(out, payload, sizeof out); }

float float_of(s32 word)
{
    float f;
    std::memcpy(&f, &word, sizeof f);
    return f;
}


// Replays the state calls and the plain VRAM operations on the direct table. The word indices
// repeat the argument order of the rtb_ slots. Casting a colour to u16 loses nothing, as it was
// zero-extended when recorded, and an unknown operation is ignored.
void exec_state(u16 op, const s32 *w)
{
    const GpuBackendOps &d = GL_BACKEND;
    switch (op) {
    case RTH_OP_SET_SEMI_TRANSPARENCY: d.set_semi_transparency(w[0], w[1]); break;
    case RTH_OP_SET_MASK_BITS: d.set_mask_bits(w[0], w[1]); break;
    case RTH_OP_SET_TEXTURE_WINDOW: d.set_texture_window(static_cast<u32>(w[0])); break;
    case RTH_OP_SET_COLOR_MODULATION: d.set_color_modulation(w[0], w[1], w[2], w[3]); break;
    case RTH_OP_SET_PRECISE_TRIANGLE: d.set_precise_triangle(w[0], w[1], w[2], w[3], w[4], w[5], w[6]); break;
    case RTH_OP_SET_PERSPECTIVE_TRIANGLE:
        d.set_perspective_triangle(w[0], float_of(w[1]), float_of(w[2]), float_of(w[3]));
        break;
    case RTH_OP_FILL_RECT: d.fill_rect(w[0], w[1], w[2], w[3], static_cast<u16>(w[4])); break;
    case RTH_OP_COPY_RECT: d.copy_rect(w[0], w[1], w[2], w[3], w[4], w[5]); break;
    case RTH_OP_VRAM_WRITE: d.vram_write(w[0], w[1], static_cast<u16>(w[2])); break;
    case RTH_OP_SET_DRAW_AREA: d.set_draw_area(w[0], w[1], w[2], w[3]); break;
    case RTH_OP_SET_DRAW_OFFSET: d.set_draw_offset(w[0], w[1]); break;
    case RTH_OP_SET_DEPTH_TRIANGLE: d.set_depth_triangle(w[0], float_of(w[1]), float_of(w[2]), float_of(w[3])); break;
    case RTH_OP_SET_DITHER: d.set_dither(w[0] != 0 ? 1 : 0); break;
    default: break;
    }
}

void exec_wide(u16 op, const s32 *w)
{
    const GpuBackendOps &d = GL_BACKEND;
    switch (op) {
    case RTH_OP_WIDE_CONFIGURE:
        if (s_raster_ok && d.wide_configure) d.wide_configure(w[0], w[1]);
        break;
    case RTH_OP_WIDE_SET_VIEW:
        if (d.wide_set_view) d.wide_set_view(w[0], w[1], w[2], w[3]);
        break;
    case RTH_OP_WIDE_SET_TARGET:
        // If the wide surfaces cannot be used, the target is switched off, so that later draws do
        // not go on to a target selected earlier.
        if (s_raster_ok && d.wide_set_target)
            d.wide_set_target(w[0]);
        else if (d.wide_disable_target)
            d.wide_disable_target();
        break;
    case RTH_OP_WIDE_DISABLE_TARGET:
        if (d.wide_disable_target) d.wide_disable_target();
        break;
    case RTH_OP_WIDE_CLEAR:
        if (d.wide_clear) d.wide_clear(w[0], w[1], w[2], static_cast<u16>(w[3]));
        break;
    case RTH_OP_WIDE_CLEAR_MARGINS:
        if (d.wide_clear_margins) d.wide_clear_margins(w[0], w[1], w[2], static_cast<u16>(w[3]), w[4]);
        break;
    default: // the feedback rectangle: only onto a current wide surface (the slot checks the target)
        if (s_raster_ok && w[5] > 0 && w[6] > 0 && rth_mirror()->wide_width > 0 && d.wide_feedback_rect)
            d.wide_feedback_rect(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11]);
        break;
    }
}

void exec_upload(const void *payload, u32 payload_size)
{
    s32 w[4];
    words_of(payload, w);
    // Checks the payload against the stated size before forming a pointer to the pixels. The
    // product is 64-bit: 64 by 32 pixels need 16 + 4096 = 4112 bytes. A record without its pixels
    // is passed over.
    const bool has_pixels = w[2] >= 1 && w[3] >= 1 && payload_size >= 16 + 2ull * w[2] * w[3];
    const u16 *pixels = has_pixels ? reinterpret_cast<const u16 *>(static_cast<const u8 *>(payload) + 16) : nullptr;
    if (has_pixels) GL_BACKEND.vram_transfer_in(w[0], w[1], w[2], w[3], pixels);
}

void exec_peek(const void *payload)
{
    s32 w[6];
    words_of(payload, w);
    // Both halves go through u32 first. A low word of 0x80000000 widened directly from s32 would
    // fill the upper half with ones and spoil the address.
    const u64 address = static_cast<u32>(w[4]) | (static_cast<u64>(static_cast<u32>(w[5])) << 32);
    gl_renderer_fbo_peek(w[0], w[1], w[2], w[3], reinterpret_cast<u16 *>(static_cast<uintptr_t>(address)));
    // After the pixels have been written, since this count tells the waiting thread that its
    // buffer is ready.
    rth_fbo_peek_executed();
}

void exec_projected(const void *payload)
{
    double v[3][8];
    std::memcpy(v, payload, sizeof v);
    s32 w[6];
    std::memcpy(w, static_cast<const u8 *>(payload) + sizeof v, sizeof w);
    gl_renderer_draw_projected_triangle(v[0], v[1], v[2], static_cast<u32>(w[0]), w[1], w[2], w[3], w[4], w[5]);
}

// Sends a record to the function that knows its layout. The words are copied out with the rest
// left at 0, so a short record gives zeros instead of reading past its payload.
void exec_record(const RtCmdHeader *header, const void *payload)
{
    const u16 op = header->op;
    s32 w[12] = {};
    std::memcpy(w, payload, std::min<u32>(header->payload_size, sizeof w));
    switch (op) {
    case RTH_OP_DRAW_FLAT_TRIANGLE:
    case RTH_OP_DRAW_GOURAUD_TRIANGLE:
    case RTH_OP_DRAW_FLAT_RECT:
    case RTH_OP_DRAW_LINE:
    case RTH_OP_DRAW_SHADED_LINE:
    case RTH_OP_DRAW_TEXTURED_RECT:
    case RTH_OP_DRAW_TEXTURED_RECT_SCALED:
        return rth_exec_draw(op, w);
    case RTH_OP_DRAW_TEXTURED_TRIANGLE:
    case RTH_OP_DRAW_SHADED_TEXTURED_TRIANGLE: {
        // Twelve words do not hold these two triangles: they have 15 and 19.
        s32 wide[19] = {};
        std::memcpy(wide, payload, std::min<u32>(header->payload_size, sizeof wide));
        return rth_exec_draw(op, wide);
    }
    case RTH_OP_VRAM_TRANSFER_IN: return exec_upload(payload, header->payload_size);
    case RTH_OP_WIDE_CONFIGURE:
    case RTH_OP_WIDE_SET_VIEW:
    case RTH_OP_WIDE_SET_TARGET:
    case RTH_OP_WIDE_DISABLE_TARGET:
    case RTH_OP_WIDE_CLEAR:
    case RTH_OP_WIDE_CLEAR_MARGINS:
    case RTH_OP_WIDE_FEEDBACK_RECT:
        return exec_wide(op, w);
    case RTH_OP_PROJECTED_TRIANGLE: return exec_projected(payload);
    case RTH_OP_WIDE_TRIANGLE_RECOVERY: return gl_renderer_note_wide_triangle_recovery(w[0]);
    case RTH_OP_INTERPOLATION_SUSPENDED: return gl_renderer_set_interpolation_suspended(w[0]);
    case RTH_OP_PRESENT_VRAM:
    case RTH_OP_PRESENT_WIDE:
        return exec_present(op, payload, header->payload_size);
    case RTH_OP_WIDESCREEN_STATE:
        s_rth_ws_flat = w[0];
        s_rth_ws_local_width = w[1];
        s_rth_ws_full = w[2];
        return;
    case RTH_OP_FBO_PEEK: return exec_peek(payload);
    case RTH_OP_INTERNAL_SCALE: return dyn_exec_record(w);
    case RTH_OP_INTERPOLATION_SOURCE: return; // frame generation is off
    case RTH_OP_HD_TEXTURE_NOTE: return rth_hd_texture_note_direct(w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
    default: return exec_state(op, w);
    }
}

} // namespace

// The one list of word positions for the drawing records, visible outside this file's namespace.
// The caller must supply as many words as the operation has, up to 19. The default case is the
// shaded line, so an operation that is not a draw must not be passed in.
void rth_exec_draw(u16 op, const s32 *w)
{
    const GpuBackendOps &d = GL_BACKEND;
    switch (op) {
    case RTH_OP_DRAW_FLAT_TRIANGLE: d.draw_flat_triangle(w[0], w[1], w[2], w[3], w[4], w[5], static_cast<u16>(w[6])); break;
    case RTH_OP_DRAW_GOURAUD_TRIANGLE:
        d.draw_gouraud_triangle(w[0], w[1], static_cast<u16>(w[2]), w[3], w[4], static_cast<u16>(w[5]), w[6], w[7],
                                static_cast<u16>(w[8]));
        break;
    case RTH_OP_DRAW_TEXTURED_TRIANGLE:
        d.draw_textured_triangle(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11],
                                 static_cast<u16>(w[12]), static_cast<u16>(w[13]), static_cast<u16>(w[14]));
        break;
    case RTH_OP_DRAW_SHADED_TEXTURED_TRIANGLE:
        d.draw_shaded_textured_triangle(w[0], w[1], w[2], w[3], static_cast<u32>(w[4]), w[5], w[6], w[7], w[8],
                                        static_cast<u32>(w[9]), w[10], w[11], w[12], w[13], static_cast<u32>(w[14]),
                                        static_cast<u16>(w[15]), static_cast<u16>(w[16]), static_cast<u16>(w[17]),
                                        w[18]);
        break;
    case RTH_OP_DRAW_FLAT_RECT: d.draw_flat_rect(w[0], w[1], w[2], w[3], static_cast<u16>(w[4])); break;
    case RTH_OP_DRAW_TEXTURED_RECT:
        d.draw_textured_rect(w[0], w[1], w[2], w[3], w[4], w[5], static_cast<u16>(w[6]), static_cast<u16>(w[7]),
                             static_cast<u16>(w[8]));
        break;
    case RTH_OP_DRAW_TEXTURED_RECT_SCALED:
        d.draw_textured_rect_scaled(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], static_cast<u16>(w[8]),
                                    static_cast<u16>(w[9]), static_cast<u16>(w[10]));
        break;
    case RTH_OP_DRAW_LINE: d.draw_line(w[0], w[1], w[2], w[3], static_cast<u16>(w[4])); break;
    default: d.draw_shaded_line(w[0], w[1], static_cast<u16>(w[2]), w[3], w[4], static_cast<u16>(w[5])); break;
    }
}

extern "C" {

// Decides whether the render thread may work on its own. It is asked at the start and again at
// each guest frame's end, so a condition that appears later makes the frame boundary take the
// thread, and the thread is released again at a boundary where the condition is gone.
int gl_rth_eligible(void)
{
    if (!s_raster_ok || !s_ctx || s_cpu_auth_dual || s_depth24_skip_up) return 0;
    if (s_hd_native_authority && s_rth_a0_open) return 0;
    if (gpu_display_is_depth24() || s_interp_on || s_pass_active || psx_netplay_active()) return 0;
    if (psx_openxr_session_active()) return 0;
    return gr_backend() == GR_OPENGL ? 1 : 0;
}

int gl_renderer_render_thread_start(int max_frames_ahead)
{
    if (s_rth_on) return 1;
    if (!s_ctx || !s_raster_ok || !s_vram || !gl_rth_eligible()) return 0;
    // The render thread gets a VRAM copy of its own, so the emulation thread can go on using the
    // public one without both touching the same memory.
    u16 *priv = static_cast<u16 *>(std::malloc(kVramBytes));
    if (!priv) return 0;
    SDL_SetHint("SDL_MAC_OPENGL_ASYNC_DISPATCH", "1");
    // Work still pending is finished while this thread has the context and s_vram is the public
    // copy, so that the private copy below starts from a settled state.
    flush_pending_batches();
    if (s_up_nrects > 0) flush_cpu_upload();
    u16 *pub = s_vram;
    std::memcpy(priv, pub, kVramBytes);
    // The new run starts with the renderer's present scale and draw area and forgets which
    // widescreen state an earlier run was sent.
    rth_mirror_refresh(1);
    s_rth_vram_pub = pub;
    s_rth_vram_priv = priv;
    point_vram_at(priv);
    s_rth_on = 1;
    s_skipped_last = 0;
    RtConfig config{};
    config.ring_bytes = GL_RTH_RING_BYTES;
    // A request of 0 or less becomes 1, and large ones are cut to GL_RTH_MAX_FRAMES.
    config.max_frames_ahead = std::clamp(max_frames_ahead, 1, GL_RTH_MAX_FRAMES);
    config.exec = gl_rth_exec;
    config.context = gl_rth_ctx;
    config.tick = fg_tick;
    fg_invalidate();
    start_present_thread();
    // A failed start takes the steps back: the present thread ends, and the pointers return to the
    // public copy before the private one is freed. The caller goes on rendering without the
    // thread.
    if (!rt_start(&config)) {
        if (s_pt_on) pt_end();
        s_rth_on = 0;
        point_vram_at(pub);
        s_rth_vram_priv = nullptr;
        std::free(priv);
        return 0;
    }
    // Once s_rth_on is set and the thread runs, the active renderer table is chosen again;
    // stopping does the same after clearing the flag.
    gr_refresh_backend();
    return 1;
}

void gl_renderer_render_thread_stop(void)
{
    // Dropping every other stale present is a rhythm of one run of records; the next starts fresh.
    s_skipped_last = 0;
    if (!s_rth_on) {
        // Records executed without the thread may have timed frames with this context's queries.
        forget_timing();
        return;
    }
    // Read before rt_stop, because the copy below depends on who had the renderer up to now. While
    // the thread is held the public copy is the current one, and copying the private one over it
    // would bring back older pixels.
    const int held = rt_held();
    rt_stop();
    if (s_pt_on) pt_end();
    u16 *pub = s_rth_vram_pub;
    u16 *priv = s_rth_vram_priv;
    if (!held && s_hd_native_authority && pub && priv) std::memcpy(pub, priv, kVramBytes);
    s_rth_on = 0;
    // The users of the private copy are moved away before it is freed.
    point_vram_at(pub);
    s_rth_vram_priv = nullptr;
    std::free(priv);
    forget_timing();
    gr_refresh_backend();
}

int gl_renderer_render_thread_active(void) { return s_rth_on; }

// Ends the guest frame on the emulation thread. A thread taken during the frame is handed back
// here if nothing stands against it, and a free one is taken if something now does.
void gl_renderer_render_thread_frame_boundary(void)
{
    if (!s_rth_on) return;
    if (gl_renderer_frame_generation()) note_guest_pace();
    if (rt_held() && gl_rth_eligible()) {
        // The direct calls of the held period worked on the public copy, so it is carried over
        // first. Copy, pointers and mirror must all be ready before rt_release, as the render
        // thread may start on new records straight away.
        std::memcpy(s_rth_vram_priv, s_rth_vram_pub, kVramBytes);
        point_vram_at(s_rth_vram_priv);
        rth_mirror_refresh(0);
        rt_release();
    }
    if (!rt_held() && !gl_rth_eligible()) gl_rt_take("ineligible");
    // Written before rt_frame_end so that it closes this frame's records. It is needed only for
    // timing and frame generation and is left out otherwise.
    if (!rt_held() && (s_measure.load() || gl_renderer_frame_generation())) rth_record_frame_boundary();
    rt_frame_end();
}

void gl_renderer_render_thread_sync(const char *name) { gl_rt_take(name); }

void gl_renderer_render_thread_measure(int on) { s_measure.store(on ? 1 : 0); }

void gl_renderer_render_thread_costs(u64 out[6])
{
    if (!out) return;
    // The six counters are read one by one, so a frame finished in between can show in some and
    // not in others. They follow the order given at s_costs.
    for (int i = 0; i < 6; ++i) out[i] = s_costs[i].load();
}

u64 gl_renderer_render_thread_presents_stale(void) { return s_presents_stale; }
double gl_rth_frame_cpu_avg(void) { return s_cpu_avg.load(); }
double gl_rth_frame_gpu_avg(void) { return s_gpu_avg.load(); }

u64 gl_renderer_coh_total(void)
{
    gl_rt_take("coh_total");
    return s_coh_seq;
}

int gl_renderer_coh_get(u64 index, GlCohRecord *out)
{
    gl_rt_take("coh_get");
    // Refuses entries not written yet and those already overwritten by newer ones. The mask in the
    // next line needs GL_COH_RING_ENTRIES to be a power of two.
    if (!out || index >= s_coh_seq || s_coh_seq - index > GL_COH_RING_ENTRIES) return 0;
    *out = s_coh_ring[index & (GL_COH_RING_ENTRIES - 1)];
    return 1;
}

// Called when the GL context changes hands: bind makes it current on the calling thread, otherwise
// it is given up. A context is current on one thread at a time, so the giving side must be through
// before the other binds it.
void gl_rth_ctx(void *, s32 bind)
{
    if (bind) {
        psx_sdl_gl_make_current(s_win, s_ctx);
        return;
    }
    // Generated frames need the context, so a running sequence ends while it is still current.
    if (rt_on_render_thread() && gl_renderer_frame_generation()) {
        gl_fg_end_sequence();
        s_fg_broken = 1;
    }
    if (g_gl.Flush) g_gl.Flush();
    psx_sdl_gl_make_current(s_win, nullptr);
    // A timed frame that loses the context midway would mix in time that is not its own, so its
    // figures will be discarded.
    if (rt_on_render_thread() && s_t.open) s_t.tainted = 1;
}

// Entry point for each record. Timing opens with the first record after a boundary, so the wait
// between frames is not counted. With frame generation on, gl_fg_capture sees the record first,
// and one it takes is not executed here.
void gl_rth_exec(void *, const RtCmdHeader *header, const void *payload)
{
    s_rth_prim_flags = header->flags & 0xF;
    if (header->op == RTH_OP_FRAME_BOUNDARY) {
        rthf_end();
    } else {
        const bool generating = gl_renderer_frame_generation() != 0;
        if (!s_t.open && (s_measure.load() || generating)) rthf_open();
        if (!generating || !gl_fg_capture(header, payload)) exec_record(header, payload);
    }
    // Cleared so that drawing done outside a record does not inherit the last primitive's flags.
    s_rth_prim_flags = 0;
}

// The overlay pointers refer straight into the record's payload, with no copy, so they hold only
// as long as the payload does. Images missing from the mask take no space: with bits 0 and 2 set,
// image 2 starts directly after the pixels of image 0.
void rth_arm_overlays(const void *payload)
{
    u32 header[RTH_PH_WORDS];
    std::memcpy(header, payload, sizeof header);
    s_rth_ov = GlOverlaySnapshot{};
    s_rth_ov.in_use = 1;
    s_rth_ov.needs_present = static_cast<s32>(header[RTH_PH_NEEDS_PRESENT]);
    std::memcpy(&s_rth_ov.slide, &header[RTH_PH_SLIDE], sizeof s_rth_ov.slide);
    const u32 *pixels = static_cast<const u32 *>(payload) + RTH_PH_WORDS;
    for (int i = 0; i < RTH_PRESENT_IMAGES; ++i) {
        if (!(header[RTH_PH_IMAGE_MASK] & (1u << i))) continue;
        s_rth_ov.pixels[i] = pixels;
        s_rth_ov.w[i] = static_cast<s32>(header[RTH_PH_WIDTH + i]);
        s_rth_ov.h[i] = static_cast<s32>(header[RTH_PH_HEIGHT + i]);
        pixels += static_cast<size_t>(header[RTH_PH_WIDTH + i]) * header[RTH_PH_HEIGHT + i];
    }
}

void rth_present_payload(u16 op, const void *payload)
{
    u32 header[RTH_PH_WORDS];
    std::memcpy(header, payload, sizeof header);
    rth_arm_overlays(payload);
    gpu_fmv_hd_reset_tracking();
    const s32 *a = reinterpret_cast<const s32 *>(header + RTH_PH_ARGS);
    if (op == RTH_OP_PRESENT_VRAM)
        present_vram_impl(a[0], a[1], a[2], a[3], a[4], a[5]);
    else
        present_wide_fbo_impl(a[0], a[1], a[2], a[3]);
    dyn_after_present();
    // The pixels belong to the record, so the snapshot is retired before the record is given back.
    s_rth_ov.in_use = 0;
}

// Stops the frame's clock for work that should not count. A second pause before the resume has no
// effect. The running query is ended because GL allows only one elapsed-time query at a time and
// would otherwise include the paused work.
void rthf_pause(void)
{
    if (!s_t.open || s_t.paused) return;
    s_t.paused = 1;
    s_t.paused_at = now_ns();
    s_t.paused_swap = s_rthf_swap_ns;
    if (s_t.has_query) g_gl.EndQuery(GL_TIME_ELAPSED);
}

void rthf_resume(void)
{
    if (!s_t.open || !s_t.paused) return;
    s_t.paused = 0;
    s_t.excluded += now_ns() - s_t.paused_at;
    // Swap time spent during the pause already lies within excluded. Putting the counter back
    // keeps frame_cpu_ns from deducting it twice.
    s_rthf_swap_ns = s_t.paused_swap;
    if (!s_t.has_query) return;
    const int slot = s_t.head & (kTimingSlots - 1);
    // The fourth resume finds no unused query. The last one is started again just so that the next
    // end has a running query to match, and the frame is marked for discarding.
    if (s_t.segments[slot] >= kTimingSegments) {
        s_t.tainted = 1;
        g_gl.BeginQuery(GL_TIME_ELAPSED, query_of(s_t.head, kTimingSegments - 1));
        return;
    }
    g_gl.BeginQuery(GL_TIME_ELAPSED, query_of(s_t.head, s_t.segments[slot]++));
}

void rthf_end(void)
{
    if (!s_t.open) return;
    // A frame that ends while paused is resumed first, so the pause is deducted and a query is
    // running for the EndQuery below.
    rthf_resume();
    s_t.open = 0;
    if (s_t.tainted) {
        if (s_t.has_query) g_gl.EndQuery(GL_TIME_ELAPSED);
        if (s_t.has_query) ++s_t.head;
        // The tainted frame uses up its slot, and moving tail to head also gives up earlier frames
        // still waiting for GPU results.
        s_t.tail = s_t.head;
        ++s_costs[5];
        return;
    }
    const u64 cpu = frame_cpu_ns();
    if (s_t.has_query) {
        g_gl.EndQuery(GL_TIME_ELAPSED);
        s_t.cpu_ns[s_t.head & (kTimingSlots - 1)] = cpu;
        ++s_t.head;
    } else {
        // Without a query the CPU time stands for the whole cost. The GPU sum and its frame count
        // stay unchanged, so a GPU average taken from them is not pulled down.
        s_costs[2] += cpu;
        s_costs[1] += cpu;
        ++s_costs[0];
        average_in(s_cpu_avg, s_cpu_avg_set, static_cast<double>(cpu) / 1e9);
    }
    if (s_t.query_support == 1) harvest();
}

// Writes JSON members without surrounding braces, for a caller that builds the object around them.
// It answers the number of characters kept, or 0 if the first piece does not fit.
int gl_renderer_render_thread_json(char *buf, int size)
{
    if (!buf || size <= 0) return 0;
    RtStats st{};
    rt_get_stats(&st);
    RtAcquireEvent events[16];
    const int n = rt_acquire_events(events, 16);
    int len = std::snprintf(
        buf, static_cast<size_t>(size),
        "\"active\":%d,\"held\":%d,\"max_frames\":%d,\"records\":%llu,\"bytes\":%llu,\"frames_produced\":%llu,"
        "\"frames_consumed\":%llu,\"presents\":%llu,\"presents_stale\":%llu,\"acquires\":%llu,\"releases\":%llu,"
        "\"oversize\":%llu,\"backpressure_waits\":%llu,\"backpressure_ms\":%.3f,\"ring_full_waits\":%llu,"
        "\"ring_full_ms\":%.3f,\"acquire_ms\":%.3f,\"render_busy_ms\":%.3f,\"render_idle_ms\":%.3f,"
        "\"ring_high_water\":%llu,\"recent_acquires\":[",
        s_rth_on, static_cast<int>(st.held), st.max_frames_ahead, static_cast<unsigned long long>(st.records_committed),
        static_cast<unsigned long long>(st.bytes_committed), static_cast<unsigned long long>(st.frames_produced),
        static_cast<unsigned long long>(st.frames_consumed), static_cast<unsigned long long>(rth_present_records()),
        static_cast<unsigned long long>(s_presents_stale), static_cast<unsigned long long>(st.acquires),
        static_cast<unsigned long long>(st.releases), static_cast<unsigned long long>(st.oversize_refusals),
        static_cast<unsigned long long>(st.frame_waits), static_cast<double>(st.frame_wait_ns) / 1e6,
        static_cast<unsigned long long>(st.ring_full_waits), static_cast<double>(st.ring_full_wait_ns) / 1e6,
        static_cast<double>(st.acquire_wait_ns) / 1e6, static_cast<double>(st.busy_ns) / 1e6,
        static_cast<double>(st.idle_ns) / 1e6, static_cast<unsigned long long>(st.high_water));
    // Each piece is kept only when it fits whole; the answer is the length of the pieces kept.
    if (len <= 0 || len >= size) return 0;
    for (int i = 0; i < n; ++i) {
        const int k = std::snprintf(buf + len, static_cast<size_t>(size - len),
                                    "%s{\"frame\":%llu,\"wait_us\":%.1f,\"reason\":\"%s\"}", i ? "," : "",
                                    static_cast<unsigned long long>(events[i].frames_produced),
                                    static_cast<double>(events[i].wait_ns) / 1e3, events[i].name);
        // snprintf returns the length the piece would have needed, so comparing that with the
        // remaining room shows whether it was cut off.
        if (k <= 0 || len + k >= size) return len;
        len += k;
    }
    const int k = std::snprintf(buf + len, static_cast<size_t>(size - len), "],");
    if (k <= 0 || len + k >= size) return len;
    len += k;
    const int p = gl_renderer_present_thread_json(buf + len, static_cast<u64>(size - len));
    if (p <= 0 || len + p >= size) return len;
    return len + p;
}

} // extern "C"
