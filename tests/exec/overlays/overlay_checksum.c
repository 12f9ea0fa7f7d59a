/* The compiled twin of the guest's overlay checksum routine (tests/guest/overlay_checksum.S) at
 * 0x80100000: what the code generator emits for it, each step through the CPU's bus functions and
 * registers as the MIPS code does, returning to its caller by returning. */
#include "core/cpu_state.h"
#include "exec/overlay_abi.h"

static const OverlayCallbacks *s_callbacks;

u32 overlay_abi(void) { return 37; }
void overlay_init(const OverlayCallbacks *callbacks) { s_callbacks = callbacks; }
void overlay_flush_cycles(void) {}

void func_80100000(CPUState *cpu)
{
    u32 *r = cpu->gpr;
    r[2] = 0;
    r[8] = 0;
    if (r[5] != 0) {
        do {
            r[9] = cpu->read_word(r[4]);
            r[4] += 4;
            r[9] ^= r[8];
            r[8] += 1;
            r[2] += r[9];
        } while (r[8] != r[5]);
    }
    s_callbacks->cpu_charge(3 + 6 * r[5]);
}
