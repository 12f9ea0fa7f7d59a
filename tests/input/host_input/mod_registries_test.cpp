// Mod controller sources and pad transforms: what a mod's answers turn into (invalid ones become
// neutral pads, reported on the 1st, 601st ... occurrence), the one released pad a removed source
// or transform leaves behind, the registration checks, and both registries driving a port through
// the host's pad chain. (This binary wraps mod_controller_source_present and
// mod_pad_transform_initial_type for the pad-sampling tests, so these tests read the registries
// through sampling and running instead.)
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "input/mod_controller_source.h"
#include "input/mod_pad_transform.h"
#include "input/pad_sampling.h"
#include "virtual_pads.h"

namespace host_input_test {
namespace {

// The records mods see are fixed in size; the checks below refuse one byte off either way.
static_assert(sizeof(ZIDOviControllerState) == 28 && sizeof(ZIDOviPadTransform) == 24 &&
              sizeof(ZIDOviPadFrame) == 44 && sizeof(ZIDOviPadOutput) == 40);

// Buttons are active low, so 0xFFFF means nothing is held; the sticks are centred at 0x80 and
// analog is 1. SetUp copies this record into g_answer, so a test that changes one field starts
// from an otherwise valid sample.
const ZIDOviControllerState kNeutral{28, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1};

// Compares all seven fields, struct_size included, so a sample delivered with the right pad values
// but the wrong size still counts as different.
bool same(const ZIDOviControllerState &a, const ZIDOviControllerState &b)
{
    return a.struct_size == b.struct_size && a.buttons == b.buttons && a.lx == b.lx && a.ly == b.ly &&
           a.rx == b.rx && a.ry == b.ry && a.analog == b.analog;
}

// What the sources below answer; each call is counted.
ZIDOviControllerState g_answer;
// Shared by both source callbacks and zeroed in SetUp. A sample served from the frame's cache
// leaves it unchanged, which is how the tests tell a cached answer from a new call.
int g_source_calls;

// Returns 1 to claim a sample and copies g_answer unchecked, so a test can put an out-of-range
// value there and have it reach the registry's own validation.
int source_answers(ZIDOviControllerState *state)
{
    ++g_source_calls;
    *state = g_answer;
    return 1;
}

// Returns 0 for no sample. The zero it writes would read as every button held, so a registry that
// used the record despite the return value would fail the neutral comparison.
int source_passes(ZIDOviControllerState *state)
{
    ++g_source_calls;
    state->buttons = 0; // written, but the source says it has no sample
    return 0;
}

// Both registries outlive a single test, so this fixture empties them before and after each one.
// Tests install callbacks through the psx_mod_set functions and read the outcome by sampling or
// running, with g_answer as the source's scripted reply.
class ModRegistries : public VirtualPads {
protected:
    void SetUp() override
    {
        VirtualPads::SetUp();
        clear_registries();
        g_answer = kNeutral;
        g_source_calls = 0;
    }
    void TearDown() override
    {
        clear_registries();
        VirtualPads::TearDown();
    }
    // Resetting is not enough by itself: taking away an installed source or transform leaves one
    // released pad waiting, and the next test would receive it as its first sample. Each player is
    // therefore sampled and run once with the results thrown away.
    static void clear_registries()
    {
        mod_controller_source_reset();
        mod_pad_transform_reset();
        // Spend the released pads that removing leaves behind.
        ZIDOviControllerState s{};
        ZIDOviPadFrame f{44, 0, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1, 0, 0, 0};
        ZIDOviPadOutput o{};
        // Covers player indexes 0 and 1, the only two that the registries accept.
        for (int i = 0; i < 2; ++i) {
            mod_controller_source_begin_frame();
            mod_controller_source_sample(i, &s, nullptr);
            mod_pad_transform_run(i, &f, nullptr, &o);
        }
        // A released pad is repeated for the rest of the host frame in which it was sampled.
        // Starting another frame ends that, so a test that samples without starting a frame itself
        // does not see it.
        mod_controller_source_begin_frame();
    }

    // One host frame's sample of player index.
    static int sample(int index, ZIDOviControllerState *state, int *released)
    {
        // The source is asked once per host frame, so a new frame has to start for the callback to
        // run again. Tests that want the same frame's answer call mod_controller_source_sample
        // directly.
        mod_controller_source_begin_frame();
        return mod_controller_source_sample(index, state, released);
    }

    // GoogleTest allows one stderr capture at a time, so f must not start a capture of its own.
    static std::string stderr_of(const std::function<void()> &f)
    {
        testing::internal::CaptureStderr();
        f();
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(ModRegistries, ASourceThatHasNoSampleGivesANeutralAnalogPad)
{
    ASSERT_EQ(psx_mod_set_controller_source(0, source_passes), 1);
    ZIDOviControllerState s{};
    // Starts at 1 so that the later check for 0 proves the call wrote the flag.
    int released = 1;
    // The result is 1 although the callback returned 0: an installed source still supplies the
    // pad, while 0 is the answer for a player without a source.
    ASSERT_EQ(sample(0, &s, &released), 1);
    EXPECT_TRUE(same(s, kNeutral));
    EXPECT_EQ(released, 0);
}

TEST_F(ModRegistries, ADigitalSampleGetsCentredSticks)
{
    // The stick values 0, 255, 3 and 4 are all in range, so it is analog 0 that replaces them with
    // 0x80. The buttons, 0xFFBF, must come through untouched.
    g_answer = ZIDOviControllerState{28, 0xFFBF, 0, 255, 3, 4, 0};
    psx_mod_set_controller_source(1, source_answers);
    ZIDOviControllerState s{};
    sample(1, &s, nullptr);
    EXPECT_TRUE(same(s, (ZIDOviControllerState{28, 0xFFBF, 0x80, 0x80, 0x80, 0x80, 0})));
}

// Each case breaks a single field, mostly by the smallest step: size 27 or 29 around 28, buttons
// 0x10000 just past 16 bits, a stick of 256 just past a byte, and analog 2 just past 0 or 1.
TEST_F(ModRegistries, InvalidSamplesBecomeNeutralAndAreReportedEvery600)
{
    struct Case {
        const char *what;
        ZIDOviControllerState bad;
    };
    const Case cases[] = {
        {"buttons", {28, 0x10000, 0x80, 0x80, 0x80, 0x80, 1}},
        {"size 27", {27, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1}},
        {"size 29", {29, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1}},
        {"stick", {28, 0xFFFF, 0x80, 0x80, 256, 0x80, 1}},
        {"analog", {28, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 2}},
    };
    psx_mod_set_controller_source(0, source_answers);
    for (const Case &c : cases) {
        g_answer = c.bad;
        ZIDOviControllerState s{};
        // Only occurrences 1, 601 and so on are printed, so from the second case on this capture
        // would be empty if the end of the loop did not install the source again.
        const std::string first = stderr_of([&] { sample(0, &s, nullptr); });
        EXPECT_TRUE(same(s, kNeutral)) << c.what;
        EXPECT_NE(first.find("quillfern: mod controller source (player 0) returned an invalid state"), std::string::npos)
            << c.what;
        psx_mod_set_controller_source(0, source_answers); // a new installation counts from 0
    }

    g_answer = cases[0].bad;
    std::string printed;
    // The last reinstall left the count at 0, so these calls are occurrences 1 to 1201. Each goes
    // through sample(), which starts a frame; within a single frame the source would be asked only
    // once.
    for (int i = 0; i < 1201; ++i) printed += stderr_of([&] { ZIDOviControllerState s{}; sample(0, &s, nullptr); });
    const std::string once = "quillfern: mod controller source (player 0) returned an invalid state (struct_size 28, "
                             "expected 28; buttons 0x10000 lx 128 ly 128 rx 128 ry 128 analog 1); delivering neutral "
                             "(%u so far)\n";
    char expected[3][256];
    // The text doubles as a format string with one conversion for the count. With i at 0, 1 and 2
    // the counts are 1, 601 and 1201, the three reports expected from 1201 bad answers.
    for (int i = 0; i < 3; ++i) std::snprintf(expected[i], sizeof expected[i], once.c_str(), 1u + 600u * i);
    EXPECT_EQ(printed, std::string(expected[0]) + expected[1] + expected[2]);
}

TEST_F(ModRegistries, ASampleIsTakenOncePerHostFrame)
{
    psx_mod_set_controller_source(0, source_answers);
    ZIDOviControllerState s{};
    sample(0, &s, nullptr);
    // Changed after this frame's sample was taken, so 0x1234 can appear only if the callback is
    // asked again.
    g_answer.buttons = 0x1234;
    EXPECT_EQ(mod_controller_source_sample(0, &s, nullptr), 1);
    EXPECT_EQ(s.buttons, 0xFFFFu) << "the frame's cached sample";
    EXPECT_EQ(g_source_calls, 1);
    sample(0, &s, nullptr);
    EXPECT_EQ(s.buttons, 0x1234u);
}

TEST_F(ModRegistries, RemovingASourceDeliversExactlyOneReleasedPad)
{
    // The last real sample holds every button, so a stale copy delivered after the removal could
    // not be mistaken for the neutral pad.
    g_answer.buttons = 0x0000; // everything held
    psx_mod_set_controller_source(0, source_answers);
    ZIDOviControllerState s{};
    sample(0, &s, nullptr);
    ASSERT_EQ(psx_mod_set_controller_source(0, nullptr), 1);
    int released = 0;
    ASSERT_EQ(sample(0, &s, &released), 1);
    EXPECT_EQ(released, 1);
    EXPECT_TRUE(same(s, kNeutral));
    // The release belongs to the host frame and not to the call: asking again in the same frame
    // still gives 1 with released set, and it takes a new frame to end it.
    EXPECT_EQ(mod_controller_source_sample(0, &s, &released), 1) << "the same frame asks again";
    EXPECT_EQ(released, 1);
    EXPECT_EQ(sample(0, &s, &released), 0) << "the next frame has no source";
    EXPECT_EQ(released, 0);
}

TEST_F(ModRegistries, SourceRegistrationAndConnectionRefuseBadArguments)
{
    // The setters return 1 when they accept and 0 when they refuse. Index 2 is the first one out
    // of range.
    EXPECT_EQ(psx_mod_set_controller_source(2, source_answers), 0);
    EXPECT_EQ(psx_mod_set_controller_source_connected(0, 1), 0) << "no source installed";
    psx_mod_set_controller_source(0, source_answers);
    EXPECT_EQ(mod_controller_source_connected(0), 1) << "installed sources start connected";
    EXPECT_EQ(psx_mod_set_controller_source_connected(0, 2), 0);
    EXPECT_EQ(psx_mod_set_controller_source_connected(0, 0), 1);
    EXPECT_EQ(mod_controller_source_connected(0), 0);
    EXPECT_EQ(mod_controller_source_connected(1), 0);
    // An out-of-range index is answered with 0 even when there is nowhere to write a state.
    EXPECT_EQ(mod_controller_source_sample(2, nullptr, nullptr), 0);
}

TEST_F(ModRegistries, SessionResetRemovesSourcesWithOneReleasedPad)
{
    psx_mod_set_controller_source(1, source_answers);
    // A reset counts as a removal for a player who had a source, so player 1 gets one released
    // pad. Player 0 had none and gets nothing, which the last check confirms.
    mod_controller_source_reset();
    ZIDOviControllerState s{};
    int released = 0;
    EXPECT_EQ(sample(1, &s, &released), 1);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(sample(1, &s, &released), 0);
    EXPECT_EQ(sample(0, &s, &released), 0) << "no source was there";
}

// ---- Pad transforms ----

ZIDOviPadOutput g_out;
// SetUp does not zero this counter, unlike g_source_calls, so a test that reads it must clear it
// first.
int g_transform_calls;
// Returns 0 to keep the proposal. The zero written to buttons would read as everything held, so it
// shows up in the comparisons if the registry lets the callback's output through.
int transform_keeps(const ZIDOviPadFrame *, ZIDOviPadOutput *out)
{
    ++g_transform_calls;
    out->buttons = 0; // written, but the transform keeps the proposal
    return 0;
}
// Hands over g_out unchecked. SetUp does not reset g_out either, so a test must assign it before
// this callback runs.
int transform_answers(const ZIDOviPadFrame *, ZIDOviPadOutput *out)
{
    ++g_transform_calls;
    *out = g_out;
    return 1;
}

// Bit n of allowed_types permits pad type n, and initial_type must be one of the permitted types:
// mask 0x2 with type 0 is refused, mask 0x8 with type 3 is accepted. Type 4 is refused even with
// its own bit set in 0x10, so types end at 3.
TEST_F(ModRegistries, TransformRegistrationsAreCheckedWhole)
{
    struct Case {
        ZIDOviPadTransform r;
        const char *message;
    };
    const char *prefix = "quillfern: mod pad transform (player 1) rejected: ";
    const Case cases[] = {
        {{24, 0x2, 0, transform_answers}, "struct_size 24 (expected 24), callback set, allowed_types 0x2, initial_type 0\n"},
        {{23, 0x1, 0, transform_answers}, "struct_size 23 (expected 24), callback set, allowed_types 0x1, initial_type 0\n"},
        {{25, 0x1, 0, transform_answers}, "struct_size 25 (expected 24), callback set, allowed_types 0x1, initial_type 0\n"},
        {{24, 0x1, 0, nullptr}, "struct_size 24 (expected 24), callback NULL, allowed_types 0x1, initial_type 0\n"},
        {{24, 0x0, 0, transform_answers}, "struct_size 24 (expected 24), callback set, allowed_types 0x0, initial_type 0\n"},
        {{24, 0x10, 4, transform_answers}, "struct_size 24 (expected 24), callback set, allowed_types 0x10, initial_type 4\n"},
        {{24, 0xF, 4, transform_answers}, "struct_size 24 (expected 24), callback set, allowed_types 0xf, initial_type 4\n"},
    };
    for (const Case &c : cases) {
        // Starts at -1 so that a refusal, 0, differs from a call that never assigned it.
        int result = -1;
        EXPECT_EQ(stderr_of([&] { result = psx_mod_set_pad_transform(1, &c.r); }), std::string(prefix) + c.message);
        EXPECT_EQ(result, 0);
    }
    ZIDOviPadFrame frame{44, 1, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1, 0, 0, 0};
    ZIDOviPadOutput out{};
    // A run returns 0 when the player has no transform, so this shows that none of the refused
    // records was kept.
    EXPECT_EQ(mod_pad_transform_run(1, &frame, nullptr, &out), 0) << "nothing was registered";
    const ZIDOviPadTransform good{24, 0x8, 3, transform_answers};
    EXPECT_EQ(psx_mod_set_pad_transform(1, &good), 1);
    EXPECT_EQ(psx_mod_set_pad_transform(2, &good), 0);
}

TEST_F(ModRegistries, ATransformThatKeepsTheProposalPassesThePadUnchanged)
{
    const ZIDOviPadTransform r{24, 0xF, 1, transform_keeps};
    ASSERT_EQ(psx_mod_set_pad_transform(0, &r), 1);
    const ZIDOviPadFrame frame{44, 0, 0xFFEF, 1, 2, 3, 4, 1, 0, 0, 0};
    // The same pad as the frame in the output's layout, where the type comes before the sticks and
    // not after them. The frame's type 1 and sticks 1 to 4 reappear here in that order.
    const ZIDOviPadOutput proposed{40, 0xFFEF, 1, 1, 2, 3, 4, 0, 0, 0};
    ZIDOviPadOutput out{};
    ASSERT_EQ(mod_pad_transform_run(0, &frame, &proposed, &out), 1);
    EXPECT_EQ(std::memcmp(&out, &proposed, sizeof out), 0);
    ASSERT_EQ(mod_pad_transform_run(0, &frame, nullptr, &out), 1);
    EXPECT_EQ(std::memcmp(&out, &proposed, sizeof out), 0) << "made from the frame without a proposal";
}

TEST_F(ModRegistries, InvalidTransformAnswersBecomeNeutralOfTheFramesType)
{
    const ZIDOviPadTransform r{24, 0x3, 0, transform_answers};
    psx_mod_set_pad_transform(0, &r);
    const ZIDOviPadFrame frame{44, 0, 0xFFEF, 1, 2, 3, 4, 1, 0, 0, 0};
    // The type is 1 because the frame's pad is type 1. The registration's initial type is 0, so a
    // neutral pad built from the registration would not match.
    const ZIDOviPadOutput neutral{40, 0xFFFF, 1, 0x80, 0x80, 0x80, 0x80, 0, 0, 0};
    struct Case {
        const char *what;
        ZIDOviPadOutput answer;
    };
    // The registration allows mask 0x3, types 0 and 1, which is why type 2 is refused. The last
    // case shows that the NeGcon values are range checked even when the answer's type is 1.
    const Case cases[] = {
        {"size 39", {39, 0xFFFF, 1, 0x80, 0x80, 0x80, 0x80, 0, 0, 0}},
        {"size 41", {41, 0xFFFF, 1, 0x80, 0x80, 0x80, 0x80, 0, 0, 0}},
        {"type not allowed", {40, 0xFFFF, 2, 0x80, 0x80, 0x80, 0x80, 0, 0, 0}},
        {"buttons", {40, 0x10000, 1, 0x80, 0x80, 0x80, 0x80, 0, 0, 0}},
        {"negcon II", {40, 0xFFFF, 1, 0x80, 0x80, 0x80, 0x80, 0, 256, 0}},
    };
    for (const Case &c : cases) {
        g_out = c.answer;
        ZIDOviPadOutput out{};
        const std::string printed = stderr_of([&] { mod_pad_transform_run(0, &frame, nullptr, &out); });
        EXPECT_EQ(std::memcmp(&out, &neutral, sizeof out), 0) << c.what;
        EXPECT_NE(printed.find("quillfern: mod pad transform (player 0) returned an invalid frame"), std::string::npos)
            << c.what;
        psx_mod_set_pad_transform(0, &r); // counts from 0 again
    }
    g_out = cases[3].answer;
    ZIDOviPadOutput out{};
    EXPECT_EQ(stderr_of([&] { mod_pad_transform_run(0, &frame, nullptr, &out); }),
              "quillfern: mod pad transform (player 0) returned an invalid frame (struct_size 40, type 1, buttons "
              "0x10000); delivering neutral (1 so far)\n");
    EXPECT_EQ(stderr_of([&] { mod_pad_transform_run(0, &frame, nullptr, &out); }), "") << "the 2nd is not reported";
}

TEST_F(ModRegistries, RemovingATransformDeliversOneNeutralPad)
{
    g_transform_calls = 0;
    const ZIDOviPadTransform r{24, 0x1, 0, transform_keeps};
    psx_mod_set_pad_transform(0, &r);
    ASSERT_EQ(psx_mod_set_pad_transform(0, nullptr), 1);
    // Every button is held and the type is 3, although the removed transform allowed only type 0.
    // The neutral pad must release the buttons and still take its type from this frame.
    const ZIDOviPadFrame frame{44, 0, 0x0000, 1, 2, 3, 4, 3, 0, 0, 0};
    ZIDOviPadOutput out{};
    ASSERT_EQ(mod_pad_transform_run(0, &frame, nullptr, &out), 1);
    const ZIDOviPadOutput neutral{40, 0xFFFF, 3, 0x80, 0x80, 0x80, 0x80, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&out, &neutral, sizeof out), 0);
    // Unlike a source's release, this one is spent by the call that delivers it: no host frame
    // starts between the two runs, yet the second finds nothing.
    EXPECT_EQ(mod_pad_transform_run(0, &frame, nullptr, &out), 0);
    EXPECT_EQ(g_transform_calls, 0);
}

// ---- Through the host's pad chain ----

class ModChain : public ModRegistries {
protected:
    // Puts player 1 on the keyboard, so the chain has a local pad to combine with the mod source.
    void SetUp() override
    {
        ModRegistries::SetUp();
        neighbours().keyboard_wrapped = true;
        set_gamepad_slot(0, "keyboard");
        refresh();
    }
    // Holds player 1's key for Cross (a face button: direction keys steer the pad's presentation).
    static void press_cross()
    {
        // Finds the key by trying each binding alone until the pad word is 0xFFFFBFFF, with only
        // bit 14 clear. On success it returns with that key still down, so later resolves see
        // Cross held.
        for (int i = 0; i < PSX_KEYBINDS_BUTTONS; ++i) {
            auto &keys = neighbours().keys;
            keys.fill(0);
            keys[static_cast<size_t>(psx_keybinds_get_button(1, i))] = 1;
            if (psx_keybinds_pad_word(keys.data(), 1) == static_cast<s32>(0xFFFFBFFF)) return;
        }
        FAIL() << "no key for Cross";
    }
    // Starts a host frame before resolving port 0, so each call is a new frame: the source is
    // asked again, and a pending release is used up by exactly one call.
    static PsxNetPad resolve()
    {
        mod_controller_source_begin_frame();
        PsxNetPad pad{};
        EXPECT_EQ(pad_ext_resolve(pad_ext_host_ops(), 0, &pad), 1);
        return pad;
    }
    static void expect_pad(const PsxNetPad &pad, u16 buttons, std::array<u8, 4> sticks, u8 type)
    {
        EXPECT_EQ(pad.buttons, buttons);
        EXPECT_EQ(std::to_array(pad.sticks), sticks);
        EXPECT_EQ(pad.type, type);
        EXPECT_EQ(pad.valid, 1);
    }
};

TEST_F(ModChain, ASourceWithoutSamplesDrivesANeutralAnalogPad)
{
    psx_mod_set_controller_source(0, source_passes);
    expect_pad(resolve(), 0xFFFF, {0x80, 0x80, 0x80, 0x80}, PSX_PAD_TYPE_DUALSHOCK);
    EXPECT_EQ(sio_get_pad_connected(0), 1);
}

TEST_F(ModChain, AfterTheReleasedPadThePlayersKeyboardDrivesThePortAgain)
{
    g_answer = ZIDOviControllerState{28, 0x7FFF, 0x10, 0x20, 0x30, 0x40, 1};
    psx_mod_set_controller_source(0, source_answers);
    expect_pad(resolve(), 0x7FFF, {0x10, 0x20, 0x30, 0x40}, PSX_PAD_TYPE_DUALSHOCK);

    press_cross();
    // Cross clears bit 14 and the source's 0x7FFF clears bit 15. ANDed they give 0x3FFF, with both
    // buttons held, because a pressed button is a 0 bit.
    const u16 keyboard = 0xBFFF;
    // The local player's keys still press.
    expect_pad(resolve(), static_cast<u16>(0xBFFF & 0x7FFF), {0x10, 0x20, 0x30, 0x40}, PSX_PAD_TYPE_DUALSHOCK);

    psx_mod_set_controller_source(0, nullptr);
    // The order of these two resolves matters: the first frame after the removal gets the released
    // pad, and only the second shows the keyboard by itself.
    const PsxNetPad released = resolve();
    const PsxNetPad own = resolve();
    // The released pad is neutral, presented as the player's own device is announced again.
    expect_pad(released, 0xFFFF, {0x80, 0x80, 0x80, 0x80}, own.type);
    EXPECT_EQ(own.buttons, keyboard);
    EXPECT_EQ(own.valid, 1);
    // The two resolves made while the source was installed account for both calls; the two after
    // its removal must not reach it.
    EXPECT_EQ(g_source_calls, 2);
}

TEST_F(ModChain, ATransformKeepingTheProposalLeavesTheResolvedPad)
{
    g_transform_calls = 0;
    g_answer = ZIDOviControllerState{28, 0x7FFF, 0x11, 0x22, 0x33, 0x44, 1};
    psx_mod_set_controller_source(0, source_answers);
    // Taken before the transform is registered, as the reference for the same source answer
    // passing through it.
    const PsxNetPad before = resolve();
    const ZIDOviPadTransform r{24, 0xF, 1, transform_keeps};
    psx_mod_set_pad_transform(0, &r);
    const PsxNetPad after = resolve();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(g_transform_calls, 1);
}

} // namespace
} // namespace host_input_test

namespace host_input_test {
namespace {

// A NeGcon's L, I and II ride in the pad's stick bytes: a transform that keeps the proposal must
// hand them back, not the zeroes of an output made without them.
int negcon_local(void *, int, PsxNetPad *pad, int)
{
    *pad = PsxNetPad{0xFFDF, {0x40, 0x10, 0x20, 0x30}, PSX_PAD_TYPE_NEGCON, 1};
    return 1;
}
void no_mouse(void *) {}
int run_transform(void *, int index, const ZIDOviPadFrame *frame, const ZIDOviPadOutput *proposed,
                  ZIDOviPadOutput *output)
{
    return mod_pad_transform_run(index, frame, proposed, output);
}

TEST_F(ModRegistries, ANegconPadPassesAKeepingTransformUnchanged)
{
    // The table is filled by position. Its null entries leave out the guard, the source steps, the
    // mouse fold, the host extras and the host pad, so the pad comes from negcon_local and passes
    // through the real transform registry.
    const PadExtOps ops{nullptr, nullptr, negcon_local, nullptr, nullptr, nullptr, no_mouse, nullptr,
                        nullptr, run_transform, nullptr};
    const ZIDOviPadTransform r{24, 0xF, 3, transform_keeps};
    psx_mod_set_pad_transform(1, &r);
    PsxNetPad pad{};
    ASSERT_EQ(pad_ext_resolve(&ops, 1, &pad), 1);
    const PsxNetPad expected{0xFFDF, {0x40, 0x10, 0x20, 0x30}, PSX_PAD_TYPE_NEGCON, 1};
    EXPECT_EQ(std::memcmp(&pad, &expected, sizeof pad), 0);

    // An answering transform's NeGcon values land as twist, L, I, II.
    g_out = ZIDOviPadOutput{40, 0xFFFE, 3, 0x51, 0x99, 0x99, 0x99, 0x61, 0x62, 0x63};
    const ZIDOviPadTransform answers{24, 0xF, 3, transform_answers};
    // Replacing a transform directly leaves no released pad in between: the very next resolve
    // already carries the new answer.
    psx_mod_set_pad_transform(1, &answers);
    ASSERT_EQ(pad_ext_resolve(&ops, 1, &pad), 1);
    // The answer lists I, II and L as 0x61, 0x62 and 0x63, while the pad stores twist, L, I, II,
    // hence 0x63 in second place. The three 0x99 stick values are dropped for a NeGcon.
    const PsxNetPad rewritten{0xFFFE, {0x51, 0x63, 0x61, 0x62}, PSX_PAD_TYPE_NEGCON, 1};
    EXPECT_EQ(std::memcmp(&pad, &rewritten, sizeof pad), 0);
}

} // namespace
} // namespace host_input_test
