/* Serial port 0: the register file, the byte engine that picks the device answering each byte
 * (pad or memory card), the transfer pacing with its ACK line and interrupt line 7, the pads on
 * both ports and the port's diagnostic rings. Emulation thread only. Plain C. */
#ifndef PSX_SIO_H
#define PSX_SIO_H

#include "core/psx_types.h"
#include "input/card_data_writes.h"

PSX_EXTERN_C_BEGIN

/* ---- Guest side ---- */

/* Reads the reference timing models from the environment and resets every register, the pads'
 * protocol and host state, the card state and the pacing. Returns 0. An unsupported model value
 * ends the process with a failure status after its message. */
int sio_init(void);
/* Guest reads of 0x1F801040-0x1F80105F; 0 for addresses without a register. */
u32 sio_read(u32 address);
/* Guest writes; the low 16 bits count (the low 8 for the data register). */
void sio_write(u32 address, u32 value);
/* The device catch-up: walks the pacing model by the cycles that passed. */
void sio_advance(u32 cycles);
/* Walks the pacing model by `cycles` (when > 0), then steps the legacy interrupt countdown once.
 * The bus calls it with 0 on every guest read of I_STAT. Returns the countdown left. */
int sio_tick(int cycles);
/* Walks 64 cycles, then steps the legacy countdown. */
void sio_tick_quantum(void);
/* Cycles until the next serial-port event: 0xFFFFFFFF when bit 7 of the mask is clear or
 * nothing is due. */
u32 sio_cycles_to_irq(u32 irq_mask);

/* 1 while a byte, a buffered byte, an ACK or an ACK pulse is outstanding; while 0 the catch-up
 * has nothing to walk. */
extern s32 g_sio_timing_active;

/* ---- Reads without side effects ---- */

u16 sio_peek_stat(void);
u16 sio_peek_ctrl(void);
u8 sio_peek_rx_data(void);
s32 sio_peek_ack_visible_reads(void);
/* Each pointer may be null; card_active = the live or a parked card state is not idle. */
void sio_get_freeze_diag(s32 *pending, s32 *countdown, u16 *stat, u16 *ctrl, s32 *card_active);
/* 16 values: 1, 64, shift active, shift remaining, TX buffered, ACK pending, ACK remaining,
 * bus owner, byte index, writes buffered, writes dropped, 0, buffer promotions, promotions while
 * the selection belongs to the card, pad address bytes shifted in the card's data phase, 0. */
void sio_get_pace_state(u64 out[16]);
u64 sio_get_advance_called(void);
u64 sio_get_advance_with_work(void);
u32 sio_get_tx_writes(void);
u32 sio_get_tx_gated(void);
u16 sio_get_last_ctrl_on_tx(void);
/* The serial port's burst statistics. Bursts are not collected: the record is all zeros. */
typedef struct SioBurstStats {
    u64 calls, iters_total, iter_max, break_idle, break_mode_clear, break_capped, fires_in_burst, last_iters;
    u32 last_reason; /* 1 idle, 2 mode cleared, 3 capped */
} SioBurstStats;
void sio_get_burst_stats(SioBurstStats *out);
/* Whether the reference models hold live protocol state; answers pad-live or card-live. */
int sio_source_fsm_live(int *pad_live, int *card_live);

/* ---- Diagnostic rings ---- */

#define SIO_TRACE_ENTRIES 1048576u
#define SIO_IRQ_ENTRIES 1048576u

/* One exchanged byte. */
typedef struct SioTraceEntry {
    u32 seq;
    u8 tx;
    u8 rx;
    u8 card_state_before;
    u8 card_state_after;
    u8 device_before;
    u8 device_after;
    u16 ctrl;
    u32 func;              /* guest function being executed */
    u8 card_aborted;       /* a card transfer was abandoned while handling this byte */
    u8 countdown;          /* legacy countdown, capped at 255 */
    u8 in_exception;
    u8 guest_byte;         /* guest RAM byte at 0x00007514 */
    u32 sr;                /* COP0 SR */
    u8 parked_state[2];    /* parked card state of slots 0 and 1 */
} SioTraceEntry;

/* One interrupt line 7 raise. */
typedef struct SioIrqEntry {
    u32 seq;
    u32 trace_seq;         /* trace sequence of the byte that armed it */
    u32 istat_before;
    u32 istat_after;
    u32 card_state;
    u32 device;
    u32 ctrl;
    u32 func;
    u32 guest_byte;
    u8 source;             /* 1 card, 2 pad or other */
    u8 slot;
    u8 delay_low;          /* low byte of the ACK delay */
} SioIrqEntry;

/* The byte trace ring and its write index (null ring before the first sio_init); answers the
 * sequence of the newest entry. */
u32 sio_get_trace(const SioTraceEntry **ring, u32 *index);
/* Grows with every traced serial exchange. */
u32 sio_get_seq(void);
u32 sio_get_irq_ring(const SioIrqEntry **ring, u32 *index);

/* ---- Multitap (absent) ---- */

void sio_set_multitap(int enabled);
int sio_get_multitap(void);
void sio_set_multitap_port(int port);
int sio_get_multitap_port(void);
int sio_pad_on_multitap(int port);
void sio_set_multitap_analog(int flag);
int sio_get_multitap_analog(void);

/* ---- Pads (port 0 or 1; other ports are ignored by setters and answered neutrally) ---- */

/* Device kinds of a port. */
#define SIO_DEVICE_PAD 0
#define SIO_DEVICE_MOUSE 1
#define SIO_DEVICE_NEGCON 2
#define SIO_DEVICE_GUNCON 3

/* Standard pad modes: 0 digital, 1 analog (DualShock), 2 JogCon, 3 NeGcon from pad values. */
void sio_connect_pad(int port);
void sio_set_pad_connected(int port, int connected);
int sio_get_pad_connected(int port);
void sio_set_pad_state(u16 buttons);
void sio_set_pad_state_slot(int port, u16 buttons);
u16 sio_get_pad_buttons(void);
/* The port's active-low button word, -1 for another port. */
int sio_get_pad_buttons_slot(int port);
void sio_set_pad_sticks(int port, u8 lx, u8 ly, u8 rx, u8 ry);
void sio_get_pad_sticks(int port, u8 out[4]);
void sio_set_pad_analog(int port, int analog, u8 lx, u8 ly, u8 rx, u8 ry);
u8 sio_get_pad_analog(int port);
void sio_set_pad_type(int port, int type, u8 lx, u8 ly, u8 rx, u8 ry);
/* Applied at the next address byte, so a pad never changes its ID inside an exchange. */
void sio_request_pad_type(int port, int type);
/* 1 when a digital/analog toggle was requested or a pending one cancelled, 0 when refused. */
int sio_toggle_pad_mode(int port);
void sio_reset_dualshock(int port);
void sio_set_pad_config_capable(int port, int flag);
int sio_get_pad_config_capable(int port);
int sio_get_pad_config_mode(int port);
int sio_get_pad_mode_locked(int port);
void sio_set_pad_mode_button(int port, int held);
int sio_get_pad_mode_button(int port);
void sio_get_pad_rumble(int port, u8 *small_motor, u8 *large_motor);
void sio_get_pad_jogcon_motor(int port, u8 *command, u8 *strength);
void sio_set_pad_negcon(int port, u8 i, u8 ii, u8 l);
void sio_get_pad_negcon(int port, u8 out[3]);
void sio_set_port_device(int port, int kind);
int sio_get_port_device(int port);
void sio_mouse_add_motion(int port, int dx, int dy);
void sio_set_mouse_buttons(int port, int left, int right);
void sio_mouse_clear_motion(int port);
void sio_set_negcon_state(int port, u16 buttons, u8 twist, u8 i, u8 ii, u8 l);
void sio_set_guncon_state(int port, u16 buttons, u16 x, u16 y);
void sio_set_legacy_cfg(int flag);
int sio_get_legacy_cfg(void);
/* Both ports in the canonical netplay start state. */
void sio_netplay_canonicalize_session_pads(int ignored);

/* ---- Memory-card side ---- */

/* The interrupt controller's I_MASK writes: the card hand-off audit notes the serial port's bit
 * being set or cleared. */
void sio_card_handoff_on_imask(u32 old_mask, u32 new_mask);
/* 1 while the live or a parked card state is not idle (the guest stores of card data are watched
 * through input/card_data_writes.h). */
int sio_card_protocol_active(void);
/* Asked before a present: 1 while a card transfer is active and has made progress within the
 * last 5,644,800 cycles; 0 (and disarmed) otherwise. */
int sio_hold_present_for_card(void);

/* ---- Save-state section and replay snapshot ----
 * The section is the body (registers, pad protocol, card state with both parked records,
 * pacing, pending-interrupt bookkeeping, motor maps and, with a reference model, its extra
 * state) followed by a tail (JogCon steering and motor commands, mode locks, analog kinds). The
 * replay snapshot is the body alone. Every reader validates the whole input before it changes
 * anything; a refused input answers 0 and leaves the port as it was. */

/* Section size for the active models: body + tail. */
u32 sio_snapshot_bytes(void);
/* Writes sio_snapshot_bytes() bytes; nothing for a null buffer. */
void sio_snapshot_write(u8 *buffer);
/* Whether a section of this length could be read with the active models. */
int sio_snapshot_shape_ok(u32 length);
/* Full check of a section without changing any state. */
int sio_snapshot_validate(const u8 *data, u32 length);
/* Validates, then restores; 0 when refused or when the parse did not end where it should. */
int sio_snapshot_read(const u8 *data, u32 length);
/* End offsets of the registers, pad protocol, card and pacing parts, then the section size:
 * the netplay digest hashes the parts separately. */
void sio_snapshot_section_ends(u32 out[5]);
/* Sizes of the pad, card and pacing parts, the legacy tail part (0 with a model) and the two
 * parked card records as kept in memory. */
void sio_source_survey_sizes(u32 out[5]);

u32 sio_replay_snapshot_bytes(void);
void sio_replay_snapshot_write(u8 *buffer);
int sio_replay_snapshot_shape_ok(u32 length);
int sio_replay_snapshot_validate(const u8 *data, u32 length);
int sio_replay_snapshot_read(const u8 *data, u32 length);

PSX_EXTERN_C_END

#endif
