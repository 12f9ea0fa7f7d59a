// The host's hooks: the pause stack with its refuse probe, the overlay and HUD draw callbacks (one
// thread here; overlay_stress_test.cpp runs two), the input sink, the UI-capture flag and the
// video-change classification.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/live_video.h"
#include "tests/ui/ui_alloc_fault.h"
#include "ui/host_overlay.h"

namespace {

// Runs f on a thread of its own and answers whether it returned within two seconds; a call that
// hangs fails the test and ends the process, so the suite never waits for it.
template <typename F> bool returns_promptly(F f)
{
    // Atomic, because the worker writes the flag while the caller polls it with no lock between
    // them.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        f();
        done = true;
    });
    // The steady clock keeps the two-second limit true even if the system time is changed during
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A hung call leaves no way to go on: join would wait for ever, and destroying a thread that
    // is still joinable ends the process anyway. abort need not flush stdio, so the failure
    // message is flushed first.
    if (!done) {
        ADD_FAILURE() << "the call did not return: the process ends here";
        std::fflush(nullptr);
        std::abort();
    }
    // After the join, what f wrote is visible to the caller, so tests can read s_drawn without a
    // lock.
    worker.join();
    return true;
}

// ---- Pause stack ----

std::vector<std::string> s_probed;
// What the probe answers: 0 lets a push through, 1 vetoes it.
int s_refuse = 0;

// Records each reason it is asked about, then gives the chosen answer. A std::string cannot be
// built from a null pointer, so null is recorded as "(null)", which also keeps it apart from a
// real "host".
int probe(const char *reason)
{
    s_probed.push_back(reason ? reason : "(null)");
    return s_refuse;
}

// The stack and the probe outlive a single test, so they are emptied both before and after each
// one.
class HostPause : public testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        // The probe goes first and s_refuse returns to 0, so the next test starts with an empty
        // stack and nothing vetoing its pushes.
        psx_host_pause_set_refuse_probe(nullptr);
        while (psx_host_pause_depth() > 0) psx_host_pause_pop();
        s_probed.clear();
        s_refuse = 0;
    }
};

TEST_F(HostPause, EightReasonsAtMost)
{
    const char *names[] = {"r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9"};
    // An accepted push answers 1. The ninth answers 0 and changes nothing: the depth stays 8 and
    // the top stays "r8".
    for (int i = 0; i < 8; ++i) EXPECT_EQ(psx_host_pause_push(names[i]), 1) << i;
    EXPECT_EQ(psx_host_pause_push(names[8]), 0);
    EXPECT_EQ(psx_host_pause_depth(), 8);
    EXPECT_STREQ(psx_host_pause_reason(), "r8");
    // The names are kept, not copied.
    EXPECT_EQ(psx_host_pause_reason(), names[7]);
    // A pop uncovers the entry below: depth 8 becomes 7 and "r8" gives way to "r7".
    psx_host_pause_pop();
    EXPECT_STREQ(psx_host_pause_reason(), "r7");
    EXPECT_EQ(psx_host_pause_depth(), 7);
}

TEST_F(HostPause, ANullReasonIsStoredAsHostAndTheProbeSeesItAsGiven)
{
    psx_host_pause_set_refuse_probe(probe);
    // The probe runs before null is replaced by "host", so it records "(null)" while the stack
    // reports "host".
    EXPECT_EQ(psx_host_pause_push(nullptr), 1);
    EXPECT_STREQ(psx_host_pause_reason(), "host");
    EXPECT_EQ(psx_host_pause_push("overlay"), 1);
    EXPECT_EQ(s_probed, (std::vector<std::string>{"(null)", "overlay"}));
    psx_host_pause_pop();
    EXPECT_STREQ(psx_host_pause_reason(), "host");
}

TEST_F(HostPause, ARefusingProbeVetoesEveryPush)
{
    // Pushed before the probe is installed, so the vetoed pushes have an entry they could wrongly
    // disturb.
    psx_host_pause_push("debug");
    psx_host_pause_set_refuse_probe(probe);
    s_refuse = 1;
    // The cast gives all four items the type const char *; a bare nullptr would stop the list's
    // type from being deduced.
    for (const char *reason : {"overlay", "debug", "host", static_cast<const char *>(nullptr)})
        EXPECT_EQ(psx_host_pause_push(reason), 0);
    EXPECT_EQ(psx_host_pause_depth(), 1);
    EXPECT_STREQ(psx_host_pause_reason(), "debug");
    EXPECT_EQ(s_probed.size(), 4u);
    // A full stack is refused after the probe has been asked.
    s_refuse = 0;
    psx_host_pause_set_refuse_probe(nullptr);
    // Seven more on top of "debug" make 1 + 7 = 8, a full stack. They are pushed with no probe so
    // that they leave no records.
    for (int i = 0; i < 7; ++i) psx_host_pause_push("host");
    psx_host_pause_set_refuse_probe(probe);
    s_probed.clear();
    // The probe would allow this push (s_refuse is 0), so the 0 comes from the full stack, and the
    // single record shows that the probe was still asked.
    EXPECT_EQ(psx_host_pause_push("overlay"), 0);
    EXPECT_EQ(s_probed.size(), 1u);
}

TEST_F(HostPause, PopAtDepthZeroStaysAtZero)
{
    EXPECT_EQ(psx_host_pause_reason(), nullptr);
    // The extra pop must not take the depth below zero, or the push that follows would not leave
    // exactly one entry. Later one push and two pops go 1, 0, 0.
    psx_host_pause_pop();
    EXPECT_EQ(psx_host_pause_depth(), 0);
    EXPECT_EQ(psx_host_pause_reason(), nullptr);
    EXPECT_EQ(psx_host_pause_push("overlay"), 1);
    psx_host_pause_pop();
    psx_host_pause_pop();
    EXPECT_EQ(psx_host_pause_depth(), 0);
    EXPECT_EQ(psx_host_pause_reason(), nullptr);
}

// ---- Overlay callback ----

struct Drawn {
    int w, h;
    void *ctx;
    bool operator==(const Drawn &) const = default;
};

std::vector<Drawn> s_drawn;
// Only the addresses are used: they show which context reached a callback.
int s_ctx_a, s_ctx_b;

void draw_a(int w, int h, void *ctx) { s_drawn.push_back({w, h, ctx}); }
// Negates the size so that a record also tells which function ran: a 1 x 1 draw is stored as -1,
// -1.
void draw_b(int w, int h, void *ctx) { s_drawn.push_back({-w, -h, ctx}); }

// Clears the callback from inside it, then records its own context again.
void draw_clearing_itself(int w, int h, void *ctx)
{
    s_drawn.push_back({w, h, ctx});
    // Runs on the thread that is drawing, so an installer that waited here for the running draw to
    // end would wait for itself.
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    s_drawn.push_back({w, h, ctx});
}

void draw_replacing_itself(int w, int h, void *ctx)
{
    s_drawn.push_back({w, h, ctx});
    // The running call keeps the context it was given; draw_b is first called by the next draw.
    psx_host_overlay_set_draw_cb(draw_b, &s_ctx_b);
}

class HostOverlay : public testing::Test {
protected:
    void SetUp() override
    {
        // Both slots outlive a test, so each test starts and ends with neither callback installed.
        psx_host_overlay_set_draw_cb(nullptr, nullptr);
        psx_host_set_hud_draw_cb(nullptr, nullptr);
        s_drawn.clear();
    }
    void TearDown() override { SetUp(); }
};

TEST_F(HostOverlay, InstalledCallbackDrawsOnceWithItsSizeAndContext)
{
    EXPECT_EQ(psx_host_overlay_has_draw(), 0);
    psx_host_overlay_draw(640, 480);
    EXPECT_TRUE(s_drawn.empty());
    psx_host_overlay_set_draw_cb(draw_a, &s_ctx_a);
    EXPECT_EQ(psx_host_overlay_has_draw(), 1);
    psx_host_overlay_draw(1280, 720);
    EXPECT_EQ(s_drawn, (std::vector<Drawn>{{1280, 720, &s_ctx_a}}));
    psx_host_overlay_set_draw_cb(draw_b, &s_ctx_b);
    psx_host_overlay_draw(1, 1);
    EXPECT_EQ(s_drawn.back(), (Drawn{-1, -1, &s_ctx_b}));
    // A null function clears the slot even when a context comes with it.
    psx_host_overlay_set_draw_cb(nullptr, &s_ctx_a);
    EXPECT_EQ(psx_host_overlay_has_draw(), 0);
    psx_host_overlay_draw(640, 480);
    // The two records are the 1280 x 720 and the 1 x 1 draw; the draws before installing and after
    // clearing add none.
    EXPECT_EQ(s_drawn.size(), 2u);
}

TEST_F(HostOverlay, AnEmptyTargetNeitherDrawsNorCountsADraw)
{
    psx_host_overlay_set_draw_cb(draw_a, &s_ctx_a);
    // Zero and negative values on either axis, each paired with a usable size on the other, so
    // both axes must be checked.
    for (const auto &size : {std::pair{0, 480}, std::pair{640, 0}, std::pair{-1, 480}, std::pair{640, -480}})
        psx_host_overlay_draw(size.first, size.second);
    EXPECT_TRUE(s_drawn.empty());
    // A count left raised would make the next installer wait for ever.
    EXPECT_TRUE(returns_promptly([] { psx_host_overlay_set_draw_cb(nullptr, nullptr); }));
}

TEST_F(HostOverlay, ACallbackClearingItselfReturnsAtOnceAndFinishesItsDraw)
{
    psx_host_overlay_set_draw_cb(draw_clearing_itself, &s_ctx_a);
    EXPECT_TRUE(returns_promptly([] { psx_host_overlay_draw(320, 240); }));
    // Two equal records from one draw: the callback ran on to its end with its context intact
    // after clearing the slot.
    EXPECT_EQ(s_drawn, (std::vector<Drawn>{{320, 240, &s_ctx_a}, {320, 240, &s_ctx_a}}));
    EXPECT_EQ(psx_host_overlay_has_draw(), 0);
    psx_host_overlay_draw(320, 240);
    EXPECT_EQ(s_drawn.size(), 2u);

    // Replacing itself: the next draw is the new callback's.
    psx_host_overlay_set_draw_cb(draw_replacing_itself, &s_ctx_a);
    // This draw records (10, 20) with context a and installs draw_b; the next one records (-10,
    // -20) with context b.
    EXPECT_TRUE(returns_promptly([] { psx_host_overlay_draw(10, 20); }));
    psx_host_overlay_draw(10, 20);
    EXPECT_EQ(s_drawn.back(), (Drawn{-10, -20, &s_ctx_b}));
    // The pair replaced inside the draw is freed by the next installer outside one.
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
}

TEST_F(HostOverlay, AFailedAllocationKeepsThePreviousCallback)
{
    psx_host_overlay_set_draw_cb(draw_a, &s_ctx_a);
    {
        // Makes the first allocation within this block fail. The block ends before the draw, so
        // what s_drawn allocates is neither failed nor counted.
        ui_test::FailNthAllocation fail(1);
        psx_host_overlay_set_draw_cb(draw_b, &s_ctx_b);
        EXPECT_EQ(fail.calls(), 1);
    }
    psx_host_overlay_draw(8, 8);
    // A positive size and context a show that the old pair survived whole, with neither its
    // function nor its context swapped.
    EXPECT_EQ(s_drawn, (std::vector<Drawn>{{8, 8, &s_ctx_a}}));
    // Clearing allocates nothing, so it cannot fail.
    {
        ui_test::FailNthAllocation fail(1);
        psx_host_overlay_set_draw_cb(nullptr, nullptr);
        EXPECT_EQ(fail.calls(), 0);
    }
    EXPECT_EQ(psx_host_overlay_has_draw(), 0);
}

// ---- HUD callback ----

void hud_clearing_itself(int w, int h, void *ctx)
{
    s_drawn.push_back({w, h, ctx});
    psx_host_set_hud_draw_cb(nullptr, nullptr);
}

TEST_F(HostOverlay, HudCallback)
{
    psx_host_hud_draw(640, 480);
    EXPECT_TRUE(s_drawn.empty());
    psx_host_set_hud_draw_cb(draw_a, &s_ctx_a);
    // As with the overlay, one unusable side is enough to skip the callback.
    psx_host_hud_draw(0, 480);
    psx_host_hud_draw(640, -1);
    EXPECT_TRUE(s_drawn.empty());
    psx_host_hud_draw(640, 480);
    EXPECT_EQ(s_drawn, (std::vector<Drawn>{{640, 480, &s_ctx_a}}));
    // The overlay callback is another slot.
    psx_host_overlay_draw(640, 480);
    EXPECT_EQ(s_drawn.size(), 1u);

    psx_host_set_hud_draw_cb(hud_clearing_itself, &s_ctx_b);
    EXPECT_TRUE(returns_promptly([] { psx_host_hud_draw(2, 3); }));
    // The second record, after draw_a's one. The callback has cleared its slot by now, so the next
    // draw leaves the count at 2.
    EXPECT_EQ(s_drawn.back(), (Drawn{2, 3, &s_ctx_b}));
    psx_host_hud_draw(2, 3);
    EXPECT_EQ(s_drawn.size(), 2u);
}

// ---- Input sink and UI capture ----

int s_offered = 0;

// Counts every offer before deciding, then takes the event only if its number equals the one
// behind ctx.
int sink(const void *event, void *ctx)
{
    ++s_offered;
    return *static_cast<const int *>(event) == *static_cast<int *>(ctx);
}

TEST(HostInputSink, DispatchAnswersWhetherTheSinkTookTheEvent)
{
    int event = 7, wanted = 7, other = 8;
    psx_host_set_input_sink(nullptr, nullptr);
    EXPECT_EQ(psx_host_input_sink_dispatch(&event), 0);
    psx_host_set_input_sink(sink, &wanted);
    s_offered = 0;
    // A null event is answered before the sink is called; the sink would otherwise dereference it.
    EXPECT_EQ(psx_host_input_sink_dispatch(nullptr), 0);
    EXPECT_EQ(s_offered, 0);
    EXPECT_EQ(psx_host_input_sink_dispatch(&event), 1);
    // The new context replaces the old: 7 against 8 is offered but not taken, so the count reaches
    // 2 while the answer is 0.
    psx_host_set_input_sink(sink, &other);
    EXPECT_EQ(psx_host_input_sink_dispatch(&event), 0);
    EXPECT_EQ(s_offered, 2);
    // The context points at a local variable, so the sink must be gone before the test returns.
    psx_host_set_input_sink(nullptr, nullptr);
}

TEST(HostInputSink, UiCaptureIsAFlag)
{
    // The value is reduced to a flag: 5 goes in, 1 comes out.
    psx_host_set_ui_capture(5);
    EXPECT_EQ(psx_host_ui_capture_active(), 1);
    psx_host_set_ui_capture(0);
    EXPECT_EQ(psx_host_ui_capture_active(), 0);
}

// ---- Video-change classification ----

TEST(HostVideoChanges, EachFieldSortsIntoLiveOrRestartBits)
{
    // The values are matched to fields by position, so this list and the one in "everything"
    // depend on the struct's field order.
    const PsxHostVideoSettings base = {0, 0, 1, 2, 3, 0, 0, 1000};
    // One changed setting and the masks expected for it. The last two columns are the answers of
    // the backend variant with its final argument 0 and 1.
    struct Case {
        const char *field;
        void (*change)(PsxHostVideoSettings &);
        unsigned live, restart, backend_fixed, backend_live;
    };
    // internal_resolution and supersampling are live in the plain classification, yet give restart
    // bit 0x02 when the backend argument is 0. The last row is the union of the others: 0x01 |
    // 0x40 | 0x80 = 0xC1 and 0x01 | 0x02 | 0x04 = 0x07.
    const Case cases[] = {
        {"nothing", [](PsxHostVideoSettings &) {}, 0, 0, 0, 0},
        {"fullscreen", [](PsxHostVideoSettings &s) { s.fullscreen = 2; }, 0x01, 0, 0, 0},
        {"frame_generation", [](PsxHostVideoSettings &s) { s.frame_generation = 1; }, 0x40, 0, 0, 0},
        {"internal_resolution", [](PsxHostVideoSettings &s) { s.internal_resolution = -2; }, 0x80, 0, 0x02, 0},
        {"supersampling", [](PsxHostVideoSettings &s) { s.supersampling_milli = 1500; }, 0x80, 0, 0x02, 0},
        {"renderer", [](PsxHostVideoSettings &s) { s.renderer = 0; }, 0, 0x01, 0x01, 0x01},
        {"scale", [](PsxHostVideoSettings &s) { s.scale = 4; }, 0, 0x02, 0x02, 0x02},
        {"render_thread", [](PsxHostVideoSettings &s) { s.render_thread = 1; }, 0, 0x04, 0x04, 0x04},
        {"present_thread", [](PsxHostVideoSettings &s) { s.present_thread = 1; }, 0, 0x04, 0x04, 0x04},
        {"everything",
         [](PsxHostVideoSettings &s) { s = {1, 1, 2, 4, 2, 1, 1, 2000}; }, 0xC1, 0x07, 0x07, 0x07},
    };
    for (const Case &c : cases) {
        // A fresh copy for each case, so a row differs from base only by its own change.
        PsxHostVideoSettings changed = base;
        c.change(changed);
        EXPECT_EQ(psx_host_video_live_changes(&base, &changed), c.live) << c.field;
        EXPECT_EQ(psx_host_video_restart_bits(&base, &changed), c.restart) << c.field;
        EXPECT_EQ(psx_host_video_restart_bits_backend(&base, &changed, 0), c.backend_fixed) << c.field;
        EXPECT_EQ(psx_host_video_restart_bits_backend(&base, &changed, 1), c.backend_live) << c.field;
    }
    // With either side null there is nothing to compare, and the answer is 0, the same as for no
    // change.
    EXPECT_EQ(psx_host_video_live_changes(nullptr, &base), 0u);
    EXPECT_EQ(psx_host_video_live_changes(&base, nullptr), 0u);
    EXPECT_EQ(psx_host_video_restart_bits(nullptr, &base), 0u);
    EXPECT_EQ(psx_host_video_restart_bits(&base, nullptr), 0u);
    EXPECT_EQ(psx_host_video_restart_bits_backend(nullptr, &base, 0), 0u);
    EXPECT_EQ(psx_host_video_restart_bits_backend(&base, nullptr, 0), 0u);
}

} // namespace
