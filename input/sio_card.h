/* The memory card as the serial port's byte engine reaches it: the protocol's byte handler and
 * the card's transaction, hand-off and arm records. The live and parked card state they work on
 * is the serial port's (input/sio_internal.h). Plain C. */
#ifndef PSX_SIO_CARD_H
#define PSX_SIO_CARD_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Close kinds of a card transaction record. */
#define SIO_CARD_TXN_COMPLETED 1
#define SIO_CARD_TXN_READDRESSED 2
#define SIO_CARD_TXN_PORT_RESET 3
#define SIO_CARD_TXN_OTHER_SLOT 4
#define SIO_CARD_TXN_REFUSED 5
#define SIO_CARD_TXN_ENDED 6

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
/* A card transfer in `state` was abandoned by a port reset written as `ctrl`. */
void sio_card_note_abort(s32 state, u16 ctrl);
/* Hand-off audit: a data-register write of `byte`, and an ACK interrupt raised for card traffic. */
void sio_card_handoff_note_tx(u8 byte);
void sio_card_handoff_note_ack_irq(void);
/* Synchronous pad mode: one exchange answered by the card (device 2), the pad (1) or nobody. */
void sio_card_arm_audit_record(s32 device, u16 ctrl, u16 stat_before, u16 stat_after, int armed, s32 countdown);
/* The guest read a card data byte: watch for its store into RAM. */
void card_data_writes_arm(u8 value, s32 state, s32 index, s32 slot);

PSX_EXTERN_C_END

#endif
