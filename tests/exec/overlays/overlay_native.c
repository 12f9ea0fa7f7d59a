/* A compiled overlay as the code generator would emit it for a few small guest routines at
 * 0x80100000, each doing through the CPU's bus functions what its MIPS code does. Variants are
 * built from this one file:
 *   PAIR_ID      exports overlay_pair_id returning it
 *   OMIT_INIT    leaves overlay_init out
 *   OMIT_FLUSH   leaves overlay_flush_cycles out
 * The test reaches the counters through the library handle. */
#include "core/cpu_state.h"
#include "exec/overlay_abi.h"

static const OverlayCallbacks *s_callbacks;

/* Read by the tests. */
int test_init_calls;
int test_flush_calls;
int test_checksum_calls;
/* The flush calls seen when the nested hook ran (the outer function's flush must come first). */
int test_flush_calls_at_nested;
/* Called by func_80100300 in the middle of its work, when set: the test's way to nest a call. */
void (*test_nested_hook)(CPUState *cpu);

u32 overlay_abi(void) { return 37; }
#ifdef PAIR_ID
u64 overlay_pair_id(void) { return PAIR_ID; }
#endif
#ifndef OMIT_INIT
void overlay_init(const OverlayCallbacks *callbacks)
{
    s_callbacks = callbacks;
    ++test_init_calls;
}
#endif
#ifndef OMIT_FLUSH
void overlay_flush_cycles(void) { ++test_flush_calls; }
#endif

/* checksum(a0 = words, a1 = count): v0 = sum of (word ^ index) over the words, returns to ra. */
void func_80100000(CPUState *cpu)
{
    u32 sum = 0;
    for (u32 i = 0; i < cpu->gpr[5]; ++i)
        sum += cpu->read_word(cpu->gpr[4] + 4 * i) ^ i;
    cpu->gpr[2] = sum;
    ++test_checksum_calls;
}

/* Patches its own second word with a0 (sw a0, 4(t9) with t9 its own address). */
void func_80100100(CPUState *cpu) { cpu->write_word(0x80100104u, cpu->gpr[4]); }

/* Entered at a PC it cannot resume from. */
void func_80100200(CPUState *cpu) { s_callbacks->native_bad_entry(cpu, 0x80100200u, cpu->pc); }

/* Calls out to whatever the test hooked in. */
void func_80100300(CPUState *cpu)
{
    test_flush_calls_at_nested = test_flush_calls;
    if (test_nested_hook != 0)
        test_nested_hook(cpu);
}
