/* Interrupt controller, VBlank clock, scheduled events and SPU sample events. Plain C. */
#ifndef PSX_INTERRUPTS_H
#define PSX_INTERRUPTS_H

#include "core/cpu_state.h"
#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* I_STAT and I_MASK, bits 0-10: VBlank, GPU, CD-ROM, DMA, timers 0-2, SIO, SIO2, SPU, expansion.
 * Devices set bits only through psx_irq_raise. */
extern u32 i_stat;
extern u32 i_mask;

#define PSX_IRQ_LINES_MASK 0x7FFu
/* Size of the whole-machine state section of the controller; 8 is the older form. */
#define PSX_INTERRUPTS_SECTION_BYTES 12u
#define PSX_INTERRUPTS_SECTION_OLD_BYTES 8u
/* CPU cycles per 44.1 kHz SPU sample. */
#define PSX_SPU_SAMPLE_CYCLES 768u

/* VBlank edges fired so far. */
extern u64 g_vblank_raise_count;
/* Bumped at every scheduled-events service. */
extern u64 g_psx_device_gen;

/* SPU sample-event diagnostics (read by the debug server). */
extern u64 g_spu_sample_deadline_queries;
extern u64 g_spu_sample_mode_rejects;
extern u64 g_spu_sample_enabled_queries;
extern u64 g_spu_sample_control_rejects;
extern u64 g_spu_sample_null_pump_rejects;
extern u64 g_spu_sample_service_checks;
extern u64 g_spu_sample_enabled_services;
extern u64 g_spu_sample_raw_boundaries;
extern u64 g_spu_sample_deferred_mismatches;
extern u64 g_spu_sample_service_pumps;
extern u32 g_spu_sample_last_query_phase;
extern u32 g_spu_sample_last_query_delta;
extern u32 g_spu_sample_last_service_phase;

void psx_irq_raise(int line, int detail);
/* Keeps CAUSE bit 10 equal to (I_STAT & I_MASK & 0x7FF) != 0. */
void psx_irq_refresh_cause_ip2(void);
/* Registers the CPU's COP0 CAUSE word and applies the IP2 rule at once. */
void psx_irq_set_cause_ptr(u32 *cause);

/* Guest read of I_STAT: ticks the serial port by 0 cycles first (not during a render pass). */
u32 interrupts_read_istat(void);
/* Guest register writes. lane_mask selects the written byte lanes (all ones for a word).
 * The acknowledge answers 1 when it cleared a pending VBlank (bit 0 went 1 -> 0). */
int interrupts_write_istat(u32 value, u32 lane_mask);
/* Answers the mask before the write; tells the serial port about the change. */
u32 interrupts_write_imask(u32 value, u32 lane_mask);

u32 interrupts_advance_cycles(u32 cycles);
u32 interrupts_service_scheduled_events(void);
u32 interrupts_cycles_to_vblank(void);
u32 interrupts_get_cycles_since_vblank(void);
void interrupts_set_cycles_since_vblank(u32 value);
/* Cycles until the next enabled interrupt source could fire; 0xFFFFFFFF when none. */
u32 cycles_to_next_event(void);

/* Slow interrupt checks since the last VBlank edge (the interrupt check counts them). */
s32 interrupts_dispatch_count(void);
void interrupts_note_dispatch(void);

typedef long (*PsxAudioPumpFn)(void);
void psx_set_midframe_audio_pump(PsxAudioPumpFn pump);
u32 psx_spu_sample_event_cycles_to_next(void);
void psx_spu_sample_event_service(void);
/* Forgets the cached PSX_SPU_SAMPLE_EVENTS value (tools and tests). */
void psx_spu_sample_events_reread_env(void);

void interrupts_init(void);
void interrupts_resync_after_restore(void);

/* Whole-machine state section: I_STAT, I_MASK, cycles since VBlank (little-endian u32 each). */
void interrupts_section_write(u8 out[PSX_INTERRUPTS_SECTION_BYTES]);
/* 1 when every field of a 12- or 8-byte section is one the controller can hold (the lines that
 * exist, a VBlank phase within the longest hold of a frame); reads only. */
int interrupts_section_validate(const u8 *section, u32 size);
/* Stores I_STAT and I_MASK of a 12- or 8-byte section and answers 1; ignores other sizes (0).
 * The cycles since VBlank are applied by the caller after all sections were read. */
int interrupts_section_read(const u8 *section, u32 size);
/* The third word of a section (0 for the older form). */
u32 interrupts_section_cycles_since_vblank(const u8 *section, u32 size);

u64 interrupts_cosim_hash(u64 seed);
void interrupts_cosim_dump(u32 *cycles_since_vblank, u32 *in_exception);

/* Seam for the memory-card hold-back: the serial port's card-activity and sequence probes
 * (null restores the serial port's own). */
typedef int (*PsxSioCardActiveFn)(void);
typedef u32 (*PsxSioSeqFn)(void);
void interrupts_set_sio_probes(PsxSioCardActiveFn card_active, PsxSioSeqFn seq);

/* ---- Interrupt delivery into guest code ---- */

/* Nonzero while a guest exception handler runs. */
int psx_get_in_exception(void);
/* Clears the delivery and escape state of the interrupt check: everything at start-up
 * (at_init non-zero) or what a state restore invalidates. */
void psx_irq_delivery_clear(int at_init);


/* The reference raster profile runs (interrupt exits then keep k0 and k1). */
int interrupts_raster_comparison_active(void);
/* The reference raster's state record (80 bytes); the reader takes a valid image over, else 0. */
void interrupts_raster_wire_write(u8 *out);
int interrupts_raster_wire_read(const u8 *payload, u32 length);
/* After a state load: whether it carried the raster section; searches the next deadline. */
void interrupts_note_state_load(int raster_present);
/* "raster_fraction", "raster_cycle", "raster_rises" add 1 to that field; 0 for other names. */
int interrupts_raster_perturb(const char *name);
/* Cycles since VBlank; then deadline - rise (-1 for none) and the field bit with the raster
 * profile, duration and odd flag with the field profile, else the native period and -1. */
void interrupts_observer_field_state(s64 out[3]);

/* The memory-card progress watch: last serial sequence seen and the cycle it moved. */
void interrupts_sio_progress_get(u32 *seq, u64 *cycle);
void interrupts_sio_progress_set(u32 seq, u64 cycle);


/* Guest cycles since the last VBlank edge. */
u32 interrupts_get_cycles_since_vblank(void);
/* The reference raster clock of the input-route timing profile; idle while that profile is off. */
void interrupts_raster_gp1(u32 word);
/* With the reference GPUSTAT profile on: GPUSTAT bits 31 and 13 into *out, returns 1; else 0. */
int interrupts_raster_gpu_status(u32 *out);
/* The reference raster's part of the GPU save-state section ("ISR1", 92 bytes while that raster
 * is on, else empty); read checks only with apply 0 and returns 1 when the part is acceptable. */
u32 interrupts_source_snapshot_bytes(void);
void interrupts_source_snapshot_write(u8 *dst);
int interrupts_source_snapshot_read(const u8 *src, u32 size, int apply);
/* Guest PC at which compiled code resumes after the interrupt being delivered, or 0. */
u32 psx_compiled_irq_resume_pc(void);
/* Guest PC of the last interrupt check, or 0. */
u32 psx_last_irq_check_pc(void);

PSX_EXTERN_C_END

#endif
