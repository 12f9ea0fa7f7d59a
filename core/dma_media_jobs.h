/* Internals shared by the DMA controller and its diagnostics, and the device ports through which
 * the controller moves words. Plain C. */
#ifndef PSX_DMA_MEDIA_JOBS_H
#define PSX_DMA_MEDIA_JOBS_H

#include "core/dma.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "core/psx_types.h"
#include "core/text_source_guard.h"

PSX_EXTERN_C_BEGIN

/* Every device entry point through which words move. dma_init installs the devices' own
 * functions; a test installs recording fakes with dma_set_ports. */
typedef struct DmaPorts {
    u32 (*read_word)(u32 address);
    void (*write_word)(u32 address, u32 value);
    u8 *(*ram_ptr)(void);
    u32 (*gpu_read)(void);
    void (*gpu_write_gp0)(u32 word);
    void (*gpu_set_gp0_source)(u32 address);
    int (*gpu_queue_has_space)(void);
    u32 (*gpu_queue_cycles_to_event)(void);
    int (*mdec_write_ready)(void);
    void (*mdec_write_word)(u32 word);
    u32 (*mdec_write_words)(const u32 *words, u32 count);
    int (*mdec_read_ready)(void);
    u32 (*mdec_read_word)(void);
    void (*spu_write)(u32 word);
    u32 (*spu_read)(void);
    int (*cdrom_ready)(void);
    u32 (*cdrom_read)(void);
    u32 (*cdrom_sector_word_count)(void);
    s32 (*cdrom_setloc_lba)(void);
    void (*capture_before_dma)(u32 address, u32 length);
    void (*capture_on_dma)(u32 address, u32 length, const u8 *host);
} DmaPorts;

/* null restores the devices' own entry points, with the capture observers that the wiring
 * installed (core/core_hooks.h). */
void dma_set_ports(const DmaPorts *ports);
const DmaPorts *dma_ports(void);

/* ---- Controller internals the source timing machines (dma_source.cpp) use ---- */

typedef struct DmaChannelRegs {
    u32 madr, bcr, chcr;
} DmaChannelRegs;

DmaChannelRegs *dma_channel_regs(u32 channel);
/* Clears CHCR bits 24 and 28, sets the channel's DICR flag and raises line 3 as a completion does. */
void dma_complete_channel(u32 channel);
/* The CD-ROM transfer record and its history capture (the source CD machine keeps them current). */
void dma_cdrom_record_start(u32 words);
void dma_cdrom_record_set_remaining(u32 words);
/* Ends the record with final_address as MADR, then puts MADR back as it was. */
void dma_cdrom_record_finish(u32 final_address);
/* Drops the record, its history capture (final address MADR) and channel 3's delayed completion. */
void dma_cdrom_record_drop(void);
/* A source machine's bus error: CHCR loses bits 24 and 28, DICR gains bit 15, and line 3 rises when
 * the DICR interrupt condition was false before. */
void dma_source_bus_error_regs(u32 channel);
/* The source regime: a DMA source model or the MDEC's source model is on. */
int dma_source_regime(void);

/* What the running transfer exposes to diagnostics (g_dma_exec_depth, g_dma_cur_*,
 * g_dma_initiator_pc), saved on entry into a channel's work and put back on leaving it. */
typedef struct DmaExecContext {
    u32 depth, ch, madr, bcr, pc;
} DmaExecContext;

/* Saves the context, then enters channel's work (depth + 1, its MADR and BCR, initiator_pc). */
DmaExecContext dma_exec_context_enter(u32 channel, u32 initiator_pc);
void dma_exec_context_leave(const DmaExecContext *saved);

/* ---- Diagnostics recorders (dma.cpp) ---- */

typedef struct DmaTraceArgs {
    u32 kind, ch, words;
    u32 addr, val, mask;
    u32 madr, bcr, chcr;
    u32 dpcr;
    u32 dicr_before, dicr_after;
    u32 i_stat_before, i_stat_after;
} DmaTraceArgs;

void dma_diag_trace(const DmaTraceArgs *args);
void dma_diag_reset(void);
void dma_diag_cd_open(u32 start_addr, u32 words, u32 bcr, u32 chcr, u32 dpcr, u32 dicr);
void dma_diag_cd_word(u32 word);
int dma_diag_cd_is_open(void);
void dma_diag_cd_close(u32 final_addr, int completed, u32 dicr);
void dma_diag_cd_log_append(s32 lba, u32 dest, u32 size);
void dma_diag_hold_record(u64 start_cycle, u32 held_cycles, u32 words, u32 steps, u32 host_us,
                          u32 kick_pc, u32 madr, int still_active);
/* Ordering-table walk statistics, updated by the controller. */
extern DmaGpuOtStats g_dma_gpu_ot_stats;
extern u32 g_dma_gpu_ot_polls_this_walk;
extern u64 g_dma_gpu_ot_start_cycle;
/* The low 32 bits of the host frame counter. */
u32 dma_diag_frame(void);

PSX_EXTERN_C_END

#endif
