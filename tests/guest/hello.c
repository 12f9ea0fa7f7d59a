/* The smallest guest program: one line on the BIOS TTY. */
#include "bios_calls.h"

int main(void)
{
    bios_printf("hello\n");
    return 0;
}
