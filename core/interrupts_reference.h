/* The reference field and raster clocks that replace the native VBlank period for input-route
 * comparison runs, and the GPUSTAT bits the raster feeds. The interrupt controller calls in here;
 * with no profile selected every entry is a no-op. Plain C. */
#ifndef PSX_INTERRUPTS_REFERENCE_H
#define PSX_INTERRUPTS_REFERENCE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_RASTER_WIRE_BYTES 80u
#define PSX_RASTER_TAIL_BYTES 92u
/* CPU cycle to GPU clock ratio: one cycle is 103,896 / 65,536 GPU clocks. */
#define PSX_GPU_CLOCKS_PER_CYCLE_NUM 103896u
#define PSX_NO_DEADLINE 0xFFFFFFFFFFFFFFFFull

/* Reads the profile switches and puts the clocks in their start state (interrupts_init). */
void interrupts_reference_init(void);
int interrupts_field_clock_active(void);
/* The switches ask for the raster clock (the root counters are set up before the controller). */
int interrupts_raster_profile_requested(void);
int interrupts_gpustat_model_active(void);

/* The CPU cycles that c GPU clocks last from a point with fraction f; PSX_NO_DEADLINE when the
 * result does not fit 32 bits or is all ones. */
u64 psx_gpu_clocks_to_cycles(u64 clocks, u32 fraction);

/* Advances the raster clock by n CPU cycles (interrupt controller's advance). */
void interrupts_raster_advance(u32 cycles);
/* The raster's next VBlank deadline (CPU cycle) and rise cycle; PSX_NO_DEADLINE for none. */
u64 interrupts_raster_deadline(void);
u64 interrupts_raster_rise_cycle(void);
u64 interrupts_raster_cycle(void);
u32 interrupts_raster_undelivered(void);
/* The edge takes one undelivered rise. */
void interrupts_raster_take_rise(void);

/* The field clock's current duration (stops a PAL run) and the step to the next field. */
u32 interrupts_field_duration(void);
void interrupts_field_next(void);

/* Section 31's field-clock words: remainder, line phase, odd flag, duration, undelivered rises. */
void interrupts_field_wire_get(u32 out[5]);
/* 1 when the five words are a field clock the reference profile can reach; reads only. */
int interrupts_field_wire_validate(const u32 in[5]);
void interrupts_field_wire_set(const u32 in[5]);

/* The 80-byte raster image of the wire and of the GPU section's tail: the check prints why an
 * image is refused; taking one over also sets the undelivered rises and searches the deadline. */
int interrupts_raster_image_valid(const u8 *image);
void interrupts_raster_take_image(const u8 *image, u32 undelivered);

/* A field or raster profile is on and the state just loaded carried no raster section. */
int interrupts_reference_restore_refused(void);

PSX_EXTERN_C_END

#endif
