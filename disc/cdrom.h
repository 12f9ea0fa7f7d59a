/* The CD-ROM controller's register ports. Plain C. */
#ifndef PSX_CDROM_H
#define PSX_CDROM_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* address is one of 0x1F801800-0x1F801803; the low byte of the result is the register. */
u32 cdrom_read(u32 address);
void cdrom_write(u32 address, u32 value, u32 width);

/* Advances the controller by the elapsed guest cycles. */
void cdrom_advance(u32 cycles);
/* Cycles until the controller next needs service (0xFFFFFFFF when none or bit 2 of the mask is
 * clear). */
u32 cdrom_cycles_to_irq(u32 irq_mask);

/* What the DMA history records of the drive at the start and end of a transfer. */
typedef struct CdromDebugSnapshot {
    s32 lba;
    s32 sector_size;
    s32 pending_sector_size;
    s32 read_pos;
    u32 mode;
    u32 drive_mode;
    u32 data_available;
} CdromDebugSnapshot;

void cdrom_debug_snapshot(CdromDebugSnapshot *out);
/* Nonzero while the data FIFO has bytes for a DMA read and the host requested data. */
int cdrom_dma_ready(void);
/* Next four FIFO bytes, little-endian, missing bytes 0. */
u32 cdrom_dma_read(void);
/* Words in the data FIFO rounded up, or a whole sector's words when it is empty. */
u32 cdrom_dma_sector_word_count(void);
/* LBA of the last Setloc command. */
s32 cdrom_get_setloc_lba(void);

/* Switches the drive to the game's disc-speed divisor (once, at the game-start mark). */
void cdrom_notify_game_started(void);

PSX_EXTERN_C_END

#endif
