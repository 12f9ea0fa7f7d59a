/* The first 32 memory-card sector reads of a run, for the debug server: which sector, which
 * checksum and the first bytes the guest received. Later reads are not recorded until a reset.
 * Plain C. */
#ifndef PSX_CARD_READ_SUMMARY_H
#define PSX_CARD_READ_SUMMARY_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define CARD_READ_SUMMARY_MAX 32u

typedef struct CardReadSummary {
    u64 seq;
    u64 cycle;
    u32 func;       /* guest function being executed */
    u32 store_pc;   /* guest PC of the last store */
    u16 sector;
    u8 slot;
    u8 command;
    u8 checksum;
    u8 data_index;
    u32 dest;       /* 0 until card_read_summary_set_dest */
    u8 data[16];    /* the first 16 sector bytes (zeros without data) */
} CardReadSummary;

/* Appends a record while fewer than 32 exist; data may be null. */
void card_read_summary_record(int slot, u8 command, u16 sector, u8 checksum, u8 index, const u8 *data);
/* Copies the records into out (when given, room for 32) and answers their count. */
u32 card_read_summary_get(CardReadSummary *out);
void card_read_summary_reset(void);
/* Stores the destination into the newest record, if any. */
void card_read_summary_set_dest(u32 dest);

PSX_EXTERN_C_END

#endif
