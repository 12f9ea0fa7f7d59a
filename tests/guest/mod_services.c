/* Functions a mod plug-in calls from host code (tests/mods): a host test hooks the entry of
 * services_point and, from that callback, calls add4 and spin as guest functions; nested_outer
 * reaches nested_point, whose hook makes a call while the outer call runs. The layout table tells
 * the test where each function is; return_pad is the return address the host calls give and is
 * never run. */
#include "bios_calls.h"

#define MOD_SERVICES_LAYOUT_MAGIC 0x56524553u /* "SERV" */

__attribute__((noinline, noipa)) int add4(int a, int b, int c, int d) { return a + b + c + d; }

/* Burns guest cycles: n loop rounds of a load and a store. */
__attribute__((noinline, noipa)) unsigned spin(unsigned n)
{
    volatile unsigned total = 0;
    for (unsigned i = 0; i < n; ++i)
        total += i * n;
    return total;
}

__attribute__((noinline, noipa)) void services_point(void) { __asm__ volatile(""); }
__attribute__((noinline, noipa)) void nested_point(void) { __asm__ volatile(""); }

__attribute__((noinline, noipa)) int nested_outer(void)
{
    nested_point();
    return 7;
}

__attribute__((noinline, noipa)) void return_pad(void) { __asm__ volatile(""); }

const volatile unsigned mod_services_layout[7] __attribute__((used)) = {
    MOD_SERVICES_LAYOUT_MAGIC, (unsigned)add4,         (unsigned)spin,      (unsigned)services_point,
    (unsigned)nested_point,    (unsigned)nested_outer, (unsigned)return_pad};

int main(void)
{
    services_point();
    bios_printf("after %d\n", add4(1, 2, 3, 4));
    return 0;
}
