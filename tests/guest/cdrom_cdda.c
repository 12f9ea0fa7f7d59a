/* Plays track 2 of the disc with Play and waits for the drive's DataEnd at the end of the track
 * (the track after it holds data, so play stops there). Each answer goes to the TTY as one line:
 * the step's name, the interrupt type and the response bytes in hex. The sound itself goes to
 * the SPU's CD input, where the test on the host side checks it. Every wait is bounded; returns
 * the number of steps that timed out. */
#include "bios_calls.h"

#define CD_INDEX (*(volatile unsigned char *)0x1F801800)
#define CD_REG1 (*(volatile unsigned char *)0x1F801801)
#define CD_REG2 (*(volatile unsigned char *)0x1F801802)
#define CD_REG3 (*(volatile unsigned char *)0x1F801803)

#define STATUS_RESPONSE_READY 0x20
/* A track of 101 sectors plays for about 46 million cycles; a poll costs several cycles. */
#define POLL_LIMIT 100000000u

static const char hex_digits[] = "0123456789abcdef";

static unsigned wait_for_interrupt(void)
{
    unsigned spins = POLL_LIMIT;
    CD_INDEX = 1;
    while (!(CD_REG3 & 7) && --spins)
        ;
    return CD_REG3 & 7;
}

/* Prints "<name> <type> <bytes...>" for the next interrupt and acknowledges it; 0 on timeout. */
static int report(const char *name)
{
    unsigned type = wait_for_interrupt();
    bios_printf("%s", name);
    if (!type) {
        bios_printf(" timeout\n");
        return 0;
    }
    bios_putchar(' ');
    bios_putchar('0' + (int)type);
    while (CD_INDEX & STATUS_RESPONSE_READY) {
        const unsigned v = CD_REG1;
        bios_putchar(' ');
        bios_putchar(hex_digits[(v >> 4) & 0xF]);
        bios_putchar(hex_digits[v & 0xF]);
    }
    bios_putchar('\n');
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
    return 1;
}

static void command(unsigned char cmd, const unsigned char *params, int count)
{
    int i;
    CD_INDEX = 0;
    for (i = 0; i < count; ++i)
        CD_REG2 = params[i];
    CD_REG1 = cmd;
}

int main(void)
{
    static const unsigned char mode[] = {0x00};
    static const unsigned char track[] = {0x02};
    int failures = 0;

    CD_INDEX = 1;
    CD_REG3 = 0x1F;
    command(0x0E, mode, 1);
    failures += !report("setmode");
    command(0x03, track, 1);
    failures += !report("play");
    failures += !report("dataend");
    return failures;
}
