/* Prints what one function returns and two constants of its own image. A host test skips the
 * function with a mod's entry filter (which then supplies v0) and patches the constants through
 * the main-executable writes of a mod plan at the entry point. The layout table tells the test
 * where the function and the constants are. */
#include "bios_calls.h"

#define MOD_HOOKS_LAYOUT_MAGIC 0x4B4F4F48u /* "HOOK" */

__attribute__((noinline, noipa)) int get_value(void) { return 5; }

const volatile unsigned first_constant = 0x11223344u;
const volatile unsigned second_constant = 0x55667788u;

const volatile unsigned mod_hooks_layout[4] __attribute__((used)) = {
    MOD_HOOKS_LAYOUT_MAGIC, (unsigned)get_value, (unsigned)&first_constant, (unsigned)&second_constant};

int main(void)
{
    bios_printf("value %d\n", get_value());
    bios_printf("constants %x %x\n", first_constant, second_constant);
    return 0;
}
