/* The demo the product boots from a disc: sets a 320x240 15-bit display and draws a scene, half
 * through the GP0 port (fill, flat triangle, a CLUT and a 4-bit texture sent CPU to VRAM) and half
 * by a DMA channel 2 linked list (gouraud triangle, CLUT-textured rectangle, VRAM copy). The first
 * frame is read back through GPUREAD and its CRC-32 printed, then the CRC-32 of the disc's data
 * file, read through the CD-ROM controller's ports; the scene is redrawn each frame for
 * 600 VBlanks, each awaited by an interrupt handler and a loop the idle-loop skipper knows.
 * disc_demo.gpu holds the same scene as a gpu_script file, and the tests that boot
 * this program compare the two. Every wait for the GPU or the DMA is bounded so a missing device
 * fails the program instead of hanging it. */
#include "bios_calls.h"
#include "cd_read.h"
#include "screen_frames.h"

#define GP0 (*(volatile unsigned *)0x1F801810)
#define GPUREAD GP0
#define GP1 (*(volatile unsigned *)0x1F801814)
#define GPUSTAT GP1

#define STAT_READY_FOR_COMMAND (1u << 26)
#define STAT_READY_TO_SEND_VRAM (1u << 27)
#define LIST_END 0x00FFFFFFu

#define FRAMES 600u
#define DATA_FILE "DATA.BIN;1"
#define SCREEN_W 320u
#define SCREEN_H 240u
#define WAIT_LIMIT 2000000u

/* Where the texture (4-bit, 16x16 texels, texture page 10) and its CLUT live, outside the screen. */
#define TEX_X 640u
#define TEX_Y 0u
#define CLUT_X 640u
#define CLUT_Y 256u
#define TEXPAGE_4BIT_PAGE10 0x0Au
#define CLUT_WORD ((CLUT_Y << 6) | (CLUT_X >> 4))

#define YX(x, y) (((unsigned)(y) << 16) | (unsigned)(x))

enum failure {
    GPU_NOT_READY = 1,
    DMA_NEVER_ENDED = 2,
    READBACK_NOT_READY = 3,
    UNEXPECTED_EXCEPTION = 4,
    DATA_FILE_UNREAD = 5,
};

static int s_failure;

static void fail(int why)
{
    if (!s_failure)
        s_failure = why;
}

static void wait_status(unsigned bit, int why)
{
    for (unsigned spins = 0; !(GPUSTAT & bit); ++spins)
        if (spins == WAIT_LIMIT) {
            fail(why);
            return;
        }
}

static void gp0(const unsigned *words, unsigned count)
{
    wait_status(STAT_READY_FOR_COMMAND, GPU_NOT_READY);
    for (unsigned i = 0; i < count; ++i)
        GP0 = words[i];
}

/* Texel (u, v) of the 16x16 texture is CLUT index (u + v) & 15; the CLUT entries are all non-zero
 * (0 would be transparent). */
static unsigned short clut_entry(unsigned i)
{
    return (unsigned short)((i << 10) | ((15u - i) << 5) | (i + 1u));
}

static unsigned texture_word(unsigned u, unsigned v)
{
    unsigned word = 0;
    for (unsigned n = 0; n < 8; ++n)
        word |= ((u + n + v) & 15u) << (4 * n);
    return word;
}

/* A CPU to VRAM copy to (x, y) of w x h halfwords. */
static void set_copy_header(unsigned *words, unsigned yx, unsigned hw)
{
    words[0] = 0xA0000000u;
    words[1] = yx;
    words[2] = hw;
}

static void draw_by_port(void)
{
    static const unsigned environment[] = {
        0xE1000000u | TEXPAGE_4BIT_PAGE10, /* texture page 10, 4-bit, no dithering */
        0xE3000000u,                        /* drawing area from (0,0) ... */
        0xE4000000u | ((SCREEN_H - 1) << 10) | (SCREEN_W - 1), /* ... to (319,239) */
        0xE5000000u,                        /* no drawing offset */
        0xE6000000u,                        /* no mask bits */
    };
    static const unsigned fill[] = {0x02402010u, YX(0, 0), YX(SCREEN_W, SCREEN_H)};
    static const unsigned flat_triangle[] = {0x200000F8u, YX(16, 16), YX(112, 16), YX(16, 112)};
    gp0(environment, sizeof environment / sizeof environment[0]);
    gp0(fill, 3);
    gp0(flat_triangle, 4);

    unsigned clut[3 + 8];
    set_copy_header(clut, YX(CLUT_X, CLUT_Y), YX(16, 1));
    for (unsigned i = 0; i < 8; ++i)
        clut[3 + i] = clut_entry(2 * i) | (unsigned)clut_entry(2 * i + 1) << 16;
    gp0(clut, 11);

    unsigned texture[3 + 32];
    set_copy_header(texture, YX(TEX_X, TEX_Y), YX(4, 16));
    for (unsigned v = 0; v < 16; ++v)
        for (unsigned half = 0; half < 2; ++half)
            texture[3 + 2 * v + half] = texture_word(8 * half, v);
    gp0(texture, 35);
}

/* Each node: a header word (word count << 24 | next node) and its GP0 words. */
static unsigned s_list[32];

static unsigned *add_node(unsigned *node, const unsigned *words, unsigned count, int last)
{
    unsigned *next = node + 1 + count;
    node[0] = (count << 24) | (last ? LIST_END : ((unsigned)next & 0x00FFFFFFu));
    for (unsigned i = 0; i < count; ++i)
        node[1 + i] = words[i];
    return next;
}

static void build_list(void)
{
    /* Red rises 8 a pixel to the right, green 8 a line down: each pixel's 5-bit colour is its
     * offset from the right angle, whatever rounding the interpolation does. */
    static const unsigned gouraud_triangle[] = {0x30000004u, YX(160, 16), 0x000000FCu, YX(191, 16),
                                                0x0000FC04u, YX(160, 47)};
    static const unsigned textured_rectangle[] = {0x65000000u, YX(16, 144), (CLUT_WORD << 16) | 0x0000u,
                                                  YX(16, 16)};
    static const unsigned copy[] = {0x80000000u, YX(16, 16), YX(232, 176), YX(64, 32)};
    unsigned *node = s_list;
    node = add_node(node, gouraud_triangle, 6, 0);
    node = add_node(node, textured_rectangle, 4, 0);
    add_node(node, copy, 4, 1);
}

static void draw_by_dma(void)
{
    wait_status(STAT_READY_FOR_COMMAND, GPU_NOT_READY);
    if (!send_gpu_list(s_list, WAIT_LIMIT))
        fail(DMA_NEVER_ENDED);
}

static void draw_scene(void)
{
    draw_by_port();
    draw_by_dma();
}

static unsigned crc_word(unsigned crc, unsigned word)
{
    const unsigned char bytes[4] = {(unsigned char)word, (unsigned char)(word >> 8), (unsigned char)(word >> 16),
                                    (unsigned char)(word >> 24)};
    return crc32_update(crc, bytes, 4);
}

/* CRC-32 of the screen area read back through GPUREAD: its pixels row after row, little-endian. */
static unsigned read_back_crc(void)
{
    static const unsigned copy_to_cpu[] = {0xC0000000u, YX(0, 0), YX(SCREEN_W, SCREEN_H)};
    gp0(copy_to_cpu, 3);
    wait_status(STAT_READY_TO_SEND_VRAM, READBACK_NOT_READY);
    unsigned crc = 0xFFFFFFFFu;
    for (unsigned i = 0; i < SCREEN_W * SCREEN_H / 2; ++i)
        crc = crc_word(crc, GPUREAD);
    return ~crc;
}

/* Eight upper-case hexadecimal digits. */
static void format_hex(unsigned value, char hex[9])
{
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 8; ++i)
        hex[i] = digits[(value >> (28 - 4 * i)) & 0xF];
    hex[8] = 0;
}

struct file_crc {
    unsigned crc;
    unsigned left;
};

static void add_sector(const unsigned char *bytes, unsigned length, unsigned index, void *context)
{
    struct file_crc *s = (struct file_crc *)context;
    const unsigned n = length < s->left ? length : s->left;
    (void)index;
    s->crc = crc32_update(s->crc, bytes, n);
    s->left -= n;
}

/* Reads the data file through the CD-ROM controller's ports and DMA channel 3 and prints its
 * CRC-32. */
static void print_data_file_crc(void)
{
    unsigned lba = 0, size = 0;
    int failed = cd_find_root_file(DATA_FILE, &lba, &size);
    struct file_crc s = {~0u, size};
    if (!failed)
        failed = cd_read(lba, (size + CD_USER_BYTES - 1) / CD_USER_BYTES, 0x80, CD_USER_BYTES / 4, add_sector, &s);
    if (failed) {
        bios_printf("data file %s: CD-ROM step %d failed\n", DATA_FILE, failed);
        fail(DATA_FILE_UNREAD);
        return;
    }
    char hex[9];
    format_hex(~s.crc, hex);
    bios_printf("data file %s size %u crc32=%s\n", DATA_FILE, size, hex);
}

int main(void)
{
    bios_printf("hello from disc\n");
    build_list();
    set_display();
    draw_scene();
    char hex[9];
    format_hex(read_back_crc(), hex);
    bios_printf("vram crc32=%s\n", hex);
    print_data_file_crc();
    take_vblank_interrupts();
    unsigned seen = vblank_count;
    for (unsigned frame = 0; frame < FRAMES && !s_failure; ++frame) {
        seen = idle_wait_flag(&vblank_count, seen);
        draw_scene();
    }
    stop_vblank_interrupts();
    if (vblank_unexpected)
        fail(UNEXPECTED_EXCEPTION);
    if (s_failure)
        bios_printf("disc demo failed: %d\n", s_failure);
    return s_failure;
}
