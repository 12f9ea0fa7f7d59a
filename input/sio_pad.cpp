// The controller on each port as the guest talks to it: the address byte, the command byte and
// the response bytes of standard pads (digital, DualShock, JogCon, NeGcon from pad values), the
// NeGcon, the GunCon and the mouse, with the configuration commands, the motor map and the mode
// requests that wait for the next address byte.
#include <algorithm>
#include <cstring>

#include "input/sio_hooks.h"
#include "input/sio_internal.h"

namespace sio {

PadPort pads[2] = {};
u8 pad_connected = 0;
// One exchange is tracked for both ports together. pad_active_logical tells whose it is and is set
// by the address byte.
PadProtocol pad_proto = {};
// Nonzero selects the legacy set: information commands answer outside configuration mode too, and
// config_parameter is skipped, so 0x43 and 0x44 no longer change the pad's state.
s32 g_pad_legacy_cfg = 0;
s32 sio_multitap_analog_hack = 0;

namespace {

// The low digit of an id counts the 16-bit words that follow the id and turnaround bytes: 0x41 has
// one (4 bytes in all), 0x12 two (6 bytes), 0x73 three (8 bytes). Keep it in step with the lists
// given to respond.
constexpr u8 kIdDigital = 0x41;
constexpr u8 kIdDualShock = 0x73;
constexpr u8 kIdJogCon = 0xE3;
constexpr u8 kIdNegcon = 0x23;
constexpr u8 kIdGuncon = 0x63;
constexpr u8 kIdMouse = 0x12;
constexpr u8 kIdConfig = 0xF3;
constexpr u8 kTurnaround = 0x5A;
constexpr u8 kNoAnswer = 0xFF;

constexpr u8 kCmdPoll = 0x42;
constexpr u8 kCmdConfig = 0x43;
constexpr u8 kCmdSetMode = 0x44;
constexpr u8 kCmdStatus = 0x45;
constexpr u8 kCmdActuatorInfo = 0x46;
constexpr u8 kCmdComboInfo = 0x47;
constexpr u8 kCmdModeInfo = 0x4C;
constexpr u8 kCmdMotorMap = 0x4D;
constexpr u8 kCmdPressureMask = 0x4F;

// Values a motor map entry can hold. Entry k says which motor parameter byte k of a poll drives;
// values other than these two motors drive nothing.
constexpr u8 kMapSmallMotor = 0;
constexpr u8 kMapLargeMotor = 1;
constexpr u8 kMapNothing = 0xFF;

// Only sets status bits. An answer without ACK does not clear an ACK bit that is already up.
void answer(u8 value, bool ack)
{
    sio_rx_data = value;
    sio_stat |= kStatAnswered;
    if (ack)
        sio_stat |= kStatAck;
}

// The last byte of an exchange goes out without ACK, and state 0 makes the next byte an address
// byte again.
void end_exchange(u8 value)
{
    pad_proto.pad_state = 0;
    answer(value, false);
}

// Stages a whole response before its first byte is sent. The list must fit the eight-byte buffer,
// as the copy is not bounded; the unused tail reads as zero.
void respond(std::initializer_list<u8> bytes)
{
    std::memset(pad_proto.pad_response, 0, sizeof pad_proto.pad_response);
    std::copy(bytes.begin(), bytes.end(), pad_proto.pad_response);
    pad_proto.pad_response_len = (u8)bytes.size();
}

// The answer to the command byte is the response's first byte; the rest follow one per byte.
void start_response()
{
    pad_proto.pad_state = 2;
    answer(pad_proto.pad_response[0], true);
}

// True when exactly one side is the NeGcon mode: 1 to 3 crosses, while 0 to 2 and 3 to 3 do not.
bool crosses_negcon(u8 from, u8 to) { return (from == kModeNegcon) != (to == kModeNegcon); }

// Flipping the low bit pairs the modes: digital 0 with DualShock 1, JogCon 2 with NeGcon 3. A
// locked pad drops the toggle, since the request is cleared before the lock is checked.
void apply_toggle(PadPort &pad)
{
    pad.pad_type_req = kNoRequest;
    if (pad.analog_mode_locked)
        return;
    pad_zero_jogcon(pad);
    if (pad.pad_analog == kModeJogCon || pad.pad_analog == kModeNegcon)
        pad_leave_config(pad);
    // Remembers the analog mode being entered, so that a later 0x44 with value 1 returns to it: 0
    // becomes 1 and stores 1, 3 becomes 2 and stores 2.
    if (pad.pad_analog == kModeDigital)
        pad.pad_analog_device = 1;
    else if (pad.pad_analog == kModeNegcon)
        pad.pad_analog_device = 2;
    pad.pad_analog ^= 1;
}

// Expects a request of 0 to 3. A lock holds back changes that stay on one side of the NeGcon mode,
// and the request then stays pending. A crossing goes through regardless and removes the lock.
void apply_mode_request(PadPort &pad)
{
    const u8 want = (u8)pad.pad_type_req;
    const bool cross = crosses_negcon(pad.pad_analog, want);
    if (pad.analog_mode_locked && !cross)
        return;
    if (want != pad.pad_analog)
        pad_zero_jogcon(pad);
    // Crossing into or out of the NeGcon mode leaves configuration and forgets the motors.
    if (cross)
        pad_leave_config(pad);
    // The NeGcon and digital modes are not stored, so pad_analog_device stays a mode that 0x44 can
    // switch on.
    if (want == kModeDualShock || want == kModeJogCon)
        pad.pad_analog_device = want;
    pad.pad_analog = want;
    pad.pad_type_req = kNoRequest;
}

// A toggle is applied even in configuration mode, while a request for a given mode waits until the
// pad has left it.
void apply_pending_request(PadPort &pad)
{
    if (pad.pad_type_req == kToggleRequest)
        apply_toggle(pad);
    else if (pad.pad_type_req >= 0 && !pad.pad_in_config)
        apply_mode_request(pad);
}

void address_byte(u8 byte)
{
    // Both pads take their requests on any byte that arrives in state 0, whichever port or device
    // it addresses. Applying them here keeps a request from changing the id or length of a
    // response in progress.
    apply_pending_request(pads[0]);
    apply_pending_request(pads[1]);
    const int port = selected_slot;
    if (byte != kPadAddress || !port_connected(port)) {
        answer(kNoAnswer, false);
        return;
    }
    pad_proto.pad_active_logical = port;
    u8 value = kNoAnswer;
    // The first acknowledged address byte after pads_init can answer 0x00 instead of 0xFF. The
    // flag is used up here, so this happens once per port.
    if (pads[port].pad_power_on_first) {
        pads[port].pad_power_on_first = 0;
        value = 0x00;
    }
    pad_proto.pad_state = 1;
    answer(value, true);
}

// Sends what fits in a signed byte and keeps the rest for the next poll. An accumulated 300 goes
// out as 127, 127 and 46 over three polls.
u8 clamp_motion(s16 &accumulated)
{
    const s16 sent = (s16)std::clamp<int>(accumulated, -128, 127);
    accumulated = (s16)(accumulated - sent);
    return (u8)sent;
}

void mouse_command(PadPort &pad, u8 cmd)
{
    if (cmd != kCmdPoll) {
        end_exchange(kNoAnswer);
        return;
    }
    // Button bits are low while pressed: 0xFC with none held, 0xF4 with bit 0 of mouse_buttons
    // set, 0xF0 with both.
    u8 buttons = 0xF0;
    if (!(pad.mouse_buttons & 1))
        buttons |= 0x08;
    if (!(pad.mouse_buttons & 2))
        buttons |= 0x04;
    const u8 dx = clamp_motion(pad.mouse_motion[0]);
    const u8 dy = clamp_motion(pad.mouse_motion[1]);
    respond({kIdMouse, kTurnaround, 0xFF, buttons, dx, dy});
    start_response();
}

// The record is copied when the command byte arrives, so a change to it during the exchange shows
// up in the next poll.
void record_device_command(const u8 record[6], u8 id, u8 cmd)
{
    if (cmd != kCmdPoll) {
        end_exchange(kNoAnswer);
        return;
    }
    respond({id, kTurnaround, record[0], record[1], record[2], record[3], record[4], record[5]});
    start_response();
}

// In this mode a command other than the poll still gets the NeGcon id, but without ACK, so the
// exchange ends there.
void negcon_mode_command(const PadPort &pad, u8 cmd)
{
    respond({kIdNegcon, kTurnaround, (u8)pad.pad_buttons, (u8)(pad.pad_buttons >> 8), pad.pad_stick[0],
             pad.pad_negcon_analog[0], pad.pad_negcon_analog[1], pad.pad_negcon_analog[2]});
    if (cmd == kCmdPoll)
        start_response();
    else
        end_exchange(kIdNegcon);
}

void jogcon_poll(PadPort &pad)
{
    // Recentres the stick so that 0x80 becomes 0. A stick of 0x70 gives -16, sent as 0xF0 0xFF, a
    // signed 16-bit value with its low byte first.
    const s8 steering = (s8)(pad.pad_stick[0] - 128);
    // Compares with the steering of the previous poll: 1 when it rose, 2 when it fell, 0 when
    // unchanged. It shares a byte with the motor command, so command 3 while rising gives 0x31.
    u8 direction = 0;
    if (steering > pad.pad_jogcon_last_steering)
        direction = 1;
    else if (steering < pad.pad_jogcon_last_steering)
        direction = 2;
    pad.pad_jogcon_last_steering = steering;
    respond({kIdJogCon, kTurnaround, (u8)pad.pad_buttons, (u8)(pad.pad_buttons >> 8), (u8)steering,
             (u8)(steering < 0 ? 0xFF : 0x00), (u8)(pad.pad_jogcon_motor_command * 16 + direction), 0x00});
}

// Configuration mode hides the real mode behind its own id. The mask keeps the index inside the
// four-entry table.
u8 standard_id(const PadPort &pad)
{
    static const u8 ids[4] = {kIdDigital, kIdDualShock, kIdJogCon, kIdNegcon};
    return pad.pad_in_config ? kIdConfig : ids[pad.pad_analog & 3];
}

void poll_answer(int port, PadPort &pad)
{
    if (pad.pad_analog == kModeJogCon) {
        jogcon_poll(pad);
        return;
    }
    // The button override applies to the digital and DualShock layouts; the JogCon path has
    // returned before it.
    const u16 b = hook_debug_server_update_poll(port, pad.pad_buttons, pad.pad_analog);
    const u8 id = standard_id(pad);
    // A digital pad in configuration mode also sends the eight-byte form, to match the id 0xF3.
    // The sticks are stored left first but sent right first.
    if (pad.pad_analog == kModeDualShock || pad.pad_in_config)
        respond({id, kTurnaround, (u8)b, (u8)(b >> 8), pad.pad_stick[2], pad.pad_stick[3], pad.pad_stick[0],
                 pad.pad_stick[1]});
    else
        respond({id, kTurnaround, (u8)b, (u8)(b >> 8)});
}

void zero_answer(u8 id) { respond({id, kTurnaround, 0, 0, 0, 0, 0, 0}); }

// The configuration answers; the legacy set answers 0x4D with zeros instead of the map.
bool config_answer(const PadPort &pad, u8 cmd, bool legacy)
{
    const bool jogcon = pad.pad_analog == kModeJogCon;
    switch (cmd) {
    case kCmdStatus:
        if (jogcon)
            respond({kIdConfig, kTurnaround, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00});
        else
            respond({kIdConfig, kTurnaround, 0x01, 0x02, (u8)(pad.pad_analog != kModeDigital), 0x02, 0x01, 0x00});
        return true;
    case kCmdActuatorInfo:
        if (jogcon)
            zero_answer(kIdConfig);
        else
            respond({kIdConfig, kTurnaround, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A});
        return true;
    case kCmdComboInfo:
        respond({kIdConfig, kTurnaround, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00});
        return true;
    case kCmdModeInfo:
        if (jogcon)
            zero_answer(kIdConfig);
        else
            respond({kIdConfig, kTurnaround, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00});
        return true;
    case kCmdMotorMap:
        if (legacy) {
            zero_answer(kIdConfig);
        } else {
            // Copies the map as it stands at the command byte. The parameters that follow
            // overwrite the map but not this copy, so the guest reads back the previous map.
            const u8 *m = pad.pad_rumble_map;
            respond({kIdConfig, kTurnaround, m[0], m[1], m[2], m[3], m[4], m[5]});
        }
        return true;
    case kCmdSetMode:
    case kCmdPressureMask:
        if (legacy)
            return false;
        zero_answer(kIdConfig);
        return true;
    default:
        return false;
    }
}

// Covers 0x44 to 0x47, 0x4C and 0x4D. A pad outside configuration mode ends these with its id, and
// ends other unanswered commands, such as 0x4F, with 0xFF.
bool ends_with_id_outside_config(u8 cmd)
{
    return (cmd >= kCmdSetMode && cmd <= kCmdComboInfo) || cmd == kCmdModeInfo || cmd == kCmdMotorMap;
}

void config_capable_command(int port, PadPort &pad, u8 cmd)
{
    // Outside configuration mode 0x43 is answered like a poll, with live buttons. The switch
    // itself happens later, when config_parameter sees the first parameter.
    if (cmd == kCmdConfig) {
        if (g_pad_legacy_cfg)
            zero_answer(kIdConfig);
        else if (pad.pad_in_config)
            zero_answer(standard_id(pad));
        else
            poll_answer(port, pad);
        start_response();
        return;
    }
    // The legacy set answers its information commands at any time, the standard set only in
    // configuration mode.
    if ((g_pad_legacy_cfg || pad.pad_in_config) && config_answer(pad, cmd, g_pad_legacy_cfg)) {
        start_response();
        return;
    }
    if (!pad.pad_in_config && ends_with_id_outside_config(cmd))
        end_exchange(standard_id(pad));
    else
        end_exchange(kNoAnswer);
}

void standard_command(int port, PadPort &pad, u8 cmd)
{
    // Tested first, so a pad in the NeGcon mode does not reach the configuration commands even if
    // it supports them.
    if (pad.pad_analog == kModeNegcon) {
        negcon_mode_command(pad, cmd);
        return;
    }
    if (cmd == kCmdPoll) {
        poll_answer(port, pad);
        start_response();
    } else if (pad.pad_supports_config) {
        config_capable_command(port, pad, cmd);
    } else {
        const bool refuse = models.sio_pin_f_commands || models.sio_source_pad_ack || pad.pad_analog != kModeDigital;
        end_exchange(refuse ? kNoAnswer : kIdDigital);
    }
}

void command_byte(u8 cmd)
{
    pad_proto.pad_current_cmd = cmd;
    // Index 0 is sent by start_response as the answer to this byte, so response_byte carries on
    // from 1.
    pad_proto.pad_response_idx = 1;
    const int port = pad_proto.pad_active_logical;
    // Checked again because the device may have been unplugged since its address byte.
    if (!port_connected(port)) {
        end_exchange(kNoAnswer);
        return;
    }
    PadPort &pad = pads[port];
    switch (pad.pad_device_kind) {
    case SIO_DEVICE_MOUSE:
        mouse_command(pad, cmd);
        break;
    case SIO_DEVICE_NEGCON:
        record_device_command(pad.negcon_data, kIdNegcon, cmd);
        break;
    case SIO_DEVICE_GUNCON:
        record_device_command(pad.guncon_data, kIdGuncon, cmd);
        break;
    default:
        standard_command(port, pad, cmd);
        break;
    }
}

// The JogCon splits the small motor's byte: 0x35 is command 3 with strength 5. The NeGcon mode
// ignores motor bytes.
void drive_motor(PadPort &pad, u8 entry, u8 value)
{
    if (pad.pad_analog == kModeJogCon) {
        if (entry == kMapSmallMotor) {
            pad.pad_jogcon_motor_command = value >> 4;
            pad.pad_jogcon_motor_strength = value & 0x0F;
        } else if (entry == kMapLargeMotor) {
            pad.pad_rumble_large = value;
        }
    } else if (pad.pad_analog != kModeNegcon) {
        if (entry == kMapSmallMotor)
            pad.pad_rumble_small = value;
        else if (entry == kMapLargeMotor)
            pad.pad_rumble_large = value;
    }
}

// Rewrites part of a response already being sent. The length stays as it was, so from plus the
// byte count must not pass 8.
void set_answer_tail(int from, std::initializer_list<u8> bytes)
{
    std::copy(bytes.begin(), bytes.end(), pad_proto.pad_response + from);
}

// The first parameter of a DualShock's or digital pad's information commands picks the table.
void standard_info_parameter(u8 cmd, u8 value)
{
    const bool first = value == 0x01;
    // Parameter 0 is handled just before response[2] goes out, so a table written from index 3 is
    // still in time to be sent. Values other than 1 reach this point only if nonzero and blank the
    // tail; 0 keeps the staged table.
    if (cmd == kCmdActuatorInfo)
        set_answer_tail(3, first ? std::initializer_list<u8>{0x00, 0x01, 0x01, 0x01, 0x14}
                                 : std::initializer_list<u8>{0, 0, 0, 0, 0});
    else if (cmd == kCmdModeInfo)
        set_answer_tail(3, first ? std::initializer_list<u8>{0x00, 0x00, 0x07, 0x00, 0x00}
                                 : std::initializer_list<u8>{0, 0, 0, 0, 0});
    else if (cmd == kCmdComboInfo)
        set_answer_tail(3, {0, 0, 0, 0, 0});
}

// Edits the answer staged by config_answer, where 0x46 and 0x4C start as zeros for a JogCon. It
// runs with the legacy set as well.
void jogcon_info_parameter(u8 cmd, u8 value)
{
    if (cmd == kCmdActuatorInfo) {
        if (value == 0x00)
            set_answer_tail(4, {0x01, 0x02, 0x00, 0x0A});
        else if (value == 0x01)
            set_answer_tail(4, {0x01, 0x01, 0x01, 0x14});
    } else if (cmd == kCmdComboInfo && value != 0) {
        set_answer_tail(4, {0, 0, 0, 0});
    } else if (cmd == kCmdModeInfo) {
        if (value == 0x00)
            pad_proto.pad_response[5] = 0x04;
        else if (value == 0x01)
            pad_proto.pad_response[4] = 0x03;
    }
}

void config_parameter(PadPort &pad, u8 cmd, int k, u8 value)
{
    if (cmd == kCmdConfig && k == 0)
        pad.pad_in_config = value == 0x01;
    if (cmd == kCmdSetMode && k == 0) {
        // Value 1 returns to the remembered analog mode, so a JogCon switched to digital with 0
        // comes back as a JogCon. Clearing the request stops the next address byte from undoing
        // the guest's choice.
        pad.pad_analog = value == 0x01 ? pad.pad_analog_device : kModeDigital;
        pad.pad_type_req = kNoRequest;
    }
    // Values other than 2 and 3 leave the lock as it is.
    if (cmd == kCmdSetMode && k == 1) {
        if (value == 0x03)
            pad.analog_mode_locked = 1;
        else if (value == 0x02)
            pad.analog_mode_locked = 0;
    }
    if (k == 0 && value != 0 && pad.pad_analog <= kModeDualShock)
        standard_info_parameter(cmd, value);
}

// Parameter k of the command (k = 0 is the exchange's fourth byte) acts before it is answered.
void parameter(PadPort &pad, int k, u8 value)
{
    const u8 cmd = pad_proto.pad_current_cmd;
    // k is -1 for the byte right after the command, which carries no parameter, and the map has
    // six entries.
    const bool mapped = k >= 0 && k < (int)sizeof pad.pad_rumble_map;
    if (cmd == kCmdPoll && mapped)
        drive_motor(pad, pad.pad_rumble_map[k], value);
    if (cmd == kCmdMotorMap && mapped)
        pad.pad_rumble_map[k] = value;
    if (!g_pad_legacy_cfg)
        config_parameter(pad, cmd, k, value);
    if (pad.pad_analog == kModeJogCon && k == 0)
        jogcon_info_parameter(cmd, value);
}

void response_byte(u8 value)
{
    // A digital poll has length 4. The third byte (k = -1) gets response[1], the fourth (k = 0)
    // response[2] with ACK, and the fifth (k = 1) response[3] without ACK. Such a poll therefore
    // reaches only map entries 0 and 1.
    const int k = pad_proto.pad_response_idx - 2;
    parameter(pads[pad_proto.pad_active_logical], k, value);
    if (pad_proto.pad_response_idx >= pad_proto.pad_response_len) {
        end_exchange(kNoAnswer);
        return;
    }
    const u8 out = pad_proto.pad_response[pad_proto.pad_response_idx++];
    if (pad_proto.pad_response_idx < pad_proto.pad_response_len)
        answer(out, true);
    else
        end_exchange(out);
}

} // namespace

// Leaves pad_rumble_large alone, though a JogCon poll can set it too.
void pad_zero_jogcon(PadPort &pad)
{
    pad.pad_jogcon_motor_command = pad.pad_jogcon_motor_strength = 0;
    pad.pad_jogcon_last_steering = 0;
}

void pad_stop_motors(PadPort &pad) { pad.pad_rumble_small = pad.pad_rumble_large = 0; }

void pad_clear_map(PadPort &pad) { std::memset(pad.pad_rumble_map, kMapNothing, sizeof pad.pad_rumble_map); }

void pad_leave_config(PadPort &pad)
{
    pad.pad_in_config = 0;
    pad.analog_mode_locked = 0;
    pad_stop_motors(pad);
    pad_clear_map(pad);
}

bool valid_port(int port) { return port == 0 || port == 1; }

// The range check comes first so that a bad port is never used as a shift count.
bool port_connected(int port) { return valid_port(port) && (pad_connected >> port) & 1; }

void pad_reset_records(PadPort &pad)
{
    static const u8 negcon_reset[6] = {0xFF, 0xFF, 0x80, 0, 0, 0};
    static const u8 guncon_reset[6] = {0xFF, 0xFF, 0x01, 0x00, 0x0A, 0x00};
    std::memcpy(pad.negcon_data, negcon_reset, sizeof negcon_reset);
    std::memcpy(pad.guncon_data, guncon_reset, sizeof guncon_reset);
}

// Keeps only the device kind. Both ports come out unplugged, so pad_connected must be set again
// afterwards. The models must be set beforehand, since pad_power_on_first is taken from them.
void pads_init()
{
    for (PadPort &pad : pads) {
        const u8 kind = pad.pad_device_kind;
        pad = PadPort{};
        pad.pad_device_kind = kind;
        pad.pad_analog_device = 1;
        pad.pad_type_req = kNoRequest;
        pad.pad_supports_config = 1;
        // Button bits are low while pressed, so all ones means nothing is held; 0x80 below centres
        // the sticks.
        pad.pad_buttons = 0xFFFF;
        std::memset(pad.pad_stick, 0x80, sizeof pad.pad_stick);
        pad_clear_map(pad);
        pad_reset_records(pad);
        pad.pad_power_on_first = models.sio_source_pad_ack == 1;
    }
    pad_connected = 0;
    pad_protocol_idle();
}

// The old port, command and response bytes stay behind; the next address and command bytes replace
// them before they are used.
void pad_protocol_idle()
{
    pad_proto.pad_state = 0;
    pad_proto.pad_response_idx = 0;
    pad_proto.pad_response_len = 0;
}

void pad_apply_mode_button(int port)
{
    PadPort &pad = pads[port];
    if (pad.pad_mode_button && !pad.analog_mode_locked && !pad.pad_mode_previous)
        pad.pad_analog ^= 1;
    // Recorded even while the pad is locked, so a button held through an unlock does not count as
    // a fresh press. The port must be 0 or 1.
    pad.pad_mode_previous = pad.pad_mode_button;
}

// An exchange moves from state 0 to 1 on an accepted address and to 2 on an answered command. It
// falls back to 0 after the last byte or a refusal.
void pad_handle_byte(u8 byte)
{
    switch (pad_proto.pad_state) {
    case 0:
        address_byte(byte);
        break;
    case 1:
        command_byte(byte);
        break;
    default:
        response_byte(byte);
        break;
    }
}

} // namespace sio
