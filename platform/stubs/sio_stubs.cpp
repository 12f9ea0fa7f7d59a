// Stand-ins for the memory card on the serial port until its protocol is built: every slot is
// empty (the address byte is answered 0xFF without an acknowledge), and the card's transaction,
// hand-off, arm and data-write records stay empty.
#include "input/sio_card.h"
#include "input/sio_internal.h"

void sio_card_handle_byte(u8)
{
    sio::sio_rx_data = 0xFF;
    sio::sio_stat |= sio::kStatAnswered;
}
void sio_card_txn_note_byte(u8, u8, s32) {}
void sio_card_txn_open(void) {}
void sio_card_txn_close(int) {}
void sio_card_note_probe(void) {}
void sio_card_note_abort(s32, u16) {}
void sio_card_handoff_note_tx(u8) {}
void sio_card_handoff_note_ack_irq(void) {}
void sio_card_arm_audit_record(s32, u16, u16, u16, int, s32) {}
void card_data_writes_arm(u8, s32, s32, s32) {}
void sio_card_handoff_on_imask(u32, u32) {}
void card_data_writes_check(u32, u32, u32) {}
