// Frame generation's share of the render thread without GL: the capture of records into the
// current frame list, the display buffers, the triangles' descriptions, and the plan at presents
// with a fake clock. The link wraps frame generation's own services (recorded; their answers set
// by each case), the render thread's clock, queue figures and tick request, the real present and
// the allocator of the growing arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "gl/gl_api.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_fg.h"
#include "gl/gl_render_state.h"
#include "gl/gl_rth.h"
#include "gl/gl_swap.h"
#include "gl/gl_vram_ops.h"
#include "gl/gl_wide.h"
#include "gl/render_thread.h"
#include "gl/rt_records.h"
#include "passes/present_passes.h"

namespace {

// What the wrapped services answer and what they were asked.
struct Fake {
    // Ten seconds in nanoseconds, so that tests can place events up to that far in the past
    // without the unsigned time wrapping below 0.
    u64 now = 10'000'000'000ull;
    u64 frames_ahead = 0;
    u64 bp_events = 0;
    u64 wait_ns = 0;
    int method = 0;
    int slots = 3;
    // The number of generated frames the wrapped planner grants. The value 0 leads to the "no
    // room" reason.
    int plan = 2;
    int breaker_open = 1;
    int fit_ok = 1;
    // Becomes t[2] of the fitted view. A positive value is taken as a camera that moved forward.
    double fit_depth = 0.0;
    u32 near_clamps = 0;
    double phase = 0.25;
    double cpu_avg = 0.0;
    // The count in allocs starts at 0, so -1 refuses nothing. Only the one matching allocation
    // fails and the next succeeds, which lets a test check recovery as well.
    int fail_alloc_at = -1; // the allocation with this number (from 0) is refused
    int allocs = 0;
    // One log shared by several wrappers, so a test can check the order of calls across services
    // and not just their number.
    std::vector<std::string> calls;
    std::vector<std::string> trips;
    std::vector<u32> hash_words;
    u32 hash_seed = 0;
    int rotations = 0, presents = 0, real_presents = 0, generated = 0;
    std::vector<u64> ticks;
    std::vector<double> breaker_init, ceiling_init, cost_init;
    std::vector<double> plan_args;
    double estimate_budget = -1.0;
    int ceiling_trip_frames = -1;
    // A copy of s_fg_capture_real taken during the present, since the flag is back at 0 once the
    // present has returned.
    s32 capture_real_seen = 0;
    int frame_generation = 1;
};
Fake g;

// FNV-1a over the bytes of each word, lowest byte first. The wrapped hash returns this value, so a
// test can work out the key a triangle must carry.
u32 fnv(u32 seed, const std::vector<u32> &words)
{
    u32 h = seed;
    for (u32 w : words)
        for (int b = 0; b < 4; ++b) {
            h ^= (w >> (8 * b)) & 0xFFu;
            h *= 16777619u;
        }
    return h;
}

// Payloads are words, so a depth travels as the bit pattern of its float and not as a converted
// number.
u32 bits_of(float f)
{
    u32 u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

} // namespace

extern "C" {
// Keeps the seed and the exact words, because a comparison of hashes alone would not show which
// word was wrong.
u32 __wrap_fg_hash(u32 seed, const u32 *words, u32 count)
{
    g.hash_seed = seed;
    g.hash_words.assign(words, words + count);
    return fnv(seed, g.hash_words);
}
#ifdef GL_FG_REAL_LISTS
// The real services run behind the records: the lists rotate, the breaker trips and the kept
// frame goes through a window that draws and swaps nothing.
void __real_fg_rotate(void);
void __real_fg_trip(const char *reason);
void __real_fg_present_real(void);
void __wrap_gl_bind_fb(GLenum, GLuint) {}
void __wrap_gl_swap_now(void) {}
void __wrap_present_window_size(int *w, int *h) { *w = *h = 0; }
// Runs the real service after the call has been recorded. In the other build the macro drops its
// argument, so the __real_ names are not referenced and need no declaration there.
#define BEHIND(call) call
#else
#define BEHIND(call)
#endif
// Without the real lists this only counts: s_fg.cur stays where it is, and tests go on looking at
// the same current list.
void __wrap_fg_rotate(void)
{
    ++g.rotations;
    BEHIND(__real_fg_rotate());
}
void __wrap_fg_prims_reset(FgPrimList *) { g.calls.push_back("prims_reset"); }
void __wrap_fg_trip(const char *reason)
{
    g.trips.push_back(reason);
    BEHIND(__real_fg_trip(reason));
}
void __wrap_fg_present_real(void)
{
    ++g.real_presents;
    s_fg_real_kept = 0;
    BEHIND(__real_fg_present_real());
}
void __wrap_fg_generate_timed(double phase)
{
    ++g.generated;
    g.calls.push_back("generate " + std::to_string(phase));
}
void __wrap_fg_surfaces_ensure(int wide) { g.calls.push_back("surfaces " + std::to_string(wide)); }
int __wrap_fg_slots(double, double) { return g.slots; }
double __wrap_fg_plan_hz(double interval, double) { return interval > 0 ? g.slots / interval : 0.0; }
int __wrap_fg_plan(int ceiling, double interval, double hz, double reserved, double cost, double factor)
{
    g.plan_args = {static_cast<double>(ceiling), interval, hz, reserved, cost, factor};
    return g.plan;
}
// A fixed step of 1/180 s, which becomes 5'555'555 ns when cut to whole nanoseconds. The due-time
// test relies on this number.
double __wrap_fg_step_s(int, double, double) { return 1.0 / 180.0; }
// The phase comes from the case and not from the three times passed in. Setting it to 0 makes a
// running sequence end.
double __wrap_fg_clock_phase(u64, u64, u64) { return g.phase; }
u64 __wrap_fg_next_due(u64 previous, u64, u64 period) { return previous + period; }
void __wrap_fg_breaker_init(FgBreaker *, double base, double maximum, double window)
{
    g.breaker_init = {base, maximum, window};
}
int __wrap_fg_breaker_open(const FgBreaker *, double) { return g.breaker_open; }
void __wrap_fg_ceiling_init(FgCeiling *, int n, double step) { g.ceiling_init = {static_cast<double>(n), step}; }
void __wrap_fg_ceiling_trip(FgCeiling *, int frames, double) { g.ceiling_trip_frames = frames; }
int __wrap_fg_ceiling_get(FgCeiling *, double) { return 15; }
void __wrap_fg_cost_init(FgCostModel *, double initial, double maximum) { g.cost_init = {initial, maximum}; }
// Keeps the budget it was given and answers 0.0, which counts as having no estimate, so the plan
// is made with a cost of 0.
double __wrap_fg_cost_estimate(FgCostModel *, double, double budget)
{
    g.estimate_budget = budget;
    return 0.0;
}
void __wrap_fg_cam_defaults(FgCamParams *p) { *p = FgCamParams{64, 1.0f, 0.5f, 24, 0.35f, 0.5f, 0.25f, 0, 0}; }
// The first list tells the direction of the fit, and the log names it. The result is cleared
// before it is filled, so nothing from an earlier fit remains.
int __wrap_fg_cam_fit(const FgPrimList *a, const FgPrimList *, const FgCamParams *, FgCamFit *fit, FgVertPlace *)
{
    g.calls.push_back(a == &s_fg.lists[s_fg.newer].prims ? "fit newer" : "fit older");
    *fit = FgCamFit{};
    fit->verdict = g.fit_ok;
    fit->views = 1;
    fit->view[0].unique_sources = 30;
    fit->view[0].t[2] = g.fit_depth;
    fit->message = g.fit_ok ? nullptr : "few pairs";
    return g.fit_ok;
}
// The clamp count is set here and not in the fit, since the fit clears the whole result. A camera
// that passes through geometry therefore shows up only after placing.
void __wrap_fg_cam_place(const FgPrimList *, FgCamFit *fit, const FgVertPlace *, float *, float *, float *, float t)
{
    g.calls.push_back("place " + std::to_string(t));
    fit->near_clamps = g.near_clamps;
}
int __wrap_gl_renderer_frame_generation_method(void) { return g.method; }
int __wrap_gl_renderer_frame_generation(void) { return g.frame_generation; }
void __wrap_rth_present_payload(u16 op, const void *)
{
    ++g.presents;
    g.capture_real_seen = s_fg_capture_real;
    g.calls.push_back("present " + std::to_string(op));
}
u64 __wrap_rt_now_ns(void) { return g.now; }
u64 __wrap_rt_frames_ahead(void) { return g.frames_ahead; }
u64 __wrap_rt_backpressure_events(void) { return g.bp_events; }
// The other figures are zero; only the summed waiting time comes from the case.
void __wrap_rt_get_stats(RtStats *out)
{
    *out = RtStats{};
    out->frame_wait_ns = g.wait_ns;
}
void __wrap_rt_tick_at(u64 deadline) { g.ticks.push_back(deadline); }
double __wrap_gl_rth_frame_cpu_avg(void) { return g.cpu_avg; }
void *__real_gl_fg_realloc(void *block, size_t bytes);
// Every request is counted, also a refused one. The others go to the real function, so the arrays
// really grow and their contents can be checked.
void *__wrap_gl_fg_realloc(void *block, size_t bytes)
{
    if (g.allocs++ == g.fail_alloc_at) return nullptr;
    return __real_gl_fg_realloc(block, bytes);
}
}

namespace {

// Frees what the state holds and starts it afresh.
void reset_state()
{
    // The arrays are freed before the state is rebuilt, because rebuilding drops the last pointers
    // to them.
    for (FgList &l : s_fg.lists) {
        std::free(l.log);
        std::free(l.index);
        std::free(l.id_map);
        fg_prims_free(&l.prims);
    }
    std::free(s_fg.raw);
    std::free(s_fg.kept);
    std::free(s_fg.places);
    std::free(s_fg.place_x);
    std::free(s_fg.place_y);
    s_fg.~GlFgState();
    new (&s_fg) GlFgState{};
}

class GlFg : public ::testing::Test {
protected:
    // Many tests call this again for each row of a table. reset_state frees what the row before
    // left, so repeating it does not leak.
    void SetUp() override
    {
        g = Fake{};
        reset_state();
#ifdef GL_FG_REAL_LISTS
        // The real services call GL through this table and there is no context, so the entries
        // they use get functions that do nothing.
        g_gl.Disable = [](GLenum) {};
        g_gl.ClearColor = [](GLfloat, GLfloat, GLfloat, GLfloat) {};
        g_gl.Clear = [](GLbitfield) {};
        g_gl.BlitFramebuffer = [](GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum) {};
#endif
        s_fg_cfg.force = 0;
        s_fg_cfg.refresh_hz = 180.0;
        s_fg_cfg.guest_hz = 60.0;
        s_fg_cfg.hold_until_ns = 0;
        s_fg_cfg.hold_reason = nullptr;
        s_fg_cfg.guest_late = 0;
        s_fg_broken = 0;
        s_fg_real_kept = 0;
        s_fg_swap_ema = 0.0;
        s_hiw = 0;
        g_gl_wide_w = g_gl_wide_off = 0;
        // The draw area covers all 1024 x 512 pixels, with inclusive ends. Its first corner at (0,
        // 0) is the point that decides which buffer a primitive draws into.
        s_area_x1 = s_area_y1 = 0;
        s_area_x2 = 1023;
        s_area_y2 = 511;
    }
    void TearDown() override { reset_state(); }

    // Returns what gl_fg_capture answers: 1 when the record is used up, 0 when the executor must
    // still carry it out. The header's size is in bytes, hence the factor of 4.
    static int capture(u16 op, const std::vector<u32> &payload, u16 flags = 0)
    {
        RtCmdHeader h{};
        h.op = op;
        h.flags = flags;
        h.payload_size = static_cast<u32>(payload.size() * 4);
        return gl_fg_capture(&h, payload.data());
    }
    // For payloads that are not a whole number of words, or that hold doubles.
    static int capture_bytes(u16 op, const void *payload, u32 size)
    {
        RtCmdHeader h{};
        h.op = op;
        h.payload_size = size;
        return gl_fg_capture(&h, payload);
    }
    static FgList &current() { return s_fg.lists[s_fg.cur]; }
    // At least one raw triangle must exist; with a count of 0 the index would be out of range.
    static const FgRawPrim &last_raw() { return s_fg.raw[s_fg.raw_count - 1]; }

    // A present record: op 31 with (x, y, w, h, smooth, force 4:3) or op 32 with (base, y, h, smooth).
    static std::vector<u32> present_payload(const std::vector<s32> &args)
    {
        // The words before RTH_PH_ARGS stay 0. The arguments follow in order, with signed values
        // kept bit for bit.
        std::vector<u32> p(RTH_PH_WORDS, 0);
        for (size_t i = 0; i < args.size(); ++i) p[RTH_PH_ARGS + i] = static_cast<u32>(args[i]);
        return p;
    }
    // Returns 1 when frame generation dealt with the present itself and 0 when the executor still
    // has to show it. The first present at an origin also makes that rectangle a known buffer.
    static int present(int x, int y, int w = 320, int h = 240, int stale = 0)
    {
        const std::vector<u32> p = present_payload({x, y, w, h, 1, 0});
        return gl_fg_present(RTH_OP_PRESENT_VRAM, p.data(), static_cast<u32>(p.size() * 4), stale);
    }
    // Two valid lists (older then newer) drawn into the buffer at (x, y), alike.
    static void two_lists(int x = 0, int y = 0)
    {
        // The pair sits in lists 1 and 2 while list 3 is the current one, so drawing captured by a
        // test does not touch the pair. The two are equal in every field compared, which lets a
        // test break one field at a time.
        s_fg.older = 1;
        s_fg.newer = 2;
        s_fg.cur = 3;
        for (int i : {1, 2}) {
            FgList &l = s_fg.lists[i];
            l.valid = 1;
            l.x = x;
            l.y = y;
            l.w = 320;
            l.h = 240;
            l.scale = 2;
        }
    }
    // A flip seen at (x, y) before, so the next present at another origin is a new guest frame.
    static void flipped_at(int x, int y)
    {
        s_fg.have_last_flip = 1;
        s_fg.last_flip_x = x;
        s_fg.last_flip_y = y;
    }
};

// ---- Capture ----

TEST_F(GlFg, StateAndDrawingOpsAreAppendedOtherOpsAreLeftAndTheSourceIsConsumed)
{
    const std::vector<u32> payload(60, 0);
    // Runs over the op numbers, leaving out two, and starts afresh for each, so one appended entry
    // is a count of exactly 1. Only the interpolation source is consumed: it is remembered for the
    // next triangle and not logged.
    for (u16 op = 1; op <= RTH_OP_LAST; ++op) {
        if (op == 35 || op == RTH_OP_FRAME_BOUNDARY) continue;
        SetUp();
        const bool appended = (op >= 1 && op <= 7) || (op >= 9 && op <= 17) || op == 20 || op == 21 ||
                              (op >= 23 && op <= 28) || op == 33 || op == 39 || op == 41;
        const int consumed = capture(op, payload);
        EXPECT_EQ(consumed, op == RTH_OP_INTERPOLATION_SOURCE ? 1 : 0) << "op " << op;
        EXPECT_EQ(current().index_count, appended ? 1u : 0u) << "op " << op;
        EXPECT_EQ(s_fg.source_valid, op == RTH_OP_INTERPOLATION_SOURCE ? 1 : 0) << "op " << op;
    }
}

TEST_F(GlFg, AnEntryIsTheOpWithFlagsThePayloadBytesAndThePayloadPaddedToFour)
{
    const u8 five[5] = {1, 2, 3, 4, 5};
    capture(RTH_OP_SET_TEXTURE_WINDOW, {0x12345678});
    capture_bytes(RTH_OP_WIDESCREEN_STATE, five, 5);
    capture(RTH_OP_DRAW_FLAT_RECT, {1, 2, 3, 4, 5}, 0x3);
    const FgList &l = current();
    ASSERT_EQ(l.index_count, 3u);
    EXPECT_EQ(l.index[0], 0u);
    EXPECT_EQ(l.index[1], 12u);
    // Each entry is 8 bytes of header plus its payload rounded up to 4. The first takes 8 + 4 =
    // 12, the second 8 + 8 = 16, so the third starts at 28 and the log ends at 28 + 8 + 20 = 56.
    EXPECT_EQ(l.index[2], 28u);
    EXPECT_EQ(l.log_used, 28u + 8u + 20u);
    u32 w[3];
    std::memcpy(w, l.log, sizeof w);
    EXPECT_EQ(w[0], 3u);
    EXPECT_EQ(w[1], 4u);
    EXPECT_EQ(w[2], 0x12345678u);
    const u8 *second = l.log + 12;
    std::memcpy(w, second, 8);
    EXPECT_EQ(w[0], 33u);
    // The size word keeps the true 5 bytes, not the padded 8, so whoever reads an entry has to
    // round up to find the next one.
    EXPECT_EQ(w[1], 5u);
    const u8 padded[8] = {1, 2, 3, 4, 5, 0, 0, 0};
    EXPECT_EQ(std::memcmp(second + 8, padded, 8), 0);
    std::memcpy(w, l.log + 28, 8);
    // The flags go into the upper half of the first word and the op into the lower half.
    EXPECT_EQ(w[0], 0x3u << 16 | RTH_OP_DRAW_FLAT_RECT);
    EXPECT_EQ(w[1], 20u);
}

TEST_F(GlFg, RecordBytesGrowFromOneMebibyteAndOffsetsFromEightThousandByDoubling)
{
    capture(RTH_OP_SET_DITHER, {1});
    EXPECT_EQ(current().log_cap, 1048576u);
    EXPECT_EQ(current().index_cap, 8192u);
    // One byte more than 3 MiB does not fit after doubling to 2 MiB, so the capacity goes on to 4
    // MiB. The 8192 records that follow bring the count to 8194, just past the first index array,
    // which doubles once.
    std::vector<u8> big(3 * 1048576 + 1, 7);
    capture_bytes(RTH_OP_WIDESCREEN_STATE, big.data(), static_cast<u32>(big.size()));
    EXPECT_EQ(current().log_cap, 4u * 1048576u);
    for (int i = 0; i < 8192; ++i) capture(RTH_OP_SET_DITHER, {1});
    EXPECT_EQ(current().index_count, 8194u);
    EXPECT_EQ(current().index_cap, 16384u);
}

TEST_F(GlFg, AFailedGrowthDropsTheCaptureButNotTheExecution)
{
    g.fail_alloc_at = 0;
    EXPECT_EQ(capture(RTH_OP_SET_DITHER, {1}), 0);
    // After a refused growth neither the count nor the used bytes may have moved, or the list
    // would hold a broken entry. The next capture asks again and succeeds.
    EXPECT_EQ(current().index_count, 0u);
    EXPECT_EQ(current().log_used, 0u);
    EXPECT_EQ(capture(RTH_OP_SET_DITHER, {1}), 0);
    EXPECT_EQ(current().index_count, 1u);
    // The raw array's first growth refused: the triangle is logged without a raw entry.
    g.allocs = 0;
    g.fail_alloc_at = 0;
    capture(RTH_OP_DRAW_FLAT_TRIANGLE, {0, 0, 10, 0, 0, 10, 0x7FFF});
    EXPECT_EQ(current().index_count, 2u);
    EXPECT_EQ(s_fg.raw_count, 0u);
}

TEST_F(GlFg, DrawingIsClassifiedByTheFirstKnownBufferContainingItsPoint)
{
    // The index in this table is what s_fg.drawing holds, and -1 means that no known buffer is
    // being drawn.
    s_fg.buffers[0] = {0, 0, 320, 240};
    s_fg.buffers[1] = {320, 0, 320, 240};
    s_fg.buffer_count = 2;
    // Outside every buffer (x = 640 is past the second): appended, nothing else.
    capture(RTH_OP_FILL_RECT, {640, 0, 8, 8, 0});
    EXPECT_EQ(s_fg.drawing, -1);
    EXPECT_EQ(current().index_count, 1u);
    // A fill inside the second buffer with none drawn restarts the current list.
    s_fg.raw_count = 5;
    // Leftovers are planted here so that the restart below has something to clear. The render
    // state set after them must turn up in the list's snapshot, because the list's records apply
    // on top of that state.
    s_fg.precise_valid = s_fg.source_valid = s_fg.partial = 1;
    current().valid = 1;
    s_semi_en = 1;
    s_mod_raw = 1;
    s_area_x1 = 330;
    s_off_x = 17;
    capture(RTH_OP_FILL_RECT, {330, 10, 8, 8, 0});
    EXPECT_EQ(s_fg.drawing, 1);
    EXPECT_EQ(g.rotations, 0);
    EXPECT_EQ(current().index_count, 1u);
    EXPECT_EQ(current().valid, 0);
    EXPECT_EQ(s_fg.raw_count, 0u);
    EXPECT_EQ(s_fg.precise_valid + s_fg.source_valid + s_fg.partial, 0);
    EXPECT_EQ(current().state.semi_en, 1);
    EXPECT_EQ(current().state.mod_raw, 1);
    EXPECT_EQ(current().state.area_x1, 330);
    EXPECT_EQ(current().state.off_x, 17);
    ASSERT_EQ(g.calls.size(), 1u);
    EXPECT_EQ(g.calls[0], "prims_reset");
    // A primitive whose draw area starts in the first buffer while the second is drawn rotates.
    s_area_x1 = 319;
    // (319, 239) is the last pixel inside the first 320 x 240 buffer. The line's own vertices play
    // no part: a primitive is placed by the draw area's corner, while a fill is placed by its own
    // point.
    s_area_y1 = 239;
    capture(RTH_OP_DRAW_LINE, {0, 0, 5, 5, 0});
    EXPECT_EQ(g.rotations, 1);
    EXPECT_EQ(s_fg.drawing, 0);
    // The same buffer again changes nothing.
    capture(RTH_OP_DRAW_FLAT_RECT, {0, 0, 5, 5, 0});
    EXPECT_EQ(g.rotations, 1);
}

TEST_F(GlFg, TriangleKeysHashTheWordListsFromTheOffsetBasis)
{
    struct Case {
        u16 op;
        std::vector<u32> payload;
        std::vector<u32> words;
    };
    // Vertex positions are left out, so a triangle that moves keeps its key. Ops 10 and 12 leave
    // out their vertex colours too, while op 9 hashes its single colour. Texture coordinates are
    // packed as v << 16 | u, so (10, 20) gives 20 << 16 | 10, and they come before the op.
    const Case cases[] = {
        {9, {1, 2, 3, 4, 5, 6, 0x1234}, {9, 0x1234}},
        {10, {1, 2, 0x11, 3, 4, 0x22, 5, 6, 0x33}, {10}},
        {11, {1, 2, 10, 20, 3, 4, 30, 40, 5, 6, 50, 60, 7, 8, 9}, {20u << 16 | 10, 40u << 16 | 30, 60u << 16 | 50, 11, 7, 8, 9}},
        {12,
         {1, 2, 10, 20, 0xA, 3, 4, 30, 40, 0xB, 5, 6, 50, 60, 0xC, 7, 8, 9, 1},
         {20u << 16 | 10, 40u << 16 | 30, 60u << 16 | 50, 12, 7, 8, 9, 1}},
    };
    for (const Case &c : cases) {
        SetUp();
        capture(c.op, c.payload);
        EXPECT_EQ(g.hash_seed, 2166136261u) << "op " << c.op;
        EXPECT_EQ(g.hash_words, c.words) << "op " << c.op;
        ASSERT_EQ(s_fg.raw_count, 1u);
        EXPECT_EQ(last_raw().key, fnv(2166136261u, c.words)) << "op " << c.op;
        EXPECT_EQ(last_raw().cmd, 0);
    }
}

TEST_F(GlFg, AProjectedTriangleHashesSixteenthsRoundedDownAndTakesClipPositionsOverW)
{
    // Each vertex starts with clip x, y and w, then u and v. Positions are divided by w: 20 / 2 =
    // 10 and 40 / 2 = 20.
    struct {
        double v[3][8];
        u32 words[6];
    } block = {{{20, 40, 2, 1.99, 2.5, 0, 0, 0}, {30, 10, 1, -0.01, 0, 0, 0, 0}, {8, 8, 4, 3, 4, 0, 0, 0}},
               {0x1111, 0x22, 0x33, 1, 2, 0}};
    capture_bytes(RTH_OP_PROJECTED_TRIANGLE, &block, sizeof block);
    // Coordinates are hashed in sixteenths, rounded down: 1.99 * 16 = 31.84 gives 31. For -0.01
    // the result is -1, or 0xFFFFFFFF, where cutting towards zero would give 0. Only the first
    // four of the six trailing words are part of the key.
    const std::vector<u32> words = {40u << 16 | 31u, 0u << 16 | 0xFFFFFFFFu, 64u << 16 | 48u, 28, 0x1111, 0x22, 0x33, 1};
    EXPECT_EQ(g.hash_words, words);
    ASSERT_EQ(s_fg.raw_count, 1u);
    EXPECT_FLOAT_EQ(last_raw().x[0], 10.0f);
    EXPECT_FLOAT_EQ(last_raw().y[0], 20.0f);
    EXPECT_FLOAT_EQ(last_raw().x[2], 2.0f);
}

TEST_F(GlFg, PendingInputsShapeTheNextTriangleThenClear)
{
    s_area_x1 = 4;
    s_area_y1 = 5;
    s_area_x2 = 300;
    s_area_y2 = 200;
    // Precise coordinates are 16.16 fixed point: 0x18000 / 65536 = 1.5 and 0x58000 / 65536 = 5.5.
    // They replace the integer vertices of the next triangle.
    capture(RTH_OP_SET_PRECISE_TRIANGLE, {1, 0x18000, 0x28000, 3 << 16, 4 << 16, 0x58000, 6 << 16});
    capture(RTH_OP_SET_DEPTH_TRIANGLE, {1, bits_of(0.5f), bits_of(1.0f), bits_of(0.999f)});
    capture(RTH_OP_DRAW_FLAT_TRIANGLE, {1, 2, 3, 4, 5, 6, 0});
    const FgRawPrim &p = last_raw();
    EXPECT_FLOAT_EQ(p.x[0], 1.5f);
    EXPECT_FLOAT_EQ(p.y[0], 2.5f);
    EXPECT_FLOAT_EQ(p.x[2], 5.5f);
    // Depths below 1.0 are stored as 0, so 0.5 and even 0.999 vanish and 1.0 stays.
    EXPECT_FLOAT_EQ(p.z[0], 0.0f);
    EXPECT_FLOAT_EQ(p.z[1], 1.0f);
    EXPECT_FLOAT_EQ(p.z[2], 0.0f);
    EXPECT_EQ(p.area[0], 4);
    EXPECT_EQ(p.area[3], 200);
    EXPECT_EQ(s_fg.precise_valid + s_fg.depth_valid, 0);
    // Without pending inputs the payload's vertices are used and no depth is stored.
    capture(RTH_OP_DRAW_FLAT_TRIANGLE, {1, 2, 3, 4, 5, 6, 0});
    EXPECT_FLOAT_EQ(last_raw().x[0], 1.0f);
    EXPECT_FLOAT_EQ(last_raw().z[1], 0.0f);
    // The field cmd is the triangle's place in the list's index: the two pending-input records are
    // 0 and 1, the first triangle 2 and this one 3.
    EXPECT_EQ(last_raw().cmd, 3);
    // An invalid op 5 clears what was pending.
    capture(RTH_OP_SET_PRECISE_TRIANGLE, {1, 0, 0, 0, 0, 0, 0});
    capture(RTH_OP_SET_PRECISE_TRIANGLE, {0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(s_fg.precise_valid, 0);
}

TEST_F(GlFg, ASourceWithinOneAndAHalfPixelsIsTakenOneAtOnePointSixIsNot)
{
    // Builds a source payload of 21 words: three ids, three x and y pairs, nine position values
    // and three more values, one for each vertex.
    auto source = [] {
        std::vector<u32> s(21, 0);
        s[0] = 101, s[1] = 102, s[2] = 103;
        const s32 xy[6] = {10, 10, 50, 10, 10, 50};
        for (int i = 0; i < 6; ++i) s[3 + i] = static_cast<u32>(xy[i]);
        for (int i = 0; i < 9; ++i) s[9 + i] = static_cast<u32>(i + 1);
        s[18] = 200, s[19] = 201, s[20] = 202;
        return s;
    };
    // Precise vertices 1.5 px off the source (in x) keep the source.
    capture(RTH_OP_INTERPOLATION_SOURCE, source());
    // 23 << 15 is 11.5 in 16.16 and 103 << 15 is 51.5, each 1.5 above the source's x of 10 and 50.
    // The limit itself is still accepted.
    capture(RTH_OP_SET_PRECISE_TRIANGLE, {1, static_cast<u32>(23 << 15), 10 << 16, static_cast<u32>(103 << 15),
                                          10 << 16, static_cast<u32>(23 << 15), 50 << 16});
    capture(RTH_OP_DRAW_FLAT_TRIANGLE, {0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(last_raw().src_id[0], 101u);
    EXPECT_EQ(last_raw().src_id[2], 103u);
    EXPECT_FLOAT_EQ(last_raw().pos[8], 9.0f);
    EXPECT_FLOAT_EQ(last_raw().h[2], 202.0f);
    EXPECT_EQ(s_fg.source_valid, 0);
    // 1.6 px off: no source fields.
    capture(RTH_OP_INTERPOLATION_SOURCE, source());
    // 11.6 against the source's 10 is 1.6 away. One vertex beyond the limit is enough to lose the
    // source for the whole triangle.
    const s32 off = static_cast<s32>(std::lround(11.6 * 65536.0));
    capture(RTH_OP_SET_PRECISE_TRIANGLE, {1, static_cast<u32>(off), 10 << 16, 50 << 16, 10 << 16, 10 << 16, 50 << 16});
    capture(RTH_OP_DRAW_FLAT_TRIANGLE, {0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(last_raw().src_id[0], 0u);
    EXPECT_FLOAT_EQ(last_raw().pos[0], 0.0f);
    EXPECT_FLOAT_EQ(last_raw().h[0], 0.0f);
    // Counts the triangles that had a source waiting, so the one whose source was turned down is
    // included.
    EXPECT_EQ(s_fg.count.src_triangles, 2u);
}

TEST_F(GlFg, NothingIsAllocatedPerFrameOnceTheArraysHaveGrown)
{
    // One frame is 1 fill plus 5000 pairs, or 10001 entries. That is more than the 8192 the index
    // starts with, so the first frame has to grow the arrays and the following ones can show that
    // they are reused.
    auto frame = [] {
        capture(RTH_OP_FILL_RECT, {0, 0, 320, 240, 0});
        for (int i = 0; i < 5000; ++i) {
            capture(RTH_OP_SET_PRECISE_TRIANGLE, {1, 0, 0, 1 << 16, 0, 0, 1 << 16});
            capture(RTH_OP_DRAW_GOURAUD_TRIANGLE, {0, 0, 1, 10, 0, 2, 0, 10, 3});
        }
        s_fg.drawing = -1; // the next frame's first drawing restarts the list
    };
    s_fg.buffers[0] = {0, 0, 320, 240};
    s_fg.buffer_count = 1;
    frame();
    const int grown = g.allocs;
    EXPECT_GT(grown, 0);
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(g.allocs, grown);
    EXPECT_EQ(current().index_count, 10001u);
    EXPECT_EQ(s_fg.raw_count, 5000u);
}

// ---- The executor ----

void execute(u16 op, const std::vector<u32> &payload)
{
    // Goes through gl_rth_exec and not straight to the capture, so these tests also cover the
    // choice between capturing, consuming and executing.
    RtCmdHeader h{};
    h.op = op;
    h.payload_size = static_cast<u32>(payload.size() * 4);
    gl_rth_exec(nullptr, &h, payload.data());
}

TEST_F(GlFg, TheExecutorCapturesAndStillExecutesEvenWhenTheCaptureFails)
{
    g.fail_alloc_at = 0;
    execute(RTH_OP_SET_DITHER, {1});
    EXPECT_EQ(current().index_count, 0u);
    EXPECT_EQ(s_dither_bit, 1);
    execute(RTH_OP_WIDESCREEN_STATE, {1, 200, 1});
    EXPECT_EQ(current().index_count, 1u);
    EXPECT_EQ(s_rth_ws_local_width, 200);
    // Frame generation off: executed, not captured, and the source goes nowhere.
    g.frame_generation = 0;
    // The bit changes from 1 to 0, which proves the execution, while the list's count stays at 1.
    execute(RTH_OP_SET_DITHER, {0});
    EXPECT_EQ(s_dither_bit, 0);
    EXPECT_EQ(current().index_count, 1u);
    execute(RTH_OP_INTERPOLATION_SOURCE, std::vector<u32>(21, 1));
    EXPECT_EQ(s_fg.source_valid, 0);
}

TEST_F(GlFg, TheExecutorHandsSourcesToTheCaptureAndPresentsToThePlan)
{
    execute(RTH_OP_INTERPOLATION_SOURCE, std::vector<u32>(21, 1));
    EXPECT_EQ(s_fg.source_valid, 1);
    EXPECT_EQ(current().index_count, 0u);
    const std::vector<u32> p = present_payload({0, 0, 320, 240, 0, 0});
    // This total is not reset by SetUp, so the test compares against its value at the start.
    const u64 stale = gl_renderer_render_thread_presents_stale();
    execute(RTH_OP_PRESENT_VRAM, p);
    EXPECT_EQ(s_fg.count.flips, 1u);
    // Two frames ahead: no plan, so the ordinary rule counts the stale present and skips it.
    g.frames_ahead = 2;
    execute(RTH_OP_PRESENT_VRAM, p);
    EXPECT_EQ(s_fg.count.dups, 1u);
    EXPECT_EQ(gl_renderer_render_thread_presents_stale(), stale + 1);
    execute(RTH_OP_PRESENT_VRAM, p);
    EXPECT_EQ(gl_renderer_render_thread_presents_stale(), stale + 1) << "at most every other present";
}

// ---- Display buffers and flips ----

TEST_F(GlFg, AFifthRectangleDropsTheOldestAndAKnownOriginTakesTheNewSize)
{
    present(0, 0);
    present(0, 240);
    present(320, 0);
    present(320, 240);
    // Index 2 is the rectangle at (320, 0). A new size for a known origin keeps the indices, but
    // the fifth rectangle removes entry 0 and moves the rest down. The old index would then name
    // another rectangle, so it becomes -1.
    s_fg.drawing = 2;
    present(0, 0, 368, 240); // a known origin: the new size, nothing dropped
    EXPECT_EQ(s_fg.buffer_count, 4);
    EXPECT_EQ(s_fg.buffers[0].w, 368);
    EXPECT_EQ(s_fg.drawing, 2);
    present(640, 0);
    ASSERT_EQ(s_fg.buffer_count, 4);
    EXPECT_EQ(s_fg.buffers[0].y, 240);
    EXPECT_EQ(s_fg.buffers[3].x, 640);
    EXPECT_EQ(s_fg.drawing, -1);
}

TEST_F(GlFg, AWidePresentsRectangleIsTheWideWidthLessBothOffsets)
{
    struct {
        // The width is wide_w - 2 * off: 428 - 108 = 320 and 480 - 80 = 400. Where nothing is
        // left, as in 0 - 0 and 100 - 100, it falls back to 320.
        s32 wide_w, off, want;
    } cases[] = {{428, 54, 320}, {480, 40, 400}, {0, 0, 320}, {100, 50, 320}};
    for (const auto &c : cases) {
        SetUp();
        g_gl_wide_w = c.wide_w;
        g_gl_wide_off = c.off;
        const std::vector<u32> p = present_payload({64, 16, 224, 1});
        gl_fg_present(RTH_OP_PRESENT_WIDE, p.data(), static_cast<u32>(p.size() * 4), 0);
        ASSERT_EQ(s_fg.buffer_count, 1);
        EXPECT_EQ(s_fg.buffers[0].x, 64);
        EXPECT_EQ(s_fg.buffers[0].w, c.want) << c.wide_w << " " << c.off;
        EXPECT_EQ(s_fg.buffers[0].h, 224);
    }
}

TEST_F(GlFg, FlipLengthIsThePresentsSinceTheLastFlipAtMostFour)
{
    present(0, 0);
    EXPECT_EQ(gl_fg_flip_length(), 1);
    present(0, 240);
    EXPECT_EQ(gl_fg_flip_length(), 1);
    // Two repeats and then the flip make three presents since the last flip, so the length is 3.
    // Six repeats and a flip further down would make 7, which is cut to 4.
    present(0, 240);
    present(0, 240);
    present(0, 0);
    EXPECT_EQ(gl_fg_flip_length(), 3);
    for (int i = 0; i < 6; ++i) present(0, 0);
    present(0, 240);
    EXPECT_EQ(gl_fg_flip_length(), 4);
    EXPECT_EQ(s_fg.count.flips, 4u);
    EXPECT_EQ(s_fg.count.dups, 8u);
}

TEST_F(GlFg, PresentingTheBufferBeingDrawnRotatesTheLists)
{
    present(0, 0);
    s_fg.drawing = 0;
    present(0, 0); // a repeat does not
    EXPECT_EQ(g.rotations, 0);
    present(0, 240);
    // The lists rotate when the rectangle shown is the one being drawn. Drawing buffer 1 while (0,
    // 0) is shown leaves them alone; showing (0, 240), which is buffer 1, ends its frame.
    s_fg.drawing = 1;
    present(0, 0);
    EXPECT_EQ(g.rotations, 0);
    s_fg.drawing = 1;
    present(0, 240);
    EXPECT_EQ(g.rotations, 1);
    EXPECT_EQ(s_fg.drawing, -1);
}

TEST_F(GlFg, ARepeatOfTheBufferBeingDrawnRestartsTheCurrentList)
{
    present(0, 0);
    s_fg.drawing = 0;
    // A guest that draws into the buffer on screen gives no flip, so without the restart its
    // records would pile up from one present to the next.
    capture(RTH_OP_DRAW_FLAT_TRIANGLE, {0, 0, 10, 0, 0, 10, 0});
    present(0, 0);
    EXPECT_EQ(current().index_count, 0u) << "a guest drawing into the shown buffer keeps one frame";
    EXPECT_EQ(s_fg.raw_count, 0u);
    EXPECT_EQ(s_fg.drawing, 0);
    // A repeat while another buffer is drawn keeps what was drawn.
    s_fg.buffers[1] = {0, 240, 320, 240};
    s_fg.buffer_count = 2;
    s_fg.drawing = 1;
    // Moves the draw area's corner into the second buffer, so the triangle belongs to the buffer
    // already being drawn and causes no rotation.
    s_area_y1 = 240;
    capture(RTH_OP_DRAW_FLAT_TRIANGLE, {0, 0, 10, 0, 0, 10, 0});
    present(0, 0);
    EXPECT_EQ(current().index_count, 1u);
    EXPECT_EQ(g.rotations, 0);
}

TEST_F(GlFg, ARepeatWhileASequenceIsPendingShowsNothingAndCountsADup)
{
    flipped_at(0, 0);
    s_fg.pending = 1;
    s_fg.k = 1;
    s_fg.n = 2;
    // The answer 1 keeps the executor from showing the real frame in the middle of a generated
    // sequence.
    EXPECT_EQ(present(0, 0), 1);
    EXPECT_EQ(g.presents, 0);
    EXPECT_EQ(s_fg.count.dups, 1u);
    EXPECT_EQ(s_fg.pending, 1);
    // Without a sequence the repeat takes the ordinary way.
    s_fg.pending = 0;
    EXPECT_EQ(present(0, 0), 0);
    EXPECT_EQ(s_fg.count.dups, 2u);
}

TEST_F(GlFg, ANewFlipEndsAPendingSequenceFlushedAndShowsTheKeptFrame)
{
    flipped_at(0, 240);
    s_fg.pending = 1;
    // k is the next frame to show and n the number planned, so k = 2 of n = 2 means that one is
    // still missing and the sequence counts as flushed. With k = 3 all were shown.
    s_fg.k = 2;
    s_fg.n = 2;
    s_fg_real_kept = 1;
    present(0, 0);
    EXPECT_EQ(s_fg.pending, 0);
    EXPECT_EQ(s_fg.count.flushed, 1u);
    EXPECT_EQ(g.real_presents, 1);
    // With every planned frame shown it ends unflushed.
    s_fg.pending = 1;
    s_fg.k = 3;
    present(0, 240);
    EXPECT_EQ(s_fg.count.flushed, 1u);
}

TEST_F(GlFg, TheBrokenMarkInvalidatesAllButTheCurrentListAndSetsPartial)
{
    two_lists();
    s_fg.lists[3].valid = 1;
    // The mark lives outside s_fg and is consumed by the next present. The current list keeps its
    // valid flag, but partial notes that its frame is incomplete.
    s_fg_broken = 1;
    flipped_at(0, 0);
    present(0, 0);
    EXPECT_EQ(s_fg_broken, 0);
    EXPECT_EQ(s_fg.lists[1].valid + s_fg.lists[2].valid, 0);
    EXPECT_EQ(s_fg.lists[3].valid, 1);
    EXPECT_EQ(s_fg.partial, 1);
    EXPECT_EQ(s_fg.count.dups, 0u) << "the last flip was forgotten, so the present is a flip";
    EXPECT_EQ(s_fg.count.flips, 1u);
}

TEST_F(GlFg, TheNewerListTakesThePresentsKindAndRepeatedParameters)
{
    two_lists();
    flipped_at(0, 240);
    const std::vector<u32> vram = present_payload({0, 0, 320, 240, 1, 1});
    gl_fg_present(RTH_OP_PRESENT_VRAM, vram.data(), static_cast<u32>(vram.size() * 4), 0);
    EXPECT_EQ(s_fg.lists[2].wide, 0);
    // filter[0] is the smooth argument and filter[1] the forced 4:3 one. A wide present has no
    // second argument, so there it becomes 0.
    EXPECT_EQ(s_fg.lists[2].filter[0], 1);
    EXPECT_EQ(s_fg.lists[2].filter[1], 1);
    flipped_at(0, 240);
    g_gl_wide_w = 428;
    g_gl_wide_off = 54;
    const std::vector<u32> wide = present_payload({0, 0, 240, 1});
    gl_fg_present(RTH_OP_PRESENT_WIDE, wide.data(), static_cast<u32>(wide.size() * 4), 0);
    EXPECT_EQ(s_fg.lists[2].wide, 1);
    EXPECT_EQ(s_fg.lists[2].filter[0], 1);
    EXPECT_EQ(s_fg.lists[2].filter[1], 0);
}

// ---- No-plan reasons ----

TEST_F(GlFg, NoPlanReasonsAreExact)
{
    struct Case {
        const char *want;
        // Each function spoils one thing in a pair that otherwise matches. It has to run after
        // two_lists, which would overwrite the change.
        void (*arrange)();
    };
    const Case cases[] = {
        {"newer list is another buffer", [] { s_fg.lists[2].x = 320; }},
        {"older list invalid", [] { s_fg.lists[1].valid = 0; }},
        {"newer list invalid", [] { s_fg.lists[2].valid = 0; }},
        {"display size changed 320x240@0,0 -> 368x240@0,0", [] { s_fg.lists[2].w = 368; }},
        {"wide width changed", [] { s_fg.lists[2].wide_width = 428; }},
        {"no scale", [] { s_fg.lists[1].scale = 0; }},
    };
    for (const Case &c : cases) {
        SetUp();
        two_lists();
        c.arrange();
        flipped_at(0, 240);
        // Set to 3 so that the 0 checked below proves that a refused plan clears the last count.
        s_fg.last_n = 3;
        EXPECT_EQ(present(0, 0), 0) << c.want;
        EXPECT_STREQ(s_fg.no_plan_reason, c.want);
        EXPECT_EQ(s_fg.last_n, 0);
        EXPECT_EQ(g.presents, 0) << "the ordinary present is the executor's";
    }
}

TEST_F(GlFg, ACameraThroughGeometryIsRejectedWithItsReason)
{
    two_lists();
    flipped_at(0, 240);
    // Here the fit itself succeeds and the placing reports a clamped vertex. In the second half
    // the fit fails, and its own message becomes the reason.
    g.near_clamps = 1;
    EXPECT_EQ(present(0, 0), 0);
    EXPECT_STREQ(s_fg.reject_reason, "camera passes through geometry");
    EXPECT_EQ(s_fg.count.rejected, 1u);
    EXPECT_EQ(s_fg.pending, 0);
    g.near_clamps = 0;
    g.fit_ok = 0;
    flipped_at(0, 240);
    EXPECT_EQ(present(0, 0), 0);
    EXPECT_STREQ(s_fg.reject_reason, "few pairs");
    EXPECT_EQ(s_fg.count.rejected, 2u);
}

// ---- Guards ----

TEST_F(GlFg, AStalePresentNeverStartsAPlan)
{
    // Forcing overrides other refusals, but not this one: with a newer frame already waiting,
    // neither mode may start a sequence.
    for (int force : {0, 1}) {
        SetUp();
        s_fg_cfg.force = force;
        two_lists();
        flipped_at(0, 240);
        EXPECT_EQ(present(0, 0, 320, 240, 1), 0) << "force " << force;
        EXPECT_EQ(s_fg.pending, 0);
        EXPECT_EQ(s_fg.count.no_plan_stale, 1u);
        EXPECT_EQ(g.presents, 0);
    }
}

TEST_F(GlFg, ALateGuestFrameIsIgnoredOrTrips)
{
    struct Case {
        int method;
        double gen_cpu_ms;
        bool recent;
        // With method 1 a late frame is ignored when generation took 2.0 ms of CPU time but trips
        // at 3.0 ms. Method 0 trips at 2.0 ms already, provided a frame was generated recently.
        bool trips;
    } cases[] = {{1, 2.0, true, false}, {1, 3.0, true, true}, {0, 2.0, true, true}, {0, 2.0, false, false}};
    for (const Case &c : cases) {
        SetUp();
        g.method = c.method;
        s_fg.gen_cpu_ms = c.gen_cpu_ms;
        // The two times lie on either side of the limit: 499'999'999 ns ago still counts as
        // recent, 500'000'000 ns does not.
        s_fg.last_gen_ns = c.recent ? g.now - 499'999'999 : g.now - 500'000'000;
        s_fg_cfg.guest_late = 1;
        two_lists();
        flipped_at(0, 240);
        present(0, 0);
        EXPECT_EQ(s_fg_cfg.guest_late.load(), 0);
        ASSERT_EQ(g.trips.size(), c.trips ? 1u : 0u) << c.method << " " << c.gen_cpu_ms << " " << c.recent;
        if (c.trips) {
            EXPECT_EQ(g.trips[0], "guest late");
        }
        EXPECT_EQ(s_fg.count.ignored_late, c.trips ? 0u : 1u);
    }
}

TEST_F(GlFg, AQueueBackedUpBeyondAQuarterFlipTripsWhenRecentlyGenerated)
{
    // Flip length 1 at the default 59.94 Hz (a configured rate of 1 or less): limit 4.1708 ms.
    struct Case {
        u64 growth_ns;
        bool recent;
        bool trips;
        // Growth below the limit, or without a recent generated frame, counts as ignored. No
        // growth at all counts as nothing.
        u64 ignored;
    } cases[] = {{4'200'000, true, true, 0}, {4'150'000, true, false, 1}, {4'200'000, false, false, 1}, {0, true, false, 0}};
    for (const Case &c : cases) {
        SetUp();
        s_fg_cfg.guest_hz = 1.0;
        s_fg.last_gen_ns = c.recent ? g.now - 1'000'000 : 0;
        // The waiting time is a running total, so what matters is its growth since the value
        // stored at the last present. The new total is stored in any case, so that the same wait
        // is not judged twice.
        s_fg.bp_ns = 1'000;
        g.wait_ns = 1'000 + c.growth_ns;
        two_lists();
        flipped_at(0, 240);
        present(0, 0);
        ASSERT_EQ(g.trips.size(), c.trips ? 1u : 0u) << c.growth_ns;
        if (c.trips) {
            EXPECT_EQ(g.trips[0], "queue backed up");
        }
        EXPECT_EQ(s_fg.count.ignored_bp, c.ignored) << c.growth_ns;
        EXPECT_EQ(s_fg.bp_ns, g.wait_ns);
    }
}

TEST_F(GlFg, TheHoldReasonIsTakenAtThePresent)
{
    // The reason is set by another part of the program and moved into the state by the present. It
    // is cleared at the source so that it is reported once.
    s_fg_cfg.hold_reason = "dynres stepped down";
    two_lists();
    flipped_at(0, 240);
    present(0, 0);
    EXPECT_STREQ(s_fg.hold_shown, "dynres stepped down");
    EXPECT_EQ(s_fg_cfg.hold_reason.load(), nullptr);
}

TEST_F(GlFg, SkippedPlansCountOneReasonInTheOrderBreakerStaleHeldNoRoom)
{
    // Each row also has the causes that come later in the order, so the counter that moves shows
    // which check ran first. The breaker row, for instance, is stale, held and without room as
    // well.
    struct Case {
        int open, stale, held, plan;
        u64 GlFgCounters::*counter;
        const char *why;
    } cases[] = {{0, 1, 1, 0, &GlFgCounters::no_plan_breaker, "breaker"},
                 {1, 1, 1, 0, &GlFgCounters::no_plan_stale, "stale"},
                 {1, 0, 1, 0, &GlFgCounters::no_plan_held, "held"},
                 {1, 0, 0, 0, &GlFgCounters::no_plan_room, "no room"}};
    for (const Case &c : cases) {
        SetUp();
        g.breaker_open = c.open;
        g.plan = c.plan;
        // A hold ends at its own time: now + 1 still holds, now does not.
        s_fg_cfg.hold_until_ns = c.held ? g.now + 1 : g.now;
        two_lists();
        flipped_at(0, 240);
        EXPECT_EQ(present(0, 0, 320, 240, c.stale), 0);
        const GlFgCounters &k = s_fg.count;
        EXPECT_EQ(k.no_plan_breaker + k.no_plan_stale + k.no_plan_held + k.no_plan_room, 1u);
        EXPECT_EQ(k.*c.counter, 1u);
        EXPECT_EQ(k.skipped, 1u);
        EXPECT_STREQ(s_fg.no_plan_reason, c.why) << "the report's noplan_why names the skip";
    }
}

TEST_F(GlFg, AStalePresentAfterARecentGenerationTripsTheCeilingWithTheLastCount)
{
    two_lists();
    flipped_at(0, 240);
    s_fg.last_gen_ns = g.now - 1000;
    // The ceiling must learn how many frames the sequence that fell behind had, so the old count
    // of 3 has to reach it although this present gets no plan.
    s_fg.last_n = 3;
    present(0, 0, 320, 240, 1);
    EXPECT_EQ(s_fg.count.trips_behind, 1u);
    EXPECT_EQ(g.ceiling_trip_frames, 3);
}

// ---- Budget and policies ----

TEST_F(GlFg, PoliciesFollowTheMethodAndAreSetUpOnce)
{
    two_lists();
    auto flip = [] {
        flipped_at(0, 240);
        present(0, 0);
    };
    flip();
    // Base, maximum and window of the breaker. Method 1 uses the shorter set checked further down,
    // since a change of method sets the breaker up again.
    EXPECT_EQ(g.breaker_init, (std::vector<double>{0.5, 8.0, 2.0}));
    EXPECT_EQ(g.ceiling_init, (std::vector<double>{15.0, 2.0}));
    EXPECT_EQ(g.cost_init, (std::vector<double>{2.0, 16.0}));
    EXPECT_EQ(s_fg.cost.clamp, 0);
    // The records are emptied so that a second set-up would show. The ceiling and the cost model
    // are kept across methods and only the clamp setting follows the method.
    g.ceiling_init.clear();
    g.cost_init.clear();
    g.breaker_init.clear();
    g.method = 1;
    flip();
    EXPECT_EQ(g.breaker_init, (std::vector<double>{0.1, 1.0, 1.0}));
    EXPECT_TRUE(g.ceiling_init.empty());
    EXPECT_TRUE(g.cost_init.empty());
    EXPECT_EQ(s_fg.cost.clamp, 1);
    g.breaker_init.clear();
    flip();
    EXPECT_TRUE(g.breaker_init.empty()) << "the same method keeps the breaker";
}

TEST_F(GlFg, TheBudgetIsEightyFivePercentOfTheFlipLessTheRealCostAndTheSwap)
{
    s_fg_swap_ema = 0.001;
    g.cpu_avg = 0.004;
    two_lists();
    flipped_at(0, 240);
    s_fg.vblanks = 1; // the second present since the last flip: flip length 2
    present(0, 0);
    ASSERT_EQ(gl_fg_flip_length(), 2);
    const double flip = 2.0 / 60.0;
    // The swap counts once and the CPU average once for each of the two vblanks: 1 ms + 2 * 4 ms =
    // 9 ms. The budget is then 28.333 ms - 9 ms - 1 ms = 18.333 ms.
    const double real = 0.001 + 2 * 0.004;
    EXPECT_DOUBLE_EQ(g.estimate_budget, 0.85 * flip - real - 0.001);
    ASSERT_EQ(g.plan_args.size(), 6u);
    EXPECT_EQ(g.plan_args[0], 15.0);
    EXPECT_DOUBLE_EQ(g.plan_args[1], flip);
    EXPECT_DOUBLE_EQ(g.plan_args[3], real);
    EXPECT_EQ(g.plan_args[4], 0.0) << "no estimate: no cost";
    EXPECT_EQ(g.plan_args[5], 0.85);
}

// ---- Plans ----

TEST_F(GlFg, AcceptingAPlanKeepsTheRealPresentAndShowsTheFirstGeneratedFrame)
{
    two_lists();
    flipped_at(0, 240);
    s_fg.due_ns = 1; // long before t0: reset to t0
    EXPECT_EQ(present(0, 0), 1);
    EXPECT_EQ(s_fg.pending, 1);
    EXPECT_EQ(s_fg.n, 2);
    // Planned with k = 1; showing the first frame within the same present moves it on to 2.
    EXPECT_EQ(s_fg.k, 2);
    EXPECT_EQ(s_fg.last_n, 2);
    EXPECT_EQ(s_fg.t0_ns, g.now);
    EXPECT_EQ(s_fg.step_ns, static_cast<u64>(1e9 / 180.0));
    EXPECT_EQ(g.presents, 1);
    EXPECT_EQ(g.capture_real_seen, 1);
    EXPECT_EQ(s_fg_capture_real, 0);
    EXPECT_EQ(g.generated, 1);
    EXPECT_EQ(s_fg.last_gen_ns, g.now);
    EXPECT_EQ(s_fg.due_ns, g.now + s_fg.step_ns);
    ASSERT_EQ(g.ticks.size(), 1u);
    EXPECT_EQ(g.ticks[0], s_fg.due_ns);
    // The order matters: the fits and the placing decide whether there is a plan, so they come
    // before the real present, which is kept rather than left on screen. The first generated frame
    // follows it.
    const std::vector<std::string> order = {"surfaces 0", "fit newer", "fit older", "place 0.333333", "present 31",
                                            "generate 0.250000"};
    EXPECT_EQ(g.calls, order);
    // The kept payload is the present's.
    ASSERT_EQ(s_fg.kept_size, RTH_PH_WORDS * 4u);
    EXPECT_EQ(s_fg.kept_op, RTH_OP_PRESENT_VRAM);
}

TEST_F(GlFg, ReRenderingTakesTheOlderListWhenTheCameraMovedForward)
{
    // With a depth of 0, as in the test before, a second fit from the older list follows. A
    // positive depth settles the choice after the first fit, so the next call is already the
    // placing.
    g.fit_depth = 0.5;
    two_lists();
    flipped_at(0, 240);
    present(0, 0);
    EXPECT_EQ(g.calls[1], "fit newer");
    EXPECT_EQ(g.calls[2], "place 0.333333") << "no second fit";
    // Reprojection fits the older list onto the newer one only, with its camera parameters.
    SetUp();
    g.method = 1;
    g.fit_depth = 0.5;
    two_lists();
    flipped_at(0, 240);
    present(0, 0);
    EXPECT_EQ(g.calls[1], "fit older");
    // These three values differ from what the wrapped defaults hand out, so they must have been
    // set on top of them for reprojection.
    EXPECT_FLOAT_EQ(s_fg.cam.min_inlier_fraction, 0.3f);
    EXPECT_EQ(s_fg.cam.partial_views, 1u);
    EXPECT_EQ(s_fg.cam.hold_small_views, 1u);
}

TEST_F(GlFg, ForcedModePlansSlotsLessOneAtLeastOneEvenWithARejectedFit)
{
    struct {
        // The plan is slots - 1 but at least 1, so 3 gives 2 and both 1 and 0 give 1. The failed
        // fit and the closed breaker are there to be overruled.
        int slots, want;
    } cases[] = {{3, 2}, {2, 1}, {1, 1}, {0, 1}};
    for (const auto &c : cases) {
        SetUp();
        s_fg_cfg.force = 1;
        g.slots = c.slots;
        g.fit_ok = 0;
        g.breaker_open = 0;
        two_lists();
        flipped_at(0, 240);
        EXPECT_EQ(present(0, 0), 1);
        EXPECT_EQ(s_fg.n, c.want) << c.slots;
        EXPECT_EQ(s_fg.count.rejected, 0u);
    }
}

TEST_F(GlFg, AQueuedFrameEndsTheSequenceBeforeItsFirstFrame)
{
    // One frame waiting is enough to end the sequence; only with two or more does it also count as
    // falling behind. The kept real frame is shown in either case, so the screen does not wait for
    // generated ones.
    for (u64 ahead : {1u, 2u}) {
        SetUp();
        g.frames_ahead = ahead;
        two_lists();
        flipped_at(0, 240);
        s_fg.last_gen_ns = g.now - 1000;
        s_fg_real_kept = 1;
        EXPECT_EQ(present(0, 0), 1) << "the real present was shown";
        EXPECT_EQ(s_fg.pending, 0);
        EXPECT_EQ(s_fg.count.end_ahead, 1u);
        EXPECT_EQ(s_fg.count.flushed, 1u);
        EXPECT_EQ(s_fg.count.trips_behind, ahead > 1 ? 1u : 0u) << ahead;
        EXPECT_EQ(g.real_presents, 1);
        EXPECT_EQ(g.generated, 0);
    }
}

TEST_F(GlFg, NewBackpressureEndsTheSequenceWithoutATripBehind)
{
    s_fg.pending = 1;
    s_fg.k = 1;
    s_fg.n = 2;
    s_fg.plan_bp_events = 5;
    // The sequence remembers the event count from its planning, 5, so a count of 6 means the guest
    // was held up since then.
    s_fg.last_gen_ns = g.now - 1000;
    s_fg_real_kept = 1;
    g.bp_events = 6;
    // Two frames ahead would count as a trip on their own. That none is counted shows that the
    // backpressure check comes first.
    g.frames_ahead = 2;
    EXPECT_EQ(fg_tick(nullptr, g.now), 0u);
    EXPECT_EQ(s_fg.pending, 0);
    EXPECT_EQ(s_fg.count.end_bp, 1u);
    EXPECT_EQ(s_fg.count.flushed, 1u);
    EXPECT_EQ(s_fg.count.trips_behind, 0u);
    EXPECT_EQ(g.real_presents, 1);
    // Forced sequences go on whatever is queued.
    s_fg.pending = 1;
    s_fg_cfg.force = 1;
    s_fg.due_ns = g.now;
    s_fg.step_ns = 1000;
    // The tick returns the time at which it wants to be called again, here one step later, and 0
    // when no sequence is left.
    EXPECT_EQ(fg_tick(nullptr, g.now), g.now + 1000);
    EXPECT_EQ(g.generated, 1);
}

TEST_F(GlFg, TheTickShowsFramesWhenDueAndEndsWhenThePhaseRunsOut)
{
    s_fg.pending = 1;
    s_fg.k = 1;
    s_fg.n = 2;
    s_fg.t0_ns = g.now;
    s_fg.step_ns = 5'000'000;
    s_fg.flip_ns = 16'000'000;
    s_fg.due_ns = g.now + 5'000'000;
    s_fg_real_kept = 1;
    // One nanosecond after the start is before the due time of 5 ms, so nothing is shown and the
    // same due time is returned.
    EXPECT_EQ(fg_tick(nullptr, g.now + 1), g.now + 5'000'000) << "not due yet";
    EXPECT_EQ(g.generated, 0);
    EXPECT_EQ(fg_tick(nullptr, g.now + 5'000'000), g.now + 10'000'000);
    EXPECT_EQ(s_fg.k, 2);
    // A phase of 0 means that the guest frame's time is used up. The second planned frame was not
    // shown yet, so the sequence counts as flushed and the kept frame goes out.
    g.phase = 0.0;
    EXPECT_EQ(fg_tick(nullptr, g.now + 10'000'000), 0u);
    EXPECT_EQ(s_fg.count.end_phase, 1u);
    EXPECT_EQ(s_fg.count.flushed, 1u);
    EXPECT_EQ(s_fg.pending, 0);
    EXPECT_EQ(g.real_presents, 1);
    EXPECT_EQ(fg_tick(nullptr, g.now + 20'000'000), 0u);
}

TEST_F(GlFg, TheDueTimeIsKeptWithinOneStepOfTheStart)
{
    struct {
        u64 due_offset;
        // One step is 5'555'555 ns. A due time exactly that far ahead is kept, and one nanosecond
        // more is taken as out of date and reset to the start.
        bool reset;
    } cases[] = {{0, false}, {5'555'555, false}, {5'555'556, true}};
    for (const auto &c : cases) {
        SetUp();
        g.frames_ahead = 1; // the sequence ends at once, the due time stays as set
        two_lists();
        flipped_at(0, 240);
        s_fg.due_ns = g.now + c.due_offset;
        present(0, 0);
        EXPECT_EQ(s_fg.due_ns, c.reset ? g.now : g.now + c.due_offset) << c.due_offset;
    }
}

} // namespace
