/* A library built for an older ABI: overlay_abi answers 36. overlay_init leaves a mark in the
 * environment, so a test can tell that it was never initialised. */
#define _POSIX_C_SOURCE 200809L /* setenv */
#include <stdlib.h>

#include "core/cpu_state.h"
#include "exec/overlay_abi.h"

u32 overlay_abi(void) { return 36; }
void overlay_init(const OverlayCallbacks *callbacks)
{
    (void)callbacks;
    setenv("PSX_TEST_OVERLAY_ABI36_INIT", "1", 1);
}
void overlay_flush_cycles(void) {}
void func_80010000(CPUState *cpu) { (void)cpu; }
