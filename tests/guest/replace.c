/* Calls two functions that a host test replaces natively: the replacement of replaced_sum does
 * its work (the program must see its v0 and go on after the call), the one of declined_product
 * declines (the guest body must run). The layout table tells the test where both functions are. */
#include "bios_calls.h"

#define REPLACE_LAYOUT_MAGIC 0x4C504552u /* "REPL" */

__attribute__((noinline, noipa)) int replaced_sum(int a, int b) { return a + b; }
__attribute__((noinline, noipa)) int declined_product(int a, int b) { return a * b; }

const volatile unsigned replace_layout[3] __attribute__((used)) = {
    REPLACE_LAYOUT_MAGIC, (unsigned)replaced_sum, (unsigned)declined_product};

int main(void)
{
    int sum = replaced_sum(2, 3);
    bios_printf("sum %d\n", sum);
    int product = declined_product(6, 7);
    bios_printf("product %d\n", product);
    return (sum == 1000 ? 0 : 1) | (product == 42 ? 0 : 2);
}
