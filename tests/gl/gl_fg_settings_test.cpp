// Frame generation's public face without GL: on and off, the method, the forcing variable, holds,
// the source records, the rates, the counts and costs, the real frame's share and the JSON report.
// The link wraps the render-thread take-over, the recorder's questions and the source writer, the
// clock, the slot count, the frame-cost averages and the two GL frees.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gl/gl_core.h"
#include "gl/gl_fg.h"
#include "gl/gl_swap.h"
#include "gl/rt_records.h"

namespace {

// Holds the answers the wrapped functions give and the calls they saw, so a test steers the code
// under test through g and reads the result back from g. The wrappers are plain C functions with
// no argument for a test object, which is why the one instance is global. The defaults describe a
// running recorder that may record, three slots, and a real frame costing 4 ms of CPU and 2 ms of
// GPU time.
struct Fake {
    // Ten seconds in nanoseconds. The clock moves only when a test adds to it, so hold and breaker
    // times come out exact. It must not be 0, because 0 as the end of a hold means no hold.
    u64 now = 10'000'000'000ull;
    int allowed = 1, record_mode = 1, running = 1;
    int slots = 3;
    double cpu_avg = 0.004, gpu_avg = 0.002;
    std::vector<std::string> takes;
    int real_drops = 0, scene_drops = 0, surface_drops = 0, sources = 0;
    s32 last_source_id0 = 0;
};
Fake g;

} // namespace

extern "C" {
// With the linker's wrap option, a call to rt_now_ns from another object file arrives at
// __wrap_rt_now_ns. C linkage is needed because a mangled C++ name would not match the symbol the
// linker looks for.
u64 __wrap_rt_now_ns(void) { return g.now; }
int __wrap_rt_running(void) { return g.running; }
void __wrap_gl_rt_take(const char *name) { g.takes.push_back(name); }
int __wrap_rth_recording_allowed(void) { return g.allowed; }
int __wrap_rth_record_mode(void) { return g.record_mode; }
int __wrap_rth_record_fg_source(const s32 hash[3], const s32 *, const s32 *, const s32 *, const s32 *)
{
    ++g.sources;
    g.last_source_id0 = hash[0];
    return 1;
}
// Both rates are ignored, so a case sets the slot count directly and its refresh rate matters only
// through the other checks made on it.
int __wrap_fg_slots(double, double) { return g.slots; }
double __wrap_gl_rth_frame_cpu_avg(void) { return g.cpu_avg; }
double __wrap_gl_rth_frame_gpu_avg(void) { return g.gpu_avg; }
void __wrap_gl_swap_drop_real_keep(void) { ++g.real_drops; }
void __wrap_gl_fg_drop_scenes(void) { ++g.scene_drops; }
void __wrap_gl_fg_drop_surfaces(void) { ++g.surface_drops; }
}

namespace {

// Only the address is used. A non-null s_ctx makes turning off reach the GL frees, which are
// wrapped here and just count, so no real context is needed.
int s_context_stand_in;

class GlFgSettingsTest : public ::testing::Test {
protected:
    // The table-driven tests call this again for each row, so it has to reset everything a row can
    // change and not rely on running once per test.
    void SetUp() override
    {
        g = Fake{};
        // Destroying and rebuilding the object in place returns it to its initial values without
        // needing the type to be assignable, and the global keeps its address. The configuration
        // in s_fg_cfg and the two loose globals below are separate objects, so they are reset one
        // by one.
        s_fg.~GlFgState();
        new (&s_fg) GlFgState{};
        s_fg_cfg.on = 1;
        s_fg_cfg.reproject = 0;
        s_fg_cfg.force = 0;
        s_fg_cfg.refresh_hz = 0.0;
        s_fg_cfg.guest_hz = 59.94;
        s_fg_cfg.hold_until_ns = 0;
        s_fg_cfg.hold_reason = nullptr;
        s_fg_real_kept = 0;
        s_fg_swap_ema = 0.0;
        s_ctx = &s_context_stand_in;
        // The environment belongs to the whole process. A value inherited from the shell or left
        // by another test would be picked up by the next gl_renderer_set_frame_generation call.
        unsetenv("PSX_FRAME_GEN_FORCE");
    }
    void TearDown() override
    {
        s_ctx = nullptr;
        unsetenv("PSX_FRAME_GEN_FORCE");
        s_fg_cfg.on = 0;
        s_fg_cfg.reproject = 0;
    }
    // Marks the lists valid by hand so that a later count of 0 proves an invalidation and a count
    // of 4 proves there was none.
    static void all_lists_valid()
    {
        for (FgList &l : s_fg.lists) l.valid = 1;
    }
    static int valid_lists()
    {
        int n = 0;
        for (const FgList &l : s_fg.lists) n += l.valid;
        return n;
    }
    // Returns the report as text. It is a run of key and value pairs that starts at "enabled"
    // without an opening brace. The checks are EXPECT because gtest's fatal assertions work only
    // in functions returning void, so a negative length still reaches the last line and has to be
    // turned into an empty string there.
    static std::string json()
    {
        char buffer[4096];
        const int n = gl_renderer_frame_gen_json(buffer, sizeof buffer);
        EXPECT_GT(n, 0);
        EXPECT_LT(n, static_cast<int>(sizeof buffer));
        return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    }
};

// ---- On, off and the method ----

TEST_F(GlFgSettingsTest, OffFreesTheSurfacesAndForgetsTheKeptFrameAndOnStartsWithNoValidList)
{
    // Valid lists, a kept frame and a pending sequence are all set up first, so that each zero
    // checked after turning off shows something really being cleared.
    all_lists_valid();
    s_fg_real_kept = 1;
    s_fg.pending = 1;
    gl_renderer_set_frame_generation(0);
    EXPECT_EQ(g.takes, std::vector<std::string>{"frame_generation"});
    EXPECT_EQ(gl_renderer_frame_generation(), 0);
    EXPECT_EQ(g.real_drops, 1);
    EXPECT_EQ(g.scene_drops, 1);
    EXPECT_EQ(g.surface_drops, 1);
    EXPECT_EQ(s_fg_real_kept, 0);
    EXPECT_EQ(s_fg.pending, 0);
    EXPECT_EQ(valid_lists(), 0);
    // The lists are made valid again because turning on must also drop them: lists from before the
    // switch must not be paired with new ones. The argument 7 reads back as 1, so the getter gives
    // a plain flag.
    all_lists_valid();
    gl_renderer_set_frame_generation(7);
    EXPECT_EQ(gl_renderer_frame_generation(), 1);
    EXPECT_EQ(valid_lists(), 0);
    EXPECT_EQ(g.real_drops, 1) << "turning on frees nothing";
    EXPECT_EQ(g.surface_drops, 1) << "turning on frees nothing";
}

TEST_F(GlFgSettingsTest, WithoutAContextTurningOffFreesNothing)
{
    // Deleting GL objects needs a context, so with s_ctx null the drops must not be reached at
    // all.
    s_ctx = nullptr;
    gl_renderer_set_frame_generation(0);
    EXPECT_EQ(g.real_drops + g.scene_drops + g.surface_drops, 0);
}

TEST_F(GlFgSettingsTest, ForcingFollowsTheFirstCharacterOfTheVariable)
{
    // Only the first character decides: "1yes" starts with 1 and forces, while " 1" starts with a
    // space and does not, although a number parser would accept it. "2" shows that being non-zero
    // is not enough.
    struct Case {
        const char *value; // null: unset
        s32 forced;
    } cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"1", 1}, {"1yes", 1}, {"2", 0}, {" 1", 0}};
    for (const Case &c : cases) {
        if (c.value)
            setenv("PSX_FRAME_GEN_FORCE", c.value, 1);
        else
            unsetenv("PSX_FRAME_GEN_FORCE");
        // The variable is read in this call, so the environment has to be changed before it in
        // each round.
        gl_renderer_set_frame_generation(1);
        EXPECT_EQ(s_fg_cfg.force.load(), c.forced) << (c.value ? c.value : "(unset)");
    }
}

TEST_F(GlFgSettingsTest, TheSameMethodTwiceInvalidatesOnceAndLeavingReprojectionFreesIt)
{
    all_lists_valid();
    gl_renderer_set_frame_generation_method(1);
    EXPECT_EQ(gl_renderer_frame_generation_method(), 1);
    EXPECT_EQ(valid_lists(), 0);
    all_lists_valid();
    // Setting the method already in use leaves the four lists valid. The value 2 then reads back
    // as 0, so anything but 1 selects the other method here, and that change drops the scenes
    // once. The take-over is recorded for all three calls, including the one that changed nothing.
    gl_renderer_set_frame_generation_method(1);
    EXPECT_EQ(valid_lists(), 4);
    EXPECT_EQ(g.scene_drops, 0);
    gl_renderer_set_frame_generation_method(2);
    EXPECT_EQ(gl_renderer_frame_generation_method(), 0);
    EXPECT_EQ(valid_lists(), 0);
    EXPECT_EQ(g.scene_drops, 1);
    EXPECT_EQ(g.takes, (std::vector<std::string>{"frame_generation_method", "frame_generation_method",
                                                 "frame_generation_method"}));
}

// ---- Holds ----

TEST_F(GlFgSettingsTest, HoldsFollowTheKindTheMethodAndTheOnFlag)
{
    // Kind 1 is over budget; kinds 0 and 2 are stepped down. With reprojection an over-budget
    // report holds nothing, and a stepped-down one is cut to 50 ms, as 0.25 s shows. A time of
    // zero or less becomes 100 ms, and the last row shows that this default is not cut to 50 ms.
    struct Case {
        const char *what;
        s32 on, reproject;
        int kind;
        double seconds;
        u64 held_ns; // 0: no hold
        const char *reason;
    } cases[] = {
        {"off", 0, 0, 0, 0.25, 0, nullptr},
        {"over budget, reprojection", 1, 1, 1, 0.1, 0, nullptr},
        {"over budget", 1, 0, 1, 0.3, 300'000'000, "dynres over budget"},
        {"over budget, no time", 1, 0, 1, 0.0, 100'000'000, "dynres over budget"},
        {"stepped down", 1, 0, 0, 0.25, 250'000'000, "dynres stepped down"},
        {"stepped down, reprojection", 1, 1, 0, 0.25, 50'000'000, "dynres stepped down"},
        {"stepped down, reprojection, no time", 1, 1, 2, -1.0, 100'000'000, "dynres stepped down"},
    };
    for (const Case &c : cases) {
        // A fresh start per row is needed because a longer hold survives a shorter one: the 300 ms
        // row would otherwise hide the 100 ms row after it.
        SetUp();
        s_fg_cfg.on = c.on;
        s_fg_cfg.reproject = c.reproject;
        gl_renderer_frame_gen_hold(c.kind, c.seconds);
        EXPECT_EQ(s_fg_cfg.hold_until_ns.load(), c.held_ns ? g.now + c.held_ns : 0) << c.what;
        EXPECT_EQ(s_fg_cfg.hold_reason.load() ? std::string(s_fg_cfg.hold_reason.load()) : std::string("(none)"),
                  c.reason ? c.reason : "(none)")
            << c.what;
    }
}

TEST_F(GlFgSettingsTest, AShorterHoldDoesNotCutALongerOne)
{
    // The first hold ends at now + 250 ms and the second would end at now + 100 ms, so the later
    // end stays. The reason is still replaced by that of the latest call.
    gl_renderer_frame_gen_hold(0, 0.25);
    gl_renderer_frame_gen_hold(1, 0.1);
    EXPECT_EQ(s_fg_cfg.hold_until_ns.load(), g.now + 250'000'000);
    EXPECT_STREQ(s_fg_cfg.hold_reason.load(), "dynres over budget");
}

// ---- Source records and rates ----

TEST_F(GlFgSettingsTest, ASourceRecordIsSentOnlyWhileOnAndTheRecorderTakesIt)
{
    // The first row meets all conditions, and each later row breaks exactly one, so a missing
    // check shows up under its own name.
    struct Case {
        const char *what;
        s32 on;
        int allowed, mode;
        int sent;
    } cases[] = {{"recording", 1, 1, 1, 1},
                 {"off", 0, 1, 1, 0},
                 {"taken over", 1, 0, 1, 0},
                 {"24-bit display", 1, 1, 0, 0}};
    for (const Case &c : cases) {
        SetUp();
        s_fg_cfg.on = c.on;
        g.allowed = c.allowed;
        g.record_mode = c.mode;
        s32 ids[3] = {5, 6, 7}, pos[9] = {}, dist[3] = {};
        const s32 xs[3] = {}, ys[3] = {};
        gl_renderer_fg_source(ids, pos, dist, xs, ys);
        EXPECT_EQ(g.sources, c.sent) << c.what;
    }
}

TEST_F(GlFgSettingsTest, TheGuestRateIsTakenOnlyAboveOne)
{
    gl_renderer_frame_gen_configure(144.0, 50.0);
    EXPECT_EQ(s_fg_cfg.refresh_hz.load(), 144.0);
    EXPECT_EQ(s_fg_cfg.guest_hz.load(), 50.0);
    // A rate of exactly 1.0 is not above one, so the guest rate stays at 50. The refresh rate has
    // no such limit, and 0.0 is stored.
    gl_renderer_frame_gen_configure(0.0, 1.0);
    EXPECT_EQ(s_fg_cfg.refresh_hz.load(), 0.0);
    EXPECT_EQ(s_fg_cfg.guest_hz.load(), 50.0);
}

// ---- Counts, costs and the real share ----

TEST_F(GlFgSettingsTest, CountsAndCostsSkipNullPointers)
{
    // Four different values, so that two outputs written in the wrong order cannot pass.
    s_fg.gen_presented = 9;
    s_fg.real_presented = 3;
    s_fg.gen_measured = 4;
    s_fg.gen_cost_ns = 12'000'000;
    u64 generated = 0, real = 0, measured = 0, cost = 0;
    gl_renderer_frame_gen_counts(&generated, &real);
    EXPECT_EQ(generated, 9u);
    EXPECT_EQ(real, 3u);
    gl_renderer_frame_gen_counts(nullptr, &real);
    gl_renderer_frame_gen_counts(&generated, nullptr);
    generated = 0;
    gl_renderer_frame_gen_costs(&generated, &measured, &cost);
    EXPECT_EQ(generated, 9u);
    EXPECT_EQ(measured, 4u);
    EXPECT_EQ(cost, 12'000'000u);
    gl_renderer_frame_gen_costs(nullptr, nullptr, nullptr);
}

TEST_F(GlFgSettingsTest, AReaderOnAnotherThreadSeesTheMeasuredCountAndCostAsAPair)
{
    // Each write adds 1 to the count and kCost to the cost, so cost == measured * 1000 holds
    // between writes. A reader that caught one half of an update would see, say, 5 measured and a
    // cost of 4000, and count it as torn.
    constexpr u64 kFrames = 200000, kCost = 1000, kReads = 1000;
    std::atomic<bool> done{false};
    std::atomic<u64> torn{0}, reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            u64 measured = 0, cost = 0;
            gl_renderer_frame_gen_costs(nullptr, &measured, &cost);
            if (cost != measured * kCost) torn.fetch_add(1);
            reads.fetch_add(1);
        }
    });
    // Writes go on until the reader has overlapped them for a while (a loaded machine may start it
    // late), at most five seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The loop may pass kFrames while waiting for the reader or stop early at the deadline, so the
    // final totals are compared with what was really written.
    u64 written = 0;
    while ((written < kFrames || reads.load() < kReads) && std::chrono::steady_clock::now() < deadline) {
        gl_fg_add_measured(kCost);
        ++written;
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0u);
    EXPECT_GE(reads.load(), kReads);
    u64 measured = 0, cost = 0;
    gl_renderer_frame_gen_costs(nullptr, &measured, &cost);
    EXPECT_EQ(measured, written);
    EXPECT_EQ(cost, written * kCost);
}

TEST_F(GlFgSettingsTest, TheRealShareIsWhatTheGeneratedFramesLeaveClampedAndOneWhenAnyConditionFails)
{
    // 2 vblanks per guest frame at 60 Hz: interval 1/30 s.
    struct Case {
        const char *what;
        s32 on;
        int allowed, flip, slots;
        double refresh, estimate, swap;
        // The share is (0.85 * interval - (slots - 1) * (estimate + swap)) / interval. Two slots:
        // 28.333 ms - 5 ms = 23.333 ms of 33.333 ms, or 0.70. Four slots: 28.333 ms - 15 ms gives
        // 0.40. In the floor row three frames of 10 ms exceed the 28.333 ms, so the result is held
        // at 0.35.
        double share;
    } cases[] = {
        {"two slots", 1, 1, 2, 2, 120.0, 0.004, 0.001, (0.85 / 30.0 - 0.005) * 30.0},
        {"four slots", 1, 1, 2, 4, 240.0, 0.004, 0.001, (0.85 / 30.0 - 3 * 0.005) * 30.0},
        {"floor", 1, 1, 2, 4, 240.0, 0.008, 0.002, 0.35},
        {"off", 0, 1, 2, 2, 120.0, 0.004, 0.001, 1.0},
        {"not recording", 1, 0, 2, 2, 120.0, 0.004, 0.001, 1.0},
        {"one vblank a frame", 1, 1, 1, 2, 120.0, 0.004, 0.001, 1.0},
        {"one slot", 1, 1, 2, 1, 120.0, 0.004, 0.001, 1.0},
        {"no refresh", 1, 1, 2, 2, 0.0, 0.004, 0.001, 1.0},
        {"no estimate", 1, 1, 2, 2, 120.0, 0.0, 0.001, 1.0},
    };
    for (const Case &c : cases) {
        SetUp();
        s_fg_cfg.on = c.on;
        s_fg_cfg.guest_hz = 60.0;
        s_fg_cfg.refresh_hz = c.refresh;
        g.allowed = c.allowed;
        g.slots = c.slots;
        s_fg.flip_len = c.flip;
        s_fg.cost_estimate = c.estimate;
        s_fg_swap_ema = c.swap;
        EXPECT_NEAR(gl_renderer_frame_gen_real_share(), c.share, 1e-9) << c.what;
    }
}

// ---- The report ----

const char *const kKeys[] = {
    "enabled", "active", "forced", "generated", "real", "flips", "dups", "flushed", "not_planned", "last_n",
    "slots", "flip_vblanks", "refresh_hz", "real_ms", "gen_ms", "gen_cpu_ms", "gen_gpu_ms", "swap_ms", "match_ms",
    "prims", "views", "pairs", "inliers", "src_triangles", "breaker_s", "trips", "last_trip", "held_s",
    "last_hold", "swaps", "gen_samples", "gen_cold", "gen_probes", "ignored_late", "ignored_bp", "real_cpu_ms",
    "real_gpu_ms", "ceiling", "trips_late", "trips_backed_up", "trips_behind", "place_camera", "place_object",
    "place_neighbour", "place_unchanged", "skip_unplaced", "rp_older", "pz_scale", "cam_angle_deg", "cam_shift",
    "clamped", "guessed", "verdict_ok", "rejected", "reject_why", "noplan_why", "rp_ms", "rp_zn", "reprojected",
    "reproject_fallback", "reproject", "np", "end_ahead", "end_bp", "end_phase"};

std::vector<std::string> keys_of(const std::string &fragment)
{
    std::vector<std::string> keys;
    // A key is a quoted name directly followed by a colon, so string values such as the one of
    // "last_trip" are not mistaken for keys. Names with capital letters would not match.
    const std::regex key("\"([a-z_0-9]+)\":");
    for (auto it = std::sregex_iterator(fragment.begin(), fragment.end(), key); it != std::sregex_iterator(); ++it)
        keys.push_back((*it)[1]);
    return keys;
}

TEST_F(GlFgSettingsTest, TheReportHasEveryKeyInOrderAlsoWithGenerationOff)
{
    const std::vector<std::string> expected(std::begin(kKeys), std::end(kKeys));
    ASSERT_EQ(expected.size(), 65u);
    for (s32 on : {1, 0}) {
        s_fg_cfg.on = on;
        const std::string j = json();
        EXPECT_EQ(keys_of(j), expected) << j;
        // Calling rfind with position 0 can match only at the start, which makes it a prefix test.
        EXPECT_EQ(j.rfind(on ? "\"enabled\":1,\"active\":1," : "\"enabled\":0,\"active\":0,", 0), 0u) << j;
    }
}

TEST_F(GlFgSettingsTest, TheReportFormatsItsValuesAsTheTableSays)
{
    s_fg_cfg.refresh_hz = 143.96;
    s_fg.count.flips = 12;
    // The values 1 to 4 differ so that the "np" array proves its order: breaker, stale, held, no
    // room.
    s_fg.count.no_plan_breaker = 1, s_fg.count.no_plan_stale = 2, s_fg.count.no_plan_held = 3;
    s_fg.count.no_plan_room = 4;
    s_fg.count.trips_late = 5;
    s_fg.last_n = 2;
    s_fg.match_ms = 1.23456;
    s_fg.fit.view[0].q[0] = 0.5; // 2 acos(0.5) = 120 degrees
    // The shift is the length of the translation: sqrt(3 * 3 + 4 * 4) = 5.0.
    s_fg.fit.view[0].t[0] = 3.0, s_fg.fit.view[0].t[1] = 4.0;
    s_fg_cfg.hold_until_ns = g.now + 1'500'000'000;
    s_fg.hold_shown = "dynres stepped down";
    std::snprintf(s_fg.no_plan_reason, sizeof s_fg.no_plan_reason, "%s", "older list invalid");
    s_fg.rp_label_ms = 0.5, s_fg.rp_warp_ms = 0.25;
    const std::string j = json();
    // Each fragment carries its key and the following comma, so a value with extra digits or under
    // another key does not match.
    for (const char *want :
         {"\"flips\":12,", "\"last_n\":2,", "\"refresh_hz\":144.0,", "\"real_ms\":4.000,", "\"match_ms\":1.235,",
          "\"held_s\":1.50,\"last_hold\":\"dynres stepped down\",", "\"real_gpu_ms\":2.000,", "\"ceiling\":15,",
          "\"trips_late\":5,", "\"cam_angle_deg\":120.000,", "\"cam_shift\":5.0,", "\"pz_scale\":0.0000,",
          "\"noplan_why\":\"older list invalid\",", "\"rp_ms\":[0.000,0.500,0.250],", "\"np\":[1,2,3,4],",
          "\"breaker_s\":0.00,", "\"last_trip\":\"\","})
        EXPECT_NE(j.find(want), std::string::npos) << want << " in " << j;
}

// Before any camera fit the first view's record is all zeros: no rotation, not a half turn. A
// fitted view without rotation (w = 1) reads 0 too; one turned half way round (w = 0, x = 1) 180.
TEST_F(GlFgSettingsTest, TheCameraAngleIsZeroBeforeAnyFit)
{
    const struct {
        // Order w, x, y, z. The angle is 2 acos(w), which for the all-zero record would be 180
        // degrees, the same as for the third row. The first row therefore has to be told apart by
        // its other components.
        double q[4];
        const char *want;
    } cases[] = {{{0.0, 0.0, 0.0, 0.0}, "\"cam_angle_deg\":0.000,"},
                 {{1.0, 0.0, 0.0, 0.0}, "\"cam_angle_deg\":0.000,"},
                 {{0.0, 1.0, 0.0, 0.0}, "\"cam_angle_deg\":180.000,"}};
    for (const auto &c : cases) {
        std::copy(std::begin(c.q), std::end(c.q), s_fg.fit.view[0].q);
        const std::string j = json();
        EXPECT_NE(j.find(c.want), std::string::npos) << c.want << " in " << j;
    }
}

TEST_F(GlFgSettingsTest, ReadingTheReportCreatesTheCeilingAndTheCostModel)
{
    // Both policies are made on first use, and the report is a first use too. That is why it can
    // show a ceiling of 15 before any frame was planned.
    EXPECT_EQ(s_fg.ceiling_set, 0);
    json();
    EXPECT_EQ(s_fg.ceiling_set, 1);
    EXPECT_EQ(s_fg.cost_set, 1);
    EXPECT_EQ(s_fg.ceiling.maximum, 15);
    EXPECT_EQ(s_fg.ceiling.step, 2.0);
    EXPECT_EQ(s_fg.cost.initial_backoff, 2.0);
    EXPECT_EQ(s_fg.cost.max_backoff, 16.0);
}

TEST_F(GlFgSettingsTest, ABlockedBreakerShowsInactiveWithItsTimeLeft)
{
    // Marks the breaker made by hand as belonging to the configured method 0, so it is kept and
    // not set up afresh for that method.
    s_fg.breaker_method = 0;
    fg_breaker_init(&s_fg.breaker, 0.5, 8.0, 2.0);
    // Tripped at 10.0 s, which is the fake clock's start, with a base block of 0.5 s. After the
    // clock moves on by 0.2 s, 0.30 s are left.
    fg_breaker_trip(&s_fg.breaker, "guest late", 10.0);
    g.now += 200'000'000;
    const std::string j = json();
    EXPECT_EQ(j.rfind("\"enabled\":1,\"active\":0,", 0), 0u) << j;
    EXPECT_NE(j.find("\"breaker_s\":0.30,\"trips\":1,\"last_trip\":\"guest late\","), std::string::npos) << j;
}

} // namespace
