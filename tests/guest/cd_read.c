/* See cd_read.h. The drive is driven through its four ports with the interrupt flag polled;
 * DMA channel 3 moves each sector to RAM after the request register asked for its data. */
#include "cd_read.h"

#include "bios_calls.h"
#include "interp_loader/cd_ports.h"

/* Issues drive commands, moves sectors by DMA and looks up root directory entries on top of that.
   cd_find_root_file reads through cd_read, which fills s_slot with cd_take_sector and hands it to
   a callback before the next sector overwrites it. The buffers are static, so a callback must copy
   what it needs and must not start another read. */
static unsigned s_slot[CD_SLOT_MAX_WORDS + 1];
static unsigned char s_directory[4 * CD_USER_BYTES];

static unsigned char bcd(unsigned v) { return (unsigned char)((v / 10) << 4 | (v % 10)); }

unsigned cd_take_sector(void *to, unsigned words)
{
    const unsigned start = (unsigned)to & 0x00FFFFFFu;
    unsigned spins = POLL_LIMIT;
    CD_INDEX = 0;
    CD_REG3 = REQUEST_DATA;
    DMA_DPCR |= DPCR_CD_ENABLE;
    DMA3_MADR = start;
    DMA3_BCR = words;
    DMA3_CHCR = CHCR_TO_RAM_START;
    while ((DMA3_CHCR & CHCR_START) && --spins)
        ;
    CD_INDEX = 0;
    CD_REG3 = 0;
    /* spins stays nonzero when the start bit clears in time, as the loop then ends before the
       decrement. The length is how far MADR moved, which also gives the size when `words` is 0. */
    return spins ? (DMA3_MADR & 0x00FFFFFFu) - start : 0;
}

int cd_read(unsigned lba, unsigned count, unsigned char mode, unsigned words, cd_sector_fn each, void *context)
{
    /* Disc positions count from 150 sectors (two seconds of 75) before LBA 0: LBA 16 gives 166,
       sent as 00:02:16 in BCD. */
    const unsigned position = lba + 150;
    const unsigned char msf[3] = {bcd(position / 4500), bcd(position / 75 % 60), bcd(position % 75)};
    unsigned i;
    if (command(CMD_SETMODE, &mode, 1) != IRQ_ACKNOWLEDGE)
        return 1;
    if (command(CMD_SETLOC, msf, 3) != IRQ_ACKNOWLEDGE)
        return 2;
    if (command(CMD_READN, 0, 0) != IRQ_ACKNOWLEDGE)
        return 3;
    for (i = 0; i < count; ++i) {
        unsigned length;
        if (wait_interrupt() != IRQ_DATA_READY)
            return 4;
        length = cd_take_sector(s_slot, words);
        if (!length || length > sizeof s_slot)
            return 5;
        each((const unsigned char *)s_slot, length, i, context);
    }
    /* Pause answers twice; the second answer is awaited so that it is not left pending for the
       next command. */
    if (command(CMD_PAUSE, 0, 0) != IRQ_ACKNOWLEDGE || wait_interrupt() != IRQ_COMPLETE)
        return 6;
    return 0;
}

/* Built from single bytes because directory fields may be unaligned, and an R3000 word load faults
   on such addresses. */
static unsigned le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (unsigned)p[3] << 24; }

static void keep_sector(const unsigned char *bytes, unsigned length, unsigned index, void *context)
{
    unsigned char *out = (unsigned char *)context + index * CD_USER_BYTES;
    unsigned i;
    for (i = 0; i < length && i < CD_USER_BYTES; ++i)
        out[i] = bytes[i];
}

static int name_is(const unsigned char *record, const char *name)
{
    const unsigned length = record[32];
    unsigned i;
    for (i = 0; i < length; ++i)
        if (!name[i] || record[33 + i] != (unsigned char)name[i])
            return 0;
    /* The stored name has a length and no terminator, so this rejects a longer `name` that merely
       starts with it. */
    return name[length] == 0;
}

int cd_find_root_file(const char *name, unsigned *lba, unsigned *size)
{
    unsigned root_lba, root_size, at;
    if (cd_read(16, 1, 0x80, CD_USER_BYTES / 4, keep_sector, s_directory))
        return 10;
    if (s_directory[0] != 1 || s_directory[1] != 'C' || s_directory[5] != '1')
        return 11; /* not a primary volume descriptor */
    root_lba = le32(s_directory + 156 + 2);
    root_size = le32(s_directory + 156 + 10);
    /* Keeps keep_sector within s_directory: at most four sectors are searched, and an entry beyond
       them gives 13. */
    if (root_size > sizeof s_directory)
        root_size = sizeof s_directory;
    if (cd_read(root_lba, (root_size + CD_USER_BYTES - 1) / CD_USER_BYTES, 0x80, CD_USER_BYTES / 4, keep_sector,
                s_directory))
        return 12;
    for (at = 0; at < root_size;) {
        const unsigned char *record = s_directory + at;
        if (record[0] == 0) { /* records never cross a sector: the rest of this one is padding */
            /* For example, 1900 moves on to 2048. */
            at = (at / CD_USER_BYTES + 1) * CD_USER_BYTES;
            continue;
        }
        if (name_is(record, name)) {
            *lba = le32(record + 2);
            *size = le32(record + 10);
            return 0;
        }
        at += record[0];
    }
    return 13;
}

unsigned crc32_update(unsigned crc, const unsigned char *bytes, unsigned length)
{
    static unsigned table[256];
    unsigned i, k;
    /* Entry 1 is nonzero once the table is built; entry 0 stays 0 and could not serve as the mark. */
    if (!table[1]) {
        for (i = 0; i < 256; ++i) {
            unsigned c = i;
            for (k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    }
    for (i = 0; i < length; ++i)
        crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

void put_hex32(unsigned value)
{
    static const char digits[] = "0123456789abcdef";
    int shift;
    /* Leading zeros are kept: 0x1F prints as 0000001f. */
    for (shift = 28; shift >= 0; shift -= 4)
        bios_putchar(digits[(value >> shift) & 0xF]);
}
