// The pads as the host, replays, netplay and the debug server set and read them: buttons, sticks,
// modes and mode requests, configuration support, motors, the NeGcon, GunCon and mouse records,
// and the absent multitap.
#include <algorithm>
#include <cstring>

#include "input/sio_internal.h"

using namespace sio;

namespace {

// Each axis of the accumulated motion is held to -1024 to 1024, which also keeps the sum inside an
// s16 when sio_mouse_add_motion narrows it.
constexpr int kMouseMotionLimit = 1024;

// The order lx, ly, rx, ry is shared with sio_get_pad_sticks, which copies the four bytes out as
// they lie, so the two must change together.
void store_sticks(PadPort &pad, u8 lx, u8 ly, u8 rx, u8 ry)
{
    pad.pad_stick[0] = lx;
    pad.pad_stick[1] = ly;
    pad.pad_stick[2] = rx;
    pad.pad_stick[3] = ry;
}

// The host's own mode change takes effect at once.
u8 mode_for_type(PadPort &pad, int type)
{
    // Besides choosing the mode, cases 1 and 2 write to the pad: they record the analog kind, and
    // a JogCon also becomes configuration capable. The NeGcon and digital cases leave both fields
    // as they were, so a pad switched to digital still knows its analog kind.
    switch (type) {
    case 1:
        pad.pad_analog_device = 1;
        return kModeDualShock;
    case 2:
        pad.pad_supports_config = 1;
        pad.pad_analog_device = 2;
        return kModeJogCon;
    case 3:
        return kModeNegcon;
    default:
        return kModeDigital;
    }
}

bool port_selected_now(int port)
{
    // Without the select bit neither port counts as selected. With it, a clear port bit selects
    // port 0 and a set one selects port 1.
    return (sio_ctrl & kCtrlSelect) && ((sio_ctrl & kCtrlPort) ? 1 : 0) == port;
}

void set_buttons(u8 *record, u16 buttons)
{
    // Low byte first: 0xFFF7 is stored as 0xF7, 0xFF. The GunCon coordinates go through the same
    // split.
    record[0] = (u8)buttons;
    record[1] = (u8)(buttons >> 8);
}

// Everything a device change or the netplay start forgets about a port's previous device.
void reset_device_state(PadPort &pad)
{
    pad.mouse_motion[0] = pad.mouse_motion[1] = 0;
    pad.mouse_buttons = 0;
    pad_reset_records(pad);
    // A pending request was made for the previous device, so it is dropped rather than left to act
    // on the next one.
    pad.pad_type_req = kNoRequest;
    pad_leave_config(pad);
}

} // namespace

void sio_connect_pad(int port)
{
    if (valid_port(port))
        pad_connected |= (u8)(1u << port);
}

void sio_set_pad_connected(int port, int connected)
{
    if (!valid_port(port))
        return;
    if (connected) {
        pad_connected |= (u8)(1u << port);
        return;
    }
    // Only this port's bit goes: with both ports connected the mask is 3, and removing port 1
    // leaves 3 & ~2 = 1. Motors and JogCon values are cleared here, on removal, because connecting
    // does nothing but set the bit.
    pad_connected &= (u8)~(1u << port);
    pad_stop_motors(pads[port]);
    pad_zero_jogcon(pads[port]);
}

int sio_get_pad_connected(int port) { return port_connected(port); }

void sio_set_pad_state(u16 buttons) { pads[0].pad_buttons = buttons; }

void sio_set_pad_state_slot(int port, u16 buttons)
{
    if (valid_port(port))
        pads[port].pad_buttons = buttons;
}

u16 sio_get_pad_buttons(void) { return pads[0].pad_buttons; }

// The int result keeps -1, for an invalid port, apart from every button state: all buttons
// released is 0xFFFF, which comes back as 65535.
int sio_get_pad_buttons_slot(int port) { return valid_port(port) ? pads[port].pad_buttons : -1; }

void sio_set_pad_sticks(int port, u8 lx, u8 ly, u8 rx, u8 ry)
{
    if (valid_port(port))
        store_sticks(pads[port], lx, ly, rx, ry);
}

void sio_get_pad_sticks(int port, u8 out[4])
{
    if (!out)
        return;
    if (valid_port(port))
        std::memcpy(out, pads[port].pad_stick, 4);
    else
        std::memset(out, 0x80, 4);
}

void sio_set_pad_analog(int port, int analog, u8 lx, u8 ly, u8 rx, u8 ry)
{
    if (!valid_port(port))
        return;
    PadPort &pad = pads[port];
    const u8 mode = analog ? kModeDualShock : kModeDigital;
    // Both tests need the old mode, so they run before pad_analog is overwritten. JogCon values
    // are dropped on any mode change, but configuration is left only when the pad was a NeGcon.
    if (mode != pad.pad_analog) {
        pad_zero_jogcon(pad);
        if (pad.pad_analog == kModeNegcon)
            pad_leave_config(pad);
    }
    if (analog)
        pad.pad_analog_device = 1;
    pad.pad_analog = mode;
    pad.pad_type_req = kNoRequest;
    store_sticks(pad, lx, ly, rx, ry);
}

u8 sio_get_pad_analog(int port) { return valid_port(port) ? pads[port].pad_analog : 0; }

void sio_set_pad_type(int port, int type, u8 lx, u8 ly, u8 rx, u8 ry)
{
    if (!valid_port(port))
        return;
    PadPort &pad = pads[port];
    const u8 mode = mode_for_type(pad, type);
    if (mode != pad.pad_analog)
        pad_zero_jogcon(pad);
    // True when exactly one of the old and new modes is the NeGcon. Configuration is therefore
    // left on entering or leaving that mode, but not on a change between DualShock and JogCon.
    if ((mode == kModeNegcon) != (pad.pad_analog == kModeNegcon))
        pad_leave_config(pad);
    pad.pad_analog = mode;
    pad.pad_type_req = kNoRequest;
    store_sticks(pad, lx, ly, rx, ry);
}

void sio_request_pad_type(int port, int type)
{
    if (!valid_port(port))
        return;
    PadPort &pad = pads[port];
    // A type outside 0 to 3 becomes a request for digital rather than an error.
    if (type < 0 || type > 3)
        type = 0;
    if (type == kModeJogCon)
        pad.pad_supports_config = 1;
    // Asking for the current mode cancels whatever was pending. On a digital pad, request 3
    // followed by request 0 leaves no request, and the pad stays digital.
    pad.pad_type_req = type == pad.pad_analog ? kNoRequest : (s8)type;
}

int sio_toggle_pad_mode(int port)
{
    if (!port_connected(port))
        return 0;
    PadPort &pad = pads[port];
    // The toggle needs a configurable, unlocked pad whose analog kind is 1 and whose mode is
    // digital or DualShock. JogCon and NeGcon modes lie above kModeDualShock and are refused.
    if (!pad.pad_supports_config || pad.analog_mode_locked || pad.pad_analog_device != 1 ||
        pad.pad_analog > kModeDualShock)
        return 0;
    // A second press before the first is taken cancels it, and the call still returns 1. Any other
    // pending request is replaced by the toggle.
    pad.pad_type_req = pad.pad_type_req == kToggleRequest ? kNoRequest : kToggleRequest;
    return 1;
}

void sio_reset_dualshock(int port)
{
    if (!valid_port(port))
        return;
    PadPort &pad = pads[port];
    pad.pad_analog_device = 1;
    pad.pad_mode_button = pad.pad_mode_previous = 0;
    pad_leave_config(pad);
    std::memset(pad.pad_negcon_analog, 0, sizeof pad.pad_negcon_analog);
    pad_zero_jogcon(pad);
    // A set bit is a released button, so 0xFFFF means nothing is held; 0x80 below centres the four
    // stick axes.
    pad.pad_buttons = 0xFFFF;
    pad.pad_supports_config = 1;
    pad.pad_analog = kModeDigital;
    pad.pad_type_req = kNoRequest;
    std::memset(pad.pad_stick, 0x80, sizeof pad.pad_stick);
}

void sio_set_pad_config_capable(int port, int flag)
{
    if (!valid_port(port))
        return;
    PadPort &pad = pads[port];
    pad.pad_supports_config = flag != 0;
    // Losing the capability also ends configuration and stops the motors. Gaining it changes
    // nothing else, so the pad does not enter configuration by this call.
    if (!flag) {
        pad.pad_in_config = 0;
        pad_stop_motors(pad);
    }
}

int sio_get_pad_config_capable(int port) { return valid_port(port) ? pads[port].pad_supports_config : 0; }
int sio_get_pad_config_mode(int port) { return valid_port(port) ? pads[port].pad_in_config : 0; }
int sio_get_pad_mode_locked(int port) { return valid_port(port) ? pads[port].analog_mode_locked : 0; }
int sio_get_pad_mode_button(int port) { return valid_port(port) ? pads[port].pad_mode_button : 0; }

void sio_set_pad_mode_button(int port, int held)
{
    if (!valid_port(port) || !models.pad_mode_model)
        return;
    // The level is stored in either case. With pad_mode_on_input it is also applied at once, but
    // only while the port is not selected, so this call does not switch the mode of a pad that is
    // being addressed.
    pads[port].pad_mode_button = held != 0;
    if (models.pad_mode_on_input && !port_selected_now(port))
        pad_apply_mode_button(port);
}

void sio_get_pad_rumble(int port, u8 *small_motor, u8 *large_motor)
{
    // A disconnected port reports 0 for both motors whatever is stored, and pads[port] is indexed
    // only when this is true. Either output pointer may be null.
    const bool on = port_connected(port);
    if (small_motor)
        *small_motor = on ? pads[port].pad_rumble_small : 0;
    if (large_motor)
        *large_motor = on ? pads[port].pad_rumble_large : 0;
}

void sio_get_pad_jogcon_motor(int port, u8 *command, u8 *strength)
{
    const bool on = port_connected(port) && pads[port].pad_analog == kModeJogCon;
    if (command)
        *command = on ? pads[port].pad_jogcon_motor_command : 0;
    if (strength)
        *strength = on ? pads[port].pad_jogcon_motor_strength : 0;
}

void sio_set_pad_negcon(int port, u8 i, u8 ii, u8 l)
{
    if (!valid_port(port))
        return;
    pads[port].pad_negcon_analog[0] = i;
    pads[port].pad_negcon_analog[1] = ii;
    pads[port].pad_negcon_analog[2] = l;
}

void sio_get_pad_negcon(int port, u8 out[3])
{
    if (!out)
        return;
    if (valid_port(port))
        std::memcpy(out, pads[port].pad_negcon_analog, 3);
    else
        std::memset(out, 0, 3);
}

void sio_set_port_device(int port, int kind)
{
    if (!valid_port(port))
        return;
    // Any kind outside the mouse to GunCon range falls back to the plain pad, so the stored kind
    // is one of the known ones.
    if (kind < SIO_DEVICE_MOUSE || kind > SIO_DEVICE_GUNCON)
        kind = SIO_DEVICE_PAD;
    PadPort &pad = pads[port];
    // Setting the same kind again must not disturb the port: the reset below would throw away its
    // mouse motion and pending mode request.
    if (kind == pad.pad_device_kind)
        return;
    reset_device_state(pad);
    pad.pad_device_kind = (u8)kind;
}

int sio_get_port_device(int port) { return valid_port(port) ? pads[port].pad_device_kind : 0; }

void sio_mouse_add_motion(int port, int dx, int dy)
{
    if (!valid_port(port) || pads[port].pad_device_kind != SIO_DEVICE_MOUSE)
        return;
    s16 *m = pads[port].mouse_motion;
    // The sum is formed as an int and clamped before it is narrowed: 1000 plus 100 gives 1024.
    // Motion adds up over calls until it is cleared.
    m[0] = (s16)std::clamp(m[0] + dx, -kMouseMotionLimit, kMouseMotionLimit);
    m[1] = (s16)std::clamp(m[1] + dy, -kMouseMotionLimit, kMouseMotionLimit);
}

void sio_set_mouse_buttons(int port, int left, int right)
{
    if (!valid_port(port) || pads[port].pad_device_kind != SIO_DEVICE_MOUSE)
        return;
    pads[port].mouse_buttons = (u8)((left ? 1 : 0) | (right ? 2 : 0));
}

void sio_mouse_clear_motion(int port)
{
    if (valid_port(port))
        pads[port].mouse_motion[0] = pads[port].mouse_motion[1] = 0;
}

// The NeGcon has no Select, L3, R3, L2, R2, L1, Cross or Square: those bits read released.
void sio_set_negcon_state(int port, u16 buttons, u8 twist, u8 i, u8 ii, u8 l)
{
    if (!valid_port(port) || pads[port].pad_device_kind != SIO_DEVICE_NEGCON)
        return;
    u8 *d = pads[port].negcon_data;
    // The mask forces the missing buttons to 1: 0xBFFF, with Cross held, becomes 0xFFFF, while
    // 0xFFF7, with Start held, passes unchanged.
    set_buttons(d, buttons | 0xC707);
    d[2] = twist;
    d[3] = i;
    d[4] = ii;
    d[5] = l;
}

// The GunCon has A (bit 3), the trigger (bit 13) and B (bit 14); every other bit reads released.
void sio_set_guncon_state(int port, u16 buttons, u16 x, u16 y)
{
    if (!valid_port(port) || pads[port].pad_device_kind != SIO_DEVICE_GUNCON)
        return;
    u8 *d = pads[port].guncon_data;
    // The mask has zeros only at bits 3, 13 and 14. A held trigger, 0xDFFF, passes unchanged and
    // is stored as 0xFF, 0xDF.
    set_buttons(d, buttons | 0x9FF7);
    set_buttons(d + 2, x);
    set_buttons(d + 4, y);
}

void sio_set_legacy_cfg(int flag)
{
    g_pad_legacy_cfg = flag != 0;
    // Both pads leave configuration on every call, even when the flag keeps its value.
    pads[0].pad_in_config = pads[1].pad_in_config = 0;
}

int sio_get_legacy_cfg(void) { return g_pad_legacy_cfg; }

void sio_netplay_canonicalize_session_pads(int)
{
    pad_protocol_idle();
    // The logical port and the selected slot are cleared together, as the two are kept equal after
    // a state load too.
    pad_proto.pad_active_logical = 0;
    selected_slot = 0;
    std::memset(pad_proto.pad_response, 0, sizeof pad_proto.pad_response);
    // Only a transfer owned by a pad is dropped; an active memory card keeps its place.
    if (active_device == DEVICE_PAD)
        active_device = DEVICE_NONE;
    for (int port = 0; port < 2; ++port) {
        PadPort &pad = pads[port];
        // A port that is already a pad skips the device reset, so the fields below are written for
        // both ports to bring them to one state: connected, digital, centred, released and
        // configurable, with no request pending.
        if (pad.pad_device_kind != SIO_DEVICE_PAD) {
            pad.pad_device_kind = SIO_DEVICE_PAD;
            reset_device_state(pad);
        }
        pad_connected |= (u8)(1u << port);
        if (pad.pad_analog != kModeDigital)
            pad_zero_jogcon(pad);
        std::memset(pad.pad_stick, 0x80, sizeof pad.pad_stick);
        pad.pad_buttons = 0xFFFF;
        pad.pad_supports_config = 1;
        pad.pad_analog_device = 1;
        pad.pad_analog = kModeDigital;
        pad.pad_type_req = kNoRequest;
        pad_leave_config(pad);
    }
}

// There is no multitap: its switches stay off and only the analog preference is kept.
void sio_set_multitap(int) {}
int sio_get_multitap(void) { return 0; }
void sio_set_multitap_port(int) {}
int sio_get_multitap_port(void) { return 0; }
int sio_pad_on_multitap(int) { return 0; }
// The preference is stored as a plain on or off, and changes none of the multitap answers above.
void sio_set_multitap_analog(int flag) { sio_multitap_analog_hack = flag != 0; }
int sio_get_multitap_analog(void) { return sio_multitap_analog_hack; }
