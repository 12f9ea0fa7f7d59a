/* A library without the overlay_abi export. */
#define _POSIX_C_SOURCE 200809L /* setenv */
#include <stdlib.h>

#include "core/cpu_state.h"
#include "exec/overlay_abi.h"

void overlay_init(const OverlayCallbacks *callbacks)
{
    (void)callbacks;
    setenv("PSX_TEST_OVERLAY_NO_ABI_INIT", "1", 1);
}
void overlay_flush_cycles(void) {}
