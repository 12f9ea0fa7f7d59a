/* The reference-timing GPU service. Plain C. */
#ifndef PSX_SOURCE_GPU_RUNTIME_H
#define PSX_SOURCE_GPU_RUNTIME_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Nonzero while the reference timing mode runs. Read at every interpreted instruction and bus
 * access, so the answer is a flag the service keeps, not a call. */
extern int g_source_gpu_runtime_on;
static inline int source_gpu_runtime_active(void) { return g_source_gpu_runtime_on; }

/* Brings the reference-timing service up to the committed guest cycle. */
void source_gpu_runtime_advance(void);
/* Cycles until the service's next event (0xFFFFFFFF while it is off). */
u32 source_gpu_runtime_cycles_to_event(void);
/* Cycles until the service's next slice deadline (0xFFFFFFFF while it is off). */
u32 source_gpu_runtime_cycles_to_slice_deadline(void);
void source_gpu_runtime_gp0(u32 word);
void source_gpu_runtime_gp1(u32 word);
void source_gpu_runtime_read(void);
/* GPUSTAT bits 25-28 as the service models them. */
u32 source_gpu_runtime_status_bits(void);
/* -2 off; 1 ready for the next linked-list word; 0 busy. */
int source_gpu_runtime_ready(void);

/* A command the service has decided to run, handed to the GPU's dispatch sink. Kinds: 1 a whole
 * command (polyline segments as two-vertex lines), 2 the first triangle of a quad, 3 its second
 * triangle, 4 one raw GP0 word (CPU-to-VRAM data). */
typedef struct SourceGpuCommand {
    u32 kind;
    u32 word_count;
    u32 words[12];
} SourceGpuCommand;
/* Draws the command; returns the GPU ticks its texture fetches cost. */
typedef s32 (*SourceGpuDispatchSink)(const SourceGpuCommand *command);
void source_gpu_runtime_set_dispatch_sink(SourceGpuDispatchSink sink);

/* The service's clock record (opaque to the GPU) and its drawing state. */
typedef struct SourceGpuClock {
    u8 bytes[128];
} SourceGpuClock;
typedef struct SourceGpuCommandState {
    s32 area_left, area_top, area_right, area_bottom; /* inclusive */
    s32 offset_x, offset_y;
    u32 draw_mode;       /* GP0 E1h layout; bit 10 = drawing to the displayed area */
    u32 texture_window;  /* GP0 E2h layout */
    u32 display_mode;    /* GP1 08h bits 0-7: bit 2 480 lines, bit 5 interlaced */
    u32 interlace_field; /* 0/1 */
    u8 service_private[304];
} SourceGpuCommandState;
/* Copies the service's clock and drawing state; either pointer may be null. */
void source_gpu_runtime_copy(SourceGpuClock *clock, SourceGpuCommandState *state);

/* The service's part of the GPU save-state section: 552 bytes while enabled, else 0. */
u32 source_gpu_runtime_snapshot_bytes(void);
void source_gpu_runtime_snapshot_write(u8 *dst);
/* apply 0 checks only; 1 on success (an empty part while off succeeds). */
int source_gpu_runtime_snapshot_read(const u8 *src, u32 size, int apply);

PSX_EXTERN_C_END

#endif
