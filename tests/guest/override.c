/* Calls one guest function through JAL and through JALR, and a function whose only work is
 * `addiu v0, zero, 5`, printing what came back. Host tests override the first and change the
 * immediate of the second. */
#include "bios_calls.h"

int imm_five(void); /* override.S */

volatile int square_runs;

__attribute__((noinline, noipa)) int guest_square(int x)
{
    ++square_runs;
    return x * x;
}

int (*volatile square_through_register)(int) = guest_square;

int main(void)
{
    const int by_jal = guest_square(3);
    const int by_jalr = square_through_register(4);
    bios_printf("jal %d jalr %d runs %d\n", by_jal, by_jalr, square_runs);
    bios_printf("imm %d\n", imm_five());
    return 0;
}
