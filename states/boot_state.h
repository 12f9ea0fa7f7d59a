/* Boot-state capture: a state written at the game-start mark when a capture is armed. Plain C. */
#ifndef PSX_BOOT_STATE_H
#define PSX_BOOT_STATE_H

#include "core/cpu_state.h"

PSX_EXTERN_C_BEGIN

void boot_state_trigger_capture(CPUState *cpu);

PSX_EXTERN_C_END

#endif
