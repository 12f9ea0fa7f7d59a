/* The debug commands that dump the GTE's diagnostic rings, the GP0 records of one frame, the GP1
 * and I/O register traces, the MDEC event ring, the GPU channel's DMA holds and the interrupt-entry
 * contexts. Rows of the command table (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_IO_TRACE_COMMANDS_H
#define PSX_DEBUG_IO_TRACE_COMMANDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void handle_gte_latch_dump(int id, const char *request);
void handle_gte_frame_stats(int id, const char *request);
void handle_gte_intpl_dump(int id, const char *request);
void handle_gte_ring_dump(int id, const char *request);
void handle_gpu_frame_dump(int id, const char *request);
void handle_gp1_dump(int id, const char *request);
void handle_rtrace_dump(int id, const char *request);
void handle_mmio_dump(int id, const char *request);
void handle_mdec_trace(int id, const char *request);
void handle_dma_hold_ring(int id, const char *request);
void handle_irqctx_ring(int id, const char *request);

/* The rows of these commands in the debug server's command table. */
#define DEBUG_IO_TRACE_COMMAND_ROWS                                                                \
    {"gte_latch_dump", handle_gte_latch_dump}, {"gte_frame_stats", handle_gte_frame_stats},        \
        {"gte_intpl_dump", handle_gte_intpl_dump}, {"gte_ring_dump", handle_gte_ring_dump},        \
        {"gpu_frame_dump", handle_gpu_frame_dump}, {"gp1_dump", handle_gp1_dump},                  \
        {"rtrace_dump", handle_rtrace_dump}, {"mmio_dump", handle_mmio_dump},                      \
        {"mdec_trace", handle_mdec_trace}, {"dma_hold_ring", handle_dma_hold_ring},                \
        {"irqctx_ring", handle_irqctx_ring}

PSX_EXTERN_C_END

#endif
