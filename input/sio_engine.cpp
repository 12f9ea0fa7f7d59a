// Serial port 0: the data register, the byte engine that decides whether the pad or the memory
// card answers a byte, and the pacing model: a byte needs 1,088 cycles to reach the device, the
// device's ACK follows after its own delay (plain, seen by two status reads, or a 32-cycle
// pulse), and the ACK raises interrupt line 7 when CTRL asks for it. The walk jumps from deadline
// to deadline, never cycle by cycle.
#include <cstdlib>

#include "core/event_ring.h"
#include "core/interrupts.h"
#include "input/sio_internal.h"

namespace sio {
namespace {

int ctrl_port() { return (sio_ctrl & kCtrlPort) ? 1 : 0; }

bool sync_rx_mode()
{
    // A negative value means undecided: the environment is read once and the result kept. Only the
    // first character counts, so "10" also switches the mode on, and an unset variable gives 0.
    if (models.pad_sync_rx < 0) {
        const char *v = std::getenv("PSX_SIO_PAD_SYNC_RX");
        models.pad_sync_rx = v && v[0] == '1';
    }
    return models.pad_sync_rx != 0;
}

void no_device_answer()
{
    sio_rx_data = 0xFF;
    sio_stat |= kStatReset;
}

void card_handles(u8 byte)
{
    // The handler changes mc.state, and the log needs the earlier state to tell a finished
    // transfer from a refused or broken one.
    const s32 before = mc.state;
    sio_card_handle_byte(byte);
    sio_card_txn_note_byte(byte, sio_rx_data, before);
}

void pad_takes_bus(u8 byte)
{
    active_device = DEVICE_PAD;
    pad_handle_byte(byte);
}

// The live card state goes back into its slot's record while the pad has the bus.
void park_live_card()
{
    // The copy has to come before the clear, or the parked transfer would lose its place.
    mc_slots[mc_slot] = mc;
    mc.state = 0;
}

// The slot's parked state becomes the live one; mc_slot still names the slot it came from.
void unpark_card(int slot) { mc = mc_slots[slot]; }

void card_byte(u8 byte, bool muted)
{
    // In the middle of a transfer every byte belongs to the protocol, even one that equals a
    // device address; addresses are recognised only when the card is idle.
    if (mc.state != 0) {
        card_handles(byte);
        return;
    }
    if (byte == kCardAddress) {
        sio_card_txn_open();
        card_handles(byte);
        return;
    }
    // An idle card lets go of the bus on any other byte, so unless the pad takes it the next byte
    // goes through unselected_byte again.
    active_device = DEVICE_NONE;
    selected_slot = ctrl_port();
    if (byte == kPadAddress && !muted)
        pad_takes_bus(byte);
    else
        no_device_answer();
}

void card_addressed(int slot, ByteRecord &record)
{
    // Loading the slot's state first reveals a transfer left half done, which a new address byte
    // abandons rather than continues.
    unpark_card(slot);
    if (mc.state != 0) {
        record.card_aborted = true;
        sio_card_note_abort(mc.state, sio_ctrl);
        // The abort note and the close both use the old state, so it is cleared only after them.
        sio_card_txn_close(SIO_CARD_TXN_READDRESSED);
        mc.state = 0;
    }
    sio_card_note_probe();
    active_device = DEVICE_CARD;
    // Must precede the open and the address byte: the record copies mc_slot, and the protocol
    // checks that slot for a card.
    mc_slot = slot;
    sio_card_txn_open();
    card_handles(kCardAddress);
}

void unselected_byte(u8 byte, bool muted, ByteRecord &record)
{
    const int slot = selected_slot = ctrl_port();
    if (byte == kPadAddress && !muted) {
        // A pad poll may come between the bytes of a card transfer; parking lets the transfer
        // resume later from the same state.
        if (mc.state != 0)
            park_live_card();
        pad_takes_bus(byte);
        return;
    }
    if (byte == kCardAddress) {
        card_addressed(slot, record);
        return;
    }
    // Neither address: if this slot has a transfer parked, the byte continues it as if the card
    // had never lost the bus.
    unpark_card(slot);
    if (mc.state != 0 && mc_slot == slot) {
        active_device = DEVICE_CARD;
        sio_card_txn_open();
        card_handles(byte);
        return;
    }
    if (mc_slot != slot)
        sio_card_txn_close(SIO_CARD_TXN_OTHER_SLOT);
    no_device_answer();
    // Clears only the live copy; the state in the slot's own record stays.
    mc.state = 0;
}

bool muted_by_selection(u8 byte)
{
    if (!models.sio_source_pad_ack)
        return false;
    const int p = ctrl_port();
    // The first byte of a selection decides for the whole selection: unless it is the pad address,
    // the pad stays silent even if its address comes later.
    if (pad_dtr_session_first[p]) {
        pad_dtr_session_first[p] = 0;
        pad_dtr_session_mute[p] = byte != kPadAddress;
    }
    return pad_dtr_session_mute[p] != 0;
}

void raise_line(int tag)
{
    // Sampled before the raise so that record_irq gets the status as it was without this
    // interrupt.
    const u32 istat_before = i_stat;
    psx_irq_raise(kIrqLine, tag);
    event_ring_record_aux(kEventIrqRaised, kEventDevice, (u32)tag);
    // Tag 0 comes from an arriving ACK and tag 1 from the legacy countdown; only an ACK noted as
    // the card's enters the hand-off audit.
    if (tag == 0 && pending_irq.sio_irq_pending_source == 1)
        sio_card_handoff_note_ack_irq();
    record_irq(istat_before);
}

void arm_ack(s32 delay, bool pulse, s32 irq_enable)
{
    // There is one pending ACK slot, so arming replaces whatever was there. An ACK that is already
    // due must be delivered first.
    pace.sio_pending_ack = 1;
    pace.sio_ack_remaining = delay;
    pace.sio_pending_ack_timed = pulse;
    pace.sio_pending_ack_irq_en = irq_enable;
}

void note_pending_irq(s32 delay)
{
    // Describes the device that has just handled the byte, for whichever interrupt its ACK may
    // raise.
    const bool card = active_device == DEVICE_CARD;
    pending_irq.sio_irq_pending_source = card ? 1 : 2;
    pending_irq.sio_irq_pending_slot = (u8)(card ? mc_slot : selected_slot);
    pending_irq.sio_irq_pending_delay = (u16)delay;
    pending_irq.sio_irq_pending_mc_state = (u8)mc.state;
    pending_irq.sio_irq_pending_byte_seq = sio_get_seq();
}

// The pad ACK models answer with a short pulse for the pads they describe.
bool pad_pulse_ack()
{
    if (!models.sio_source_pad_ack || active_device != DEVICE_PAD)
        return false;
    const PadPort &pad = pads[pad_proto.pad_active_logical];
    // Model 2 pulses for pads that support the configuration commands, or for all pads with the
    // plain option; the other models pulse only for pads not in analog mode.
    if (models.sio_source_pad_ack == 2)
        return models.sio_source_pad_plain || pad.pad_supports_config;
    return pad.pad_analog == 0;
}

void promote_buffered_byte()
{
    pace.sio_shift_active = 1;
    pace.sio_shift_byte = pace.sio_tx_buffer;
    // The buffered byte gets a full byte time counted from the completion of the one before it,
    // and brings the interrupt enable sampled when it was written.
    pace.sio_shift_remaining = kShiftCycles;
    pace.sio_shift_ack_irq_en = pace.sio_tx_buffer_ack_irq_en;
    pace.sio_tx_buffered = pace.sio_tx_buffer_ack_irq_en = 0;
    sio_stat |= kStatRxReady | kStatTxDone;
    ++sio_bus_byte_index;
    ++counters.s_pace_tx_buffer_promoted;
    if (sio_bus_owner == OWNER_CARD)
        ++counters.s_pace_tx_buffer_promoted_during_card;
}

struct AckArm {
    bool wanted;
    s32 delay;
    bool pulse;
    // CTRL's setting when the byte was written, kept because CTRL may have changed by the time the
    // ACK arrives.
    s32 irq_enable;
};

// The byte reaches the device; the ACK it asks for is handed back for the walk to arm.
AckArm shift_complete()
{
    const u8 byte = pace.sio_shift_byte;
    // The enable is copied out now because the shift state is cleared below and may then be
    // refilled by the buffered byte.
    AckArm arm = {false, kPlainAckDelay, false, pace.sio_shift_ack_irq_en};
    trace(TRACE_BYTE_DELIVERED, byte, 0);
    // Tested before the engine runs, since a pad address can park the card and zero its live
    // state.
    if (byte == kPadAddress && card_data_phase(mc.state))
        ++counters.s_pace_pad_byte_processed_in_card_data;
    byte_engine(byte);
    pace.sio_shift_active = pace.sio_shift_remaining = pace.sio_shift_ack_irq_en = 0;

    // Asked after the engine, as the byte itself may have changed which device is active.
    if (active_device == DEVICE_CARD) {
        if (models.sio_source_card) {
            arm.delay = kCardPulseAckDelay;
            arm.pulse = true;
        }
    } else if (pad_pulse_ack()) {
        arm.delay = kPadPulseAckDelay;
        arm.pulse = true;
    }
    // The device sets the ACK bit only as a request. It is taken out of STAT here so that the
    // guest sees it no earlier than the delay allows.
    arm.wanted = (sio_stat & kStatAck) != 0;
    sio_stat &= ~kStatAck;
    // Promotion has to follow the clearing of the shift fields, which would otherwise wipe the
    // byte just started.
    if (pace.sio_tx_buffered)
        promote_buffered_byte();
    else
        sio_stat |= kStatAnswered;
    return arm;
}

void ack_arrives()
{
    const bool pulse = pace.sio_pending_ack_timed != 0;
    pace.sio_pending_ack = pace.sio_ack_remaining = pace.sio_pending_ack_timed = 0;
    sio_stat |= kStatAck;
    // A pulse is taken away by elapse after its cycles; a plain ACK lasts for a number of status
    // reads instead.
    if (pulse) {
        pace.sio_ack_pulse_remaining = kAckPulseCycles;
        pace.sio_ack_visible_reads = 0;
    } else {
        pace.sio_ack_visible_reads = kPlainAckReads;
    }
    trace(TRACE_ACK_ARRIVED, 0, pending_irq.sio_irq_pending_delay);
    // Either the enable saved with the byte or CTRL's present one is enough. STAT's interrupt bit
    // acts as a latch: while it is still set, the line is not raised again.
    if (pace.sio_pending_ack_irq_en || (sio_ctrl & kCtrlIrqOnAck)) {
        pace.sio_pending_ack_irq_en = 0;
        if (!(sio_stat & kStatIrq)) {
            sio_stat |= kStatIrq;
            raise_line(0);
        }
    }
    if (!pacing_pending())
        g_sio_timing_active = 0;
}

// Cycles to the nearest deadline that lies within the budget, or kNothingDue. A countdown that
// is already 0 (or below) is due at once.
u32 next_deadline(u32 budget)
{
    u32 best = kNothingDue;
    auto consider = [&](s32 remaining) {
        const u32 d = remaining > 0 ? (u32)remaining : 0;
        // A deadline on the budget's last cycle still counts. With 500 cycles to spend and 1,088
        // left on a byte nothing is due, and the walk simply lets the 500 pass.
        if (d <= budget && d < best)
            best = d;
    };
    if (pace.sio_shift_active)
        consider(pace.sio_shift_remaining);
    if (pace.sio_pending_ack)
        consider(pace.sio_ack_remaining);
    // Here 0 means no pulse, so unlike the other two it is not due at once.
    if (pace.sio_ack_pulse_remaining > 0)
        consider(pace.sio_ack_pulse_remaining);
    return best;
}

// Widened to 64 bits because mixing s32 and u32 would turn the subtraction unsigned.
s32 less(s32 remaining, u32 step) { return (s32)((s64)remaining - (s64)step); }

void elapse(u32 step)
{
    if (pace.sio_shift_active)
        pace.sio_shift_remaining = less(pace.sio_shift_remaining, step);
    if (pace.sio_pending_ack)
        pace.sio_ack_remaining = less(pace.sio_ack_remaining, step);
    // The pulse ends before the walk delivers what is due on the same cycle, so an ACK arriving
    // then is not erased with the old one.
    if (pace.sio_ack_pulse_remaining > 0) {
        pace.sio_ack_pulse_remaining = less(pace.sio_ack_pulse_remaining, step);
        if (pace.sio_ack_pulse_remaining <= 0) {
            pace.sio_ack_pulse_remaining = 0;
            sio_stat &= ~kStatAck;
        }
    }
}

// Synchronous pad mode: the byte is exchanged at once and its ACK comes a whole paced byte and
// ACK delay later.
void exchange_now(u8 byte)
{
    ++sio_bus_byte_index;
    pacing_clear();
    sio_bus_owner = OWNER_PAD;
    g_sio_timing_active = 0;
    trace(TRACE_DATA_WRITE, byte, sio_bus_byte_index);
    const u16 stat_before = sio_stat;
    byte_engine(byte);
    int armed = 0;
    if ((sio_stat & kStatAck) && (sio_ctrl & kCtrlIrqOnAck)) {
        // The ACK the pad has already given is hidden again and rescheduled; passing 1 as the
        // enable keeps its interrupt even if CTRL changes meanwhile.
        sio_stat &= ~(kStatTxReady | kStatTxDone | kStatAck);
        arm_ack(kSyncAckDelay, false, 1);
        g_sio_timing_active = 1;
        event_ring_record_aux(kEventAckArmed, kEventDevice, (u32)kSyncAckDelay);
        pending_irq.sio_irq_pending_source = 2;
        pending_irq.sio_irq_pending_delay = (u16)kPlainAckDelay;
        pending_irq.sio_irq_pending_byte_seq = sio_get_seq();
        armed = 1;
    } else {
        sio_stat |= kStatReset;
    }
    // active_device is read after the exchange, so the audit credits whoever ended up with the
    // bus.
    sio_card_arm_audit_record(active_device, sio_ctrl, stat_before, sio_stat, armed, sio_irq_countdown);
}

void start_shift(u8 byte)
{
    sio_stat &= ~(kStatTxReady | kStatTxDone);
    pace.sio_shift_active = 1;
    pace.sio_shift_byte = byte;
    pace.sio_shift_remaining = kShiftCycles;
    // Saved with the byte, so turning the enable off before the ACK does not cancel its interrupt.
    pace.sio_shift_ack_irq_en = (sio_ctrl & kCtrlIrqOnAck) != 0;
    g_sio_timing_active = 1;
    trace(TRACE_SHIFT_STARTED, byte, kShiftCycles);
}

void buffer_byte(u8 byte)
{
    sio_stat &= ~kStatTxDone;
    pace.sio_tx_buffered = 1;
    pace.sio_tx_buffer = byte;
    pace.sio_tx_buffer_ack_irq_en = (sio_ctrl & kCtrlIrqOnAck) != 0;
    ++counters.s_pace_tx_writes_buffered;
    trace(TRACE_BYTE_BUFFERED, byte, 0);
}

s32 bus_owner_for(u8 first_byte)
{
    if (first_byte == kCardAddress)
        return OWNER_CARD;
    return first_byte == kPadAddress ? OWNER_PAD : OWNER_OTHER;
}

} // namespace

void write_data(u8 byte)
{
    ++counters.sio_tx_writes;
    sio_tx_data = byte;
    counters.sio_last_ctrl_on_tx = sio_ctrl;
    sio_card_handoff_note_tx(byte);
    // The latch, the counters and the hand-off audit above see a write even when transmission is
    // off; only the devices never get it.
    if (!(sio_ctrl & kCtrlTxEnable)) {
        ++counters.sio_tx_gated;
        trace(TRACE_DATA_WRITE, byte, 0);
        return;
    }
    // A selected card always stays with the paced path. Otherwise the byte is exchanged at once if
    // the pad is active, owns the bus or is being addressed.
    if (sync_rx_mode() && active_device != DEVICE_CARD &&
        (active_device == DEVICE_PAD || sio_bus_owner == OWNER_PAD || byte == kPadAddress)) {
        exchange_now(byte);
        return;
    }
    trace(TRACE_DATA_WRITE, byte, sio_bus_byte_index);
    if (sio_bus_byte_index == 0)
        sio_bus_owner = bus_owner_for(byte);
    ++sio_bus_byte_index;
    // One byte shifts and one waits: of three writes in quick succession the first starts, the
    // second is buffered and the third is dropped and counted.
    if (!pace.sio_shift_active) {
        start_shift(byte);
    } else if (!pace.sio_tx_buffered) {
        buffer_byte(byte);
    } else {
        ++counters.s_pace_tx_writes_dropped_busy;
        trace(TRACE_BYTE_DROPPED, byte, 0);
    }
}

void byte_engine(u8 byte)
{
    // Filled in before the dispatch, so it keeps the device and card state the byte met.
    ByteRecord record = {byte, (u8)active_device, mc.state, false};
    // Runs for every byte, whichever device is active, because it uses up the flag that marks a
    // selection's first byte.
    const bool muted = muted_by_selection(byte);
    switch (active_device) {
    case DEVICE_PAD:
        pad_handle_byte(byte);
        break;
    case DEVICE_CARD:
        card_byte(byte, muted);
        break;
    default:
        unselected_byte(byte, muted, record);
        break;
    }
    record_byte(record);
}

void pace_walk(u32 cycles)
{
    u32 left = cycles;
    for (;;) {
        // For example, a walk of 1,500 cycles over a freshly started byte steps 1,088, delivers it
        // and goes on with 412, in which its ACK may also arrive.
        const u32 step = next_deadline(left);
        if (step == kNothingDue) {
            elapse(left);
            break;
        }
        elapse(step);
        left -= step;
        const bool ack_due = pace.sio_pending_ack && pace.sio_ack_remaining <= 0;
        if (pace.sio_shift_active && pace.sio_shift_remaining <= 0) {
            // A completion goes before an ACK due on the same cycle, which then fires at once,
            // ahead of the ACK the completed byte asks for.
            const AckArm arm = shift_complete();
            if (ack_due)
                ack_arrives();
            // Must wait until a due ACK has been delivered, because that ACK still reads the
            // earlier byte's source and delay from the same record.
            note_pending_irq(arm.delay);
            if (arm.wanted)
                arm_ack(arm.delay, arm.pulse, arm.irq_enable);
            if (!pacing_pending())
                g_sio_timing_active = 0;
        } else if (ack_due) {
            ack_arrives();
        }
    }
    // A pulse that runs out in elapse does not touch the flag, so it is checked once more here.
    if (any_reference_model() && !pacing_pending())
        g_sio_timing_active = 0;
}

// The legacy countdown counts register accesses; only a restored save state arms it.
void legacy_countdown_step()
{
    if (!sio_irq_pending || sio_irq_countdown <= 0)
        return;
    // A countdown of 3 fires on the third call.
    if (--sio_irq_countdown > 0)
        return;
    sio_irq_pending = 0;
    pace.sio_ack_visible_reads = kPlainAckReads;
    // With the interrupt already latched, only the status bits are updated.
    if (sio_stat & kStatIrq) {
        sio_stat |= kStatTxReady | kStatTxDone | kStatAck;
        return;
    }
    sio_stat |= kStatTxReady | kStatTxDone | kStatAck | kStatIrq;
    raise_line(1);
}

} // namespace sio

using namespace sio;

void sio_advance(u32 cycles)
{
    if (cycles == 0)
        return;
    ++counters.s_sio_advance_called;
    // The legacy countdown is left alone here; sio_tick and sio_tick_quantum are what step it.
    if (!g_sio_timing_active)
        return;
    ++counters.s_sio_advance_with_work;
    pace_walk(cycles);
}

int sio_tick(int cycles)
{
    // Zero or negative cycles skip the walk but still take one step off the legacy countdown.
    if (cycles > 0)
        pace_walk((u32)cycles);
    legacy_countdown_step();
    return sio_irq_countdown;
}

void sio_tick_quantum(void)
{
    pace_walk((u32)kTickQuantum);
    legacy_countdown_step();
}

u32 sio_cycles_to_irq(u32 irq_mask)
{
    if (!(irq_mask & (1u << kIrqLine)))
        return kNothingDue;
    u32 best = kNothingDue;
    // Values of 0 or below are passed over here, whereas the walk treats them as due at once.
    auto consider = [&](s32 remaining) {
        if (remaining > 0 && (u32)remaining < best)
            best = (u32)remaining;
    };
    if (sio_irq_pending)
        consider(sio_irq_countdown);
    if (g_sio_timing_active) {
        if (pace.sio_pending_ack)
            consider(pace.sio_ack_remaining);
        // An ACK is armed only when its byte completes, so the completion is the earliest point
        // worth waking for. With 300 cycles left on a byte and no ACK pending the answer is 300,
        // though the interrupt itself comes later.
        if (pace.sio_shift_active)
            consider(pace.sio_shift_remaining);
    }
    return best;
}
