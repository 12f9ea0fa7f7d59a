// Read-only queries of the SPU, the serial port, both pads with the debug input overrides, both
// memory cards and the serial port's pacing. The serial-port registers are peeked (a real read
// would pop the receive FIFO and clear flags) and no SPU register read pops a FIFO.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_device_commands.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "input/sio_card.h"
#include "media/spu.h"

namespace {

// Answers device queries with JSON text. Each handler calls getters of the SPU, serial-port or
// memory-card modules, copies their state into zeroed locals and formats it; pads and cards go
// through a helper that builds one nested object per port or slot. Replies pass through the debug
// server's send functions, and the two that need a heap buffer take it from reply_alloc and free
// it after sending. The only state kept here is the one-shot allocation-failure flag, which the
// next heap-backed reply consumes.
constexpr u32 kVoiceMask = 0xFFFFFF;
// Keeps 20 bits, so an address printed with "0x%05X" stays at five hex digits.
constexpr u32 kAddressMask = 0xFFFFF;
// Keeps 12 bits, to match the three digits of "0x%03X".
constexpr u32 kCaptureMask = 0xFFF;
constexpr u32 kVoices = 24;
// One voice entry runs to roughly 300 characters, so 24 of them plus the header fill about half of
// this. Recheck the margin when fields are added: a voice that does not fit is left out of the
// reply.
constexpr size_t kVoicesReplyBytes = 16384;
constexpr int kRamDefaultLen = 16;
// Also the size of the stack array in handle_spu_ram, so the length asked for must be clamped to
// it before the copy.
constexpr int kRamMaxLen = 4096;
constexpr size_t kCardPathBytes = 1024;

// Set by debug_device_commands_fail_next_alloc and cleared by the next reply_alloc, so one request
// fails and the one after it works again.
bool s_fail_next_alloc = false;

// The reply buffers of "spu_voices" and "spu_ram"; null when the test hook asks for a failure.
char *reply_alloc(size_t bytes)
{
    // The flag is cleared before the early return; otherwise every later reply would fail too.
    if (s_fail_next_alloc) {
        s_fail_next_alloc = false;
        return nullptr;
    }
    return static_cast<char *>(std::malloc(bytes));
}

// Returns void so that a handler can leave with "return send_alloc_failure(id)". The error text is
// sent without the buffer that could not be had.
void send_alloc_failure(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"alloc\"}", id); }

const char *boolean(int value) { return value ? "true" : "false"; }

// A byte of the card's magic as a JSON string character: printable ASCII, except the quote and
// the backslash that would break the string, else '?'.
char magic_char(u8 byte) { return byte >= 32 && byte <= 126 && byte != '"' && byte != '\\' ? static_cast<char>(byte) : '?'; }

const char *bus_owner_name(u64 code)
{
    // These codes come from element 7 of the pacing state. They are not the row numbers of the arm
    // audit, where 0 means card.
    switch (code) {
    case 0: return "none";
    case 1: return "card";
    case 2: return "pad";
    default: return "unknown";
    }
}

const char *break_reason_name(u32 code)
{
    // Code 0 falls to the default, so zeroed statistics print "n/a".
    switch (code) {
    case 1: return "idle";
    case 2: return "mode_clear";
    case 3: return "capped";
    default: return "n/a";
    }
}

// One pad's object of "pad_status" (port 0 or 1).
void format_pad_slot(char *out, size_t size, int port)
{
    // Zeroed first, so the reply holds zeros rather than stack garbage if a getter leaves its
    // array untouched.
    u8 sticks[4] = {};
    u8 negcon[3] = {};
    sio_get_pad_sticks(port, sticks);
    sio_get_pad_negcon(port, negcon);
    // One value feeds two members: type 0 prints "analog":false, and a nonzero type prints true
    // next to the number itself.
    const int type = sio_get_pad_analog(port);
    // The text stays below 150 characters even with the widest values, well inside the 256 bytes
    // the caller gives for each pad.
    std::snprintf(out, size,
                  "{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"type\":%d,\"sticks\":[%u,%u,%u,%u],"
                  "\"negcon\":[%u,%u,%u],\"mode_locked\":%s}",
                  static_cast<unsigned>(sio_get_pad_buttons_slot(port) & 0xFFFF), boolean(sio_get_pad_connected(port)),
                  boolean(type != 0), type, sticks[0], sticks[1], sticks[2], sticks[3], negcon[0], negcon[1], negcon[2],
                  boolean(sio_get_pad_mode_locked(port)));
}

// One card's object of "mc_status" (slot 0 or 1).
void format_card_slot(char *out, size_t size, int slot)
{
    // Sized by the card module's own constant, since memcard_debug_info is passed no length for
    // the buffer it fills.
    char path[MEMCARD_PATH_CHARS] = {};
    u8 first[2] = {};
    int present = 0, dirty = 0;
    memcard_debug_info(slot, path, first, &present, &dirty);
    // Guarantees a terminator before the escaping below reads the path as a C string.
    path[sizeof path - 1] = '\0';
    char escaped[kCardPathBytes];
    // A host path may hold backslashes or quotes, which would end or corrupt the JSON string if
    // copied as they are.
    json_escape_string(escaped, sizeof escaped, path);
    std::snprintf(out, size,
                  "{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%c%c\",\"magic_hex\":\"%02X%02X\",\"flush_result\":%d}",
                  boolean(present), boolean(dirty), escaped, magic_char(first[0]), magic_char(first[1]), first[0], first[1],
                  memcard_last_flush_result(slot));
}

} // namespace

extern "C" {

// Test hook: makes the next "spu_voices" or "spu_ram" request answer with the "alloc" error.
// Requests that use no heap buffer leave the flag set.
void debug_device_commands_fail_next_alloc(void) { s_fail_next_alloc = true; }

void handle_spu_status(int id, const char *)
{
    // Two snapshots feed this reply: the mixer counters, volumes and peaks come from info, the
    // register-like masks and addresses from g.
    SpuDebugInfo info{};
    spu_debug_info(&info);
    SpuGlobalState g{};
    spu_get_global_state(&g);
    // The 64-bit counters are cast because %llu requires unsigned long long, whatever type u64 is
    // on the platform. "reverb_on" is bit 7 of the control register, the SPU's reverb master
    // enable: 0xC080 gives 1 and 0xC000 gives 0. The argument order must follow the format string
    // exactly.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,\"cd_l\":%d,"
        "\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,\"last_peak\":%d,\"peak\":%d,"
        "\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,\"cd_underflow_frames\":%llu,"
        "\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"irq_flag\":%u,\"irq_addr\":\"0x%05X\","
        "\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\",\"capture_pos\":\"0x%03X\","
        "\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\",\"sweep_main\":%u}",
        id, info.spucnt & 0xFFFF, info.active_voices & kVoiceMask, info.main_volume_left, info.main_volume_right,
        info.cd_volume_left, info.cd_volume_right, info.key_on_count, static_cast<unsigned long long>(info.frames_rendered),
        static_cast<unsigned long long>(info.nonzero_frames), info.last_peak, info.peak, info.cd_frames_buffered,
        static_cast<unsigned long long>(info.cd_frames_pushed), static_cast<unsigned long long>(info.cd_frames_overflowed),
        static_cast<unsigned long long>(info.cd_frames_underflowed), g.pitch_modulation_mask & kVoiceMask,
        g.noise_mask & kVoiceMask, g.reverb_mask & kVoiceMask, g.endx & kVoiceMask, static_cast<unsigned>(g.irq_flag),
        g.irq_address & kAddressMask, (g.spucnt >> 7) & 1u, g.reverb_start & kAddressMask,
        g.reverb_current_address & kAddressMask, g.capture_pos & kCaptureMask, static_cast<u16>(g.noise_value),
        g.left_sweep_voices & kVoiceMask, g.right_sweep_voices & kVoiceMask, g.main_sweep_bits & 3u);
}

void handle_spu_voices(int id, const char *)
{
    char *reply = reply_alloc(kVoicesReplyBytes);
    if (!reply) return send_alloc_failure(id);
    SpuGlobalState g{};
    spu_get_global_state(&g);
    // The header's length becomes the write offset for the voices. It is a few hundred characters,
    // so it cannot come near the end of the buffer.
    int at = std::snprintf(reply, kVoicesReplyBytes,
                           "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\",\"kon\":\"0x%06X\","
                           "\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\","
                           "\"active_mask\":\"0x%06X\",\"voices\":[",
                           id, g.spucnt, g.main_volume_left, g.main_volume_right, g.key_on_latch & kVoiceMask,
                           g.key_off_latch & kVoiceMask, g.pitch_modulation_mask & kVoiceMask, g.noise_mask & kVoiceMask,
                           g.reverb_mask & kVoiceMask, g.endx & kVoiceMask, g.active_voices & kVoiceMask);
    bool first = true;
    for (u32 v = 0; v < kVoices; ++v) {
        // A fresh zeroed struct per voice, so nothing carries over from the previous one.
        SpuVoiceState s{};
        spu_get_voice_state(v, &s);
        // Space from the write offset to the end, terminator included. An entry is kept only if
        // three bytes remain after it, for the two closing brackets and the terminator: with 300
        // left, 297 characters pass and 298 do not.
        const size_t left = kVoicesReplyBytes - static_cast<size_t>(at);
        // The start and repeat registers count 8-byte units, so they are multiplied by 8 to print
        // byte addresses: 0x0200 becomes 0x01000. The current and repeat addresses are printed
        // unscaled. The u32 cast comes before the multiplication so that it is done in unsigned
        // arithmetic.
        const int n = std::snprintf(
            reply + at, left,
            "%s{\"v\":%d,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\",\"start\":\"0x%05X\","
            "\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\","
            "\"flags\":\"0x%02X\",\"sample_idx\":%d,\"phase\":\"0x%04X\",\"env\":\"0x%04X\",\"env_phase\":%d,\"vol_cur_l\":%d,"
            "\"vol_cur_r\":%d}",
            first ? "" : ",", static_cast<int>(v), s.active, s.left_volume, s.right_volume, s.pitch,
            (static_cast<u32>(s.start) * 8) & kAddressMask, (static_cast<u32>(s.repeat_register) * 8) & kAddressMask,
            s.adsr_low, s.adsr_high, s.current_address & kAddressMask, s.repeat_address & kAddressMask, s.block_flags,
            s.sample_index, s.pitch_counter, static_cast<u16>(s.envelope_level), s.envelope_phase, s.current_left_volume,
            s.current_right_volume);
        // An entry that does not fit is skipped; the closing brackets keep their place.
        if (n < 0 || static_cast<size_t>(n) + 3 > left) {
            // snprintf has already written the cut entry here; the terminator drops it, so the
            // text ends at the last whole voice. Neither the offset nor the comma flag changes,
            // and a shorter later voice may still fit.
            reply[at] = '\0';
            continue;
        }
        at += n;
        // Cleared only once an entry is kept, so the array cannot start with a comma even if the
        // first voice was skipped.
        first = false;
    }
    std::snprintf(reply + at, kVoicesReplyBytes - static_cast<size_t>(at), "]}");
    debug_server_send_line(reply);
    std::free(reply);
}

void handle_spu_ram(int id, const char *request)
{
    const int addr = json_get_int(request, "addr", 0);
    int len = json_get_int(request, "len", kRamDefaultLen);
    // Both ends are clamped rather than refused: 0 or a negative length reads 1 byte, and 9999
    // reads 4096.
    if (len < 1) len = 1;
    if (len > kRamMaxLen) len = kRamMaxLen;
    u8 bytes[kRamMaxLen];
    // The count returned, not the length asked for, drives the rest of the reply, so "len" matches
    // the bytes in "hex".
    const u32 copied = spu_ram_peek(static_cast<u32>(addr), bytes, static_cast<u32>(len));
    // Two digits per byte and a terminator: 4096 bytes need 8193 characters, and a count of 0
    // still gives a valid empty string.
    char *hex = reply_alloc(2 * static_cast<size_t>(copied) + 1);
    if (!hex) return send_alloc_failure(id);
    static const char kDigits[] = "0123456789ABCDEF";
    for (u32 i = 0; i < copied; ++i) {
        // High nibble first: the byte 0x3F becomes '3' then 'F'.
        hex[2 * i] = kDigits[bytes[i] >> 4];
        hex[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    hex[2 * copied] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"%s\"}", id,
                          static_cast<u32>(addr), copied, hex);
    std::free(hex);
}

void handle_sio_state(int id, const char *)
{
    // Each value comes from its own getter call, not from one snapshot struct, so values agree
    // with one another only as far as the port stays still between the calls.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\",\"pad_buttons\":\"0x%04X\","
        "\"mc_probes\":%d,\"mc_acks\":%d,\"mc_cmds\":%d,\"mc_reads\":%d,\"mc_read_done\":%d,\"mc_last_caller\":\"0x%08X\","
        "\"mc_aborts\":%d,\"mc_abort_state\":%d,\"mc_abort_ctrl\":\"0x%04X\",\"mc_max_state\":%d,\"tx_writes\":%d,"
        "\"tx_gated\":%d,\"last_ctrl_on_tx\":\"0x%04X\"}",
        id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), sio_get_pad_buttons(),
        static_cast<int>(sio_get_mc_probe_count()), static_cast<int>(sio_get_mc_ack_count()),
        static_cast<int>(sio_get_mc_cmd_count()), static_cast<int>(sio_get_mc_read_count()),
        static_cast<int>(sio_get_mc_read_done()), sio_get_mc_last_caller(), static_cast<int>(sio_get_mc_abort_count()),
        static_cast<int>(sio_get_mc_abort_state()), sio_get_mc_abort_ctrl(), static_cast<int>(sio_get_mc_max_state()),
        static_cast<int>(sio_get_tx_writes()), static_cast<int>(sio_get_tx_gated()), sio_get_last_ctrl_on_tx());
}

void handle_pad_status(int id, const char *)
{
    char slot0[256], slot1[256];
    format_pad_slot(slot0, sizeof slot0, 0);
    format_pad_slot(slot1, sizeof slot1, 1);
    // A reference into the input module's own structure, not a copy; this handler only reads it.
    const PsxDebugPadOverrides &o = *debug_pad_overrides();
    // The slot texts are complete JSON objects, so they are inserted without quotes. The members
    // outside the slots tell a debug override apart from what the host layer supplies.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",\"slot0\":%s,\"slot1\":%s,\"override\":%d,\"override_frames\":%d,"
        "\"override_pad_type\":%d,\"override_p2\":%d,\"override_p2_frames\":%d,\"override_axes\":[%u,%u,%u,%u],"
        "\"override_axes_valid\":%s,\"host_layer\":%s,\"host_buttons\":\"0x%04X\",\"host_axes\":[%u,%u,%u,%u],"
        "\"host_lt\":%u,\"host_rt\":%u}\n",
        id, sio_get_pad_buttons(), slot0, slot1, o.input_override, o.input_frames, o.pad_type, o.input_override_p2,
        o.input_frames_p2, o.axis[0], o.axis[1], o.axis[2], o.axis[3], boolean(o.axis_override), boolean(o.host_layer),
        o.host_buttons, o.host_axes[0], o.host_axes[1], o.host_axes[2], o.host_axes[3], o.host_lt, o.host_rt);
}

void handle_mc_status(int id, const char *)
{
    // Holds an escaped path of up to 1023 characters plus about 100 characters of fixed members;
    // enlarge it together with kCardPathBytes.
    char slot0[1536], slot1[1536];
    format_card_slot(slot0, sizeof slot0, 0);
    format_card_slot(slot1, sizeof slot1, 1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot0\":%s,\"slot1\":%s}", id, slot0, slot1);
}

void handle_pace_state(int id, const char *)
{
    // The state is a plain array addressed by position, so the indices below must match the order
    // in which the serial port fills it. Elements 11 and 15 are not printed.
    u64 p[16] = {};
    sio_get_pace_state(p);
    // The cross-device drops and pad bytes are not counted by this serial port: always 0.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,\"shift_active\":%llu,"
        "\"shift_remaining\":%llu,\"tx_buffered\":%llu,\"ack_active\":%llu,\"ack_remaining\":%llu,\"bus_owner\":\"%s\","
        "\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,\"tx_writes_dropped_busy\":%llu,"
        "\"tx_writes_dropped_cross_device\":%llu,\"tx_buffer_promoted\":%llu,\"tx_buffer_promoted_during_card\":%llu,"
        "\"pad_byte_processed_in_card_data\":%llu,\"cross_device_pad_during_card\":%llu}\n",
        id, p[0] ? "cycle_paced" : "access_legacy", static_cast<unsigned long long>(p[1]), g_sio_timing_active,
        static_cast<unsigned long long>(p[2]), static_cast<unsigned long long>(p[3]),
        static_cast<unsigned long long>(p[4]), static_cast<unsigned long long>(p[5]),
        static_cast<unsigned long long>(p[6]), bus_owner_name(p[7]), static_cast<unsigned long long>(p[8]),
        static_cast<unsigned long long>(p[9]), static_cast<unsigned long long>(p[10]), 0ULL,
        static_cast<unsigned long long>(p[12]), static_cast<unsigned long long>(p[13]),
        static_cast<unsigned long long>(p[14]), 0ULL);
}

void handle_sio_burst_stats(int id, const char *)
{
    SioBurstStats b{};
    sio_get_burst_stats(&b);
    // Raw totals only: a client gets the mean burst length by dividing "iters_total" by "calls",
    // and has to handle zero calls itself.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,\"break_idle\":%llu,"
                          "\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,\"last_iters\":%llu,"
                          "\"last_break_reason\":\"%s\"}\n",
                          id, static_cast<unsigned long long>(b.calls), static_cast<unsigned long long>(b.iters_total),
                          static_cast<unsigned long long>(b.iter_max), static_cast<unsigned long long>(b.break_idle),
                          static_cast<unsigned long long>(b.break_mode_clear),
                          static_cast<unsigned long long>(b.break_capped),
                          static_cast<unsigned long long>(b.fires_in_burst),
                          static_cast<unsigned long long>(b.last_iters), break_reason_name(b.last_reason));
}

void handle_sio_arm_audit(int id, const char *)
{
    // The names follow the row order of the audit table, card then pad then none, so a change to
    // the rows must be made here as well.
    static const char *const kDevices[3] = {"card", "pad", "none"};
    u32 audit[3][SIO_CARD_ARM_FIELDS] = {};
    sio_get_card_arm_audit(audit);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
                          sio_get_card_arm_countdown_after());
    for (int d = 0; d < 3; ++d) {
        if (d) debug_server_send_line(",");
        const u32 *a = audit[d];
        // The first four members are running counts; the last three are the most recent register
        // values, cut to 16 bits to fit four hex digits.
        debug_server_send_fmt("\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
                              "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
                              kDevices[d], a[SIO_CARD_ARM_EXCHANGES], a[SIO_CARD_ARM_ARMED], a[SIO_CARD_ARM_NO_ACK],
                              a[SIO_CARD_ARM_NO_IRQ_ENABLE], a[SIO_CARD_ARM_CTRL] & 0xFFFF,
                              a[SIO_CARD_ARM_STAT_BEFORE] & 0xFFFF, a[SIO_CARD_ARM_STAT_AFTER] & 0xFFFF);
    }
    debug_server_send_line("}}\n");
}

} // extern "C"
