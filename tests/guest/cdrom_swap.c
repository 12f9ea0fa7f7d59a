/* A disc change as a game lives through it: reads the volume id of the disc (sector 16, the
 * primary volume descriptor), waits for the drive's lid notice while the host swaps the disc,
 * asks GetStat until the lid has closed again, and reads the volume id of the new disc. Every
 * GetStat answer that differs from the one before goes to the TTY. Returns 0, or the number of
 * the step that failed. */
#include "bios_calls.h"
#include "cd_read.h"

#define CD_INDEX (*(volatile unsigned char *)0x1F801800)
#define CD_REG1 (*(volatile unsigned char *)0x1F801801)
#define CD_REG2 (*(volatile unsigned char *)0x1F801802)
#define CD_REG3 (*(volatile unsigned char *)0x1F801803)

#define STATUS_RESPONSE_READY 0x20
#define STAT_SHELL_OPEN 0x10
/* The host swaps the disc a frame after the first line; the lid stays open two seconds. */
#define POLL_LIMIT 100000000u
#define GETSTAT_LIMIT 10000000u

static unsigned char s_pvd[CD_USER_BYTES];

static void put_hex_byte(unsigned v)
{
    static const char digits[] = "0123456789abcdef";
    bios_putchar(digits[(v >> 4) & 0xF]);
    bios_putchar(digits[v & 0xF]);
}

static void keep_sector(const unsigned char *bytes, unsigned length, unsigned index, void *context)
{
    unsigned i;
    (void)index;
    (void)context;
    for (i = 0; i < length && i < CD_USER_BYTES; ++i)
        s_pvd[i] = bytes[i];
}

/* "volume <id>", the id without its padding; 0, or 1 when the read failed. */
static int print_volume_id(void)
{
    int end = 72;
    int i;
    if (cd_read(16, 1, 0x80, CD_USER_BYTES / 4, keep_sector, 0))
        return 1;
    while (end > 40 && s_pvd[end - 1] == ' ')
        --end;
    bios_printf("volume ");
    for (i = 40; i < end; ++i)
        bios_putchar(s_pvd[i]);
    bios_putchar('\n');
    return 0;
}

/* The next interrupt's type and up to two response bytes, acknowledged; 0 on timeout. */
static unsigned next_interrupt(unsigned char *bytes)
{
    unsigned spins = POLL_LIMIT;
    unsigned type, n = 0;
    CD_INDEX = 1;
    while (!(CD_REG3 & 7) && --spins)
        ;
    type = CD_REG3 & 7;
    while (CD_INDEX & STATUS_RESPONSE_READY) {
        const unsigned char v = CD_REG1;
        if (n < 2)
            bytes[n++] = v;
    }
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
    return type;
}

int main(void)
{
    unsigned char bytes[2] = {0, 0};
    unsigned char last = 0;
    unsigned asked;

    if (print_volume_id())
        return 1;
    if (next_interrupt(bytes) != 5)
        return 2;
    bios_printf("lid ");
    put_hex_byte(bytes[0]);
    bios_putchar(' ');
    put_hex_byte(bytes[1]);
    bios_putchar('\n');
    for (asked = 0; asked < GETSTAT_LIMIT; ++asked) {
        CD_INDEX = 0;
        CD_REG1 = 0x01;
        if (next_interrupt(bytes) != 3)
            return 3;
        if (bytes[0] != last) {
            bios_printf("stat ");
            put_hex_byte(bytes[0]);
            bios_putchar('\n');
        }
        last = bytes[0];
        if (!(bytes[0] & STAT_SHELL_OPEN))
            break;
    }
    if (asked == GETSTAT_LIMIT)
        return 4;
    return print_volume_id() ? 5 : 0;
}
