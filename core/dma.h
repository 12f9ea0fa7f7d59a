/* The DMA controller (channels 0-6 at 0x1F801080-0x1F8010FF) and its diagnostics. Plain C. */
#ifndef PSX_DMA_H
#define PSX_DMA_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define DMA_CHANNELS 7
/* Size of the whole-machine state section in the native regime. */
#define DMA_SNAPSHOT_BASE_BYTES 271u
/* A transfer of more words than this stops the guest. */
#define DMA_MAX_TRANSFER_WORDS 0x80000u

/* Execution context of the transfer that is moving words right now. */
extern u32 g_dma_exec_depth;
/* Channel whose words are moving, 0xFFFFFFFF when idle. */
extern u32 g_dma_cur_ch;
extern u32 g_dma_cur_madr;
extern u32 g_dma_cur_bcr;
/* PC that started the running transfer, 0 when unknown. */
extern u32 g_dma_initiator_pc;

int dma_init(void);
u32 dma_read(u32 address);
void dma_write(u32 address, u32 value);
/* Writes only the bytes selected by byte_mask (a lane mask such as 0x0000FF00). */
void dma_write_masked(u32 address, u32 value, u32 byte_mask);

/* Moves background transfers forward by the elapsed guest cycles. */
void dma_advance(u32 cycles);
/* Cycles until the controller next needs dma_advance (0xFFFFFFFF for none). */
u32 dma_cycles_to_internal_event(void);
/* Cycles until a transfer could end (0xFFFFFFFF when bit 3 of the mask is clear). */
u32 dma_cycles_to_irq(u32 irq_mask);
/* As dma_cycles_to_irq, only for channels whose DICR enable bit and bit 23 are set. */
u32 dma_cycles_to_deliverable_irq(u32 irq_mask);

u32 dma_get_dpcr(void);
/* DICR with bit 31 derived. */
u32 dma_get_dicr(void);
int dma_cdrom_transfer_active(void);
int dma_gpu_linked_list_active(void);
u32 dma_channels_busy_mask(void);
/* Host-side write of CD data into RAM that behaves like a CD-ROM DMA; 1 on success. */
int dma_host_cdrom_write(u32 ram_address, const u8 *data, u32 length, s32 lba);

u32 dma_snapshot_bytes(void);
void dma_snapshot_write(u8 *out);
int dma_snapshot_validate(const u8 *data, u32 length);
int dma_snapshot_read(const u8 *data, u32 length);

/* The read wait that CPU loads pay while a DMA timing model holds the bus. */
extern u32 g_dma_cpu_read_wait;
u32 dma_cpu_read_penalty(void);
/* 1 while a DMA source timing model holds the CPU (a burst that halts it). */
int dma_cpu_source_halted(void);
/* 1 while a DMA source timing model moves words. */
int dma_source_transfer_active(void);

/* ---- Diagnostics ---- */

#define DMA_TRACE_ENTRIES 16384u
#define DMA_CD_HISTORY_ENTRIES 8192u
#define DMA_CD_LOG_ENTRIES 65536u
#define DMA_HOLD_ENTRIES 4096u
#define DMA_CD_CAPTURE_WORDS 16u
#define DMA_OT_CANCEL_RING 8u

enum DmaTraceKind { DMA_TRACE_START = 'S', DMA_TRACE_COMPLETE = 'C', DMA_TRACE_DICR_WRITE = 'W' };

typedef struct DmaTraceEntry {
    u64 seq;
    u64 cycle;
    u32 frame;
    u32 kind;
    u32 ch;
    u32 words;
    u32 addr, val, mask;
    u32 madr, bcr, chcr;
    u32 dpcr;
    u32 dicr_before, dicr_after;
    u32 i_stat_before, i_stat_after;
    u32 func, pc;
} DmaTraceEntry;

typedef struct CdDmaHistoryEntry {
    u64 seq;
    u32 frame_start, frame_end;
    u32 start_addr, final_addr;
    u32 requested_words, moved_words;
    u32 bcr, chcr, dpcr;
    u32 dicr_start, dicr_end;
    u32 i_stat_start, i_stat_end;
    u32 func, pc;
    s32 lba, sector_size, sector_read_pos_start, sector_read_pos_end;
    u8 mode, sector_available_start, sector_available_end, completed;
    u8 first_word_count, last_word_count;
    u8 pad0[2];
    u32 first_words[DMA_CD_CAPTURE_WORDS];
    u32 last_words[DMA_CD_CAPTURE_WORDS];
    u8 pad1[4];
} CdDmaHistoryEntry;

typedef struct DmaHoldEntry {
    u64 seq;
    u64 cycle;
    u32 held_cycles;
    u32 words;
    u32 steps;
    u32 host_us;
    u32 frame;
    u32 kick_pc;
    u32 madr;
    u8 in_exc;
    u8 still_active;
    u8 pad[2];
} DmaHoldEntry;

typedef struct DmaHoldStats {
    u64 count, held_cycles, host_us, words, steps;
    u64 exc_count, exc_held_cycles, exc_host_us;
} DmaHoldStats;

typedef struct DmaOtCancel {
    u32 pc, chcr, nodes, words, cycles, polls;
} DmaOtCancel;

typedef struct DmaGpuOtStats {
    u64 starts;
    u64 starts_dropped;
    u64 completes;
    u64 cancels;
    u32 nodes_last, nodes_max;
    u32 words_last, words_max;
    u64 cycles_last, cycles_max;
    u8 active;
    u64 reads_total;
    u64 reads_in_walk;
    u32 initiator_pc;
    u32 cancel_count;
    DmaOtCancel cancel_ring[DMA_OT_CANCEL_RING];
} DmaGpuOtStats;

typedef struct DmaChannelDebug {
    u32 madr, bcr, chcr;
    u32 active, remaining_words, cycles_accum;
} DmaChannelDebug;

typedef struct DmaDebugState {
    u32 dpcr;
    u32 dicr;
    DmaChannelDebug ch[DMA_CHANNELS];
} DmaDebugState;

u64 dma_debug_get_trace(const DmaTraceEntry **ring);
void dma_debug_clear_trace(void);
u64 dma_debug_get_cdrom_history(const CdDmaHistoryEntry **ring);
void dma_debug_clear_cdrom_history(void);
u32 cd_dma_log_get_total(void);
void cd_dma_log_get_entry(u32 index, s32 *lba, u32 *dest, u32 *size);
void dma_debug_get_gpu_hold(DmaHoldStats *stats, const DmaHoldEntry **ring);
DmaGpuOtStats *dma_debug_get_gpu_ot_stats(DmaGpuOtStats *out);
void dma_debug_get_state(DmaDebugState *out);

PSX_EXTERN_C_END

#endif
