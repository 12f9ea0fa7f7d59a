/* The GPU device: GP0/GP1 ports, GPUREAD/GPUSTAT and the VBlank work. Plain C. */
#ifndef PSX_GPU_H
#define PSX_GPU_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

u32 gpu_read_gpuread(void);
u32 gpu_read_gpustat(void);
void gpu_write_gp0(u32 word);
void gpu_write_gp1(u32 word);
/* The guest address the next GP0 word came from (texture tags, debug histories). */
void gpu_set_gp0_source(u32 address);
/* The GPU's work at a VBlank edge; raises interrupt line 0 and runs the host frame. */
void gpu_vblank_tick(void);

/* Runs deferred presentations (the host VBlank callback once per pending count). */
void gpu_vblank_flush_present(void);
/* Device step of the GPU FIFO timing model. */
void gpu_queue_service(void);
/* Cycles until the FIFO model next needs service (0xFFFFFFFF when nothing is due). */
u32 gpu_queue_cycles_to_event(void);
/* Drops deferred VBlank presentations (after a state restore). */
void gpu_vblank_clear_deferred_present(void);

/* Nonzero while the GPU's source FIFO holds fewer than 16 words (always with that model off). */
int gpu_queue_has_space(void);
/* The DMA walker reached a node; a node of 0 words advances the ordering-table rank. */
void gpu_set_gp0_linked_list_node(u32 address, u32 word_count);

PSX_EXTERN_C_END

#endif
