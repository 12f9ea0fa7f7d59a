// Frame generation's lists without GL: closing the current list (its triangles clipped to the
// displayed buffer and made relative to it, the slots it moves through), dropping every list,
// the draw settings saved and restored around a replay, and the failures that trip the breaker.
// The link wraps the render thread's clock, the method, the real-frame presenter, the triangle
// append and the allocator of the growing arrays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_fg.h"
#include "gl/gl_render_state.h"
#include "gl/gl_rth.h"
#include "gl/gl_swap.h"
#include "gl/gl_vram_ops.h"
#include "gl/gl_wide.h"

namespace {

// Counters and switches shared by the link wrappers below. A test sets the inputs before calling
// the code under test, and the wrappers count calls as they run. The default of -1 for the two
// failure positions refuses nothing, because the counters start at 0 and go up.
struct Fake {
    // Ten seconds in nanoseconds. The trip test compares deadlines against 10.0 seconds, so the
    // two must change together.
    u64 now = 10'000'000'000ull;
    int method = 0;
    int real_presents = 0;
    // Value of s_fg.pending at the last real-frame present. It stays -1 when the presenter was not
    // called, which keeps that case apart from a pending value of 0.
    int pending_at_real = -1;
    int fail_alloc_at = -1; // the allocation with this number (from 0) is refused
    int allocs = 0;
    int fail_add_at = -1; // the triangle append with this number (from 0) is refused
    int adds = 0;
};
Fake g;

// FNV-1a over the four bytes of each word, lowest byte first. The tests recompute the identifiers
// that fg_rotate stores: view_id starts from the standard offset basis, key starts from the raw
// triangle's own key, and both then hash the buffer-relative draw area.
u32 fnv(u32 seed, const std::vector<s32> &words)
{
    u32 h = seed;
    for (s32 s : words)
        for (int b = 0; b < 4; ++b) {
            // The cast to unsigned comes before the shift so that negative coordinates give
            // well-defined bytes: -220 is 0xFFFFFF24 and feeds 24, FF, FF, FF.
            h ^= (static_cast<u32>(s) >> (8 * b)) & 0xFFu;
            h *= 16777619u;
        }
    return h;
}

} // namespace

extern "C" {
u64 __wrap_rt_now_ns(void) { return g.now; }
int __wrap_gl_renderer_frame_generation_method(void) { return g.method; }
void __wrap_fg_present_real(void)
{
    ++g.real_presents;
    // Recorded during the call, so a test can tell whether the plan was already dropped when the
    // kept frame went out, not merely by the time fg_rotate returned.
    g.pending_at_real = s_fg.pending;
    s_fg_real_kept = 0;
}
int __real_fg_prims_add(FgPrimList *list, const FgPrim *prim);
int __wrap_fg_prims_add(FgPrimList *list, const FgPrim *prim)
{
    // The counter moves on refused calls too, so the number names a call, not a success: with
    // fail_add_at at 1 the first triangle is stored and the second is refused.
    if (g.adds++ == g.fail_add_at) return 0;
    return __real_fg_prims_add(list, prim);
}
void *__real_gl_fg_realloc(void *block, size_t bytes);
void *__wrap_gl_fg_realloc(void *block, size_t bytes)
{
    if (g.allocs++ == g.fail_alloc_at) return nullptr;
    return __real_gl_fg_realloc(block, bytes);
}
}

namespace {

// Frees the arrays before the state is rebuilt, since the fresh GlFgState no longer holds their
// pointers. It runs both before and after a test, and again for each table case that calls SetUp
// itself; null pointers are harmless to free.
void reset_state()
{
    for (FgList &l : s_fg.lists) {
        std::free(l.log);
        std::free(l.index);
        std::free(l.id_map);
        fg_prims_free(&l.prims);
    }
    std::free(s_fg.raw);
    s_fg.~GlFgState();
    // Constructs the state again in the same storage, so its default member values return and the
    // global keeps its address.
    new (&s_fg) GlFgState{};
}

// A triangle drawn under the draw area (x1, y1, x2, y2) by logged command cmd.
FgRawPrim raw_prim(s32 cmd, u32 key, s32 x1, s32 y1, s32 x2, s32 y2)
{
    FgRawPrim r{};
    r.cmd = cmd;
    r.key = key;
    r.src_id[0] = 11, r.src_id[1] = 12, r.src_id[2] = 13;
    for (int i = 0; i < 3; ++i) {
        // The halves and quarters are exact in binary floating point, so the tests can compare
        // positions with EXPECT_EQ after the buffer origin is subtracted.
        r.x[i] = static_cast<float>(x1 + 10 * i) + 0.5f;
        r.y[i] = static_cast<float>(y1 + 20 * i) + 0.25f;
        r.h[i] = 100.0f + static_cast<float>(i);
        r.z[i] = 5.0f * static_cast<float>(i);
    }
    for (int i = 0; i < 9; ++i) r.pos[i] = static_cast<float>(i) - 4.0f;
    r.area[0] = x1, r.area[1] = y1, r.area[2] = x2, r.area[3] = y2;
    return r;
}

// Each test starts from default lists and fakes, a closed break flag and a draw area covering 1024
// x 512. Table-driven tests call SetUp again inside their loop, so one case leaves no slots,
// counters or failures to the next.
class GlFgLists : public ::testing::Test {
protected:
    void SetUp() override
    {
        g = Fake{};
        reset_state();
        s_fg_broken = 0;
        s_fg_real_kept = 0;
        g_gl_wide_w = g_gl_wide_off = 0;
        s_hr_scale = 2;
        s_area_x1 = s_area_y1 = 0;
        s_area_x2 = 1023;
        s_area_y2 = 511;
    }
    void TearDown() override { reset_state(); }

    // The guest draws into the buffer at (x, y) of 320 x 240 with `commands` logged commands and
    // these triangles.
    static void drawing(s32 x, s32 y, u32 commands, const std::vector<FgRawPrim> &raws)
    {
        s_fg.buffers[0] = GlFgRect{x, y, 320, 240};
        s_fg.buffer_count = 1;
        s_fg.drawing = 0;
        // Goes to whichever list is current now, so a test that chooses s_fg.cur by hand should do
        // so before calling drawing.
        s_fg.lists[s_fg.cur].index_count = commands;
        // Uses std::realloc directly, so this setup is not counted in g.allocs and can't use up a
        // planned failure. The extra element keeps the size above zero when there are no
        // triangles.
        s_fg.raw = static_cast<FgRawPrim *>(std::realloc(s_fg.raw, (raws.size() + 1) * sizeof(FgRawPrim)));
        std::memcpy(s_fg.raw, raws.data(), raws.size() * sizeof(FgRawPrim));
        s_fg.raw_count = static_cast<u32>(raws.size());
        s_fg.raw_cap = static_cast<u32>(raws.size() + 1);
    }
};

// ---- Closing a list ----

TEST_F(GlFgLists, OnlyTrianglesOverlappingTheDisplayedBufferBecomePrimsRelativeToItsOrigin)
{
    // The area corners are inclusive, so for a buffer at x 320 an x2 of 319 misses and an x2 of
    // 320 touches. On the far side an x1 of 640 or a y1 of 256 is already outside.
    drawing(320, 16, 6,
            {raw_prim(0, 0xAAAA, 0, 0, 319, 239),        // left of it: x2 < x
             raw_prim(1, 0xBBBB, 320, 16, 639, 255),     // the buffer itself
             raw_prim(3, 0xCCCC, 100, 10, 320, 16),      // touches its top-left corner
             raw_prim(4, 0xDDDD, 640, 16, 700, 255),     // right of it: x1 = x + w
             raw_prim(5, 0xEEEE, 320, 256, 639, 300)});  // below it: y1 = y + h
    // Taken before the rotation, because fg_rotate moves s_fg.cur on to another slot.
    const s32 closed = s_fg.cur;
    fg_rotate();
    const FgList &l = s_fg.lists[closed];
    EXPECT_EQ(l.valid, 1);
    EXPECT_EQ(l.x, 320);
    EXPECT_EQ(l.y, 16);
    EXPECT_EQ(l.w, 320);
    EXPECT_EQ(l.h, 240);
    EXPECT_EQ(l.scale, 2);
    ASSERT_EQ(l.prims.count, 2u);
    const FgPrim &p = l.prims.items[0];
    EXPECT_EQ(p.cmd, 1);
    const std::vector<s32> rel{0, 0, 319, 239};
    EXPECT_EQ(p.view_id, fnv(2166136261u, rel));
    EXPECT_EQ(p.key, fnv(0xBBBB, rel));
    EXPECT_EQ(p.view[2], 319.0f);
    EXPECT_EQ(p.view[3], 239.0f);
    EXPECT_EQ(p.sx[0], 0.5f);
    EXPECT_EQ(p.sx[2], 20.5f);
    EXPECT_EQ(p.sy[1], 20.25f);
    EXPECT_EQ(p.src_id[2], 13u);
    EXPECT_EQ(p.pos[8], 4.0f);
    EXPECT_EQ(p.h[1], 101.0f);
    EXPECT_EQ(p.z[2], 10.0f);
    const FgPrim &corner = l.prims.items[1];
    // The origin (320, 16) is subtracted from the area (100, 10, 320, 16). The result keeps its
    // negative part, so the area is not cut to the buffer's edges.
    const std::vector<s32> corner_rel{-220, -6, 0, 0};
    EXPECT_EQ(corner.view_id, fnv(2166136261u, corner_rel));
    EXPECT_EQ(corner.view[0], -220.0f);
    EXPECT_EQ(corner.sx[0], -219.5f);
    // The map leads from a logged command to its index in prims. Commands 1 and 3 kept their
    // triangles and get 0 and 1; command 2 drew none and the others were rejected, so they hold
    // -1.
    const s32 expected_map[6] = {-1, 0, -1, 1, -1, -1};
    for (int c = 0; c < 6; ++c) EXPECT_EQ(l.id_map[c], expected_map[c]) << "command " << c;
}

TEST_F(GlFgLists, AListClosedAfterABreakIsInvalidAndTheFlagDrops)
{
    drawing(0, 0, 1, {raw_prim(0, 1, 0, 0, 319, 239)});
    s_fg.partial = 1;
    const s32 closed = s_fg.cur;
    fg_rotate();
    EXPECT_EQ(s_fg.lists[closed].valid, 0);
    EXPECT_EQ(s_fg.partial, 0);
}

TEST_F(GlFgLists, MemoryShortagesMakeTheListInvalid)
{
    struct Case {
        const char *what;
        // Position of the refused call, counted from 0, or -1 for no refusal. The id map is the
        // first allocation made while closing, hence 0.
        int fail_alloc, fail_add;
    } cases[] = {{"id map", 0, -1}, {"first triangle", -1, 0}, {"second triangle", -1, 1}};
    for (const Case &c : cases) {
        SetUp();
        drawing(0, 0, 2, {raw_prim(0, 1, 0, 0, 319, 239), raw_prim(1, 2, 0, 0, 319, 239)});
        g.fail_alloc_at = c.fail_alloc;
        g.fail_add_at = c.fail_add;
        const s32 closed = s_fg.cur;
        fg_rotate();
        EXPECT_EQ(s_fg.lists[closed].valid, 0) << c.what;
        // A failed close still rotates: the invalid list takes its place as the newer one.
        EXPECT_EQ(s_fg.newer, closed) << c.what;
    }
}

TEST_F(GlFgLists, TheIdMapKeepsItsStorageBetweenFrames)
{
    drawing(0, 0, 4, {raw_prim(2, 1, 0, 0, 319, 239)});
    s_fg.cur = 0;
    s_fg.newer = 1;
    s_fg.older = 2;
    fg_rotate(); // 0 closes, 2 is taken again
    ASSERT_EQ(s_fg.cur, 2);
    drawing(0, 0, 4, {raw_prim(2, 1, 0, 0, 319, 239)});
    fg_rotate(); // 2 closes, 1 is next
    drawing(0, 0, 4, {raw_prim(2, 1, 0, 0, 319, 239)});
    fg_rotate(); // 1 closes, 0 is next
    ASSERT_EQ(s_fg.cur, 0);
    // The first three rotations bring slot 0 round again with a map sized for 4 commands. Closing
    // it with 3 must reuse that block, so both the pointer and the allocation count stay as they
    // were.
    const s32 *map = s_fg.lists[0].id_map;
    const int allocs = g.allocs;
    drawing(0, 0, 3, {raw_prim(2, 1, 0, 0, 319, 239)});
    fg_rotate();
    EXPECT_EQ(s_fg.lists[0].id_map, map);
    EXPECT_EQ(g.allocs, allocs);
    EXPECT_EQ(s_fg.lists[0].id_map[2], 0);
}

TEST_F(GlFgLists, OlderAndNewerShiftAndTheLowestFreeSlotIsNext)
{
    struct Case {
        s32 cur, newer, older, pending, pair_older, pair_newer;
        // The next slot is the lowest one that is neither the new newer or older list nor, while a
        // generation is pending, one of its pair. With cur 1, newer 0 and pair 3 and 0, slots 1, 0
        // and 3 are taken, which leaves 2.
        s32 next; // with the new older = newer, new newer = cur
    } cases[] = {
        {0, -1, -1, 0, -1, -1, 1},
        {1, 0, -1, 0, -1, -1, 2},
        {2, 1, 0, 0, -1, -1, 0},
        {3, 2, 1, 0, -1, -1, 0},
        {0, 3, 2, 1, 3, 2, 1},
        {1, 0, 3, 1, 3, 0, 2},
        {2, 1, 0, 1, 0, 1, 3},
    };
    for (const Case &c : cases) {
        SetUp();
        s_fg.cur = c.cur, s_fg.newer = c.newer, s_fg.older = c.older;
        s_fg.pending = c.pending, s_fg.pair_older = c.pair_older, s_fg.pair_newer = c.pair_newer;
        drawing(0, 0, 1, {raw_prim(0, 1, 0, 0, 319, 239)});
        fg_rotate();
        EXPECT_EQ(s_fg.older, c.newer) << "cur " << c.cur;
        EXPECT_EQ(s_fg.newer, c.cur) << "cur " << c.cur;
        EXPECT_EQ(s_fg.cur, c.next) << "cur " << c.cur;
        EXPECT_EQ(s_fg.pending, c.pending) << "cur " << c.cur;
        EXPECT_EQ(g.real_presents, 0) << "cur " << c.cur;
    }
}

TEST_F(GlFgLists, WithAllFourTakenThePendingGenerationEndsAndTheKeptFrameShowsFirst)
{
    // Closing 0 makes 1 the older and 0 the newer list while the plan holds 2 and 3.
    s_fg.cur = 0, s_fg.newer = 1, s_fg.older = 2;
    // Slots 0 and 1 are held by the shifted lists and 2 and 3 by the pair, so nothing is free
    // until the pending generation is given up. After that, 2 is the lowest free slot.
    s_fg.pending = 1, s_fg.pair_older = 2, s_fg.pair_newer = 3;
    s_fg.n = 3, s_fg.k = 2;
    s_fg_real_kept = 1;
    drawing(0, 0, 1, {raw_prim(0, 1, 0, 0, 319, 239)});
    fg_rotate();
    EXPECT_EQ(g.real_presents, 1);
    EXPECT_EQ(g.pending_at_real, 0);
    EXPECT_EQ(s_fg.pending, 0);
    EXPECT_EQ(s_fg.count.flushed, 1u);
    EXPECT_EQ(s_fg.older, 1);
    EXPECT_EQ(s_fg.newer, 0);
    EXPECT_EQ(s_fg.cur, 2);
}

TEST_F(GlFgLists, TheNewCurrentListStartsEmptyFromThePresentDrawState)
{
    s_fg.cur = 0;
    // Slot 1 is the one the rotation will pick from cur 0. It is filled with leftovers first, so
    // the checks show they are cleared on entry.
    FgList &next = s_fg.lists[1];
    next.valid = 1;
    next.log_used = 40;
    next.index_count = 3;
    drawing(0, 0, 1, {raw_prim(0, 1, 0, 0, 319, 239)});
    s_fg.precise_valid = s_fg.source_valid = 1;
    s_area_x1 = 17;
    s_mod_r = 99;
    fg_rotate();
    ASSERT_EQ(s_fg.cur, 1);
    EXPECT_EQ(next.valid, 0);
    EXPECT_EQ(next.log_used, 0u);
    EXPECT_EQ(next.index_count, 0u);
    EXPECT_EQ(next.prims.count, 0u);
    EXPECT_EQ(next.state.area_x1, 17);
    EXPECT_EQ(next.state.mod_r, 99);
    EXPECT_EQ(s_fg.raw_count, 0u);
    EXPECT_EQ(s_fg.precise_valid, 0);
    EXPECT_EQ(s_fg.source_valid, 0);
}

// ---- Dropping every list ----

TEST_F(GlFgLists, InvalidationDropsEveryListAndForgetsTheBufferAndTheBreak)
{
    for (FgList &l : s_fg.lists) l.valid = 1;
    drawing(0, 0, 2, {raw_prim(0, 1, 0, 0, 319, 239)});
    s_fg.lists[s_fg.cur].log_used = 64;
    s_fg.have_last_flip = 1;
    s_fg.partial = 1;
    s_fg_broken = 1;
    s_fg.precise_valid = s_fg.depth_valid = s_fg.source_valid = 1;
    s_semi_mode = 3;
    fg_invalidate();
    for (const FgList &l : s_fg.lists) EXPECT_EQ(l.valid, 0);
    const FgList &cur = s_fg.lists[s_fg.cur];
    EXPECT_EQ(cur.log_used, 0u);
    EXPECT_EQ(cur.index_count, 0u);
    // The emptied list captures the draw settings again, so its log starts from the state in force
    // at the invalidation.
    EXPECT_EQ(cur.state.semi_mode, 3);
    EXPECT_EQ(s_fg.raw_count, 0u);
    EXPECT_EQ(s_fg.precise_valid, 0);
    EXPECT_EQ(s_fg.source_valid, 0);
    EXPECT_EQ(s_fg.drawing, -1);
    EXPECT_EQ(s_fg.have_last_flip, 0);
    EXPECT_EQ(s_fg.partial, 0);
    EXPECT_EQ(s_fg_broken, 0);
}

// ---- Draw settings ----

s32 *const kSettings[27] = {&s_semi_en, &s_semi_mode, &s_mask_set, &s_mask_check, &s_tw_mask_x, &s_tw_mask_y,
                            &s_tw_off_x, &s_tw_off_y, &s_mod_r, &s_mod_g, &s_mod_b, &s_mod_raw, &s_area_x1,
                            &s_area_y1, &s_area_x2, &s_area_y2, &s_off_x, &s_off_y, nullptr,
                            &g_gl_wide_cur_base, &s_gl_view_enabled, &s_gl_view_shift, &s_gl_view_pad_left,
                            &s_gl_view_pad_right, &s_rth_ws_flat, &s_rth_ws_local_width, &s_rth_ws_full};

TEST_F(GlFgLists, ApplyRestoresEverySettingTakesTheWideTargetFromItsArgumentAndDropsArmedData)
{
    const s32 saved_base[GL_WIDE_SLOTS] = {s_wide_base[0], s_wide_base[1], s_wide_base[2], s_wide_base[3]};
    const GLuint saved_fbo = s_wide_fbo[2];
    // Slot 2 becomes the one whose base equals the captured wide base, so applying with a wide
    // target must find framebuffer 77 through it.
    s_wide_base[2] = 1408;
    s_wide_fbo[2] = 77;
    for (int i = 0; i < 27; ++i)
        if (kSettings[i]) *kSettings[i] = 100 + i;
    g_gl_wide_cur_base = 1408;
    g_gl_wide_cur = 0;
    FgDrawState saved{};
    fg_state_capture(&saved);
    EXPECT_EQ(saved.wide_target, 0);
    for (int wide : {0, 1}) {
        for (s32 *s : kSettings)
            if (s) *s = -7;
        // Neither 0 nor 77, so both passes show that apply really wrote the target. The capture
        // was made with target 0, yet the second pass expects 77, because the argument decides.
        g_gl_wide_cur = 5;
        s_pc_valid = s_pq_valid = s_pz_valid = s_projected_uv_valid = 1;
        fg_state_apply(&saved, wide);
        for (int i = 0; i < 27; ++i) {
            if (!kSettings[i]) continue;
            EXPECT_EQ(*kSettings[i], i == 19 ? 1408 : 100 + i) << "setting " << i;
        }
        EXPECT_EQ(g_gl_wide_cur, wide ? 77u : 0u);
        EXPECT_EQ(s_pc_valid + s_pq_valid + s_pz_valid + s_projected_uv_valid, 0);
    }
    // The slot tables are not part of what SetUp resets, so they are put back by hand for later
    // tests.
    for (int i = 0; i < GL_WIDE_SLOTS; ++i) s_wide_base[i] = saved_base[i];
    s_wide_fbo[2] = saved_fbo;
    g_gl_wide_cur = 0;
}

// ---- Trips ----

TEST_F(GlFgLists, ALateGuestFrameBlocksHalfASecondAndLowersTheCeilingBelowThePlan)
{
    // The expected ceiling is one below the plan size: n while a generation is pending, otherwise
    // last_n. The first row has n 4 pending and gives 3; the second has nothing pending and last_n
    // 3, giving 2. Method 1 blocks for 0.1 seconds instead of 0.5.
    struct Case {
        const char *reason;
        int method;
        s32 pending, n, last_n;
        double blocked_s;
        int ceiling;
        u32 late, backed_up;
    } cases[] = {
        {"guest late", 0, 1, 4, 2, 0.5, 3, 1, 0},
        {"guest late", 0, 0, 4, 3, 0.5, 2, 1, 0},
        {"queue backed up", 0, 0, 0, 5, 0.5, 4, 0, 1},
        {"guest late", 1, 1, 2, 0, 0.1, 1, 1, 0},
    };
    for (const Case &c : cases) {
        SetUp();
        g.method = c.method;
        s_fg.pending = c.pending, s_fg.n = c.n, s_fg.last_n = c.last_n;
        fg_trip(c.reason);
        const double now = 10.0;
        EXPECT_EQ(s_fg.count.trips_late, c.late) << c.reason;
        EXPECT_EQ(s_fg.count.trips_backed_up, c.backed_up) << c.reason;
        EXPECT_EQ(s_fg.breaker.trips, 1u) << c.reason;
        EXPECT_STREQ(s_fg.breaker.reason, c.reason);
        EXPECT_DOUBLE_EQ(s_fg.breaker.blocked_until, now + c.blocked_s) << c.reason;
        // A hundredth of a second before the deadline the breaker must still refuse, which is a
        // return of 0 here.
        EXPECT_EQ(fg_breaker_open(&s_fg.breaker, now + c.blocked_s - 0.01), 0) << c.reason;
        EXPECT_EQ(fg_ceiling_get(&s_fg.ceiling, now), c.ceiling) << c.reason;
        // A trip lowers the current ceiling only; the configured maximum stays at 15.
        EXPECT_EQ(s_fg.ceiling.maximum, 15) << c.reason;
    }
}

} // namespace
