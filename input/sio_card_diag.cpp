// The memory card's records for the debug server and the present hold: the transaction log (one
// record per card transfer, closed with a kind that says how it ended), the hand-off audit that
// follows a game's card driver handing the port between its read and its interrupt handler, the
// arm audit of the synchronous pad mode, and the counters.
#include <cstdlib>
#include <cstring>

#include "core/debug_words.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "input/sio_internal.h"

namespace sio {

// A port init leaves these counts alone; only sio_card_diagnostics_reset puts them back to zero.
CardCounters card_counters = {};
// Set by the protocol handler when an address byte finds a card, and consumed by the next
// sio_card_txn_note_byte.
bool card_address_acked = false;

namespace {

constexpr u16 kNoSector = 0xFFFF;
constexpr u32 kImaskAuditBits = 0x7FF;
constexpr u32 kSioImaskBit = 1u << kIrqLine;
constexpr u8 kReadCommand = 0x52;

// Stays null if the allocation in sio_card_init fails; closes then still advance the sequence but
// store nothing.
SioCardTxn *sio_txn_buf = nullptr;
// The next slot to write, so the newest closed record sits one before it, modulo the ring size.
u32 sio_txn_idx = 0;
u32 sio_txn_seq = 0;
// Keeps its contents after a close; sio_txn_open alone says whether it is a live record.
SioCardTxn sio_txn_cur = {};
bool sio_txn_open = false;

SioCardHandoff s_card_handoff[SIO_CARD_HANDOFF_RING];
u32 s_card_handoff_idx = 0;
u32 s_card_handoff_count = 0;
// Once set, it stays set until the diagnostics reset.
int s_card_handoff_armed = 0;

struct ArmAudit {
    u32 exchanges;
    u32 armed;
    u32 no_ack;
    u32 no_irq_enable;
    u16 ctrl;
    u16 stat_before;
    u16 stat_after;
    s32 countdown;
};
// The order is also the row order that sio_get_card_arm_audit hands out.
enum { AUDIT_CARD, AUDIT_PAD, AUDIT_NONE, AUDIT_RECORDS };
ArmAudit s_arm_audit[AUDIT_RECORDS];

int s_hold_armed = 0;
u32 s_hold_seq = 0;
u64 s_hold_progress_cyc = 0;

// The byte-trace entry of the byte being handled is written after the card has handled it.
u32 current_byte_seq() { return sio_get_seq() + 1; }

// The index wraps at 256 while the count runs on, so a count of 300 means the 44 oldest entries
// have been overwritten.
void handoff_record(u8 kind, u8 byte)
{
    SioCardHandoff &e = s_card_handoff[s_card_handoff_idx];
    s_card_handoff_idx = (s_card_handoff_idx + 1) % SIO_CARD_HANDOFF_RING;
    ++s_card_handoff_count;
    e.kind = kind;
    e.byte = byte;
    e.imask = (u16)(i_mask & kImaskAuditBits);
    e.store_pc = g_debug_last_store_pc;
    e.func = g_debug_current_func_addr;
    e.ctrl = sio_ctrl;
    e.stat = sio_stat;
    e.card_state = (u32)mc.state;
    e.cycle = psx_get_cycle_count();
}

// A read that went no further than its command byte: the driver gave up the port mid-read.
bool aborted_read(const SioCardTxn &t)
{
    // The count takes in the address, the command and one byte after it; a longer transfer does
    // not qualify.
    return t.byte_count == 3 && t.sent[0] == kCardAddress && t.sent[1] == kReadCommand;
}

// How a transfer that went idle ended, by the state it was in: 0 when nothing closes.
int close_kind_after(s32 state_before)
{
    // The numbers are the protocol's states: 1 takes the command, and 12, 18 and 22 answer the
    // last byte of a read, a write and an identify. From state 0 the address byte found no card
    // and the record stays open; a stuck card had its record closed when it became stuck.
    switch (state_before) {
    case 0:
    case kCardStateStuck:
        return 0;
    case 1:
        return SIO_CARD_TXN_REFUSED;
    case 12:
    case 18:
    case 22:
        return SIO_CARD_TXN_COMPLETED;
    default:
        // For example, the card model's read of a bad sector goes from state 9 straight to stuck
        // and is logged as ended, not completed.
        return SIO_CARD_TXN_ENDED;
    }
}

// The sector number is put together by the byte that moves the card to state 6 for a read or 13
// for a write. The identify states from 19 up carry no sector.
bool sector_known(s32 state) { return state >= 6 && state <= 18; }

void txn_store_byte(SioCardTxn &t, u8 sent, u8 answered)
{
    if (t.byte_count < SIO_CARD_TXN_BYTES) {
        t.sent[t.byte_count] = sent;
        t.answered[t.byte_count] = answered;
    }
    // The count saturates at 65,535. If it wrapped to 0, later bytes would overwrite the stored
    // start of the transfer.
    if (t.byte_count < 0xFFFF)
        ++t.byte_count;
}

ArmAudit &audit_for(s32 device)
{
    if (device == DEVICE_CARD)
        return s_arm_audit[AUDIT_CARD];
    return s_arm_audit[device == DEVICE_PAD ? AUDIT_PAD : AUDIT_NONE];
}

} // namespace
} // namespace sio

using namespace sio;

void sio_card_init(void)
{
    // Allocated once and kept by later inits, so closed records survive them. With 544 bytes to a
    // record the ring takes 34 MiB.
    if (!sio_txn_buf)
        sio_txn_buf = static_cast<SioCardTxn *>(std::calloc(SIO_CARD_TXN_RING, sizeof(SioCardTxn)));
    sio_txn_open = false;
    sio_txn_cur = {};
    card_address_acked = false;
}

void sio_card_txn_open(void)
{
    // Opening twice is harmless, which lets the byte engine call this ahead of a byte without
    // asking whether a record is open.
    if (sio_txn_open)
        return;
    sio_txn_cur = {};
    // The number is used up only by a close; a record dropped by an init leaves it for the next
    // one.
    sio_txn_cur.seq = sio_txn_seq + 1;
    sio_txn_cur.trace_seq_open = current_byte_seq();
    sio_txn_cur.func_open = g_debug_current_func_addr;
    sio_txn_cur.slot = (u8)mc_slot;
    sio_txn_cur.sector = kNoSector;
    sio_txn_open = true;
}

void sio_card_txn_close(int kind)
{
    if (!sio_txn_open)
        return;
    SioCardTxn &t = sio_txn_cur;
    // Reads the live state, so a caller that abandons a transfer must close the record before it
    // clears mc.state.
    t.state_close = (u8)mc.state;
    t.close_kind = (u8)kind;
    t.func_close = g_debug_current_func_addr;
    if (sio_txn_buf) {
        sio_txn_buf[sio_txn_idx] = t;
        sio_txn_idx = (sio_txn_idx + 1) % SIO_CARD_TXN_RING;
    }
    ++sio_txn_seq;
    sio_txn_open = false;
    // t refers to sio_txn_cur, which the close leaves intact, so its bytes can still be examined
    // here.
    if (kind == SIO_CARD_TXN_ENDED && aborted_read(t)) {
        s_card_handoff_armed = 1;
        handoff_record(SIO_CARD_HANDOFF_READ_ABORT, kReadCommand);
    }
}

void sio_card_txn_note_byte(u8 sent, u8 answered, s32 state_before)
{
    // Taken and cleared before the open check, so an acknowledge seen with no record open cannot
    // be counted in a later one.
    const bool acked = card_address_acked;
    card_address_acked = false;
    if (!sio_txn_open)
        return;
    SioCardTxn &t = sio_txn_cur;
    txn_store_byte(t, sent, answered);
    t.trace_seq_last = current_byte_seq();
    // State 1 means this byte was the command. mc.cmd is set even for a command the card refuses,
    // so refused transfers show it too.
    if (!t.cmd && state_before == 1)
        t.cmd = mc.cmd;
    if (sector_known(mc.state))
        t.sector = mc.sector;
    if (acked)
        ++t.address_acks;
    if (mc.state == 0 || mc.state == kCardStateStuck) {
        const int kind = close_kind_after(state_before);
        if (kind)
            sio_card_txn_close(kind);
    }
}

void sio_card_note_probe(void)
{
    ++card_counters.sio_mc_probe_count;
    card_counters.sio_mc_last_caller = g_debug_current_func_addr;
}

void sio_card_note_abort(s32 state, u16 ctrl)
{
    ++card_counters.sio_mc_abort_count;
    card_counters.sio_mc_abort_state = (u32)state;
    card_counters.sio_mc_abort_ctrl = ctrl;
}

void sio_card_handoff_note_tx(u8 byte)
{
    // An address byte arms the audit only while the port is selected, but is recorded regardless
    // once armed. The command bytes never arm it.
    if (byte == kCardAddress && ((sio_ctrl & kCtrlSelect) || s_card_handoff_armed)) {
        s_card_handoff_armed = 1;
        handoff_record(SIO_CARD_HANDOFF_TX, byte);
    } else if (s_card_handoff_armed && (byte == 0x52 || byte == 0x53 || byte == 0x57)) {
        handoff_record(SIO_CARD_HANDOFF_TX, byte);
    }
}

void sio_card_handoff_note_ack_irq(void)
{
    if (s_card_handoff_armed)
        handoff_record(SIO_CARD_HANDOFF_ACK_IRQ, sio_tx_data);
}

void sio_card_handoff_on_imask(u32 old_mask, u32 new_mask)
{
    if (!s_card_handoff_armed)
        return;
    // Only a change of the serial line's bit counts; a mask write that leaves it as it was records
    // nothing.
    const bool was = (old_mask & kSioImaskBit) != 0;
    const bool now = (new_mask & kSioImaskBit) != 0;
    if (now && !was)
        handoff_record(SIO_CARD_HANDOFF_IMASK_SET, 0);
    else if (was && !now)
        handoff_record(SIO_CARD_HANDOFF_IMASK_CLEARED, 0);
}

void sio_card_arm_audit_record(s32 device, u16 ctrl, u16 stat_before, u16 stat_after, int armed, s32 countdown)
{
    ArmAudit &a = audit_for(device);
    ++a.exchanges;
    // Armed has to be tested first: exchange_now takes the ACK bit out of STAT when it arms, so
    // the next test would count such an exchange as unacknowledged.
    if (armed)
        ++a.armed;
    else if (!(stat_after & kStatAck))
        ++a.no_ack;
    else if (!(ctrl & kCtrlIrqOnAck))
        ++a.no_irq_enable;
    a.ctrl = ctrl;
    a.stat_before = stat_before;
    a.stat_after = stat_after;
    a.countdown = countdown;
}

int sio_card_protocol_active(void) { return card_any_active(); }

// A transfer that stops making progress must not hold presents back for ever.
int sio_hold_present_for_card(void)
{
    if (!card_any_active()) {
        s_hold_armed = 0;
        return 0;
    }
    const u64 now = psx_get_cycle_count();
    const u32 seq = sio_get_seq();
    // The first call, a new byte and a clock that went backwards all restart the allowance.
    // Without the last test the unsigned difference below would wrap to a huge value and end the
    // hold at once.
    if (!s_hold_armed || seq != s_hold_seq || now < s_hold_progress_cyc) {
        s_hold_armed = 1;
        s_hold_seq = seq;
        s_hold_progress_cyc = now;
        return 1;
    }
    // With the last progress at cycle 1,000,000 the hold lasts through 6,644,799 and ends at
    // 6,644,800. It then stays released until another byte moves the sequence.
    return now - s_hold_progress_cyc < SIO_CARD_HOLD_CYCLES;
}

// Either pointer may be null. The index names the next slot to write, not the newest entry.
const SioCardHandoff *sio_get_card_handoff(u32 *index, u32 *count)
{
    if (index)
        *index = s_card_handoff_idx;
    if (count)
        *count = s_card_handoff_count;
    return s_card_handoff;
}

u32 sio_card_handoff_cap(void) { return SIO_CARD_HANDOFF_RING; }
int sio_card_handoff_armed(void) { return s_card_handoff_armed; }

u32 sio_get_card_txns(const SioCardTxn **ring, u32 *index, int *open)
{
    if (ring)
        *ring = sio_txn_buf;
    if (index)
        *index = sio_txn_idx;
    if (open)
        *open = sio_txn_open;
    return sio_txn_seq;
}

// The record behind the pointer changes with each byte and is zeroed by the next open.
const SioCardTxn *sio_get_card_txn_live(void) { return sio_txn_open ? &sio_txn_cur : nullptr; }

void sio_get_card_arm_audit(u32 out[3][SIO_CARD_ARM_FIELDS])
{
    for (int r = 0; r < AUDIT_RECORDS; ++r) {
        const ArmAudit &a = s_arm_audit[r];
        out[r][SIO_CARD_ARM_EXCHANGES] = a.exchanges;
        out[r][SIO_CARD_ARM_ARMED] = a.armed;
        out[r][SIO_CARD_ARM_NO_ACK] = a.no_ack;
        out[r][SIO_CARD_ARM_NO_IRQ_ENABLE] = a.no_irq_enable;
        out[r][SIO_CARD_ARM_CTRL] = a.ctrl;
        out[r][SIO_CARD_ARM_STAT_BEFORE] = a.stat_before;
        out[r][SIO_CARD_ARM_STAT_AFTER] = a.stat_after;
    }
}

// The countdown has no column in the audit table, so the card's value is handed out here.
s32 sio_get_card_arm_countdown_after(void) { return s_arm_audit[AUDIT_CARD].countdown; }

u32 sio_get_mc_probe_count(void) { return card_counters.sio_mc_probe_count; }
u32 sio_get_mc_ack_count(void) { return card_counters.sio_mc_ack_count; }
u32 sio_get_mc_cmd_count(void) { return card_counters.sio_mc_cmd_count; }
u32 sio_get_mc_read_count(void) { return card_counters.sio_mc_read_count; }
u32 sio_get_mc_read_done(void) { return card_counters.sio_mc_read_done; }
u32 sio_get_mc_last_caller(void) { return card_counters.sio_mc_last_caller; }
u32 sio_get_mc_abort_count(void) { return card_counters.sio_mc_abort_count; }
u32 sio_get_mc_abort_state(void) { return card_counters.sio_mc_abort_state; }
u16 sio_get_mc_abort_ctrl(void) { return card_counters.sio_mc_abort_ctrl; }
u32 sio_get_mc_max_state(void) { return card_counters.sio_mc_max_state; }

// The ring's old entries stay: the index and the sequence say which ones count.
void sio_card_diagnostics_reset(void)
{
    card_counters = {};
    card_address_acked = false;
    sio_txn_idx = sio_txn_seq = 0;
    sio_txn_open = false;
    sio_txn_cur = {};
    std::memset(s_card_handoff, 0, sizeof s_card_handoff);
    s_card_handoff_idx = s_card_handoff_count = 0;
    s_card_handoff_armed = 0;
    std::memset(s_arm_audit, 0, sizeof s_arm_audit);
    // Disarming makes the next hold query during a transfer count as fresh progress.
    s_hold_armed = 0;
    s_hold_seq = 0;
    s_hold_progress_cyc = 0;
}
