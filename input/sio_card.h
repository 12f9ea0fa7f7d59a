/* The memory card as the serial port's byte engine reaches it: the protocol's byte handler, and
 * the card's transaction log, hand-off audit, arm audit and counters that the debug server reads.
 * The live and parked card state they work on is the serial port's (input/sio_internal.h); the
 * images behind the slots are input/memcard.h's. Plain C. */
#ifndef PSX_SIO_CARD_H
#define PSX_SIO_CARD_H

#include "core/psx_types.h"
#include "input/card_data_writes.h"

PSX_EXTERN_C_BEGIN

/* Close kinds of a card transaction record. */
#define SIO_CARD_TXN_COMPLETED 1
#define SIO_CARD_TXN_READDRESSED 2
#define SIO_CARD_TXN_PORT_RESET 3
#define SIO_CARD_TXN_OTHER_SLOT 4
#define SIO_CARD_TXN_REFUSED 5
#define SIO_CARD_TXN_ENDED 6

/* Hand-off audit kinds. */
#define SIO_CARD_HANDOFF_READ_ABORT 1 /* a three-byte 81 52 read that ended mid-way (arms) */
#define SIO_CARD_HANDOFF_IMASK_SET 2
#define SIO_CARD_HANDOFF_IMASK_CLEARED 3
#define SIO_CARD_HANDOFF_TX 4         /* a data write of 0x81 (arms) or of a card command */
#define SIO_CARD_HANDOFF_ACK_IRQ 5

#define SIO_CARD_TXN_RING 65536u
#define SIO_CARD_TXN_BYTES 256u
#define SIO_CARD_HANDOFF_RING 256u
#define SIO_CARD_HOLD_CYCLES 5644800u /* ten frames without progress */

/* End codes of a sector transfer. */
#define SIO_CARD_END_GOOD 0x47
#define SIO_CARD_END_BAD 0x4E
#define SIO_CARD_END_BAD_SECTOR 0xFF

/* One card transaction, from the address byte to its close. */
typedef struct SioCardTxn {
    u32 seq;
    u32 trace_seq_open;  /* byte-trace sequence of the opening byte */
    u32 trace_seq_last;  /* and of the last byte */
    u32 func_open;
    u32 func_close;
    u8 slot;
    u8 cmd;              /* the first non-zero command */
    u16 sector;          /* 0xFFFF until the sector address is complete */
    u16 address_acks;
    u8 state_close;
    u8 close_kind;       /* SIO_CARD_TXN_* */
    u16 byte_count;      /* bytes beyond 256 are counted, not stored */
    u8 sent[SIO_CARD_TXN_BYTES];
    u8 answered[SIO_CARD_TXN_BYTES];
} SioCardTxn;

typedef struct SioCardHandoff {
    u8 kind;             /* SIO_CARD_HANDOFF_* */
    u8 byte;
    u16 imask;           /* interrupt mask & 0x7FF */
    u32 store_pc;
    u32 func;
    u32 ctrl;
    u32 stat;
    u32 card_state;
    u64 cycle;
} SioCardHandoff;

/* Fields of one arm-audit record as sio_get_card_arm_audit hands them out. */
enum {
    SIO_CARD_ARM_EXCHANGES,
    SIO_CARD_ARM_ARMED,
    SIO_CARD_ARM_NO_ACK,
    SIO_CARD_ARM_NO_IRQ_ENABLE,
    SIO_CARD_ARM_CTRL,
    SIO_CARD_ARM_STAT_BEFORE,
    SIO_CARD_ARM_STAT_AFTER,
    SIO_CARD_ARM_FIELDS
};

/* ---- Byte engine hooks ---- */

/* sio_init: drops an open transaction without recording it. */
void sio_card_init(void);
/* One byte for the live card state: sets the received byte, STAT bit 7 when the card expects
 * another byte, and STAT bits 0 to 2. */
void sio_card_handle_byte(u8 byte);
/* After each byte the card handled (state_before: the card state before it). */
void sio_card_txn_note_byte(u8 sent, u8 answered, s32 state_before);
/* Opens a transaction record when none is open. */
void sio_card_txn_open(void);
/* Closes the open record, if any, with that kind. */
void sio_card_txn_close(int kind);
/* The card was addressed with no device selected. */
void sio_card_note_probe(void);
/* A card transfer in `state` was abandoned (reselection, or a port reset written as `ctrl`). */
void sio_card_note_abort(s32 state, u16 ctrl);
/* Hand-off audit: a data-register write of `byte`, and an ACK interrupt raised for card traffic. */
void sio_card_handoff_note_tx(u8 byte);
void sio_card_handoff_note_ack_irq(void);
/* Synchronous pad mode: one exchange answered by the card (device 2), the pad (1) or nobody. */
void sio_card_arm_audit_record(s32 device, u16 ctrl, u16 stat_before, u16 stat_after, int armed, s32 countdown);

/* ---- Diagnostics (debug server) ---- */

const SioCardHandoff *sio_get_card_handoff(u32 *index, u32 *count);
u32 sio_card_handoff_cap(void);
int sio_card_handoff_armed(void);
/* The transaction ring (null before the first sio_init), its index and whether a record is open;
 * answers the sequence of the newest closed record. */
u32 sio_get_card_txns(const SioCardTxn **ring, u32 *index, int *open);
const SioCardTxn *sio_get_card_txn_live(void);
/* Card, pad and no-device records, SIO_CARD_ARM_FIELDS values each. */
void sio_get_card_arm_audit(u32 out[3][SIO_CARD_ARM_FIELDS]);
s32 sio_get_card_arm_countdown_after(void);
u32 sio_get_mc_probe_count(void);
u32 sio_get_mc_ack_count(void);
u32 sio_get_mc_cmd_count(void);
u32 sio_get_mc_read_count(void);
u32 sio_get_mc_read_done(void);
u32 sio_get_mc_last_caller(void);
u32 sio_get_mc_abort_count(void);
u32 sio_get_mc_abort_state(void);
u16 sio_get_mc_abort_ctrl(void);
u32 sio_get_mc_max_state(void);
/* Counters, audits, the transaction ring and the present hold back at their start (tests). */
void sio_card_diagnostics_reset(void);

PSX_EXTERN_C_END

#endif
