/* The interpreter-only backend's disc loader: a stand-in for the BIOS's boot code, run from RAM.
 * It drives the CD-ROM controller through its ports (Setmode, Setloc, ReadN, Pause, GetTD, the
 * interrupt flag polled) with each sector moved by DMA channel 3, finds the boot file in the ISO
 * 9660 root directory (the game's own executable when the backend names one and the disc holds
 * it, else the file SYSTEM.CNF's BOOT line names), checks that the disc holds all of it, loads the
 * PS-X EXE to its address and hands its header to the entry code (start.S), which starts it
 * through Exec. Every wait is bounded. When it cannot boot it says why. */

#include "cd_ports.h"

/* The game's own executable, written here by the backend ("" when it names none). */
#define BOOT_NAME ((const char *)0x80007F00)
#define BOOT_NAME_CHARS 64

#define SECTOR 2048u
#define SECTORS_PER_SECOND 75u
#define LEAD_IN_SECTORS 150u
#define CMD_GETTD 0x14
#define MODE_DOUBLE_SPEED 0x80
#define DIRECTORY_SECTORS 4u
#define RAM_END 0x00200000u
#define PROGRAM_FLOOR 0x00010000u
#define HEADER_BYTES 2048u

void bios_printf(const char *format, ...);

static unsigned s_sector[SECTOR / 4];
static unsigned char s_directory[DIRECTORY_SECTORS * SECTOR];
static unsigned s_directory_bytes;
static unsigned s_header[HEADER_BYTES / 4];

static const unsigned *cannot_boot(const char *why, const char *name)
{
    bios_printf("quillfern loader: cannot boot the disc: %s%s\n", why, name);
    return 0;
}

static unsigned char bcd(unsigned v) { return (unsigned char)((v / 10) << 4 | (v % 10)); }

/* One 2,048-byte sector into s_sector by DMA; 0 on timeout. */
static int dma_sector(void)
{
    unsigned spins = POLL_LIMIT;
    CD_INDEX = 0;
    CD_REG3 = REQUEST_DATA;
    DMA_DPCR |= DPCR_CD_ENABLE;
    DMA3_MADR = (unsigned)s_sector & 0x00FFFFFFu;
    DMA3_BCR = SECTOR / 4;
    DMA3_CHCR = CHCR_TO_RAM_START;
    while ((DMA3_CHCR & CHCR_START) && --spins)
        ;
    CD_INDEX = 0;
    CD_REG3 = 0;
    return spins != 0;
}

static void copy(unsigned char *to, const unsigned char *from, unsigned n)
{
    while (n--)
        *to++ = *from++;
}

/* Reads count sectors from lba, the first `skip` bytes of the run dropped and the next `length`
 * bytes copied to out. Answers 0, else the step that failed. */
static int read_bytes(unsigned lba, unsigned skip, unsigned length, unsigned char *out)
{
    const unsigned count = (skip + length + SECTOR - 1) / SECTOR;
    const unsigned position = lba + 150;
    const unsigned char msf[3] = {bcd(position / 4500), bcd(position / 75 % 60), bcd(position % 75)};
    const unsigned char mode = MODE_DOUBLE_SPEED;
    unsigned at = 0;
    if (command(CMD_SETMODE, &mode, 1) != IRQ_ACKNOWLEDGE)
        return 1;
    if (command(CMD_SETLOC, msf, 3) != IRQ_ACKNOWLEDGE)
        return 2;
    if (command(CMD_READN, 0, 0) != IRQ_ACKNOWLEDGE)
        return 3;
    for (unsigned i = 0; i < count; ++i, at += SECTOR) {
        if (wait_interrupt() != IRQ_DATA_READY)
            return 4;
        if (!dma_sector())
            return 5;
        const unsigned from = at < skip ? skip - at : 0;
        const unsigned end = at + SECTOR < skip + length ? SECTOR : skip + length - at;
        if (from < end)
            copy(out + at + from - skip, (const unsigned char *)s_sector + from, end - from);
    }
    if (command(CMD_PAUSE, 0, 0) != IRQ_ACKNOWLEDGE || wait_interrupt() != IRQ_COMPLETE)
        return 6;
    return 0;
}

static unsigned from_bcd(unsigned char v) { return (v >> 4) * 10u + (v & 15u); }

/* The first sector past the end of the disc, at most: GetTD of track 0 tells where the lead-out
 * starts to the second, so the end lies within the 75 sectors from there. 0 when the drive does
 * not answer. A disc cut short still reads (the drive hands out zeros past its end), so this is
 * how a boot file that is not all there is found. */
static unsigned disc_end_bound(void)
{
    static const unsigned char lead_out = 0;
    unsigned char answer[3];
    CD_INDEX = 0;
    CD_REG2 = lead_out;
    CD_REG1 = CMD_GETTD;
    if (wait_interrupt_answer(answer, 3) != IRQ_ACKNOWLEDGE)
        return 0;
    return (from_bcd(answer[1]) * 60u + from_bcd(answer[2]) + 1u) * SECTORS_PER_SECOND - LEAD_IN_SECTORS;
}

static unsigned le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (unsigned)p[3] << 24; }

static int upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

/* A directory record's name against a file name, without case or the ";1" version. */
static int name_is(const unsigned char *record, const char *name)
{
    const unsigned length = record[32];
    unsigned i = 0;
    for (; i < length && record[33 + i] != ';'; ++i)
        if (!name[i] || name[i] == ';' || upper(record[33 + i]) != upper(name[i]))
            return 0;
    return !name[i] || name[i] == ';';
}

static int read_root_directory(void)
{
    unsigned char *pvd = s_directory;
    if (read_bytes(16, 0, SECTOR, pvd))
        return 0;
    if (pvd[0] != 1 || pvd[1] != 'C' || pvd[5] != '1')
        return 0;
    const unsigned lba = le32(pvd + 156 + 2);
    unsigned size = le32(pvd + 156 + 10);
    if (size > sizeof s_directory)
        size = sizeof s_directory;
    if (read_bytes(lba, 0, size, s_directory))
        return 0;
    s_directory_bytes = size;
    return 1;
}

/* The root directory's record of a file, or 0. */
static const unsigned char *find_root_file(const char *name)
{
    for (unsigned at = 0; at < s_directory_bytes;) {
        const unsigned char *record = s_directory + at;
        if (record[0] == 0) { /* records never cross a sector: the rest of this one is padding */
            at = (at / SECTOR + 1) * SECTOR;
            continue;
        }
        if (at + record[0] > s_directory_bytes || record[0] < 34)
            return 0;
        if (name_is(record, name))
            return record;
        at += record[0];
    }
    return 0;
}

static int is_space(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

/* The file name of SYSTEM.CNF's boot line: after "cdrom:", its last path component, up to a
 * blank or the ";1" version. */
static void boot_file_of(const char *cnf, unsigned length, char *name)
{
    unsigned at = 0, n = 0;
    name[0] = 0;
    for (; at + 6 <= length; ++at)
        if (upper(cnf[at]) == 'C' && upper(cnf[at + 1]) == 'D' && upper(cnf[at + 2]) == 'R' &&
            upper(cnf[at + 3]) == 'O' && upper(cnf[at + 4]) == 'M' && cnf[at + 5] == ':')
            break;
    if (at + 6 > length)
        return;
    for (at += 6; at < length && cnf[at] && !is_space(cnf[at]) && cnf[at] != ';'; ++at) {
        if (cnf[at] == '\\' || cnf[at] == '/')
            n = 0;
        else if (n + 1 < BOOT_NAME_CHARS)
            name[n++] = cnf[at];
        name[n] = 0;
    }
}

static const unsigned char *find_boot_file(char *name)
{
    const unsigned char *record;
    unsigned i = 0;
    for (; i + 1 < BOOT_NAME_CHARS && BOOT_NAME[i]; ++i)
        name[i] = BOOT_NAME[i];
    name[i] = 0;
    if (name[0] && (record = find_root_file(name)))
        return record;
    record = find_root_file("SYSTEM.CNF");
    if (!record)
        return 0;
    static char cnf[SECTOR];
    const unsigned size = le32(record + 10) < SECTOR ? le32(record + 10) : SECTOR;
    if (read_bytes(le32(record + 2), 0, size, (unsigned char *)cnf))
        return 0;
    boot_file_of(cnf, size, name);
    return name[0] ? find_root_file(name) : 0;
}

/* The loaded program's header from its offset 0x10, as Exec takes it; 0 when the disc cannot boot
 * (the loader said why). */
const unsigned *loader_main(void)
{
    static char name[BOOT_NAME_CHARS];
    if (!read_root_directory())
        return cannot_boot("the disc has no readable ISO 9660 root directory", "");
    const unsigned char *record = find_boot_file(name);
    if (!record)
        return cannot_boot("no boot file (neither the game's executable nor SYSTEM.CNF's)", "");
    const unsigned lba = le32(record + 2), size = le32(record + 10);
    const unsigned char *header = (const unsigned char *)s_header;
    if (size < HEADER_BYTES)
        return cannot_boot("the boot file is no PS-X EXE (shorter than its header): ", name);
    if (read_bytes(lba, 0, HEADER_BYTES, (unsigned char *)s_header))
        return cannot_boot("the boot file does not read: ", name);
    static const char magic[] = "PS-X EXE";
    for (int i = 0; i < 8; ++i)
        if (header[i] != (unsigned char)magic[i])
            return cannot_boot("the boot file is no PS-X EXE: ", name);
    const unsigned load = le32(header + 0x18) & 0x1FFFFFFFu, text = le32(header + 0x1C);
    if (text > size - HEADER_BYTES || load < PROGRAM_FLOOR || load > RAM_END || text > RAM_END - load)
        return cannot_boot("the boot file does not fit in RAM: ", name);
    const unsigned end = disc_end_bound();
    if (end && lba + (HEADER_BYTES + text + SECTOR - 1) / SECTOR > end)
        return cannot_boot("the boot file runs past the end of the disc: ", name);
    if (read_bytes(lba, HEADER_BYTES, text, (unsigned char *)(0x80000000u | load)))
        return cannot_boot("the boot file does not read: ", name);
    return s_header + 4;
}

/* The program ran and came back from its entry: the boot itself went well. Its own data may have
 * replaced the loader's by now, so nothing of that is printed. */
void loader_program_returned(void) { bios_printf("quillfern loader: the program returned from its entry\n"); }
