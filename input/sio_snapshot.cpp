// The serial port's save-state section and its replay snapshot. One field list, walked by a
// writer (which only counts when it has no buffer) and by the parser, so that the size query,
// the emitter and the reader cannot disagree. Inputs come from state files: every check runs on
// the bytes before anything is stored.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/psx_le.h"
#include "core/state_check.h"
#include "input/sio_internal.h"

namespace sio {
namespace {

// Part boundaries of the body, which the netplay digest hashes separately.
constexpr u32 kRegistersEnd = 10;
// The pad part takes 28 bytes, 10 to 37. The boundaries hold for every set of models, because the
// optional items come after kPacingEnd. A field added before one of them moves it and the offsets
// below.
constexpr u32 kPadEnd = 38;
constexpr u32 kCardEnd = 475;
constexpr u32 kPacingEnd = 533;
constexpr u32 kRumbleBytes = 16;   // items 53-55, absent from older bodies
// Not part of the layout: the body packs the two parked records into 2 * 143 = 286 bytes. This
// value is only reported by sio_source_survey_sizes.
constexpr u32 kParkedRecordsInMemory = 296;
constexpr u32 kLegacyTail = 8;      // steering, motor commands, mode locks, analog kinds
constexpr u32 kModelTail = 6;       // steering, motor commands, analog kinds

// Byte offsets the validation reads: fields that later index arrays.
constexpr u32 kOffResponseLen = 29;
constexpr u32 kOffResponseIdx = 30;
// The live record is 4 bytes longer than a parked one, as the slot follows its state. Hence the
// two different distances to the data index below: 38 + 141 = 179 for the live card, 185 + 137 =
// 322 for the first parked one.
constexpr u32 kOffCardLive = 38;    // state, then the slot, then the rest of the record
constexpr u32 kOffParked0 = 185;
constexpr u32 kOffParked1 = 328;
constexpr u32 kLiveIdxFromState = 141;   // state 4 + slot 4 + cmd 1 + sector 4 + data 128
constexpr u32 kParkedIdxFromState = 137; // state 4 + cmd 1 + sector 4 + data 128

constexpr s32 kCardReadData = 10;
constexpr s32 kCardWriteData = 14;
constexpr s32 kSectorBytes = 128;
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
    // Every optional item depends on extras. With pad_mode_model alone extras is false, so the
    // body gains nothing, yet any_model is true and the shorter old lengths are refused.
    s.extras = pad_ack || card;
    // With sio_source_pad_ack at 1 and no card model the locks are not in the body, so the tail
    // carries them in 8 bytes. With sio_source_pad_ack at 2, or with a card model, the body has
    // them and the tail is 6 bytes.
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

    // The parameters are not const because the same field list also drives Reader, which stores
    // through them.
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
        // A field that does not fit is skipped whole, and since the position still moves on,
        // nothing after it is stored either. The final position is the size needed, with or
        // without a buffer.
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
    // The low byte alone restores the request: 0xFF, 0xFF reads back as -1.
    void request(s8 &v) { if (const u8 *p = take(2)) v = (s8)p[0]; }
    void low_byte(u16 &v) { if (const u8 *p = take(1)) v = *p; }
    bool at_end() const { return pos_ == len_; }
    bool ok() const { return ok_; }

private:
    const u8 *take(u32 n)
    {
        // The first short read makes the failure permanent, so later fields keep their old values
        // instead of being filled from the wrong place. The subtraction cannot wrap, because pos_
        // never passes len_.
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
    // The order of calls in these functions is the byte format. Moving, adding or resizing an item
    // changes every offset behind it for the writer, reader and checker at once, but not the
    // constants at the top.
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

// The caller handles the state separately, because the live card has its slot between the state
// and these 139 bytes while a parked card does not.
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
    // The u16 delay travels as one byte, so a restored delay lies in 0 to 255.
    io.low_byte(pending_irq.sio_irq_pending_delay);
    io.b(pending_irq.sio_irq_pending_mc_state);
    io.w(pending_irq.sio_irq_pending_byte_seq);
    // The interrupt sequence number is reached through functions, so a local stands in for it.
    // When writing it carries the current number out; when reading it is overwritten and handed
    // back below.
    u32 irq_seq = sio_get_irq_ring(nullptr, nullptr);
    io.w(irq_seq);
    // Only Reader sets the sequence counters. Writer and Checker take the same path with kReading
    // false, so a size query or a validation leaves them alone.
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

// The first items take 20 bytes; locks add 4, selection 4, power-on 2 and the mode button 4. With
// sio_source_pad_ack at 1 and no other model the body is 561 + 20 + 4 + 2 = 587 bytes.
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
    // An older body stops here, after 545 bytes, before the motor items. Writer never reports an
    // end, so what it emits or counts is a whole body.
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

using psx_state::FieldCheck;

// The range of one field, found by the variable that the field list names.
struct Rule {
    // The address is the key: a rule applies to the field that the list passes by reference from
    // the same variable, so rules need no byte offsets. For an array the key is its first element.
    const void *var;
    const char *name;
    s64 lo, hi;
};

constexpr s64 kMaxCardState = kCardStateStuck;
constexpr s32 kMaxAckDelay = kSyncAckDelay;

// Every field of the body with a range: what the port, its pads and its cards can produce.
std::vector<Rule> body_rules()
{
    std::vector<Rule> r = {
        {&pad_connected, "connected ports", 0, 3},
        {&pad_proto.pad_state, "pad protocol state", 0, 2},
        {&selected_slot, "selected slot", 0, 1},
        {&pad_proto.pad_response_len, "pad response length", 0, (s64)sizeof pad_proto.pad_response},
        {&pad_proto.pad_response_idx, "pad response index", 0, (s64)sizeof pad_proto.pad_response},
        {&mc.state, "card state", 0, kMaxCardState},
        {&mc_slot, "card slot", 0, 1},
        {&mc.flag, "card flag", 0, kCardFlagFresh},
        {&active_device, "active device", DEVICE_NONE, DEVICE_CARD},
        {&g_sio_timing_active, "timing active", 0, 1},
        {&pace.sio_shift_active, "shift active", 0, 1},
        {&pace.sio_shift_remaining, "shift cycles", 0, kShiftCycles},
        {&pace.sio_tx_buffered, "byte buffered", 0, 1},
        {&pace.sio_shift_ack_irq_en, "shift ACK interrupt", 0, 1},
        {&pace.sio_tx_buffer_ack_irq_en, "buffered ACK interrupt", 0, 1},
        {&pace.sio_pending_ack, "ACK pending", 0, 1},
        {&pace.sio_ack_remaining, "ACK cycles", 0, kMaxAckDelay},
        {&pace.sio_pending_ack_irq_en, "pending ACK interrupt", 0, 1},
        {&sio_bus_owner, "bus owner", OWNER_NONE, OWNER_OTHER},
        {&sio_irq_pending, "countdown interrupt pending", 0, 1},
        {&sio_irq_countdown, "interrupt countdown", 0, INT32_MAX},
        {&pace.sio_ack_visible_reads, "ACK visible reads", 0, kPlainAckReads},
        {&pending_irq.sio_irq_pending_source, "interrupt source", 0, 2},
        {&pending_irq.sio_irq_pending_slot, "interrupt slot", 0, 1},
        {&pending_irq.sio_irq_pending_mc_state, "interrupt card state", 0, kMaxCardState},
        {&pace.sio_ack_pulse_remaining, "ACK pulse cycles", 0, kAckPulseCycles},
        {&pace.sio_pending_ack_timed, "ACK timed", 0, 1},
        {pad_dtr_session_first, "port selection first", 0, 1},
        {pad_dtr_session_mute, "port selection mute", 0, 1},
    };
    // Both parked cards share the same two names, so a refusal does not tell which of them was at
    // fault.
    for (CardState &parked : mc_slots) {
        r.push_back({&parked.state, "parked card state", 0, kMaxCardState});
        r.push_back({&parked.flag, "parked card flag", 0, kCardFlagFresh});
    }
    static const char *const kPadNames[2][8] = {
        {"pad 1 mode", "pad 1 in configuration", "pad 1 type request", "pad 1 mode locked", "pad 1 configurable",
         "pad 1 power-on first", "pad 1 mode button", "pad 1 mode button before"},
        {"pad 2 mode", "pad 2 in configuration", "pad 2 type request", "pad 2 mode locked", "pad 2 configurable",
         "pad 2 power-on first", "pad 2 mode button", "pad 2 mode button before"}};
    for (int p = 0; p < 2; ++p) {
        PadPort &pad = pads[p];
        const char *const *n = kPadNames[p];
        r.insert(r.end(), {{&pad.pad_analog, n[0], kModeDigital, kModeNegcon},
                           {&pad.pad_in_config, n[1], 0, 1},
                           {&pad.pad_type_req, n[2], kToggleRequest, kModeNegcon},
                           {&pad.analog_mode_locked, n[3], 0, 1},
                           {&pad.pad_supports_config, n[4], 0, 1},
                           {&pad.pad_power_on_first, n[5], 0, 1},
                           {&pad.pad_mode_button, n[6], 0, 1},
                           {&pad.pad_mode_previous, n[7], 0, 1}});
    }
    return r;
}

// Walks the field list over a body without storing anything: each field is read from the bytes
// and held to its rule. It counts like a writer, so the walk has no side effects of a reader.
class Checker {
public:
    // False keeps pending_interrupt from setting the sequence counters while a body is only being
    // checked.
    static constexpr bool kReading = false;
    Checker(const u8 *data, u32 len, FieldCheck &check) : data_(data), len_(len), check_(check), rules_(body_rules()) {}

    void b(u8 &v) { field(&v, 1, false); }
    void h(u16 &v) { field(&v, 2, false); }
    void w(s32 &v) { field(&v, 4, true); }
    void w(u32 &v) { field(&v, 4, false); }
    void raw(u8 *p, u32 n)
    {
        // Each byte of an array is held to the one rule found under the array's address. The
        // position then moves by the full length even if the data ran out, so at_end still works.
        for (u32 i = 0; i < n && in_bounds(1); ++i)
            check_value(p, data_[pos_ + i]);
        pos_ += n;
    }
    // A request is read back by its low byte (the writer extends its sign into the high one).
    void request(s8 &v)
    {
        if (in_bounds(2))
            check_value(&v, (s8)data_[pos_]);
        pos_ += 2;
    }
    // Any byte is a valid delay, so it is stepped over without a check.
    void low_byte(u16 &) { pos_ += 1; }
    bool at_end() const { return pos_ >= len_; }

private:
    bool in_bounds(u32 n) const { return pos_ <= len_ && len_ - pos_ >= n; }
    void field(const void *var, u32 n, bool is_signed)
    {
        if (in_bounds(n)) {
            // Signed fields are widened with their sign: 0xFFFFFFFF in an s32 field becomes -1 and
            // fails a range of 0 to 1. In a u32 field it stays 4294967295.
            u32 v = n == 1 ? data_[pos_] : n == 2 ? psx_le16_get(data_ + pos_) : psx_le32_get(data_ + pos_);
            check_value(var, is_signed ? (s64)(s32)v : (s64)v);
        }
        pos_ += n;
    }
    void check_value(const void *var, s64 value)
    {
        // A field without a rule passes with any value. A new field that can later index an array
        // or select a state therefore needs its own entry in body_rules.
        for (const Rule &r : rules_)
            if (r.var == var)
                check_.range(r.name, value, r.lo, r.hi);
    }
    const u8 *data_;
    u32 len_;
    u32 pos_ = 0;
    FieldCheck &check_;
    std::vector<Rule> rules_;
};

// The card protocol reads data[idx] in the read phase and data[idx - 1] in the write phase.
void check_card_index(FieldCheck &c, const char *name, const u8 *state_at, u32 idx_from_state)
{
    // The valid index depends on the state beside it, which a single Rule cannot express, so both
    // are read straight from the bytes.
    const s32 state = (s32)psx_le32_get(state_at);
    const s32 idx = (s32)psx_le32_get(state_at + idx_from_state);
    if (state == kCardReadData)
        c.range(name, idx, 0, kSectorBytes - 1);
    else if (state == kCardWriteData)
        c.range(name, idx, 1, kSectorBytes - 1);
    else
        c.range(name, idx, 0, kSectorBytes);
}

bool body_ok(const u8 *d, u32 len, const Shape &s)
{
    const u32 full = body_bytes(s);
    // The length is settled before any fixed offset is used. Without models 561 and 545 bytes are
    // accepted, and with any model only the full size is. The last fixed read ends at 328 + 137 +
    // 4 = 469, inside even the shorter body.
    if (s.any_model ? len != full : len != full && len != full - kRumbleBytes) {
        psx_state_refuse("serial port", "body of %u bytes is not one of these models", len);
        return false;
    }
    FieldCheck c("serial port");
    Checker walk(d, len, c);
    body(walk, s);
    check_card_index(c, "card data index", d + kOffCardLive, kLiveIdxFromState);
    check_card_index(c, "parked card 1 data index", d + kOffParked0, kParkedIdxFromState);
    check_card_index(c, "parked card 2 data index", d + kOffParked1, kParkedIdxFromState);
    // The index may reach the length but not pass it: a length of 5 allows 0 to 5. An empty
    // response still allows 1.
    c.at_most("pad response index", d[kOffResponseIdx], std::max<u32>(d[kOffResponseLen], 1));
    return c.ok();
}

void check_kinds(FieldCheck &c, const u8 *p)
{
    c.range("pad 1 analog kind", p[0], kModeDualShock, kModeJogCon);
    c.range("pad 2 analog kind", p[1], kModeDualShock, kModeJogCon);
}

bool tail_ok(const u8 *t, u32 n, const Shape &s)
{
    FieldCheck c("serial port");
    // Steering may be any signed byte, so only the motor commands are checked. A tail of 4 bytes
    // ends with them.
    if (n > 3) {
        c.range("pad 1 motor command", t[2], 0, kMaxMotorCommand);
        c.range("pad 2 motor command", t[3], 0, kMaxMotorCommand);
    }
    if (tail_has_locks(s) && n == kLegacyTail) {
        c.flag("pad 1 mode locked", t[4]);
        c.flag("pad 2 mode locked", t[5]);
        check_kinds(c, t + 6);
    }
    if (!tail_has_locks(s) && n == kModelTail)
        check_kinds(c, t + 4);
    return c.ok();
}

bool section_shape_ok(u32 n, const Shape &s)
{
    const u32 full = body_bytes(s) + tail_bytes(s);
    if (n == full)
        return true;
    // Without models the full section is 569 bytes. The shorter forms are 565, with steering and
    // motor commands only; 561, with no tail; and 545, with neither a tail nor the motor items.
    return !s.any_model && (n == full - 4 || n == full - 8 || n == full - 24);
}

bool section_ok(const u8 *data, u32 n, const Shape &s)
{
    if (!data)
        return false;
    if (!section_shape_ok(n, s)) {
        psx_state_refuse("serial port", "section of %u bytes is not one of these models", n);
        return false;
    }
    const u32 b = body_bytes(s);
    // A section shorter than the body is all body; otherwise the rest is the tail. For 565 bytes
    // the split is 561 and 4, for 545 it is 545 and 0.
    const u32 body_len = n < b ? n : b;
    if (!body_ok(data, body_len, s))
        return false;
    return n <= b || tail_ok(data + b, n - b, s);
}

bool replay_shape_ok(u32 n, const Shape &s)
{
    const u32 b = body_bytes(s);
    // A replay snapshot is the body alone, so its length never includes a tail.
    return n == b || (!s.any_model && n == b - kRumbleBytes);
}

// ---- Restoring ----

// After a parse the pad protocol follows the restored selection.
bool parse_body(const u8 *data, u32 len, const Shape &s)
{
    Reader in(data, len);
    const BodyEnd end = body(in, s);
    // The logical port is not in the field list, so it is derived from the slot just read.
    pad_proto.pad_active_logical = selected_slot;
    if (!in.ok())
        return false;
    // An older body has no motor items. Without these defaults the map and motor levels from
    // before the load would stay in force.
    if (end == BodyEnd::Older) {
        for (PadPort &pad : pads) {
            std::memcpy(pad.pad_rumble_map, kDefaultRumbleMap, sizeof kDefaultRumbleMap);
            pad_stop_motors(pad);
        }
        return true;
    }
    // A whole body must be used up exactly; bytes left over mean that the length and the field
    // list disagree.
    return in.at_end();
}

void restore_tail(const u8 *t, u32 n, const Shape &s)
{
    // Defaults come first, so a short or absent tail leaves no values from before the load. The
    // motor strength has no place in the tail and is zero after every restore.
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
        // A tail of 0 or 4 bytes carries no locks, and in this shape the body has none either, so
        // both pads are unlocked. When the body does hold them, they were restored by parse_body
        // and are not touched here.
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

// The buffer must hold sio_snapshot_bytes() bytes for the current models: the body is bounded by
// its own size, but the tail is written behind it without a check.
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
    // The analog kinds come last in both tail forms, at offset 4 without the locks and at offset 6
    // behind them.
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
    // Everything is checked before the first field is stored, so a refused section leaves the port
    // as it was.
    if (!section_ok(data, length, s))
        return 0;
    const u32 b = body_bytes(s);
    const u32 body_len = length < b ? length : b;
    if (!parse_body(data, body_len, s))
        return 0;
    // The body must be parsed first, as the tail starts where it ends and adds the fields that the
    // body does not carry.
    restore_tail(data + body_len, length - body_len, s);
    return 1;
}

void sio_snapshot_section_ends(u32 out[5])
{
    out[0] = kRegistersEnd;
    out[1] = kPadEnd;
    out[2] = kCardEnd;
    out[3] = kPacingEnd;
    // The last range starts at 533 and holds the pending interrupt, motors, model items and tail,
    // so it is the only one whose length depends on the models.
    out[4] = sio_snapshot_bytes();
}

void sio_source_survey_sizes(u32 out[5])
{
    // The first three sizes are fixed: 28 bytes for the pads, 437 for the cards and 58 for the
    // pacing.
    out[0] = kPadEnd - kRegistersEnd;
    out[1] = kCardEnd - kPadEnd;
    out[2] = kPacingEnd - kCardEnd;
    out[3] = current_shape().any_model ? 0 : kLegacyTail;
    out[4] = kParkedRecordsInMemory;
}

u32 sio_replay_snapshot_bytes(void) { return write_body(nullptr, 0); }

void sio_replay_snapshot_write(u8 *buffer)
{
    // The size query runs first and becomes the capacity, so the caller's buffer must hold that
    // many bytes.
    if (buffer)
        write_body(buffer, sio_replay_snapshot_bytes());
}

int sio_replay_snapshot_shape_ok(u32 length) { return replay_shape_ok(length, current_shape()); }

int sio_replay_snapshot_validate(const u8 *data, u32 length)
{
    const Shape s = current_shape();
    // The null and length tests come first because body_ok reads the bytes at once.
    return data && replay_shape_ok(length, s) && body_ok(data, length, s);
}

int sio_replay_snapshot_read(const u8 *data, u32 length)
{
    const Shape s = current_shape();
    if (!sio_replay_snapshot_validate(data, length))
        return 0;
    // No tail is restored here: JogCon steering, motor commands and analog kinds keep their
    // current values, and so do the mode locks when the body lacks them.
    return parse_body(data, length, s);
}
