/* Waits for VBlank interrupts the way games do while they have nothing to do: a loop that only
 * polls a RAM word the VBlank handler sets, and a loop that counts a register down. Run with and
 * without idle-loop skipping it must show the same: every VBlank seen once, in order, and a
 * countdown long enough to span VBlanks seeing them all. */

#define EXCEPTION_VECTOR ((volatile unsigned *)0x80000080)
#define I_STAT (*(volatile unsigned *)0x1F801070)
#define I_MASK (*(volatile unsigned *)0x1F801074)
#define IRQ_VBLANK 1u
#include "cop0_status.h"
#define WAITS 6u
/* About three VBlanks of countdown turns (a turn is two instructions, a VBlank 564,480 cycles). */
#define COUNTDOWN 600000u

enum failure {
    SKIPPED_A_VBLANK = 1,
    UNEXPECTED_ENTRY = 2,
    COUNTDOWN_SAW_NO_VBLANK = 3,
};

extern volatile unsigned vblank_count, vblank_unexpected;
extern const unsigned vblank_vector[4];
unsigned idle_wait_flag(volatile unsigned *flag, unsigned seen);
unsigned idle_count_down(unsigned n);

int main(void)
{
    for (int i = 0; i < 4; ++i)
        EXCEPTION_VECTOR[i] = vblank_vector[i];
    unsigned sr_at_entry = read_sr();
    unsigned sr = sr_at_entry & ~(SR_IEC | SR_IM2 | SR_BEV);
    I_MASK = 0;
    I_STAT = ~IRQ_VBLANK;
    vblank_count = 0;
    vblank_unexpected = 0;
    I_MASK = IRQ_VBLANK;
    write_sr(sr | SR_IM2 | SR_IEC);

    int result = 0;
    unsigned seen = vblank_count;
    for (unsigned i = 0; i < WAITS; ++i) {
        unsigned now = idle_wait_flag(&vblank_count, seen);
        if (now != seen + 1)
            result = SKIPPED_A_VBLANK;
        seen = now;
    }
    unsigned during_countdown = idle_count_down(COUNTDOWN);

    write_sr(sr);
    I_MASK = 0;
    I_STAT = ~IRQ_VBLANK;
    write_sr(sr_at_entry & ~SR_IEC);
    if (result)
        return result;
    if (vblank_unexpected)
        return UNEXPECTED_ENTRY;
    if (during_countdown == 0)
        return COUNTDOWN_SAW_NO_VBLANK;
    return 0;
}
