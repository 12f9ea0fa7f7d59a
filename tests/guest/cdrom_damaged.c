/* Reads PAYLOAD.BIN as a game's loader does, on a disc image that may be damaged: one ReadN at
 * double speed over the whole file, each sector taken by DMA channel 3 until the drive answers
 * with anything but data ready. An unreadable sector must end the read with the drive's error
 * answer (INT5); the program then retries at that sector as a game's retry path would and asks
 * for the drive's status. Prints:
 *   "file PAYLOAD.BIN;1 size <n>"
 *   "sectors <good> of <all>" and, after an error, " then <type> <status>"
 *   after an error, "retry <type> <status> then <type> <status>" and "getstat <type> <status>"
 *   "crc <CRC-32 of the good sectors' 2,048-byte user data>"
 * Returns 0 unless a step timed out or the file was not found. */
#include "bios_calls.h"
#include "cd_read.h"
#include "interp_loader/cd_ports.h"

#define FILE_NAME "PAYLOAD.BIN;1"
#define CMD_GETSTAT 0x01

static unsigned s_sector[CD_USER_BYTES / 4];

static unsigned char bcd(unsigned v) { return (unsigned char)((v / 10) << 4 | (v % 10)); }

static void put_byte(unsigned v)
{
    static const char digits[] = "0123456789abcdef";
    bios_putchar(digits[(v >> 4) & 0xF]);
    bios_putchar(digits[v & 0xF]);
}

static void put_answer(unsigned type, const unsigned char *status)
{
    bios_putchar('0' + (int)type);
    bios_putchar(' ');
    put_byte(status[0]);
}

/* Setloc and ReadN at lba; answers the ReadN's interrupt type (its status in status). */
static unsigned start_read(unsigned lba, unsigned char *status)
{
    const unsigned position = lba + 150;
    const unsigned char msf[3] = {bcd(position / 4500), bcd(position / 75 % 60), bcd(position % 75)};
    const unsigned char mode = 0x80;
    if (command(CMD_SETMODE, &mode, 1) != IRQ_ACKNOWLEDGE || command(CMD_SETLOC, msf, 3) != IRQ_ACKNOWLEDGE)
        return 0;
    CD_INDEX = 0;
    CD_REG1 = CMD_READN;
    return wait_interrupt_answer(status, 1);
}

int main(void)
{
    unsigned lba = 0, size = 0, count, good = 0, crc = ~0u, type = 0;
    unsigned char status[1] = {0};
    if (cd_find_root_file(FILE_NAME, &lba, &size)) {
        bios_printf("find failed\n");
        return 1;
    }
    bios_printf("file %s size %u\n", FILE_NAME, size);
    count = (size + CD_USER_BYTES - 1) / CD_USER_BYTES;
    if (start_read(lba, status) != IRQ_ACKNOWLEDGE)
        return 2;
    for (; good < count; ++good) {
        type = wait_interrupt_answer(status, 1);
        if (type != IRQ_DATA_READY)
            break;
        if (cd_take_sector(s_sector, CD_USER_BYTES / 4) != CD_USER_BYTES)
            return 3;
        crc = crc32_update(crc, (const unsigned char *)s_sector, CD_USER_BYTES);
    }
    bios_printf("sectors %u of %u", good, count);
    if (good < count) {
        unsigned char first[1] = {0};
        unsigned first_type;
        bios_printf(" then ");
        put_answer(type, status);
        bios_printf("\nretry ");
        first_type = start_read(lba + good, first);
        put_answer(first_type, first);
        bios_printf(" then ");
        type = wait_interrupt_answer(status, 1);
        put_answer(type, status);
        bios_printf("\ngetstat ");
        CD_INDEX = 0;
        CD_REG1 = CMD_GETSTAT;
        type = wait_interrupt_answer(status, 1);
        put_answer(type, status);
    } else if (command(CMD_PAUSE, 0, 0) != IRQ_ACKNOWLEDGE || wait_interrupt() != IRQ_COMPLETE) {
        return 4;
    }
    bios_printf("\ncrc ");
    put_hex32(~crc);
    bios_putchar('\n');
    return 0;
}
