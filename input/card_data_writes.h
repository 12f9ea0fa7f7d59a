/* The watch on guest stores of memory-card data: when the guest reads a byte of a sector from the
 * serial port, the next guest store whose low byte equals it is recorded (where the game put the
 * card's data) and the watch disarms. Diagnostics for the debug server. Plain C. */
#ifndef PSX_CARD_DATA_WRITES_H
#define PSX_CARD_DATA_WRITES_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define CARD_DATA_WRITES_RING 4096u

typedef struct CardDataWrite {
    u64 seq;
    u64 cycle;
    u32 address;       /* physical guest address of the store */
    u32 store_pc;      /* guest PC of the last store */
    u32 func;          /* guest function being executed */
    u32 value;         /* the value stored */
    u16 armed_state;   /* card protocol state when armed */
    u8 armed_index;    /* sector data index when armed */
    u8 width;          /* 1, 2 or 4 */
    u8 armed_slot;
} CardDataWrite;

/* The guest read card data byte `value` in protocol `state` at data `index` of `slot`. */
void card_data_writes_arm(u8 value, s32 state, s32 index, s32 slot);
/* Every guest store of 1, 2 or 4 bytes: 1 when it matched the armed byte and was recorded. */
int card_data_writes_check(u32 address, u32 value, u32 width);
/* The ring (4,096 records), its sequence and head; answers min(sequence, 4,096). */
u32 card_data_writes_get(const CardDataWrite **ring, u64 *seq, u32 *head);
/* Ring, sequence and head zeroed, disarmed. */
void card_data_writes_reset(void);

PSX_EXTERN_C_END

#endif
