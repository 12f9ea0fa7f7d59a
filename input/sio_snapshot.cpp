// The serial port's save-state section and its replay snapshot. One field list, walked by a
// writer (which only counts when it has no buffer) and by the parser, so that the size query,
// the emitter and the reader cannot disagree. Inputs come from state files: every check runs on
// the bytes before anything is stored.
#include <cstring>

#include "core/psx_le.h"
#include "input/sio_internal.h"

namespace sio {
namespace {

// Part boundaries of the body, which the netplay digest hashes separately.
constexpr u32 kRegistersEnd = 10;
constexpr u32 kPadEnd = 38;
constexpr u32 kCardEnd = 475;
constexpr u32 kPacingEnd = 533;
constexpr u32 kBaseBody = 561;
constexpr u32 kRumbleBytes = 16;   // items 53-55, absent from older bodies
constexpr u32 kParkedRecordsInMemory = 296;
constexpr u32 kLegacyTail = 8;      // steering, motor commands, mode locks, analog kinds
constexpr u32 kModelTail = 6;       // steering, motor commands, analog kinds

// Byte offsets the validation reads: fields that later index arrays.
constexpr u32 kOffSelectedSlot = 17;
constexpr u32 kOffCardLive = 38;    // state, then the slot, then the rest of the record
constexpr u32 kOffCardSlot = 42;
constexpr u32 kOffParked0 = 185;
constexpr u32 kOffParked1 = 328;
constexpr u32 kLiveIdxFromState = 141;   // state 4 + slot 4 + cmd 1 + sector 4 + data 128
constexpr u32 kParkedIdxFromState = 137; // state 4 + cmd 1 + sector 4 + data 128

constexpr s32 kCardReadData = 10;
constexpr s32 kCardWriteData = 14;
constexpr s32 kSectorBytes = 128;
constexpr s32 kMaxPulseRemaining = 32;
constexpr u8 kMaxMotorCommand = 15;

const u8 kDefaultRumbleMap[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};

// Which optional parts the active models bring.
struct Shape {
    bool extras;       // items 56-60
    bool locks_item;   // item 61
    bool selection;    // item 62
    bool power_on;     // item 63
    bool mode_button;  // item 64
    bool any_model;
};

Shape current_shape()
{
    const bool pad_ack = models.sio_source_pad_ack != 0;
    const bool card = models.sio_source_card != 0;
    Shape s{};
    s.extras = pad_ack || card;
    s.locks_item = s.extras && (models.sio_source_pad_ack == 2 || card);
    s.selection = s.extras && pad_ack;
    s.power_on = s.extras && models.sio_source_pad_ack == 1;
    s.mode_button = s.extras && models.pad_mode_model;
    s.any_model = pad_ack || card || models.pad_mode_model;
    return s;
}

// The mode locks live in item 61 when it is present, otherwise in the tail.
bool tail_has_locks(const Shape &s) { return !s.locks_item; }
u32 tail_bytes(const Shape &s) { return tail_has_locks(s) ? kLegacyTail : kModelTail; }

// ---- Cursors ----

class Writer {
public:
    static constexpr bool kReading = false;
    Writer(u8 *buf, u32 cap) : buf_(buf), cap_(cap) {}

    void b(u8 &v) { put(&v, 1); }
    void h(u16 &v) { u8 le[2]; psx_le16_put(le, v); put(le, 2); }
    void w(s32 &v) { u8 le[4]; psx_le32_put(le, (u32)v); put(le, 4); }
    void w(u32 &v) { u8 le[4]; psx_le32_put(le, v); put(le, 4); }
    void raw(u8 *p, u32 n) { put(p, n); }
    // A pending request goes out sign-extended: none (-1) is 0xFFFF.
    void request(s8 &v) { u16 x = (u16)(s16)v; h(x); }
    void low_byte(u16 &v) { u8 x = (u8)v; b(x); }
    bool at_end() const { return false; }
    u32 size() const { return pos_; }

private:
    void put(const u8 *p, u32 n)
    {
        if (buf_ && pos_ + n <= cap_)
            std::memcpy(buf_ + pos_, p, n);
        pos_ += n;
    }
    u8 *buf_;
    u32 cap_;
    u32 pos_ = 0;
};

class Reader {
public:
    static constexpr bool kReading = true;
    Reader(const u8 *data, u32 len) : data_(data), len_(len) {}

    void b(u8 &v) { if (const u8 *p = take(1)) v = *p; }
    void h(u16 &v) { if (const u8 *p = take(2)) v = (u16)psx_le16_get(p); }
    void w(s32 &v) { if (const u8 *p = take(4)) v = (s32)psx_le32_get(p); }
    void w(u32 &v) { if (const u8 *p = take(4)) v = psx_le32_get(p); }
    void raw(u8 *dst, u32 n) { if (const u8 *p = take(n)) std::memcpy(dst, p, n); }
    void request(s8 &v) { if (const u8 *p = take(2)) v = (s8)p[0]; }
    void low_byte(u16 &v) { if (const u8 *p = take(1)) v = *p; }
    bool at_end() const { return pos_ == len_; }
    bool ok() const { return ok_; }

private:
    const u8 *take(u32 n)
    {
        if (!ok_ || len_ - pos_ < n) {
            ok_ = false;
            return nullptr;
        }
        const u8 *p = data_ + pos_;
        pos_ += n;
        return p;
    }
    const u8 *data_;
    u32 len_;
    u32 pos_ = 0;
    bool ok_ = true;
};

// ---- The field list ----

template <class Io> void registers(Io &io)
{
    io.b(sio_tx_data);
    io.b(sio_rx_data);
    io.h(sio_stat);
    io.h(sio_mode);
    io.h(sio_ctrl);
    io.h(sio_baud);
}

template <class Io> void pad_protocol(Io &io)
{
    io.b(pads[0].pad_analog);
    io.b(pads[1].pad_analog);
    io.b(pad_connected);
    io.w(pad_proto.pad_state);
    io.w(selected_slot);
    io.raw(pad_proto.pad_response, sizeof pad_proto.pad_response);
    io.b(pad_proto.pad_response_len);
    io.b(pad_proto.pad_response_idx);
    io.b(pad_proto.pad_current_cmd);
    io.b(pads[0].pad_in_config);
    io.b(pads[1].pad_in_config);
    io.request(pads[0].pad_type_req);
    io.request(pads[1].pad_type_req);
}

template <class Io> void card_protocol(Io &io, CardState &c)
{
    io.b(c.cmd);
    io.h(c.sector);
    io.b(c.sector_msb);
    io.b(c.sector_lsb);
    io.raw(c.data, sizeof c.data);
    io.w(c.data_idx);
    io.b(c.checksum);
    io.b(c.flag);
}

template <class Io> void card(Io &io)
{
    io.w(mc.state);
    io.w(mc_slot);
    card_protocol(io, mc);
    for (CardState &parked : mc_slots) {
        io.w(parked.state);
        card_protocol(io, parked);
    }
    io.w(active_device);
}

template <class Io> void pacing(Io &io)
{
    io.w(g_sio_timing_active);
    io.w(pace.sio_shift_active);
    io.b(pace.sio_shift_byte);
    io.w(pace.sio_shift_remaining);
    io.w(pace.sio_tx_buffered);
    io.b(pace.sio_tx_buffer);
    io.w(pace.sio_shift_ack_irq_en);
    io.w(pace.sio_tx_buffer_ack_irq_en);
    io.w(pace.sio_pending_ack);
    io.w(pace.sio_ack_remaining);
    io.w(pace.sio_pending_ack_irq_en);
    io.w(sio_bus_owner);
    io.w(sio_bus_byte_index);
    io.w(sio_irq_pending);
    io.w(sio_irq_countdown);
    io.w(pace.sio_ack_visible_reads);
}

template <class Io> void pending_interrupt(Io &io)
{
    io.b(pending_irq.sio_irq_pending_source);
    io.b(pending_irq.sio_irq_pending_slot);
    io.low_byte(pending_irq.sio_irq_pending_delay);
    io.b(pending_irq.sio_irq_pending_mc_state);
    io.w(pending_irq.sio_irq_pending_byte_seq);
    u32 irq_seq = sio_get_irq_ring(nullptr, nullptr);
    io.w(irq_seq);
    if constexpr (Io::kReading) {
        set_trace_seq(pending_irq.sio_irq_pending_byte_seq);
        set_irq_seq(irq_seq);
    }
}

template <class Io> void motors(Io &io)
{
    io.raw(pads[0].pad_rumble_map, sizeof pads[0].pad_rumble_map);
    io.raw(pads[1].pad_rumble_map, sizeof pads[1].pad_rumble_map);
    io.b(pads[0].pad_rumble_small);
    io.b(pads[1].pad_rumble_small);
    io.b(pads[0].pad_rumble_large);
    io.b(pads[1].pad_rumble_large);
}

template <class Io> void model_state(Io &io, const Shape &s)
{
    io.w(pace.sio_ack_pulse_remaining);
    io.w(pace.sio_pending_ack_timed);
    io.h(pads[0].pad_buttons);
    io.h(pads[1].pad_buttons);
    io.raw(pads[0].pad_stick, 4);
    io.raw(pads[1].pad_stick, 4);
    if (s.locks_item) {
        io.b(pads[0].analog_mode_locked);
        io.b(pads[1].analog_mode_locked);
        io.b(pads[0].pad_supports_config);
        io.b(pads[1].pad_supports_config);
    }
    if (s.selection) {
        io.raw(pad_dtr_session_first, 2);
        io.raw(pad_dtr_session_mute, 2);
    }
    if (s.power_on) {
        io.b(pads[0].pad_power_on_first);
        io.b(pads[1].pad_power_on_first);
    }
    if (s.mode_button) {
        io.b(pads[0].pad_mode_button);
        io.b(pads[1].pad_mode_button);
        io.b(pads[0].pad_mode_previous);
        io.b(pads[1].pad_mode_previous);
    }
}

enum class BodyEnd { Older, Whole };

template <class Io> BodyEnd body(Io &io, const Shape &s)
{
    registers(io);
    pad_protocol(io);
    card(io);
    pacing(io);
    pending_interrupt(io);
    if (io.at_end())
        return BodyEnd::Older;
    motors(io);
    if (s.extras)
        model_state(io, s);
    return BodyEnd::Whole;
}

// The size query is the emitter run without a buffer.
u32 body_bytes(const Shape &s)
{
    Writer count(nullptr, 0);
    body(count, s);
    return count.size();
}

u32 write_body(u8 *buffer, u32 cap)
{
    Writer out(buffer, cap);
    body(out, current_shape());
    return out.size();
}

// ---- Validation ----

bool zero_or_one(const u8 *p, u32 n)
{
    for (u32 i = 0; i < n; ++i)
        if (p[i] > 1)
            return false;
    return true;
}

bool slot_index_ok(const u8 *p)
{
    const s32 v = (s32)psx_le32_get(p);
    return v == 0 || v == 1;
}

// The card protocol reads data[idx] in the read phase and data[idx - 1] in the write phase.
bool card_record_ok(const u8 *state_at, u32 idx_from_state)
{
    const s32 state = (s32)psx_le32_get(state_at);
    const s32 idx = (s32)psx_le32_get(state_at + idx_from_state);
    if (state == kCardReadData)
        return idx >= 0 && idx < kSectorBytes;
    if (state == kCardWriteData)
        return idx >= 1 && idx < kSectorBytes;
    return idx >= 0 && idx <= kSectorBytes;
}

// Fields the port uses as array indices; present in every body.
bool indices_ok(const u8 *d)
{
    return slot_index_ok(d + kOffSelectedSlot) && slot_index_ok(d + kOffCardSlot) &&
           card_record_ok(d + kOffCardLive, kLiveIdxFromState) &&
           card_record_ok(d + kOffParked0, kParkedIdxFromState) &&
           card_record_ok(d + kOffParked1, kParkedIdxFromState);
}

bool model_items_ok(const u8 *d, const Shape &s)
{
    const s32 pulse = (s32)psx_le32_get(d + kBaseBody);
    const s32 is_pulse = (s32)psx_le32_get(d + kBaseBody + 4);
    if (pulse > kMaxPulseRemaining || is_pulse > 1)
        return false;
    const u32 flags_at = kBaseBody + 20;
    return zero_or_one(d + flags_at, body_bytes(s) - flags_at);
}

bool body_ok(const u8 *d, u32 len, const Shape &s)
{
    const u32 full = body_bytes(s);
    if (s.any_model) {
        if (len != full)
            return false;
    } else if (len != full && len != full - kRumbleBytes) {
        return false;
    }
    if (!indices_ok(d))
        return false;
    return !s.extras || model_items_ok(d, s);
}

bool kinds_ok(const u8 *p) { return p[0] >= 1 && p[0] <= 2 && p[1] >= 1 && p[1] <= 2; }

bool tail_ok(const u8 *t, u32 n, const Shape &s)
{
    if (n > 3 && (t[2] > kMaxMotorCommand || t[3] > kMaxMotorCommand))
        return false;
    if (tail_has_locks(s) && n == kLegacyTail)
        return zero_or_one(t + 4, 2) && kinds_ok(t + 6);
    if (!tail_has_locks(s) && n == kModelTail)
        return kinds_ok(t + 4);
    return true;
}

bool section_shape_ok(u32 n, const Shape &s)
{
    const u32 full = body_bytes(s) + tail_bytes(s);
    if (n == full)
        return true;
    return !s.any_model && (n == full - 4 || n == full - 8 || n == full - 24);
}

bool section_ok(const u8 *data, u32 n, const Shape &s)
{
    if (!data || !section_shape_ok(n, s))
        return false;
    const u32 b = body_bytes(s);
    const u32 body_len = n < b ? n : b;
    if (!body_ok(data, body_len, s))
        return false;
    return n <= b || tail_ok(data + b, n - b, s);
}

bool replay_shape_ok(u32 n, const Shape &s)
{
    const u32 b = body_bytes(s);
    return n == b || (!s.any_model && n == b - kRumbleBytes);
}

// ---- Restoring ----

// After a parse the pad protocol follows the restored selection; a response that cannot have
// been built goes back to idle.
bool parse_body(const u8 *data, u32 len, const Shape &s)
{
    Reader in(data, len);
    const BodyEnd end = body(in, s);
    pad_proto.pad_active_logical = (selected_slot == 0 || selected_slot == 1) ? selected_slot : -1;
    if (pad_proto.pad_response_len > sizeof pad_proto.pad_response)
        pad_protocol_idle();
    if (!in.ok())
        return false;
    if (end == BodyEnd::Older) {
        for (PadPort &pad : pads) {
            std::memcpy(pad.pad_rumble_map, kDefaultRumbleMap, sizeof kDefaultRumbleMap);
            pad_stop_motors(pad);
        }
        return true;
    }
    return in.at_end();
}

void restore_tail(const u8 *t, u32 n, const Shape &s)
{
    for (PadPort &pad : pads) {
        pad.pad_jogcon_last_steering = 0;
        pad.pad_jogcon_motor_command = 0;
        pad.pad_jogcon_motor_strength = 0;
        pad.pad_analog_device = kModeDualShock;
    }
    if (n > 3) {
        pads[0].pad_jogcon_last_steering = (s8)t[0];
        pads[1].pad_jogcon_last_steering = (s8)t[1];
        pads[0].pad_jogcon_motor_command = t[2];
        pads[1].pad_jogcon_motor_command = t[3];
    }
    if (tail_has_locks(s) && n == kLegacyTail) {
        pads[0].analog_mode_locked = t[4];
        pads[1].analog_mode_locked = t[5];
        pads[0].pad_analog_device = t[6];
        pads[1].pad_analog_device = t[7];
    } else if (!tail_has_locks(s) && n == kModelTail) {
        pads[0].pad_analog_device = t[4];
        pads[1].pad_analog_device = t[5];
    } else if (tail_has_locks(s)) {
        pads[0].analog_mode_locked = pads[1].analog_mode_locked = 0;
    }
}

} // namespace
} // namespace sio

using namespace sio;

u32 sio_snapshot_bytes(void)
{
    const Shape s = current_shape();
    return body_bytes(s) + tail_bytes(s);
}

void sio_snapshot_write(u8 *buffer)
{
    if (!buffer)
        return;
    const Shape s = current_shape();
    const u32 b = write_body(buffer, body_bytes(s));
    u8 *t = buffer + b;
    t[0] = (u8)pads[0].pad_jogcon_last_steering;
    t[1] = (u8)pads[1].pad_jogcon_last_steering;
    t[2] = pads[0].pad_jogcon_motor_command;
    t[3] = pads[1].pad_jogcon_motor_command;
    u8 *kinds = t + 4;
    if (tail_has_locks(s)) {
        t[4] = pads[0].analog_mode_locked;
        t[5] = pads[1].analog_mode_locked;
        kinds = t + 6;
    }
    kinds[0] = pads[0].pad_analog_device;
    kinds[1] = pads[1].pad_analog_device;
}

int sio_snapshot_shape_ok(u32 length) { return section_shape_ok(length, current_shape()); }

int sio_snapshot_validate(const u8 *data, u32 length) { return section_ok(data, length, current_shape()); }

int sio_snapshot_read(const u8 *data, u32 length)
{
    const Shape s = current_shape();
    if (!section_ok(data, length, s))
        return 0;
    const u32 b = body_bytes(s);
    const u32 body_len = length < b ? length : b;
    if (!parse_body(data, body_len, s))
        return 0;
    restore_tail(data + body_len, length - body_len, s);
    return 1;
}

void sio_snapshot_section_ends(u32 out[5])
{
    out[0] = kRegistersEnd;
    out[1] = kPadEnd;
    out[2] = kCardEnd;
    out[3] = kPacingEnd;
    out[4] = sio_snapshot_bytes();
}

void sio_source_survey_sizes(u32 out[5])
{
    out[0] = kPadEnd - kRegistersEnd;
    out[1] = kCardEnd - kPadEnd;
    out[2] = kPacingEnd - kCardEnd;
    out[3] = current_shape().any_model ? 0 : kLegacyTail;
    out[4] = kParkedRecordsInMemory;
}

u32 sio_replay_snapshot_bytes(void) { return write_body(nullptr, 0); }

void sio_replay_snapshot_write(u8 *buffer)
{
    if (buffer)
        write_body(buffer, sio_replay_snapshot_bytes());
}

int sio_replay_snapshot_shape_ok(u32 length) { return replay_shape_ok(length, current_shape()); }

int sio_replay_snapshot_validate(const u8 *data, u32 length)
{
    const Shape s = current_shape();
    return data && replay_shape_ok(length, s) && body_ok(data, length, s);
}

int sio_replay_snapshot_read(const u8 *data, u32 length)
{
    const Shape s = current_shape();
    if (!sio_replay_snapshot_validate(data, length))
        return 0;
    return parse_body(data, length, s);
}
