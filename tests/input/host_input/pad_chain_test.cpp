// The pad chain on a scripted operations table: which steps run, in which order, and what
// reaches the port: a source's buttons ANDed with the local player's, the transform's answer
// (neutral under the save-state guard), and the port-1 mouse fold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/pad_external_input.h"

namespace {

// Drives pad_ext_resolve over a table of fake steps that take their answers from a Script, passed
// to them as the context pointer. A test adjusts the Script, builds the table with ops_for,
// resolves port 0 or 1, and then checks both the pad and the logged step names. The guard,
// source_sample, host_extras and host_pad log nothing, so they are absent from the expected lists.
// The log keeps growing across resolves, so a test must clear it before comparing a second run.
struct Script {
    bool guard = false;
    bool local_ok = true;
    u16 local_buttons = 0xFFFF;
    u8 local_type = PSX_PAD_TYPE_DUALSHOCK;
    bool sampled = false;
    bool released = false;
    ZIDOviControllerState state{28, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1};
    bool transform = false;           // the transform answers
    ZIDOviPadOutput answer{};
    bool host_pad = false;
    ZIDOviPadFrame seen{};            // the frame the transform saw
    std::vector<std::string> steps;
};

Script *script(void *c) { return static_cast<Script *>(c); }

int guard(void *c) { return script(c)->guard; }
// The neutral request is only logged, and the scripted buttons are delivered either way. On
// failure the pad is left unwritten.
int capture_local(void *c, int, PsxNetPad *pad, int neutral)
{
    script(c)->steps.push_back(neutral ? "local(neutral)" : "local");
    if (!script(c)->local_ok)
        return 0;
    *pad = psx_net_pad_neutral();
    pad->buttons = script(c)->local_buttons;
    // An off-centre mark on the right stick: 0x10 at the end means the local value survived, 0x99
    // that the mouse fold replaced it.
    pad->sticks[2] = 0x10;
    pad->type = script(c)->local_type;
    pad->valid = 1;
    return 1;
}
// Fills in the state and the released flag even when it returns 0, so the chain has to go by the
// return value.
int source_sample(void *c, int, ZIDOviControllerState *state, int *released)
{
    *state = script(c)->state;
    *released = script(c)->released;
    return script(c)->sampled;
}
void source_release(void *c, int, PsxNetPad *pad)
{
    script(c)->steps.push_back("release");
    *pad = psx_net_pad_neutral();
    pad->valid = 1;
}
// Leaves the buttons alone, so the combined value expected in the AND test has to come from the
// chain itself.
void source_resolve(void *c, int, const ZIDOviControllerState *state, int, PsxNetPad *pad)
{
    script(c)->steps.push_back("resolve");
    pad->sticks[0] = (u8)state->lx;
    pad->type = PSX_PAD_TYPE_DUALSHOCK;
    pad->valid = 1;
}
void mouse_reset(void *c) { script(c)->steps.push_back("mouse_reset"); }
void mouse_fold(void *c, int, int, u16, u8 *rx, u8 *)
{
    script(c)->steps.push_back("mouse_fold");
    *rx = 0x99;
}
// Fixed marks that tests look for in the frame the transform saw. Under the guard the triggers
// must read 0 there and not 7 and 9.
void host_extras(void *, int, u32 *flags, u32 *lt, u32 *rt)
{
    *flags = PAD_FRAME_HOST_GAMEPAD;
    *lt = 7;
    *rt = 9;
}
// Records the frame before deciding whether to answer, so a test can inspect it even when the
// transform keeps the pad.
int pad_transform(void *c, int, const ZIDOviPadFrame *frame, const ZIDOviPadOutput *, ZIDOviPadOutput *out)
{
    script(c)->steps.push_back("transform");
    script(c)->seen = *frame;
    if (!script(c)->transform)
        return 0;
    *out = script(c)->answer;
    return 1;
}
int host_pad(void *c, int, u16 *buttons, u8 sticks[4])
{
    if (!script(c)->host_pad)
        return 0;
    *buttons = 0x1234;
    sticks[0] = sticks[1] = sticks[2] = sticks[3] = 0x42;
    return 1;
}

// The table holds a pointer to s, so the Script must outlive it. Without with_transform the entry
// is null and the chain has no transform step.
PadExtOps ops_for(Script &s, bool with_transform = false)
{
    return PadExtOps{&s,         guard,      capture_local, source_sample, source_release, source_resolve,
                     mouse_reset, mouse_fold, host_extras, with_transform ? pad_transform : nullptr, host_pad};
}

TEST(PadChain, LocalDeviceAloneAndTheMouseFoldOnPortOneOnly)
{
    Script s;
    const PadExtOps ops = ops_for(s);
    PsxNetPad pad{};
    ASSERT_EQ(pad_ext_resolve(&ops, 0, &pad), 1);
    EXPECT_EQ(s.steps, (std::vector<std::string>{"local", "mouse_fold"}));
    EXPECT_EQ(pad.sticks[2], 0x99);
    s.steps.clear();
    ASSERT_EQ(pad_ext_resolve(&ops, 1, &pad), 1);
    EXPECT_EQ(s.steps, (std::vector<std::string>{"local"}));
    EXPECT_EQ(pad.sticks[2], 0x10);

    // With no pad to deliver, the resolve returns 0 and port 0 resets the mouse where it would
    // otherwise fold it.
    s.local_ok = false;
    s.steps.clear();
    EXPECT_EQ(pad_ext_resolve(&ops, 0, &pad), 0);
    EXPECT_EQ(s.steps, (std::vector<std::string>{"local", "mouse_reset"}));
}

TEST(PadChain, ASourcesButtonsAreAndedWithTheLocalPlayers)
{
    Script s;
    s.sampled = true;
    s.state.buttons = 0xFFFE;  // Select
    s.state.lx = 0x20;
    // Select clears bit 0 and Cross clears bit 14, so 0xFFFE AND 0xBFFF is 0xBFFE, with both held.
    s.local_buttons = 0xBFFF;  // Cross
    const PadExtOps ops = ops_for(s);
    PsxNetPad pad{};
    ASSERT_EQ(pad_ext_resolve(&ops, 1, &pad), 1);
    EXPECT_EQ(pad.buttons, 0xBFFE);
    EXPECT_EQ(pad.sticks[0], 0x20);
    EXPECT_EQ(s.steps, (std::vector<std::string>{"local", "resolve"}));

    s.local_ok = false;
    ASSERT_EQ(pad_ext_resolve(&ops, 1, &pad), 1);
    EXPECT_EQ(pad.buttons, 0xFFFE) << "without a local pad the source's buttons alone";

    // The release replaces the whole gathering step: the log has no local capture at all, and port
    // 0 resets the mouse without folding it.
    s.released = true;
    s.steps.clear();
    ASSERT_EQ(pad_ext_resolve(&ops, 0, &pad), 1);
    EXPECT_EQ(s.steps, (std::vector<std::string>{"release", "mouse_reset"}));
}

TEST(PadChain, TheTransformsAnswerReplacesThePad)
{
    Script s;
    s.transform = true;
    s.answer = ZIDOviPadOutput{40, 0x7FFF, PSX_PAD_TYPE_NEGCON, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    const PadExtOps ops = ops_for(s, true);
    PsxNetPad pad{};
    ASSERT_EQ(pad_ext_resolve(&ops, 0, &pad), 1);
    EXPECT_EQ(pad.buttons, 0x7FFF);
    EXPECT_EQ(pad.type, PSX_PAD_TYPE_NEGCON);
    EXPECT_EQ(std::vector<u8>(pad.sticks, pad.sticks + 4), (std::vector<u8>{0x11, 0x77, 0x55, 0x66})); // twist, L, I, II
    EXPECT_EQ(s.steps, (std::vector<std::string>{"local", "transform", "mouse_reset"})) << "a NeGcon skips the fold";
    EXPECT_EQ(s.seen.flags, PAD_FRAME_HOST_GAMEPAD);
    EXPECT_EQ(s.seen.right_trigger, 9u);

    // The answer still carries sticks 0x11 to 0x44, but a digital pad is delivered with all four
    // centred.
    s.answer.pad_type = PSX_PAD_TYPE_DIGITAL;
    ASSERT_EQ(pad_ext_resolve(&ops, 1, &pad), 1);
    EXPECT_EQ(std::vector<u8>(pad.sticks, pad.sticks + 4), (std::vector<u8>{0x80, 0x80, 0x80, 0x80}));

    s.transform = false; // answering 0 keeps the pad
    ASSERT_EQ(pad_ext_resolve(&ops, 1, &pad), 1);
    EXPECT_EQ(pad.buttons, 0xFFFF);
    EXPECT_EQ(pad.sticks[2], 0x10);
}

TEST(PadChain, UnderTheGuardTheTransformRunsButThePadIsNeutral)
{
    Script s;
    s.guard = true;
    s.transform = true;
    // Answers with every button held and the sticks off centre, so any part of it leaking past the
    // guard would show in the delivered pad.
    s.answer = ZIDOviPadOutput{40, 0x0000, PSX_PAD_TYPE_DUALSHOCK, 1, 2, 3, 4, 0, 0, 0};
    const PadExtOps ops = ops_for(s, true);
    PsxNetPad pad{};
    ASSERT_EQ(pad_ext_resolve(&ops, 0, &pad), 1);
    EXPECT_EQ(s.steps, (std::vector<std::string>{"local(neutral)", "transform", "mouse_reset"}));
    EXPECT_EQ(pad.buttons, 0xFFFF);
    EXPECT_EQ(pad.type, PSX_PAD_TYPE_DUALSHOCK);
    EXPECT_EQ(pad.sticks[0], 0x80);
    EXPECT_EQ(s.seen.left_trigger, 0u);
    EXPECT_EQ(s.seen.right_trigger, 0u);
}

TEST(PadChain, ADigitalLocalPadShowsTheTransformTheHostsFullView)
{
    Script s;
    // The host pad's 0x1234 and 0x42 differ from the local pad's values, so the recorded frame
    // reveals which of the two it was built from.
    s.host_pad = true;
    const PadExtOps ops = ops_for(s, true);
    PsxNetPad pad{};
    s.local_type = PSX_PAD_TYPE_DIGITAL;
    ASSERT_EQ(pad_ext_resolve(&ops, 1, &pad), 1);
    EXPECT_EQ(s.seen.buttons, 0x1234u);
    EXPECT_EQ(s.seen.lx, 0x42u);
    // A DualShock pad: the frame is the pad itself.
    s.local_type = PSX_PAD_TYPE_DUALSHOCK;
    ASSERT_EQ(pad_ext_resolve(&ops, 1, &pad), 1);
    EXPECT_EQ(s.seen.buttons, 0xFFFFu);
    // A source pad is not replaced either, and carries the source flag.
    s.local_type = PSX_PAD_TYPE_DIGITAL;
    s.sampled = true;
    ASSERT_EQ(pad_ext_resolve(&ops, 1, &pad), 1);
    EXPECT_EQ(s.seen.flags, PAD_FRAME_HOST_GAMEPAD | PAD_FRAME_FROM_SOURCE);
}

TEST(PadChain, TheLiveGateWantsEveryFlagClear)
{
    u32 flags[PAD_EXT_LIVE_FLAGS] = {};
    EXPECT_EQ(pad_ext_live(flags), 1);
    // Raises one flag at a time and lowers it again, so each is shown to close the gate alone.
    for (int i = 0; i < PAD_EXT_LIVE_FLAGS; ++i) {
        flags[i] = 1;
        EXPECT_EQ(pad_ext_live(flags), 0) << i;
        flags[i] = 0;
    }
    // A missing flag array counts as not live.
    EXPECT_EQ(pad_ext_live(nullptr), 0);
}

} // namespace
