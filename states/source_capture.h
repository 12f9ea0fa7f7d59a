/* The reference captures and TAS state saves a reference-timing run writes at its CPU step
 * boundaries. Emulation thread only. Plain C. */
#ifndef PSX_SOURCE_CAPTURE_H
#define PSX_SOURCE_CAPTURE_H

#include "core/cpu_state.h"
#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Per frame return: CPU, DMA, GPU (and MDEC) rows, then RAM page hashes and dumps. */
void source_cpu_return_probe(CPUState *cpu, u32 pc, u64 cycle, u32 frame);
void source_ram_page_probe(u32 frame, u64 cycle);
/* Per boundary: device history every 4096 cycles, CPU rows inside the window. */
void source_cpu_boundary_probe(CPUState *cpu, u32 pc, u64 cycle);
/* The TAS state save of a frame when one is requested. */
void tas_stateio_save(CPUState *cpu, u32 frame, u64 cycle);

PSX_EXTERN_C_END

#endif
