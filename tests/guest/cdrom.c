/* Drives the CD-ROM controller through its ports as a game does: parameters into the parameter
 * FIFO, the command byte, then the interrupt flag register polled until the drive answers. Each
 * response goes to the TTY as one line: the step's name, the interrupt type and the response
 * bytes in hex. Every wait is bounded, so a drive that never answers prints "timeout" instead of
 * hanging. Returns the number of steps that timed out. */
#include "bios_calls.h"

#define CD_INDEX (*(volatile unsigned char *)0x1F801800)
#define CD_REG1 (*(volatile unsigned char *)0x1F801801)
#define CD_REG2 (*(volatile unsigned char *)0x1F801802)
#define CD_REG3 (*(volatile unsigned char *)0x1F801803)

#define STATUS_RESPONSE_READY 0x20
/* The longest wait below is the far seek (about 1.8 million cycles); a poll costs far more
 * than two cycles. */
#define POLL_LIMIT 4000000u

static const char hex_digits[] = "0123456789abcdef";

static void put_hex_byte(unsigned v)
{
    bios_putchar(hex_digits[(v >> 4) & 0xF]);
    bios_putchar(hex_digits[v & 0xF]);
}

static unsigned wait_for_interrupt(void)
{
    unsigned spins = POLL_LIMIT;
    CD_INDEX = 1;
    while (!(CD_REG3 & 7) && --spins)
        ;
    return CD_REG3 & 7;
}

static void acknowledge(void)
{
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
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
        bios_putchar(' ');
        put_hex_byte(CD_REG1);
    }
    bios_putchar('\n');
    acknowledge();
    return 1;
}

static void command(unsigned char cmd, const unsigned char *params, int count)
{
    CD_INDEX = 0;
    for (int i = 0; i < count; ++i)
        CD_REG2 = params[i];
    CD_REG1 = cmd;
}

int main(void)
{
    static const unsigned char test_version[] = {0x20};
    static const unsigned char target[] = {0x00, 0x02, 0x16}; /* 00:02:16, LBA 16 */
    static const unsigned char lead_out[] = {0x00};
    int failures = 0;

    acknowledge();
    command(0x19, test_version, 1);
    failures += !report("test20");
    command(0x01, 0, 0);
    failures += !report("getstat");
    command(0x02, target, 3);
    failures += !report("setloc");
    command(0x15, 0, 0);
    failures += !report("seekl");
    failures += !report("seekl-done");
    command(0x11, 0, 0);
    failures += !report("getlocp");
    command(0x13, 0, 0);
    failures += !report("gettn");
    command(0x14, lead_out, 1);
    failures += !report("gettd");
    return failures;
}
