/* The machine's side of the reference-timing GPU service: the switch it reads at every
 * interpreted instruction and bus access, the commands the service hands the GPU, and the port
 * through which the clock, the DMA, the GPU and its save-state section reach the service. The
 * service itself is above (states/source_gpu_runtime.h), which fills the port at start-up; an
 * empty port answers as a service that is off. Plain C. */
#ifndef PSX_REFERENCE_GPU_PORT_H
#define PSX_REFERENCE_GPU_PORT_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Nonzero while the reference timing mode runs. Read at every interpreted instruction and bus
 * access, so the answer is a flag the service keeps, not a call. */
extern int g_source_gpu_runtime_on;
static inline int source_gpu_runtime_active(void) { return g_source_gpu_runtime_on; }

/* A command the service has decided to run, handed to the GPU's dispatch sink. Kinds: 1 a whole
 * command (polyline segments as two-vertex lines), 2 the first triangle of a quad, 3 its second
 * triangle, 4 one raw GP0 word (CPU-to-VRAM data). */
typedef struct SourceGpuDispatch {
    u32 kind;
    u32 word_count;
    u32 words[12];
} SourceGpuDispatch;
/* Draws the command; returns the GPU ticks its texture fetches cost (taken from the budget). */
typedef s32 (*SourceGpuDispatchSink)(const SourceGpuDispatch *command);

/* The service's clock record and its drawing state. The clock is the service raster's 80-byte
 * record followed by service_cycle, gpu_due, dma_due, frame_request (u64), line0_seen,
 * frame_request_pending and frame_returns (u32), little-endian. */
typedef struct SourceGpuClock {
    u8 bytes[128];
} SourceGpuClock;
typedef struct SourceGpuCommandState {
    s32 area_left, area_top, area_right, area_bottom; /* inclusive */
    s32 offset_x, offset_y;
    u32 draw_mode;       /* GP0 E1h layout; bit 10 = drawing to the displayed area */
    u32 texture_window;  /* GP0 E2h layout */
    u32 display_mode;    /* GP1 08h bits 0-7: bit 2 480 lines, bit 5 interlaced */
    u32 interlace_field; /* 0/1: the line parity skipped in 480-line interlaced drawing */
    u8 service_private[304]; /* the first 304 bytes of the service wire state */
} SourceGpuCommandState;

typedef struct PsxReferenceGpuPort {
    /* The clock's catch-up and its next event. */
    void (*source_gpu_runtime_advance)(void);
    u32 (*source_gpu_runtime_cycles_to_event)(void);
    /* A GPU DMA register write. */
    void (*source_gpu_runtime_dma_write)(void);
    /* The GPU's ports: GP0 and GP1 writes, GPUREAD, the linked-list readiness, GPUSTAT bits
     * 25-28, the dispatch sink and the drawing state. */
    void (*source_gpu_runtime_gp0)(u32 word);
    void (*source_gpu_runtime_gp1)(u32 word);
    void (*source_gpu_runtime_read)(void);
    int (*source_gpu_runtime_ready)(void);
    u32 (*source_gpu_runtime_status_bits)(void);
    void (*source_gpu_runtime_set_dispatch_sink)(SourceGpuDispatchSink sink);
    void (*source_gpu_runtime_copy)(SourceGpuClock *clock, SourceGpuCommandState *state);
    /* The service's part of the GPU save-state section. */
    u32 (*source_gpu_runtime_snapshot_bytes)(void);
    void (*source_gpu_runtime_snapshot_write)(u8 *dst);
    int (*source_gpu_runtime_snapshot_read)(const u8 *src, u32 size, int apply);
} PsxReferenceGpuPort;

extern PsxReferenceGpuPort g_reference_gpu_port;

static inline void hook_source_gpu_runtime_advance(void)
{
    if (g_reference_gpu_port.source_gpu_runtime_advance) g_reference_gpu_port.source_gpu_runtime_advance();
}
/* Off: no event. */
static inline u32 hook_source_gpu_runtime_cycles_to_event(void)
{
    return g_reference_gpu_port.source_gpu_runtime_cycles_to_event
               ? g_reference_gpu_port.source_gpu_runtime_cycles_to_event()
               : 0xFFFFFFFFu;
}
static inline void hook_source_gpu_runtime_dma_write(void)
{
    if (g_reference_gpu_port.source_gpu_runtime_dma_write) g_reference_gpu_port.source_gpu_runtime_dma_write();
}
static inline void hook_source_gpu_runtime_gp0(u32 word)
{
    if (g_reference_gpu_port.source_gpu_runtime_gp0) g_reference_gpu_port.source_gpu_runtime_gp0(word);
}
static inline void hook_source_gpu_runtime_gp1(u32 word)
{
    if (g_reference_gpu_port.source_gpu_runtime_gp1) g_reference_gpu_port.source_gpu_runtime_gp1(word);
}
static inline void hook_source_gpu_runtime_read(void)
{
    if (g_reference_gpu_port.source_gpu_runtime_read) g_reference_gpu_port.source_gpu_runtime_read();
}
/* Off: -2. */
static inline int hook_source_gpu_runtime_ready(void)
{
    return g_reference_gpu_port.source_gpu_runtime_ready ? g_reference_gpu_port.source_gpu_runtime_ready() : -2;
}
static inline u32 hook_source_gpu_runtime_status_bits(void)
{
    return g_reference_gpu_port.source_gpu_runtime_status_bits ? g_reference_gpu_port.source_gpu_runtime_status_bits()
                                                               : 0;
}
static inline void hook_source_gpu_runtime_set_dispatch_sink(SourceGpuDispatchSink sink)
{
    if (g_reference_gpu_port.source_gpu_runtime_set_dispatch_sink)
        g_reference_gpu_port.source_gpu_runtime_set_dispatch_sink(sink);
}
/* Off: an empty clock and drawing state. */
static inline void hook_source_gpu_runtime_copy(SourceGpuClock *clock, SourceGpuCommandState *state)
{
    if (g_reference_gpu_port.source_gpu_runtime_copy) {
        g_reference_gpu_port.source_gpu_runtime_copy(clock, state);
        return;
    }
    if (clock) {
        const SourceGpuClock none = {{0}};
        *clock = none;
    }
    if (state) {
        const SourceGpuCommandState none = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {0}};
        *state = none;
    }
}
/* Off: an empty part. */
static inline u32 hook_source_gpu_runtime_snapshot_bytes(void)
{
    return g_reference_gpu_port.source_gpu_runtime_snapshot_bytes
               ? g_reference_gpu_port.source_gpu_runtime_snapshot_bytes()
               : 0;
}
static inline void hook_source_gpu_runtime_snapshot_write(u8 *dst)
{
    if (g_reference_gpu_port.source_gpu_runtime_snapshot_write)
        g_reference_gpu_port.source_gpu_runtime_snapshot_write(dst);
}
/* Off: only an empty part reads. */
static inline int hook_source_gpu_runtime_snapshot_read(const u8 *src, u32 size, int apply)
{
    return g_reference_gpu_port.source_gpu_runtime_snapshot_read
               ? g_reference_gpu_port.source_gpu_runtime_snapshot_read(src, size, apply)
               : size == 0;
}

PSX_EXTERN_C_END

#endif
