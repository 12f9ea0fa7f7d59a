/* DMA source timing models: per-channel machines that move words paced by a cycle credit, served
 * at every 128-cycle edge of guest time, for runs that replay a recorded input route. Plain C. */
#ifndef PSX_DMA_SOURCE_H
#define PSX_DMA_SOURCE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define DSM_ROWS 7
#define DSM_WIRE_BYTES 296u
#define DSM_SMD1_BYTES 56u
#define DSM_SDB1_BYTES 308u
#define DSM_SERVE_EDGE 128u

enum DsmRow { DSM_OTC = 0, DSM_UPLOAD, DSM_LL, DSM_CD, DSM_SPU, DSM_MDEC_IN, DSM_MDEC_OUT };

typedef struct DmaSourceMachine {
    u8 running;   /* the machine owns its channel */
    u8 halts_cpu; /* a burst without chopping: the CPU must not run */
    u8 stage;     /* a block or node is in progress */
    u8 held;      /* waits for its device */
    u32 cursor;   /* next RAM address, 24 bits */
    u32 words_left;
    u32 blk_words;
    u32 blk_pos;
    u32 node_count;
    u32 link;         /* MADR at the start of a sync-mode-1 block */
    s32 credit;       /* cycles the machine may still spend; may go negative */
    u64 served_until; /* guest cycle up to which the machine was served */
} DmaSourceMachine;

/* Reads the model switches (an invalid one stops the process with status 2) and clears the rows. */
void dma_source_init(void);
/* The row that serves a channel (channel 2 by its CHCR sync mode), or -1. */
int dsm_kick_machine(u32 channel);
/* Runs a channel's machine from its kick (the register write already stored CHCR). */
void dma_source_kick(int row);
/* The guest cleared CHCR bit 24 of a running machine: the current block ends, nothing completes. */
void dma_source_stop(int row);
int dsm_row_running(int row);
const DmaSourceMachine *dsm_row(int row);

void dsm_service_edges(u64 cycle);
void dsm_serve_at(u64 cycle);
void dsm_eval_halt_stall(void);
void dma_source_gpu_service_at(u64 cycle);
void dma_source_gpu_service_at_exact(u64 cycle);
void dma_source_mdec_service_at_exact(u64 cycle);
/* Serves to the current cycle before a register write, once per nested write. */
void dma_source_before_write(void);
void dma_source_after_write(void);

void dma_cpu_read_wait_boundary(void);
/* 0 only while no machine holds the CPU and the published read wait equals the live one: then the
 * CPU step boundary has nothing to ask dma_cpu_read_wait_boundary or dma_cpu_source_halted. */
extern u32 g_dma_source_cpu_attention;
u32 dma_source_transfer_active_mask(void);
void dma_source_dma_live(s32 *upload, s32 *ll, s32 *spu);
/* Any of the upload, linked-list, CD or OTC models is selected, or the MDEC source model is on. */
int dma_src_active(void);
/* Bits 0-1 GPU model (1 vram-upload, 2 bounded-linked-list, 3 bounded-quad), 2 CD, 3 OTC, 4 SPU,
 * 5 the source GPU runtime is active. */
u32 dsm_flags(void);
/* Cycles to the next 128-cycle edge while a machine runs or the MDEC source model is on. */
u32 dma_source_cycles_to_edge(void);
/* Running machines whose channel has DICR's enable bit and master bit set. */
int dma_source_irq_candidate(u32 dicr);

u32 dma_src_wire_bytes(void);
void dma_src_wire_write(u8 *out);
/* 1 when the record holds machines, waits and a clock the models can reach; reads only. The
 * reader validates first and changes nothing on a refusal. */
int dma_src_wire_validate(const u8 *data, u32 length);
int dma_src_wire_read(const u8 *data, u32 length);
/* Flips bit 0 of one named field ("cd.credit", "wait.live", ...); 0 for an unknown name. */
int dma_src_perturb(const char *name);

/* The state section's tails after the 271-byte base: "SMD1" (56 bytes, MDEC source model on) and
 * "SDB1" (308 bytes, dsm_flags non-zero). The reader consumes exactly the expected bytes. */
u32 dma_source_tail_bytes(void);
void dma_source_tail_write(u8 *out);
int dma_source_tail_read(const u8 *data, u32 length, int apply);

PSX_EXTERN_C_END

#endif
