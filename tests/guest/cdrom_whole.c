/* Reads PAYLOAD.BIN in whole-sector mode (Setmode 0xA0) and lets DMA channel 3 take each sector
 * whole (block count 0: the sector in the FIFO). Checks every slot's header: the BCD position
 * and mode 2, then either two equal subheader copies (a raw sector, 2,340 bytes) or eight zero
 * bytes (made up for a cooked image, 2,060 bytes). Prints the slot size, the count of good
 * headers and the CRC-32 of the file's bytes taken from behind the headers. */
#include "bios_calls.h"
#include "cd_read.h"

#define FILE_NAME "PAYLOAD.BIN;1"
#define HEADER_BYTES 12
#define RAW_SLOT 2340
#define MADE_UP_SLOT 2060

struct check {
    unsigned lba;
    unsigned crc;
    unsigned left;
    unsigned slot;
    unsigned good_headers;
    int mixed;
};

static unsigned char bcd(unsigned v) { return (unsigned char)((v / 10) << 4 | (v % 10)); }

static int subheader_ok(const unsigned char *bytes, unsigned length)
{
    int i;
    for (i = 0; i < 4; ++i) {
        if (length == RAW_SLOT && bytes[4 + i] != bytes[8 + i])
            return 0;
        if (length == MADE_UP_SLOT && (bytes[4 + i] || bytes[8 + i]))
            return 0;
    }
    return length == RAW_SLOT || length == MADE_UP_SLOT;
}

static void check_sector(const unsigned char *bytes, unsigned length, unsigned index, void *context)
{
    struct check *c = (struct check *)context;
    const unsigned position = c->lba + index + 150;
    const unsigned n = c->left < CD_USER_BYTES ? c->left : CD_USER_BYTES;
    if (index == 0)
        c->slot = length;
    else if (c->slot != length)
        c->mixed = 1;
    if (bytes[0] == bcd(position / 4500) && bytes[1] == bcd(position / 75 % 60) && bytes[2] == bcd(position % 75) &&
        bytes[3] == 2 && subheader_ok(bytes, length))
        ++c->good_headers;
    if (length >= HEADER_BYTES + n)
        c->crc = crc32_update(c->crc, bytes + HEADER_BYTES, n);
    c->left -= n;
}

int main(void)
{
    unsigned size = 0, count;
    struct check c = {0, ~0u, 0, 0, 0, 0};
    int failed = cd_find_root_file(FILE_NAME, &c.lba, &size);
    if (failed) {
        bios_printf("find failed at step %d\n", failed);
        return failed;
    }
    c.left = size;
    count = (size + CD_USER_BYTES - 1) / CD_USER_BYTES;
    failed = cd_read(c.lba, count, 0xA0, 0, check_sector, &c);
    if (failed) {
        bios_printf("read failed at step %d\n", failed);
        return failed;
    }
    if (c.mixed)
        bios_printf("slot mixed\n");
    else
        bios_printf("slot %u\n", c.slot);
    bios_printf("headers %u/%u\n", c.good_headers, count);
    bios_printf("crc ");
    put_hex32(~c.crc);
    bios_putchar('\n');
    return 0;
}
