// The local mouse policy's state machine on its own, through its host callbacks: a mod policy that
// writes down every event, a capture that can fail, and the suppressions and notices the host is
// asked for. Times are nanoseconds on a clock the tests move by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "input/local_mouse_policy.h"

namespace {

using psx::LocalMouseHost;
using psx::LocalMousePolicy;

// Nanoseconds in a millisecond; the policy takes nanoseconds while the tests count in
// milliseconds.
constexpr u64 kMs = 1'000'000;
constexpr u16 kNoButtons = 0xFFFF;
// The pad word is active low, so Start held is bit 3 cleared.
constexpr u16 kStart = 0xFFF7;

// Events for the mod and requests to the host go into separate logs, so order can be checked
// within each but not between the two.
struct Recorder {
    std::vector<std::string> events; // "kind", or "kind@ms" or "kind@ms x,y"
    std::vector<std::string> host;   // "capture on/off", "suppress n", "notice text"
    bool capture_fails = false;
    int allowed = 1;
    ZIDOviMouseSample sample{16, 1, 0x20, 0xE0};
};

// The mod's callbacks get no context pointer, so the recorder has to be global; the host callbacks
// ignore theirs and use it as well.
Recorder g_rec;

int mod_allowed(u32) { return g_rec.allowed; }
void mod_event(const ZIDOviMouseEvent *e)
{
    // A time of 0 is left out, so a reset reads just "0". A motion of 3,-4 stamped at 1003 ms
    // reads "2@1003 3,-4"; fractions of a millisecond or of a movement are cut off.
    std::string text = std::to_string(e->kind);
    if (e->time) text += "@" + std::to_string(e->time / kMs);
    if (e->x != 0 || e->y != 0) text += " " + std::to_string(int(e->x)) + "," + std::to_string(int(e->y));
    g_rec.events.push_back(text);
}
void mod_sample(u64, ZIDOviMouseSample *s) { *s = g_rec.sample; }

int host_capture(void *, int on)
{
    // Only switching on can be refused; switching off succeeds even while capture_fails is set.
    if (on && g_rec.capture_fails) {
        g_rec.host.push_back("capture refused");
        return 0;
    }
    g_rec.host.push_back(on ? "capture on" : "capture off");
    return 1;
}
void host_suppress(void *, int control) { g_rec.host.push_back("suppress " + std::to_string(control)); }
void host_notice(void *, const char *text) { g_rec.host.push_back(std::string("notice ") + text); }

ZIDOviMousePolicy policy_with(u32 hold_mode) { return ZIDOviMousePolicy{32, hold_mode, mod_allowed, mod_event, mod_sample}; }

class MousePolicy : public ::testing::Test {
protected:
    LocalMousePolicy policy{{nullptr, host_capture, host_suppress, host_notice}};
    // The host state that step() hands to the policy. A test changes its fields directly, and the
    // change counts from the next step.
    LocalMouseHost view;
    // Starts well above 0 so that subtracting an age of 300 ms cannot wrap, and no stamp is 0,
    // which the recorder would leave out.
    u64 now = 1000 * kMs;

    void SetUp() override
    {
        g_rec = Recorder{};
        // Opens all four gates; with any one closed a capture ends.
        view.live = view.focused = view.pad_valid = view.pad_analog = 1;
        view.pad_word = kNoButtons;
    }

    void install(u32 hold_mode = 0, bool persistent = false, bool across = false)
    {
        const ZIDOviMousePolicy p = policy_with(hold_mode);
        ASSERT_TRUE(policy.install(&p));
        if (persistent) {
            ASSERT_TRUE(policy.persistent_capture(1));
        }
        if (across) {
            ASSERT_TRUE(policy.capture_across_transitions(1));
        }
        // Gives the policy its first host view and clock reading without moving time. Setting a
        // flag also causes a reset, and forget() removes that from the logs.
        step(0);
        forget();
    }
    void forget()
    {
        g_rec.events.clear();
        g_rec.host.clear();
    }
    // The clock moves on and the host view is handed over again.
    void step(u64 ms)
    {
        // The clock moves before the update, so an event sent afterwards with this now is not
        // older than the update's time unless a test gives it an age.
        now += ms * kMs;
        policy.update(view, now);
    }
    // Moves on 2 ms and stamps the event 1 ms back, which keeps stamps rising from call to call:
    // from 1000 ms, a click is stamped 1001 and a following move 1003.
    bool click(bool down, u64 age_ms = 1)
    {
        step(2);
        return policy.control(psx::kMouseLeft, down, false, now - age_ms * kMs, now);
    }
    void move(double x, double y, u64 age_ms = 1)
    {
        step(2);
        policy.motion(now - age_ms * kMs, now, x, y);
    }
    // Works from the current clock, so a test must take the value before the next step, click or
    // move.
    u64 ms_ago(u64 ms) const { return (now - ms * kMs) / kMs; }
};

TEST_F(MousePolicy, ADefaultCaptureLastsFromClickToRelease)
{
    install();
    EXPECT_TRUE(click(true)) << "the click is consumed";
    const u64 click_ms = ms_ago(1);
    move(3, -4);
    const u64 move_ms = ms_ago(1);
    // A movement of 0,0 is not reported, which is why the expected list has a single kind 2.
    move(0, 0);
    EXPECT_TRUE(click(false)) << "and so is its release";
    EXPECT_EQ(g_rec.events, (std::vector<std::string>{"1@" + std::to_string(click_ms),
                                                      "2@" + std::to_string(move_ms) + " 3,-4", "0"}));
    // The left button, control 1, is suppressed before the capture is requested.
    EXPECT_EQ(g_rec.host, (std::vector<std::string>{"suppress 1", "capture on", "capture off"}));
    EXPECT_FALSE(policy.captured());
}

TEST_F(MousePolicy, APersistentCaptureSurvivesTheReleaseAndEscapeEndsIt)
{
    install(0, true);
    click(true);
    EXPECT_TRUE(click(false));
    EXPECT_TRUE(policy.captured());
    move(1, 1);
    forget();
    // Moves the clock so that Escape's stamp, 1 ms back, is newer than the last motion's.
    step(2);
    EXPECT_TRUE(policy.control(psx::kMouseEscape, true, false, now - kMs, now)) << "consumed";
    EXPECT_EQ(g_rec.host, (std::vector<std::string>{"suppress 6", "capture off"}));
    EXPECT_EQ(g_rec.events, (std::vector<std::string>{"0"}));
    EXPECT_FALSE(policy.control(psx::kMouseEscape, true, false, now, now)) << "not captured: player 1's Escape";
}

TEST_F(MousePolicy, WithBothFlagsStartSuspendsAndItsReleaseResumesWithoutAClick)
{
    install(0, true, true);
    click(true);
    click(false);
    forget();
    view.pad_word = kStart;
    // The host view carries Start twice, in the pad word and in its own field. Nothing here
    // derives one from the other, so both are set and later both cleared.
    view.start_pressed = 1;
    step(16);
    step(16);
    EXPECT_EQ(g_rec.events, (std::vector<std::string>{"0"})) << "one kind 0 on entering the suspension";
    EXPECT_TRUE(policy.captured());
    EXPECT_TRUE(policy.suspended());
    move(5, 5);
    EXPECT_EQ(g_rec.events.size(), 1u) << "motion is ignored while suspended";
    view.pad_word = kNoButtons;
    view.start_pressed = 0;
    step(16);
    EXPECT_FALSE(policy.suspended());
    move(7, 0);
    EXPECT_EQ(g_rec.events.back(), "2@" + std::to_string(ms_ago(1)) + " 7,0") << "resumed without a click";
    EXPECT_EQ(std::count(g_rec.host.begin(), g_rec.host.end(), "capture off"), 0);
}

TEST_F(MousePolicy, StartEndsADefaultCapture)
{
    // Persistent capture alone does not survive Start; it takes capture_across_transitions as well
    // to turn the end into a suspension.
    install(0, true);
    click(true);
    forget();
    view.start_pressed = 1;
    step(16);
    EXPECT_FALSE(policy.captured());
    EXPECT_EQ(g_rec.host, (std::vector<std::string>{"capture off"}));
}

TEST_F(MousePolicy, LosingAnyTransientGateReleasesEvenWithBothFlags)
{
    // Each pass closes one gate through a pointer to member, with the other three open.
    for (u8 LocalMouseHost::*gate : {&LocalMouseHost::focused, &LocalMouseHost::live, &LocalMouseHost::pad_valid,
                                     &LocalMouseHost::pad_analog}) {
        install(0, true, true);
        click(true);
        forget();
        view.*gate = 0;
        step(16);
        EXPECT_FALSE(policy.captured());
        EXPECT_EQ(g_rec.host, (std::vector<std::string>{"capture off"}));
        // The gate is reopened and the policy cleared because the next pass installs again, which
        // is refused while a policy is registered.
        view.*gate = 1;
        policy.clear();
    }
}

TEST_F(MousePolicy, AHoldBoundToPlayerOneIsNoticedOnceAndNeverArms)
{
    view.hold_conflict = 1;
    install(1);
    click(true);
    step(16);
    EXPECT_FALSE(policy.control(psx::kMouseRight, true, false, now - kMs, now)) << "the hold is not consumed";
    step(16);
    // The click was stamped 1 ms before its step and two steps of 16 ms followed, so it now lies
    // 33 ms back.
    EXPECT_EQ(g_rec.events, (std::vector<std::string>{"1@" + std::to_string(ms_ago(33))}));
    policy.control(psx::kMouseRight, false, false, now, now);
    EXPECT_EQ(g_rec.events.size(), 1u) << "no kind 3, so no kind 4";

    // The notice comes back once the conflict has ended and starts again.
    forget();
    view.hold_conflict = 0;
    step(16);
    view.hold_conflict = 1;
    step(16);
    step(16);
    EXPECT_EQ(g_rec.host, (std::vector<std::string>{"notice Mouse hold disabled: control is bound to P1"}));
}

TEST_F(MousePolicy, AFreeHoldArmsAndReleases)
{
    // Hold mode 2 selects left Alt, where mode 1 selects the right button.
    install(2);
    click(true);
    forget();
    step(2);
    policy.control(psx::kMouseLeftAlt, true, false, now - kMs, now);
    const u64 pressed = ms_ago(1);
    // A second press with no release between, with the flag set that other calls leave false, must
    // not add another kind 3.
    policy.control(psx::kMouseLeftAlt, true, true, now, now);
    step(2);
    policy.control(psx::kMouseLeftAlt, false, false, now - kMs, now);
    EXPECT_EQ(g_rec.events, (std::vector<std::string>{"3@" + std::to_string(pressed), "4"}));
}

TEST_F(MousePolicy, EventTimesAreChecked)
{
    // The floor stays at the installation's first step, 300 ms back, so each case breaks one rule.
    struct Case {
        const char *what;
        s64 age_ms; // negative: from the future
        bool accepted;
    };
    const Case cases[] = {{"250 ms old", 250, true},
                          {"251 ms old", 251, false},
                          {"300 ms old, at the floor", 300, false},
                          {"from the future", -1, false},
                          {"now", 0, true}};
    for (const Case &c : cases) {
        install();
        // Three steps of 100 ms instead of one of 300, because a gap of more than 250 ms between
        // updates is a reset in itself.
        step(100);
        step(100);
        step(100);
        // An age of -1 wraps in the cast to u64, and the subtraction wraps back, so t lands 1 ms
        // after now.
        const u64 t = now - static_cast<u64>(c.age_ms * static_cast<s64>(kMs));
        EXPECT_EQ(policy.control(psx::kMouseLeft, true, false, t, now), c.accepted) << c.what;
        EXPECT_EQ(policy.captured(), c.accepted) << c.what;
        // A refused stamp still sends kind 0, although no capture was open.
        EXPECT_EQ(g_rec.events, (std::vector<std::string>{c.accepted ? "1@" + std::to_string(t / kMs) : "0"})) << c.what;
        policy.clear();
        forget();
    }
}

TEST_F(MousePolicy, MotionOlderThanTheLastEventOr300MsOldResets)
{
    install();
    step(100);
    step(100);
    step(100);
    // With the clock at 1300 ms the press is stamped 1100 and the first motion 1200. The second
    // motion, at 1150, is young enough but comes before 1200, so it resets.
    policy.control(psx::kMouseLeft, true, false, now - 200 * kMs, now);
    policy.motion(now - 100 * kMs, now, 1, 1);
    EXPECT_EQ(g_rec.events.back(), "2@" + std::to_string(ms_ago(100)) + " 1,1");
    policy.motion(now - 150 * kMs, now, 1, 1);
    EXPECT_FALSE(policy.captured()) << "older than the last accepted event";

    click(false);
    click(true);
    forget();
    // The clock reaches 1306, which puts this motion at 1006: beyond the 250 ms limit and also
    // before the press at 1303.
    move(1, 1, 300);
    EXPECT_FALSE(policy.captured());
    EXPECT_EQ(g_rec.events, (std::vector<std::string>{"0"}));
}

TEST_F(MousePolicy, AGapBetweenUpdatesResetsUnlessBothFlagsSuspend)
{
    install();
    click(true);
    forget();
    // One millisecond more than the 250 ms allowed between updates.
    step(251);
    EXPECT_FALSE(policy.captured());
    EXPECT_EQ(g_rec.events, (std::vector<std::string>{"0"}));

    policy.clear();
    install(0, true, true);
    click(true);
    forget();
    step(300);
    EXPECT_TRUE(policy.captured());
    EXPECT_TRUE(policy.suspended());
    step(16);
    EXPECT_FALSE(policy.suspended()) << "the next regular update resumes";
}

TEST_F(MousePolicy, AFailedCaptureKeepsNativeControlsAndSaysSoOncePerInstallation)
{
    install();
    g_rec.capture_fails = true;
    EXPECT_TRUE(click(true)) << "the click is still consumed";
    click(false);
    click(true);
    EXPECT_EQ(std::count(g_rec.host.begin(), g_rec.host.end(),
                         "notice Mouse capture failed; native controls remain active"),
              1);
    EXPECT_FALSE(policy.captured());
    policy.clear();
    // Only the logs are emptied; capture_fails stays set, so the new installation fails as well
    // and gives its own notice.
    forget();
    install();
    click(true);
    EXPECT_EQ(g_rec.host.back(), "notice Mouse capture failed; native controls remain active");
}

TEST_F(MousePolicy, TheSampleReplacesTheRightStickOnlyWhenValidAndActive)
{
    install();
    click(true);
    u8 x = 0x80, y = 0x80;
    policy.sample(now, &x, &y);
    EXPECT_EQ(x, 0x20);
    EXPECT_EQ(y, 0xE0);
    // An inactive sample is valid but leaves the stick bytes as they were.
    g_rec.sample.active = 0;
    x = y = 0x80;
    policy.sample(now, &x, &y);
    EXPECT_EQ(x, 0x80);
    // 256 does not fit a stick byte. The whole sample is refused, including the 0 for the other
    // axis, and the bytes stay untouched.
    g_rec.sample = ZIDOviMouseSample{16, 1, 256, 0};
    policy.sample(now, &x, &y);
    EXPECT_EQ(x, 0x80);
    EXPECT_FALSE(policy.captured()) << "an invalid sample resets";
    click(false);
    click(true);
    // The values are in range here, so the wrong size alone causes the reset.
    g_rec.sample = ZIDOviMouseSample{17, 1, 1, 1};
    policy.sample(now, &x, &y);
    EXPECT_FALSE(policy.captured()) << "size 17";
}

TEST_F(MousePolicy, TheWheelIsConsumedWhileCaptured)
{
    install();
    step(2);
    EXPECT_FALSE(policy.wheel(now - kMs, now, 0, 1)) << "not captured";
    click(true);
    step(2);
    // Neither no movement nor an excessive one is consumed, and neither ends the capture: the
    // ordinary turn below is still accepted.
    EXPECT_FALSE(policy.wheel(now - kMs, now, 0, 0));
    EXPECT_FALSE(policy.wheel(now - kMs, now, 0, 2e6));
    EXPECT_TRUE(policy.wheel(now - kMs, now, 0, -1));
    EXPECT_EQ(g_rec.events.back(), "5@" + std::to_string(ms_ago(1)) + " 0,-1");
}

TEST_F(MousePolicy, RegistrationsAreCheckedWhole)
{
    struct Case {
        const char *what;
        ZIDOviMousePolicy p;
        u32 size;
    };
    const Case cases[] = {
        {"size 31", {31, 0, mod_allowed, mod_event, mod_sample}, 31},
        {"size 33", {33, 0, mod_allowed, mod_event, mod_sample}, 33},
        {"hold mode 3", {32, 3, mod_allowed, mod_event, mod_sample}, 32},
        {"no allowed", {32, 0, nullptr, mod_event, mod_sample}, 32},
        {"no event", {32, 0, mod_allowed, nullptr, mod_sample}, 32},
        {"no sample", {32, 0, mod_allowed, mod_event, nullptr}, 32},
    };
    // Every case breaks one rule and is refused, which leaves the policy free for the next case
    // and for the valid install further down.
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(policy.install(&c.p)) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "quillfern: local mouse policy rejected (null/invalid, struct_size " + std::to_string(c.size) +
                      " expected 32, or one is already registered)\n")
            << c.what;
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(policy.install(nullptr));
    // With no struct to read a size from, the message reports 0.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("struct_size 0 expected 32"), std::string::npos);
    EXPECT_FALSE(policy.persistent_capture(1)) << "no policy";
    install();
    const ZIDOviMousePolicy second = policy_with(0);
    // Captured only to keep the expected rejection out of the test output; the text is discarded.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(policy.install(&second)) << "one is registered already";
    testing::internal::GetCapturedStderr();
    // The flags accept 0 and 1 only. The refused 2s must not reset anything, which the single
    // event at the end confirms.
    EXPECT_FALSE(policy.persistent_capture(2));
    EXPECT_FALSE(policy.capture_across_transitions(2));
    // The flag was not set to 1 before, so even writing 0 over 0 counts as a change and resets.
    EXPECT_TRUE(policy.persistent_capture(0));
    EXPECT_EQ(g_rec.events, (std::vector<std::string>{"0"})) << "a flag change resets";
}

} // namespace
