// The pad chain and the host operations it runs on. A source's pad is ANDed with the local
// player's buttons so that the player can still press; under the save-state input guard every
// result is neutral, but the transform still sees the frame so that its own state stays in step.
#include "input/pad_external_input.h"

#include "host/sdl_facade.h"
#include "input/controller_policy.h"
#include "input/host_players.h"
#include "input/local_mouse_sdl.h"
#include "input/mod_controller_source.h"
#include "input/mod_pad_transform.h"
#include "input/pad_sampling.h"
#include "input/sio.h"

static_assert(sizeof(ZIDOviControllerState) == 28, "mods write the state as 7 words");
static_assert(sizeof(ZIDOviPadFrame) == 44, "mods read the frame as 11 words");
static_assert(sizeof(ZIDOviPadOutput) == 40, "mods write the output as 10 words");
static_assert(sizeof(PsxNetPad) == 8, "netplay exchanges 8-byte pads");

namespace {

constexpr u8 kCentre = 0x80;

// Flags and both triggers stay zero from the value initialisation; run_transform fills them
// afterwards.
ZIDOviPadFrame frame_from(const PsxNetPad &pad, int index)
{
    ZIDOviPadFrame f{};
    f.struct_size = sizeof f;
    f.player_index = (u32)index;
    f.buttons = pad.buttons;
    f.lx = pad.sticks[0];
    f.ly = pad.sticks[1];
    f.rx = pad.sticks[2];
    f.ry = pad.sticks[3];
    f.pad_type = pad.type;
    return f;
}

// A NeGcon's L, I and II ride in the stick bytes; the proposed output carries them in its NeGcon
// fields too, so that a transform that keeps the proposal leaves a NeGcon pad as it was.
ZIDOviPadOutput output_from(const PsxNetPad &pad)
{
    ZIDOviPadOutput o{};
    o.struct_size = sizeof o;
    o.buttons = pad.buttons;
    o.pad_type = pad.type;
    o.lx = pad.sticks[0];
    o.ly = pad.sticks[1];
    o.rx = pad.sticks[2];
    o.ry = pad.sticks[3];
    if (pad.type == PSX_PAD_TYPE_NEGCON) {
        o.negcon_l = pad.sticks[1];
        o.negcon_i = pad.sticks[2];
        o.negcon_ii = pad.sticks[3];
    }
    return o;
}

// The narrowing casts lose nothing as long as the transform step has range-checked its answer, as
// mod_pad_transform_run does. valid is left alone, so on this path a transform cannot connect or
// disconnect the pad.
void apply_output(PsxNetPad &pad, const ZIDOviPadOutput &o)
{
    pad.buttons = (u16)o.buttons;
    pad.type = (u8)o.pad_type;
    // For a NeGcon, ly, rx and ry are ignored in favour of the NeGcon fields. Those are 0 in a
    // proposal made from another pad type, so a transform that switches to NeGcon has to fill them
    // itself.
    if (o.pad_type == PSX_PAD_TYPE_NEGCON) {
        pad.sticks[0] = (u8)o.lx;
        pad.sticks[1] = (u8)o.negcon_l;
        pad.sticks[2] = (u8)o.negcon_i;
        pad.sticks[3] = (u8)o.negcon_ii;
    } else if (o.pad_type == PSX_PAD_TYPE_DIGITAL) {
        // A digital pad has no sticks, so whatever stick values the transform left in its answer
        // are replaced by the centre.
        pad.sticks[0] = pad.sticks[1] = pad.sticks[2] = pad.sticks[3] = kCentre;
    } else {
        pad.sticks[0] = (u8)o.lx;
        pad.sticks[1] = (u8)o.ly;
        pad.sticks[2] = (u8)o.rx;
        pad.sticks[3] = (u8)o.ry;
    }
}

// Builds two views of one pad: the frame, which the transform reads, and the proposal, which
// stands if it declines. They start out equal, but the steps below may enrich the frame alone.
void run_transform(const PadExtOps *ops, int index, PsxNetPad &pad, bool guard, bool from_source)
{
    ZIDOviPadFrame frame = frame_from(pad, index);
    const ZIDOviPadOutput proposed = output_from(pad);
    // For a local digital pad the frame takes its buttons and sticks from host_pad, while the
    // proposal keeps the digital pad. A transform can thus read stick positions that the proposal
    // does not carry. If host_pad fails, the frame stays as built.
    if (pad.type == PSX_PAD_TYPE_DIGITAL && !guard && !from_source && ops->host_pad) {
        u16 buttons = 0;
        u8 sticks[4] = {};
        if (ops->host_pad(ops->context, index, &buttons, sticks)) {
            frame.buttons = buttons;
            frame.lx = sticks[0];
            frame.ly = sticks[1];
            frame.rx = sticks[2];
            frame.ry = sticks[3];
        }
    }
    // This must come before the source flag is added, because host_extras overwrites flags instead
    // of adding to them.
    if (ops->host_extras)
        ops->host_extras(ops->context, index, &frame.flags, &frame.left_trigger, &frame.right_trigger);
    if (from_source)
        frame.flags |= PAD_FRAME_FROM_SOURCE;
    // The triggers come from host_extras, which is not told about the guard, so they are cleared
    // here.
    if (guard)
        frame.left_trigger = frame.right_trigger = 0;
    ZIDOviPadOutput out = proposed;
    if (!ops->pad_transform(ops->context, index, &frame, &proposed, &out))
        return;
    // Under the guard only the type of the answer survives; its buttons and sticks are discarded
    // and the pad is delivered connected and neutral.
    if (guard) {
        const u8 type = (u8)out.pad_type;
        pad = psx_net_pad_neutral();
        pad.type = type;
        pad.valid = 1;
        return;
    }
    apply_output(pad, out);
}

} // namespace

// valid is 0 here, so a caller that wants a connected pad with nothing held has to set it.
PsxNetPad psx_net_pad_neutral(void) { return PsxNetPad{0xFFFF, {kCentre, kCentre, kCentre, kCentre}, 0, 0}; }

// Tries the mod source first and the local player second, then runs the transform and, for player
// 0, the mouse. It answers 0 for null arguments or when neither gives a pad. guard_active,
// source_sample, pad_transform, host_pad and host_extras may be null; capture_local and the mouse
// operations are called unchecked, as are the source's release and resolve once a sample arrives.
int pad_ext_resolve(const PadExtOps *ops, int index, PsxNetPad *pad)
{
    if (!ops || !pad)
        return 0;
    const bool guard = ops->guard_active && ops->guard_active(ops->context);
    ZIDOviControllerState state{};
    int released = 0;
    const bool sampled = ops->source_sample && ops->source_sample(ops->context, index, &state, &released);
    // The release pad goes out as it is: neither the local player's buttons nor the transform
    // touch it.
    if (sampled && released) {
        ops->source_release(ops->context, index, pad);
        if (index == 0)
            ops->mouse_reset(ops->context);
        return 1;
    }
    if (sampled) {
        PsxNetPad local = psx_net_pad_neutral();
        const bool have_local = ops->capture_local(ops->context, index, &local, guard);
        *pad = psx_net_pad_neutral();
        // A pressed button is a 0 bit, so AND presses what either side presses: 0xFFFE and 0xFFF7
        // give 0xFFF6, both buttons down. Without a local pad the mask 0xFFFF changes nothing. The
        // merge comes before source_resolve because the host's version passes pad->buttons on to
        // the controller policy.
        pad->buttons = (u16)(state.buttons & (have_local ? local.buttons : 0xFFFFu));
        ops->source_resolve(ops->context, index, &state, guard, pad);
    } else if (!ops->capture_local(ops->context, index, pad, guard)) {
        if (index == 0)
            ops->mouse_reset(ops->context);
        return 0;
    }
    if (ops->pad_transform)
        run_transform(ops, index, *pad, guard, sampled);
    if (index == 0) {
        if (guard || pad->type == PSX_PAD_TYPE_NEGCON)
            ops->mouse_reset(ops->context);
        else
            ops->mouse_fold(ops->context, pad->valid, pad->type != PSX_PAD_TYPE_DIGITAL, pad->buttons, &pad->sticks[2],
                            &pad->sticks[3]);
    }
    return 1;
}

// Live means that every one of the PAD_EXT_LIVE_FLAGS entries is zero; a single set flag, or a
// null array, answers 0.
int pad_ext_live(const u32 *flags)
{
    if (!flags)
        return 0;
    for (int i = 0; i < PAD_EXT_LIVE_FLAGS; ++i)
        if (flags[i])
            return 0;
    return 1;
}

// ---- The host's operations ----

namespace {

int host_guard(void *) { return savestate_input_guard_holds(); }

int host_capture_local(void *, int index, PsxNetPad *pad, int neutral)
{
    return capture_pad_slot_view(index, pad, neutral != 0, false);
}

int host_source_sample(void *, int index, ZIDOviControllerState *state, int *released)
{
    return mod_controller_source_sample(index, state, released);
}

// Leaves a connected pad with nothing held, of the type the port's asserted profile calls for,
// instead of unplugging it when the source goes away.
void host_source_release(void *, int index, PsxNetPad *pad)
{
    const int mode = assert_sio_pad_profile(index, index == 0 && dev_any_input_enabled());
    *pad = psx_net_pad_neutral();
    pad->type = mode == kPadModeAnalog ? PSX_PAD_TYPE_DUALSHOCK : PSX_PAD_TYPE_DIGITAL;
    pad->valid = 1;
}

bool on_digital_multitap(int index) { return sio_pad_on_multitap(index) && !sio_get_multitap_analog(); }

void set_sticks(PsxNetPad *pad, u32 lx, u32 ly, u32 rx, u32 ry)
{
    pad->sticks[0] = (u8)lx;
    pad->sticks[1] = (u8)ly;
    pad->sticks[2] = (u8)rx;
    pad->sticks[3] = (u8)ry;
}

// A connected source gets the player's presentation: the mode from the settings, a mod's
// override and policy; a digital result is a digital pad with centred sticks.
void host_source_resolve(void *, int index, const ZIDOviControllerState *state, int neutral, PsxNetPad *pad)
{
    // A disconnected source still passes its sticks and type on, but the pad is marked invalid and
    // the port shows nothing plugged in. The mode and policy steps are skipped.
    if (!mod_controller_source_connected(index)) {
        set_sticks(pad, state->lx, state->ly, state->rx, state->ry);
        pad->type = (u8)state->analog;
        pad->valid = 0;
        sio_set_pad_connected(index, 0);
        return;
    }
    set_sticks(pad, state->lx, state->ly, state->rx, state->ry);
    pad->valid = 1;
    const bool multitap = on_digital_multitap(index);
    // A digital multitap wins over everything, then a mod's override, then the player's setting;
    // -1 means no override.
    u32 mode = multitap ? (u32)kPadModeDigital : g_players[index].pad_mode;
    if (!multitap && g_mod_controller_mode_override[index] != -1)
        mode = (u32)g_mod_controller_mode_override[index];
    // A source that reports a digital pad asks the policy for digital mode, whatever the settings
    // say.
    const u32 query_mode = state->analog ? mode : (u32)kPadModeDigital;
    mode = controller_policy_resolve_mode(index, (u32)index + 1, query_mode, PadSources{false, false, false},
                                          &g_players[index], pad->buttons, pad->sticks);
    // The pad becomes a DualShock only if the source is analog, the player is not on a digital
    // multitap and the resolved mode is analog.
    const bool digital = !state->analog || multitap || mode != kPadModeAnalog;
    if (digital)
        set_sticks(pad, kCentre, kCentre, kCentre, kCentre);
    pad->type = digital ? PSX_PAD_TYPE_DIGITAL : PSX_PAD_TYPE_DUALSHOCK;
    // Blanked only after the policy call, so the policy is asked with the real input while the
    // type and connection still come out as usual.
    if (neutral) {
        pad->buttons = 0xFFFF;
        set_sticks(pad, kCentre, kCentre, kCentre, kCentre);
    }
    sio_set_pad_connected(index, 1);
    const bool policy = g_mod_controller_policy[index].callback != nullptr;
    // An installed policy alone decides this. Without one, the source must be analog and the
    // resolved mode must not be digital.
    const bool capable =
        policy ? g_mod_controller_policy[index].configuration_capable != 0 : state->analog && mode != kPadModeDigital;
    sio_set_pad_config_capable(index, capable);
}

void host_mouse_reset(void *) { psx_local_mouse_reset(); }

void host_mouse_fold(void *, int valid, int type, u16 buttons, u8 *right_x, u8 *right_y)
{
    psx_local_mouse_pad(valid, type, buttons, right_x, right_y);
}

// Scales 0..32767 to 0..255, rounding to nearest: 16384 gives (4177920 + 16383) / 32767 = 128, 64
// gives 0 and 65 gives 1. The early returns keep negative values out, and the product stays well
// within 32 bits.
u32 trigger_byte(s32 v)
{
    if (v <= 0)
        return 0;
    if (v >= 32767)
        return 255;
    return (u32)((v * 255 + 0x3FFF) / 0x7FFF);
}

void host_extras(void *, int index, u32 *flags, u32 *left_trigger, u32 *right_trigger)
{
    *flags = *left_trigger = *right_trigger = 0;
    // Without a gamepad, flags and triggers stay 0. Each trigger has its own flag, so a transform
    // can tell a missing trigger from one at rest.
    const PlayerInput &player = g_players[index];
    if (player.device != kPlayerDeviceGamepad || !player.gamepad)
        return;
    *flags = PAD_FRAME_HOST_GAMEPAD;
    if (psx_sdl_gamepad_has_axis(player.gamepad, 4)) {
        *flags |= PAD_FRAME_LEFT_TRIGGER;
        *left_trigger = trigger_byte(psx_sdl_get_gamepad_axis(player.gamepad, 4));
    }
    if (psx_sdl_gamepad_has_axis(player.gamepad, 5)) {
        *flags |= PAD_FRAME_RIGHT_TRIGGER;
        *right_trigger = trigger_byte(psx_sdl_get_gamepad_axis(player.gamepad, 5));
    }
}

int host_pad_transform(void *, int index, const ZIDOviPadFrame *frame, const ZIDOviPadOutput *proposed,
                       ZIDOviPadOutput *output)
{
    return mod_pad_transform_run(index, frame, proposed, output);
}

// The outputs are written only on success, so run_transform can keep its frame when this answers
// 0.
int host_pad(void *, int index, u16 *buttons, u8 sticks[4])
{
    PsxNetPad view = psx_net_pad_neutral();
    if (!capture_pad_slot_view(index, &view, false, true))
        return 0;
    *buttons = view.buttons;
    for (int i = 0; i < 4; ++i)
        sticks[i] = view.sticks[i];
    return 1;
}

// The entries are positional and must follow the field order of PadExtOps. The leading null is the
// context, which these functions ignore.
const PadExtOps kHostOps = {nullptr,          host_guard,         host_capture_local, host_source_sample,
                            host_source_release, host_source_resolve, host_mouse_reset, host_mouse_fold,
                            host_extras,      host_pad_transform, host_pad};

} // namespace

const PadExtOps *pad_ext_host_ops(void) { return &kHostOps; }

u8 pad_trigger_byte(s32 value) { return (u8)trigger_byte(value); }
