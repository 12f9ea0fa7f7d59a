/* A well-formed overlay library: ABI 37, one function at 0x80010000, a pair identifier, the
 * cycle flush, and a constructor that leaves a mark in the environment (so a test can tell
 * whether the library was ever opened). */
#define _POSIX_C_SOURCE 200809L /* setenv */
#include <stdlib.h>

#include "core/cpu_state.h"
#include "exec/overlay_abi.h"

static const OverlayCallbacks *s_callbacks;
static int s_init_calls;

__attribute__((constructor)) static void mark_opened(void) { setenv("PSX_TEST_OVERLAY_GOOD_OPENED", "1", 1); }

u32 overlay_abi(void) { return 37; }
u64 overlay_pair_id(void) { return 0x0123456789ABCDEFull; }
void overlay_init(const OverlayCallbacks *callbacks)
{
    s_callbacks = callbacks;
    ++s_init_calls;
}
void overlay_flush_cycles(void) {}

/* Charges 3 cycles and asks for an interrupt check, as compiled code does at a check point. */
void func_80010000(CPUState *cpu)
{
    s_callbacks->cpu_charge(3);
    s_callbacks->ci_wrapper(cpu);
}

int test_overlay_init_calls(void) { return s_init_calls; }
