// State and steps shared by the serial port's own files (registers, byte engine and pacing, pad
// protocol, host pad operations, diagnostics) and by its tests. Other modules use input/sio.h;
// the memory card uses input/sio_card.h and the card state below.
#pragma once

#include "input/sio.h"
#include "input/sio_card.h"

namespace sio {

// ---- Register bits and timing ----

constexpr u16 kStatTxReady = 0x0001;
constexpr u16 kStatRxReady = 0x0002;
constexpr u16 kStatTxDone = 0x0004;
constexpr u16 kStatAck = 0x0080;
constexpr u16 kStatIrq = 0x0200;
constexpr u16 kStatReset = kStatTxReady | kStatTxDone;
constexpr u16 kStatAnswered = kStatTxReady | kStatRxReady | kStatTxDone;

constexpr u16 kCtrlTxEnable = 0x0001;
constexpr u16 kCtrlSelect = 0x0002;
constexpr u16 kCtrlAckIrq = 0x0010;
constexpr u16 kCtrlReset = 0x0040;
constexpr u16 kCtrlIrqOnAck = 0x1000;
constexpr u16 kCtrlPort = 0x2000;

constexpr u32 kDataReg = 0x1F801040;
constexpr u32 kStatReg = 0x1F801044;
constexpr u32 kModeReg = 0x1F801048;
constexpr u32 kCtrlReg = 0x1F80104A;
constexpr u32 kBaudReg = 0x1F80104E;
constexpr u32 kSio1ModeReg = 0x1F801058;
constexpr u32 kSio1CtrlReg = 0x1F80105A;
constexpr u32 kSio1BaudReg = 0x1F80105E;
constexpr u16 kSio1CtrlMask = 0xFFAF;

constexpr u32 kNothingDue = 0xFFFFFFFFu;
constexpr s32 kShiftCycles = 1088;     // write to the byte reaching the device
constexpr s32 kPlainAckDelay = 170;
constexpr s32 kPadPulseAckDelay = 64;
constexpr s32 kCardPulseAckDelay = 256;
constexpr s32 kAckPulseCycles = 32;
constexpr s32 kPlainAckReads = 2;      // status reads that show a plain ACK
constexpr s32 kSyncAckDelay = kShiftCycles + kPlainAckDelay;
constexpr s32 kTickQuantum = 64;       // cycles walked by sio_tick_quantum
constexpr int kIrqLine = 7;
constexpr int kEventDevice = 28;       // the serial port in the event ring
constexpr int kEventAckArmed = 9;
constexpr int kEventIrqRaised = 10;

constexpr u8 kPadAddress = 0x01;
constexpr u8 kCardAddress = 0x81;

enum Device : s32 { DEVICE_NONE = 0, DEVICE_PAD = 1, DEVICE_CARD = 2 };
enum BusOwner : s32 { OWNER_NONE = 0, OWNER_CARD = 1, OWNER_PAD = 2, OWNER_OTHER = 3 };

// Byte-trace hook types.
enum TraceType : u32 {
    TRACE_DATA_WRITE = 1,
    TRACE_DATA_READ = 2,
    TRACE_STAT_CHANGE = 3,
    TRACE_CTRL_WRITE = 4,
    TRACE_MODE_WRITE = 5,
    TRACE_BAUD_WRITE = 6,
    TRACE_SHIFT_STARTED = 7,
    TRACE_BYTE_BUFFERED = 8,
    TRACE_BYTE_DROPPED = 9,
    TRACE_BYTE_DELIVERED = 10,
    TRACE_ACK_ARRIVED = 11,
    TRACE_SELECT = 12,
    TRACE_DESELECT = 13,
    TRACE_RESET = 14,
};

// ---- Registers and bus ----

extern u8 sio_tx_data;
extern u8 sio_rx_data;
extern u16 sio_stat;
extern u16 sio_mode;
extern u16 sio_ctrl;
extern u16 sio_baud;
extern u16 sio1_mode;
extern u16 sio1_ctrl;
extern u16 sio1_baud;
extern s32 active_device;
extern s32 selected_slot;
extern s32 sio_bus_owner;
extern u32 sio_bus_byte_index;

// ---- Pacing ----

struct Pacing {
    s32 sio_shift_active;
    u8 sio_shift_byte;
    s32 sio_shift_remaining;
    s32 sio_shift_ack_irq_en;
    s32 sio_tx_buffered;
    u8 sio_tx_buffer;
    s32 sio_tx_buffer_ack_irq_en;
    s32 sio_pending_ack;
    s32 sio_ack_remaining;
    s32 sio_pending_ack_irq_en;
    s32 sio_pending_ack_timed;
    s32 sio_ack_pulse_remaining;
    s32 sio_ack_visible_reads;
};
extern Pacing pace;

// Who armed the pending interrupt, for the interrupt ring.
struct PendingIrq {
    u8 sio_irq_pending_source; // 1 card, 2 pad or other
    u8 sio_irq_pending_slot;
    u16 sio_irq_pending_delay;
    u8 sio_irq_pending_mc_state;
    u32 sio_irq_pending_byte_seq;
};
extern PendingIrq pending_irq;

// The legacy countdown: counts accesses, armed only by a restored save state.
extern s32 sio_irq_pending;
extern s32 sio_irq_countdown;

// ---- Reference timing models ----

struct Models {
    s32 sio_pin_f_commands;
    s32 pad_mode_model;
    s32 pad_mode_on_input;
    s32 sio_source_card;
    s32 sio_source_pad_ack; // 0 off, 1 digital-pad ACK, 2 DualShock/gamepad ACK
    s32 sio_source_pad_plain;
    s32 pad_sync_rx;        // -1 until read at the first data write
};
extern Models models;

bool any_reference_model();
// Port selection flags of the pad ACK models, one per port.
extern u8 pad_dtr_session_first[2];
extern u8 pad_dtr_session_mute[2];

// ---- Memory card state (the protocol is the card's) ----

struct CardState {
    s32 state; // 0 idle
    u8 cmd;
    u16 sector;
    u8 sector_msb;
    u8 sector_lsb;
    u8 data[128];
    s32 data_idx;
    u8 checksum;
    u8 flag;
};
constexpr u8 kCardFlagFresh = 0x08;
constexpr s32 kCardStateStuck = 23; // the card model's end: 0xFF until deselect
extern CardState mc;          // the live state
extern s32 mc_slot;           // slot the live state serves
extern CardState mc_slots[2]; // parked state per slot
bool card_data_phase(s32 state);
bool card_any_active();

struct CardCounters {
    u32 sio_mc_probe_count; // addressed with no device selected
    u32 sio_mc_ack_count;   // address bytes a present card acknowledged
    u32 sio_mc_cmd_count;
    u32 sio_mc_read_count;
    u32 sio_mc_read_done;
    u32 sio_mc_last_caller;
    u32 sio_mc_abort_count;
    u32 sio_mc_abort_state;
    u16 sio_mc_abort_ctrl;
    u32 sio_mc_max_state;
};
extern CardCounters card_counters;
// Set by the byte handler when a present card acknowledged its address; the transaction log
// takes it.
extern bool card_address_acked;

// ---- Pads ----

struct PadPort {
    u8 pad_device_kind; // SIO_DEVICE_*
    u8 pad_analog;      // mode: 0 digital, 1 DualShock, 2 JogCon, 3 NeGcon from pad values
    u8 pad_analog_device;
    s8 pad_type_req;    // -1 none, -2 toggle, 0..3 a mode
    u8 pad_supports_config;
    u8 pad_in_config;
    u8 analog_mode_locked;
    u16 pad_buttons;
    u8 pad_stick[4];    // LX, LY, RX, RY
    u8 pad_negcon_analog[3];
    u8 pad_rumble_map[6];
    u8 pad_rumble_small;
    u8 pad_rumble_large;
    u8 pad_jogcon_motor_command;
    u8 pad_jogcon_motor_strength;
    s8 pad_jogcon_last_steering;
    u8 negcon_data[6];
    u8 guncon_data[6];
    s16 mouse_motion[2];
    u8 mouse_buttons;
    u8 pad_mode_button;
    u8 pad_mode_previous;
    u8 pad_power_on_first;
};
constexpr u8 kModeDigital = 0;
constexpr u8 kModeDualShock = 1;
constexpr u8 kModeJogCon = 2;
constexpr u8 kModeNegcon = 3;
constexpr s8 kNoRequest = -1;
constexpr s8 kToggleRequest = -2;
extern PadPort pads[2];
extern u8 pad_connected; // bit p: a device is plugged into port p

struct PadProtocol {
    s32 pad_state; // 0 address, 1 command, 2 response
    s32 pad_active_logical;
    u8 pad_current_cmd;
    u8 pad_response_idx;
    u8 pad_response_len;
    u8 pad_response[8];
};
extern PadProtocol pad_proto;
extern s32 g_pad_legacy_cfg;
extern s32 sio_multitap_analog_hack;

bool valid_port(int port);
bool port_connected(int port);
// Puts both pads in their start-up state (sio_init).
void pads_init();
// The pad handles one exchanged byte.
void pad_handle_byte(u8 byte);
void pad_protocol_idle();
// The Analog button of the mode model: flips digital/analog on a fresh press of an unlocked pad.
void pad_apply_mode_button(int port);
// The NeGcon and GunCon records at their reset values.
void pad_reset_records(PadPort &pad);
void pad_zero_jogcon(PadPort &pad);
void pad_stop_motors(PadPort &pad);
void pad_clear_map(PadPort &pad);
// Configuration off, unlocked, motors stopped, map cleared.
void pad_leave_config(PadPort &pad);

// ---- Byte engine and pacing ----

void write_data(u8 byte);
void write_ctrl(u16 value);
void byte_engine(u8 byte);
void pace_walk(u32 cycles);
void pacing_clear();
void legacy_countdown_step();
bool pacing_pending();

// ---- Diagnostics ----

struct Counters {
    u32 sio_tx_writes;
    u32 sio_tx_gated;
    u16 sio_last_ctrl_on_tx;
    u64 s_pace_pad_byte_processed_in_card_data;
    u64 s_pace_tx_buffer_promoted;
    u64 s_pace_tx_buffer_promoted_during_card;
    u64 s_pace_tx_writes_dropped_busy;
    u64 s_pace_tx_writes_buffered;
    u64 s_sio_advance_called;
    u64 s_sio_advance_with_work;
    u32 sio_debug_poll_counter;
    u16 last_observed_stat;
};
extern Counters counters;

// The byte-trace hook, with the current CTRL, STAT and shifter flag.
void trace(TraceType type, u32 byte, u32 extra);
// One byte-trace ring entry for an exchanged byte.
struct ByteRecord {
    u8 tx;
    u8 device_before;
    s32 card_state_before;
    bool card_aborted;
};
void record_byte(const ByteRecord &record);
void record_irq(u32 istat_before);
void rings_allocate();
// A restored state carries the sequences on.
void set_trace_seq(u32 seq);
void set_irq_seq(u32 seq);

// The serial port's clean start, shared by sio_init and the tests' reset.
void reset_all();

} // namespace sio
