/* The reference-timing GPU service. Plain C. */
#ifndef PSX_SOURCE_GPU_RUNTIME_H
#define PSX_SOURCE_GPU_RUNTIME_H

#include "core/cpu_state.h"
#include "core/psx_types.h"
#include "core/reference_gpu_port.h"

PSX_EXTERN_C_BEGIN

/* The switch g_source_gpu_runtime_on (source_gpu_runtime_active) and the commands handed to the
 * GPU (SourceGpuDispatch) are the machine's (core/reference_gpu_port.h). */

/* Cold start: only once, at cycle 0, with no CPU step-boundary callback installed; otherwise the
 * run stops. */
void source_gpu_runtime_init(void);
/* Brings the reference-timing service up to the committed guest cycle. */
void source_gpu_runtime_advance(void);
/* A GPU DMA register write: the service clock to now, then the service step of a DMA write. */
void source_gpu_runtime_dma_write(void);
/* Cycles until the service's next event (0xFFFFFFFF while it is off). */
u32 source_gpu_runtime_cycles_to_event(void);
/* Cycles until the service's next slice deadline (0xFFFFFFFF while it is off). Both queries
 * answer 0 while a frame request waits for the CPU step boundary. */
u32 source_gpu_runtime_cycles_to_slice_deadline(void);
void source_gpu_runtime_gp0(u32 word);
void source_gpu_runtime_gp1(u32 word);
void source_gpu_runtime_read(void);
/* GPUSTAT bits 25-28 as the service models them. */
u32 source_gpu_runtime_status_bits(void);
/* -2 off; 1 ready for the next linked-list word; 0 busy. */
int source_gpu_runtime_ready(void);

void source_gpu_runtime_set_dispatch_sink(SourceGpuDispatchSink sink);

/* An NTSC raster as the service counts it; the service raster and the draw raster share it. */
typedef struct SourceRasterClock {
    u64 raster_cycle; /* CPU cycle the raster has reached */
    u64 vblank_cycle; /* CPU cycle the latest vertical blank began */
    u32 fraction;     /* (raster_cycle * 103896) mod 65536 */
    u32 remaining;    /* GPU clocks left in the line phase, 1..3213 */
    u32 line_phase;   /* 0 visible, 1 horizontal blank */
    u32 line_parity;
    u32 scanline;
    u32 lines; /* 263 or 262 */
    u32 field;
    u32 mode;       /* GP1 08h bits 0-7 */
    u32 start, end; /* vertical display range */
    u32 blank;
    u32 vblank_count;
    u32 y_start, y_offset, readout_y;
    s32 readout_field;
} SourceRasterClock;

/* The service's clock record and its drawing state (SourceGpuClock, SourceGpuCommandState) are
 * the machine's (core/reference_gpu_port.h). Copies the service's clock and drawing state; either
 * pointer may be null. */
void source_gpu_runtime_copy(SourceGpuClock *clock, SourceGpuCommandState *state);
/* The same, as they stood at the last frame return (or the last state load). */
void source_gpu_runtime_copy_return(SourceGpuClock *clock, SourceGpuCommandState *state);
/* While on: sets the count of frame returns and takes the return clock again; 1, else 0. */
int source_gpu_runtime_set_frame_returns(u32 count);
int source_gpu_service_queue_empty(void);

/* 1 while a frame request waits for the CPU step boundary. */
int source_gpu_runtime_frame_return_due(void);
/* Takes the pending frame return at the current cycle (the CPU step boundary calls it): devices
 * and the service brought to the cycle, the return taken, the return copies refreshed. */
void source_gpu_runtime_frame_return(void);

/* State-sensitivity checks: "service_cycle", "service_frame_returns", "service_budget",
 * "service_budget_debt"; 1 when a value changed. */
int source_gpu_service_perturb(const char *name);

/* The service's part of the GPU save-state section: 552 bytes while enabled, else 0. */
u32 source_gpu_runtime_snapshot_bytes(void);
void source_gpu_runtime_snapshot_write(u8 *dst);
/* apply 0 checks only; 1 on success (an empty part while off succeeds). */
int source_gpu_runtime_snapshot_read(const u8 *src, u32 size, int apply);

PSX_EXTERN_C_END

#endif
