/* The reference captures and TAS state saves a reference-timing run writes at its CPU step
 * boundaries. Every capture is off unless its PSX_SOURCE_ setting enables it; a malformed setting
 * or a capture file that cannot be created stops the run (status 2). Emulation thread only.
 * Plain C. */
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
/* CD, SPU and DMA history since the last call, rows labelled with frame (while enabled). */
void source_device_history_probe(u32 frame);
/* The TAS state save of a frame when one is requested or owed. */
void tas_stateio_save(CPUState *cpu, u32 frame, u64 cycle);

/* The first cycle at which the boundary capture has anything to do: 0 until it has read its
 * settings, all ones once it is off for good. */
extern u64 g_source_boundary_probe_due;

/* The step boundary's call: one comparison while nothing is due. */
static inline void source_cpu_boundary_probe_at(CPUState *cpu, u32 pc, u64 cycle)
{
    if (cycle >= g_source_boundary_probe_due)
        source_cpu_boundary_probe(cpu, pc, cycle);
}

PSX_EXTERN_C_END

#endif
