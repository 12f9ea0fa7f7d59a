/* Compiled twins of the small guest routines the shadow comparison tests put in RAM (see
 * overlay_shadow_fixture.h for their MIPS words), as the code generator would emit them: each step
 * through the CPU's registers and bus functions, instruction fetches through slot 21 and cycles
 * through slot 3, the jr ra leaving its target in the PC as the interpreter does. Some twins are
 * deliberately wrong. The tests steer them through the variables below. */
#include "core/cpu_state.h"
#include "exec/overlay_abi.h"

static const OverlayCallbacks *s_callbacks;

/* Cycles the interpreter spends on each routine (three instructions). */
#define ROUTINE_CYCLES 3u

/* A change the add twin makes to its end state: byte offset in CPUState, xor mask (one byte). */
typedef struct Perturb {
    u32 offset;
    u8 mask;
} Perturb;
Perturb test_perturb[4];
int test_perturb_count;
/* Extra cycles the add twin charges. */
u32 test_extra_cycles;
/* Called by the hook twin before its work, when set. */
void (*test_hook)(CPUState *cpu);
int test_calls;

u32 overlay_abi(void) { return 37; }
void overlay_init(const OverlayCallbacks *callbacks) { s_callbacks = callbacks; }
void overlay_flush_cycles(void) {}

/* The routine's three instruction fetches through the instruction cache, then one cycle each. */
static void run_cycles(CPUState *cpu, u32 entry, u32 extra)
{
    for (u32 i = 0; i < 3; ++i)
        s_callbacks->icache_fetch(cpu, entry + 4 * i);
    s_callbacks->cpu_charge(ROUTINE_CYCLES + extra);
}

static void perturb(CPUState *cpu)
{
    u8 *bytes = (u8 *)cpu;
    for (int i = 0; i < test_perturb_count; ++i)
        bytes[test_perturb[i].offset] ^= test_perturb[i].mask;
}

/* addu v0, a0, a1; jr ra; nop */
void func_80100000(CPUState *cpu)
{
    ++test_calls;
    cpu->gpr[2] = cpu->gpr[4] + cpu->gpr[5];
    run_cycles(cpu, 0x80100000u, test_extra_cycles);
    cpu->pc = cpu->gpr[31];
    perturb(cpu);
}

/* The same routine, compiled wrongly: v0 is one too big. */
void func_80100100(CPUState *cpu)
{
    ++test_calls;
    cpu->gpr[2] = cpu->gpr[4] + cpu->gpr[5] + 1;
    run_cycles(cpu, 0x80100100u, 0);
    cpu->pc = cpu->gpr[31];
}

/* sw a1, 0(a0); jr ra; nop -- compiled wrongly: the stored value has its low bit flipped. */
void func_80100200(CPUState *cpu)
{
    ++test_calls;
    cpu->write_word(cpu->gpr[4], cpu->gpr[5] ^ 1u);
    run_cycles(cpu, 0x80100200u, 0);
    cpu->pc = cpu->gpr[31];
}

/* addu v0, a0, a1; jr ra; nop -- with the test's hook called first. */
void func_80100300(CPUState *cpu)
{
    ++test_calls;
    if (test_hook != 0)
        test_hook(cpu);
    cpu->gpr[2] = cpu->gpr[4] + cpu->gpr[5];
    run_cycles(cpu, 0x80100300u, 0);
    cpu->pc = cpu->gpr[31];
}
