/* Finds PAYLOAD.BIN through the disc's ISO 9660 root directory, reads it with Setloc, ReadN and
 * DMA channel 3 in 2,048-byte mode at double speed, and prints its size and CRC-32. */
#include "bios_calls.h"
#include "cd_read.h"

#define FILE_NAME "PAYLOAD.BIN;1"

struct crc_state {
    unsigned crc;
    unsigned left;
};

static void add_sector(const unsigned char *bytes, unsigned length, unsigned index, void *context)
{
    struct crc_state *s = (struct crc_state *)context;
    const unsigned n = length < s->left ? length : s->left;
    (void)index;
    s->crc = crc32_update(s->crc, bytes, n);
    s->left -= n;
}

int main(void)
{
    unsigned lba = 0, size = 0;
    struct crc_state s;
    int failed = cd_find_root_file(FILE_NAME, &lba, &size);
    if (failed) {
        bios_printf("find failed at step %d\n", failed);
        return failed;
    }
    bios_printf("file %s size %u\n", FILE_NAME, size);
    s.crc = ~0u;
    s.left = size;
    failed = cd_read(lba, (size + CD_USER_BYTES - 1) / CD_USER_BYTES, 0x80, CD_USER_BYTES / 4, add_sector, &s);
    if (failed) {
        bios_printf("read failed at step %d\n", failed);
        return failed;
    }
    bios_printf("crc ");
    put_hex32(~s.crc);
    bios_putchar('\n');
    return 0;
}
