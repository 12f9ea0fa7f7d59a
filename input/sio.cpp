// Serial port 0: start-up and the reference models, the register file as the guest reads and
// writes it, and the CTRL register's select, acknowledge and reset effects. The byte engine and
// the pacing live in sio_engine.cpp, the pads in sio_pad.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core_hooks.h"
#include "input/sio_hooks.h"
#include "input/sio_internal.h"

// Guest register accesses enter through sio_read() and sio_write(), which dispatch on the address
// and work on the namespace-level state defined below. sio_init() has to run first: it picks the
// reference models from the environment, then puts that state back to its start values. Most
// control flow hangs on write_ctrl(), which compares the old and new CTRL values and acts on the
// edges between them, so selecting, deselecting and cancelling are transitions rather than levels.
// The getters at the end report the same state to diagnostics and do not change it.
s32 g_sio_timing_active = 0;

namespace sio {

u8 sio_tx_data = 0;
u8 sio_rx_data = 0xFF;
u16 sio_stat = kStatReset;
u16 sio_mode = 0;
u16 sio_ctrl = 0;
u16 sio_baud = 0;
u16 sio1_mode = 0;
u16 sio1_ctrl = 0;
u16 sio1_baud = 0;
s32 active_device = DEVICE_NONE;
s32 selected_slot = 0;
s32 sio_bus_owner = OWNER_NONE;
u32 sio_bus_byte_index = 0;

// g_sio_timing_active has to agree with this record. Code here that clears or cancels pacing
// therefore updates the flag in the same step: to 0 after a full clear, or to whether an ACK pulse
// is still running after a cancel.
Pacing pace = {};
PendingIrq pending_irq = {};
s32 sio_irq_pending = 0;
s32 sio_irq_countdown = 0;
Models models = {0, 0, 0, 0, 0, 0, -1};
u8 pad_dtr_session_first[2] = {};
u8 pad_dtr_session_mute[2] = {};

// mc is the live exchange and mc_slots holds one parked record per slot. mc_slot is the index
// under which deselect() parks the live FLAG.
CardState mc = {};
s32 mc_slot = 0;
CardState mc_slots[2] = {};

Counters counters = {};

namespace {

constexpr u32 kDebugPollInterval = 1024;

// Does not return, so callers need no error path. The format must contain exactly one %s, which
// receives the value.
[[noreturn]] void model_fatal(const char *format, const char *value)
{
    std::fprintf(stderr, format, value);
    std::fflush(stderr);
    std::exit(EXIT_FAILURE);
}

// An unset variable and an empty one both come back as "", so the readers' *v tests treat either
// as no model requested and callers never handle null.
const char *env_value(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

bool is(const char *value, const char *wanted) { return std::strcmp(value, wanted) == 0; }

void read_pad_command_model()
{
    const char *v = env_value("PSX_INPUT_ROUTE_PAD_COMMAND_MODEL");
    if (is(v, "pin-f"))
        models.sio_pin_f_commands = 1;
    else if (*v)
        model_fatal("Unsupported pad command model: %s\n", v);
}

// Unknown values of the mode model leave the pad's own Analog-button handling off.
void read_mode_model()
{
    const char *v = env_value("PSX_INPUT_ROUTE_MODE_MODEL");
    const bool nymashock = is(v, "nymashock-1.29.0");
    // The two accepted names differ in one flag: octoshock-2.4.2 sets only pad_mode_model, while
    // nymashock-1.29.0 sets pad_mode_on_input as well.
    models.pad_mode_model = nymashock || is(v, "octoshock-2.4.2");
    models.pad_mode_on_input = nymashock;
}

void read_card_model()
{
    const char *v = env_value("PSX_INPUT_ROUTE_CARD_MODEL");
    if (is(v, "nymashock-1.29.0") || is(v, "nymashock-1.32.1") || is(v, "nymashock-2.8"))
        models.sio_source_card = 1;
    else if (*v)
        model_fatal("Unsupported input route card model: %s\n", v);
}

// The gamepad variant shares ACK model 2 with the dualshock ones and is told apart only by
// sio_source_pad_plain. Code that tests for model 2 alone covers both.
void read_pad_ack_model()
{
    const char *v = env_value("PSX_INPUT_ROUTE_PAD_ACK_MODEL");
    if (is(v, "octoshock-2.2.2-digital")) {
        models.sio_source_pad_ack = 1;
    } else if (is(v, "nymashock-1.29.0-dualshock") || is(v, "nymashock-1.32.1-dualshock")) {
        models.sio_source_pad_ack = 2;
    } else if (is(v, "nymashock-2.8-gamepad")) {
        models.sio_source_pad_ack = 2;
        models.sio_source_pad_plain = 1;
    } else if (*v) {
        model_fatal("Unsupported input route pad ACK model: %s\n", v);
    }
}

void read_models()
{
    // Most readers below only ever set flags, so without this a second sio_init() would keep
    // models from the first.
    models = {0, 0, 0, 0, 0, 0, -1};
    read_pad_command_model();
    read_mode_model();
    read_card_model();
    read_pad_ack_model();
    // Has to follow read_pad_ack_model(), which sets the flag tested here. Only the first
    // character of the variable counts, so "1" and "10" are both refused, while "0" or unset
    // passes.
    if (models.sio_source_pad_ack && env_value("PSX_SIO_PAD_SYNC_RX")[0] == '1')
        model_fatal("%s", "Source pad ACK timing requires cycle-paced RX\n");
}

void poll_debug_server()
{
    // Reads and writes share this counter, so the hook runs on the 1024th, 2048th and so on access
    // of either kind after a reset.
    if (++counters.sio_debug_poll_counter % kDebugPollInterval == 0)
        hook_debug_server_poll();
}

// Reading clears the ready bit but leaves sio_rx_data alone, so a second read before the next byte
// returns the same value. In the card's data phase the byte just read is also handed to the
// card-write watch, together with its position and slot.
u8 read_data_register()
{
    const u8 v = sio_rx_data;
    sio_stat &= ~kStatRxReady;
    trace(TRACE_DATA_READ, v, 0);
    if (active_device == DEVICE_CARD && card_data_phase(mc.state))
        card_data_writes_arm(v, mc.state, mc.data_idx, mc_slot);
    return v;
}

// A plain ACK is visible to a fixed number of status reads; the last of them clears it.
u16 read_status_register()
{
    // The value is taken before the ACK bit is dropped, so the read that uses up the count still
    // shows it. With a count of 2, the first two reads return ACK set and the third returns it
    // clear. A count of 0 means reads do not clear ACK at all.
    const u16 v = sio_stat;
    // Traces changes only, so a guest polling an unchanged status adds no entries. reset_all()
    // presets the last value to 0xFFFF so that the first read counts as a change.
    if (v != counters.last_observed_stat) {
        trace(TRACE_STAT_CHANGE, 0, counters.last_observed_stat);
        counters.last_observed_stat = v;
    }
    if (pace.sio_ack_visible_reads > 0 && --pace.sio_ack_visible_reads == 0)
        sio_stat &= ~kStatAck;
    return v;
}

// Port a CTRL value selects, or -1 when it selects none.
int selected_port(u16 ctrl)
{
    if (!(ctrl & kCtrlSelect))
        return -1;
    return (ctrl & kCtrlPort) ? 1 : 0;
}

// Mode model: a port that stops being selected gets its Analog button applied.
void apply_mode_buttons_on_deselect(u16 o, u16 v)
{
    const int was = selected_port(o);
    // A reset bit counts as the end of the selection even when the same write keeps the port
    // selected.
    if (was >= 0 && (selected_port(v) != was || (v & kCtrlReset)))
        pad_apply_mode_button(was);
}

// Pad ACK models: each port remembers whether the first byte of its selection was a pad address.
void update_selection_flags(u16 o, u16 v)
{
    // Works on edges. Going from port 0 to port 1 with select held clears port 0's flags and sets
    // port 1's first flag, while rewriting CTRL with the same port changes nothing unless the
    // reset bit is set.
    const int was = selected_port(o);
    const int now = selected_port(v);
    for (int p = 0; p < 2; ++p) {
        if (now == p && was != p) {
            pad_dtr_session_first[p] = 1;
            pad_dtr_session_mute[p] = 0;
        } else if (was == p && now != p) {
            pad_dtr_session_first[p] = pad_dtr_session_mute[p] = 0;
        }
    }
    if ((v & kCtrlReset) && was >= 0)
        pad_dtr_session_first[was] = pad_dtr_session_mute[was] = 0;
}

void acknowledge_interrupt()
{
    sio_stat &= ~kStatIrq;
    // A running ACK pulse keeps its status bit through the acknowledge. The read count is dropped
    // either way, so status reads no longer clear the bit.
    if (pace.sio_ack_pulse_remaining <= 0)
        sio_stat &= ~kStatAck;
    pace.sio_ack_visible_reads = 0;
}

void idle_card_states()
{
    mc.state = 0;
    mc_slots[0].state = mc_slots[1].state = 0;
}

void reset_port(u16 v)
{
    // The abort note and the transaction close come before idle_card_states(), because the note
    // needs the state that call wipes.
    if (mc.state != 0)
        sio_card_note_abort(mc.state, v);
    sio_card_txn_close(SIO_CARD_TXN_PORT_RESET);
    sio_stat = kStatReset;
    // This also wipes the CTRL value write_ctrl() has just stored. The next CTRL write then sees
    // no old selection, so one with the select bit set counts as a fresh select. The received byte
    // is not touched.
    sio_mode = sio_ctrl = sio_baud = 0;
    pad_protocol_idle();
    idle_card_states();
    active_device = DEVICE_NONE;
    sio_irq_pending = sio_irq_countdown = 0;
    pacing_clear();
    g_sio_timing_active = 0;
    trace(TRACE_RESET, 0, v);
}

// Transmit enable going off cancels the byte in flight, the buffered byte and a pending ACK;
// a running ACK pulse plays out.
void cancel_on_transmit_disable(u16 o, u16 v)
{
    // Only the on-to-off edge acts; a write that leaves transmit enable off, or turns it on,
    // returns here.
    if (!(o & kCtrlTxEnable) || (v & kCtrlTxEnable))
        return;
    if (!pace.sio_shift_active && !pace.sio_tx_buffered && !pace.sio_pending_ack)
        return;
    pace.sio_shift_active = pace.sio_shift_remaining = pace.sio_shift_ack_irq_en = 0;
    pace.sio_tx_buffered = pace.sio_tx_buffer_ack_irq_en = 0;
    pace.sio_pending_ack = pace.sio_ack_remaining = pace.sio_pending_ack_irq_en = pace.sio_pending_ack_timed = 0;
    // With the port still selected, the owner and byte index stay, so the exchange keeps its place
    // although its byte was cancelled.
    if (!(v & kCtrlSelect)) {
        sio_bus_owner = OWNER_NONE;
        sio_bus_byte_index = 0;
    }
    // Stays 1 while a pulse is left, since the catch-up has nothing to walk once this is 0 and the
    // pulse would not run down.
    g_sio_timing_active = pace.sio_ack_pulse_remaining > 0;
    sio_stat |= kStatReset;
}

void clear_parked_protocol(CardState &slot)
{
    slot.state = 0;
    slot.cmd = 0;
    slot.sector = 0;
    slot.sector_msb = slot.sector_lsb = 0;
    slot.data_idx = 0;
    slot.checksum = 0;
}

// Deselect ends whatever exchange runs. The card's FLAG outlives it in the slot's parked
// record; the rest of the card's protocol state does not (its sector data stays).
void deselect()
{
    // The transaction is closed and the FLAG parked before mc.state is cleared, since the state
    // decides whether there is a transaction to close.
    if (active_device == DEVICE_CARD) {
        if (mc.state != 0)
            sio_card_txn_close(SIO_CARD_TXN_ENDED);
        mc_slots[mc_slot].flag = mc.flag;
    }
    mc.state = 0;
    clear_parked_protocol(mc_slots[0]);
    clear_parked_protocol(mc_slots[1]);
    // The pacing that would later drop ACK is cleared below, so with a reference model the bit has
    // to go here. Without one, this step leaves it as it is.
    if (any_reference_model())
        sio_stat &= ~kStatAck;
    sio_stat |= kStatReset;
    pad_protocol_idle();
    active_device = DEVICE_NONE;
    pacing_clear();
    g_sio_timing_active = 0;
    trace(TRACE_DESELECT, 0, 0);
}

void write_mode(u16 v)
{
    sio_mode = v;
    trace(TRACE_MODE_WRITE, 0, v);
}

void write_baud(u16 v)
{
    sio_baud = v;
    trace(TRACE_BAUD_WRITE, 0, v);
}

} // namespace

bool any_reference_model()
{
    return models.sio_pin_f_commands || models.pad_mode_model || models.sio_source_card || models.sio_source_pad_ack;
}

// States 10 to 12 inclusive; 9 and 13 fall outside.
bool card_data_phase(s32 state) { return state >= 10 && state <= 12; }

bool card_any_active() { return mc.state != 0 || mc_slots[0].state != 0 || mc_slots[1].state != 0; }

void pacing_clear() { pace = Pacing{}; }

// A buffered byte alone does not count as pending here, unlike in sio_source_fsm_live().
bool pacing_pending()
{
    return pace.sio_pending_ack || pace.sio_ack_pulse_remaining > 0 || pace.sio_shift_active;
}

// CTRL effects in their fixed order: the mode model's Analog button, the selection flags, the
// interrupt acknowledge, the reset, then select or deselect with the transmit-enable cancel.
void write_ctrl(u16 v)
{
    // The old value is kept because sio_ctrl is overwritten at once and reset_port() may zero it.
    // The steps below compare o and v, so a write carrying both reset and select still resets the
    // port and then handles the select edge.
    const u16 o = sio_ctrl;
    sio_ctrl = v;
    trace(TRACE_CTRL_WRITE, 0, o);
    if (models.pad_mode_model)
        apply_mode_buttons_on_deselect(o, v);
    if (models.sio_source_pad_ack)
        update_selection_flags(o, v);
    if (v & kCtrlAckIrq)
        acknowledge_interrupt();
    if (v & kCtrlReset)
        reset_port(v);
    // Only an off-to-on select edge clears the owner and byte index. Switching ports while select
    // stays set takes neither the select nor the deselect path, so both carry over.
    if (!(o & kCtrlSelect)) {
        if (v & kCtrlSelect) {
            sio_bus_owner = OWNER_NONE;
            sio_bus_byte_index = 0;
            trace(TRACE_SELECT, 0, v);
        }
        cancel_on_transmit_disable(o, v);
        return;
    }
    cancel_on_transmit_disable(o, v);
    if (!(v & kCtrlSelect))
        deselect();
}

void reset_all()
{
    sio_tx_data = 0;
    sio_rx_data = 0xFF;
    sio_stat = kStatReset;
    sio_mode = sio_ctrl = sio_baud = 0;
    sio1_mode = sio1_ctrl = sio1_baud = 0;
    active_device = DEVICE_NONE;
    selected_slot = 0;
    sio_bus_owner = OWNER_NONE;
    sio_bus_byte_index = 0;
    pacing_clear();
    g_sio_timing_active = 0;
    pending_irq = {};
    sio_irq_pending = sio_irq_countdown = 0;
    std::memset(pad_dtr_session_first, 0, sizeof pad_dtr_session_first);
    std::memset(pad_dtr_session_mute, 0, sizeof pad_dtr_session_mute);
    mc = {};
    mc.flag = kCardFlagFresh;
    mc_slot = 0;
    // Copied after the FLAG is set, so the live record and both parked ones start with the fresh
    // FLAG.
    mc_slots[0] = mc_slots[1] = mc;
    sio_card_init();
    pads_init();
    counters = {};
    // Has to follow the counter clear, which would otherwise wipe it.
    counters.last_observed_stat = 0xFFFF;
    rings_allocate();
}

} // namespace sio

using namespace sio;

int sio_init(void)
{
    // An unsupported model ends the process here, before any port state is reset.
    read_models();
    reset_all();
    return 0;
}

u32 sio_read(u32 address)
{
    poll_debug_server();
    // Stepped before the dispatch, so the value returned already reflects this access's step.
    // sio_write() steps after its dispatch instead, so the step sees the effects of the write.
    legacy_countdown_step();
    // Addresses are matched exactly, so one that falls inside a register but not on its start
    // reads as 0.
    switch (address) {
    case kDataReg:
        return read_data_register();
    case kStatReg:
        return read_status_register();
    case kModeReg:
        return sio_mode;
    case kCtrlReg:
        return sio_ctrl;
    case kBaudReg:
        return sio_baud;
    case kSio1ModeReg:
        return sio1_mode;
    case kSio1CtrlReg:
        return sio1_ctrl;
    case kSio1BaudReg:
        return sio1_baud;
    default:
        return 0;
    }
}

void sio_write(u32 address, u32 value)
{
    poll_debug_server();
    hook_debug_server_log_sio_write(address, value, 4);
    // A write of 0x12345 stores 0x2345 in a 16-bit register and sends 0x45 through the data
    // register. The debug log above gets the full value, always with size 4.
    const u16 v = (u16)value;
    switch (address) {
    case kDataReg:
        write_data((u8)value);
        break;
    case kModeReg:
        write_mode(v);
        break;
    case kCtrlReg:
        write_ctrl(v);
        break;
    case kBaudReg:
        write_baud(v);
        break;
    case kSio1ModeReg:
        sio1_mode = v;
        break;
    case kSio1CtrlReg:
        sio1_ctrl = v & kSio1CtrlMask;
        break;
    case kSio1BaudReg:
        sio1_baud = v;
        break;
    // The status register has no case of its own, so guest writes to it are ignored.
    default:
        break;
    }
    legacy_countdown_step();
}

u16 sio_peek_stat(void) { return sio_stat; }
u16 sio_peek_ctrl(void) { return sio_ctrl; }
u8 sio_peek_rx_data(void) { return sio_rx_data; }
s32 sio_peek_ack_visible_reads(void) { return pace.sio_ack_visible_reads; }

void sio_get_freeze_diag(s32 *pending, s32 *countdown, u16 *stat, u16 *ctrl, s32 *card_active)
{
    if (pending)
        *pending = sio_irq_pending;
    if (countdown)
        *countdown = sio_irq_countdown;
    if (stat)
        *stat = sio_stat;
    if (ctrl)
        *ctrl = sio_ctrl;
    if (card_active)
        *card_active = card_any_active();
}

void sio_get_pace_state(u64 out[16])
{
    // The casts through u32 keep a negative count in the low half: -1 is reported as 0xFFFFFFFF,
    // not as 64 set bits. The order is fixed by the header's list, and out must have room for all
    // 16 values.
    const u64 values[16] = {1,
                            (u64)kTickQuantum,
                            (u64)pace.sio_shift_active,
                            (u64)(u32)pace.sio_shift_remaining,
                            (u64)pace.sio_tx_buffered,
                            (u64)pace.sio_pending_ack,
                            (u64)(u32)pace.sio_ack_remaining,
                            (u64)sio_bus_owner,
                            sio_bus_byte_index,
                            counters.s_pace_tx_writes_buffered,
                            counters.s_pace_tx_writes_dropped_busy,
                            0,
                            counters.s_pace_tx_buffer_promoted,
                            counters.s_pace_tx_buffer_promoted_during_card,
                            counters.s_pace_pad_byte_processed_in_card_data,
                            0};
    std::memcpy(out, values, sizeof values);
}

u64 sio_get_advance_called(void) { return counters.s_sio_advance_called; }
u64 sio_get_advance_with_work(void) { return counters.s_sio_advance_with_work; }
u32 sio_get_tx_writes(void) { return counters.sio_tx_writes; }
u32 sio_get_tx_gated(void) { return counters.sio_tx_gated; }
u16 sio_get_last_ctrl_on_tx(void) { return counters.sio_last_ctrl_on_tx; }

void sio_get_burst_stats(SioBurstStats *out)
{
    if (out) *out = SioBurstStats{};
}

int sio_source_fsm_live(int *pad_live, int *card_live)
{
    int pad = 0;
    int card = 0;
    // While a pad owns the bus, the ACK model alone makes the pad side live, even between bytes
    // with no pacing outstanding. For any other owner it also needs something in flight, for
    // example a buffered byte. Without the card and pad ACK models both answers are 0.
    if (sio_bus_owner == OWNER_PAD) {
        pad = models.sio_source_pad_ack != 0;
        card = models.sio_source_card && card_any_active();
    } else {
        const bool pacing_state = pace.sio_shift_active || pace.sio_tx_buffered || pace.sio_pending_ack ||
                                  pace.sio_ack_remaining || pace.sio_ack_pulse_remaining ||
                                  pace.sio_pending_ack_timed || pace.sio_tx_buffer_ack_irq_en;
        pad = models.sio_source_pad_ack && pacing_state;
        if (models.sio_source_card)
            card = sio_bus_owner == OWNER_CARD || card_any_active();
    }
    if (pad_live)
        *pad_live = pad;
    if (card_live)
        *card_live = card;
    return pad || card;
}
