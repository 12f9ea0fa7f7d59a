/* Drives the GPU through the reference-timing service (run with the reference profile's GPU DMA
 * model): GP1 resets and DMA direction, a fill and a flat triangle by GP0, an upload by block DMA,
 * a fill by linked-list DMA, GPUREAD downloads that end the sending phase, and VBlank interrupts
 * taken by a handler of its own while the service owns the CPU step boundary, long enough for
 * frame returns to fall. main returns 0 when every check held, else the number of the first that
 * failed. Every wait is bounded, so a missing answer fails the program instead of hanging it. */
#include "cop0_status.h"

#define GP0 (*(volatile unsigned *)0x1F801810)
#define GPUREAD (*(volatile unsigned *)0x1F801810)
#define GP1 (*(volatile unsigned *)0x1F801814)
#define GPUSTAT (*(volatile unsigned *)0x1F801814)
#define D2_MADR (*(volatile unsigned *)0x1F8010A0)
#define D2_BCR (*(volatile unsigned *)0x1F8010A4)
#define D2_CHCR (*(volatile unsigned *)0x1F8010A8)
#define DPCR (*(volatile unsigned *)0x1F8010F0)
#define EXCEPTION_VECTOR ((volatile unsigned *)0x80000080)
#define I_STAT (*(volatile unsigned *)0x1F801070)
#define I_MASK (*(volatile unsigned *)0x1F801074)

#define IRQ_VBLANK 1u
#define CHCR_BUSY (1u << 24)
#define CHCR_BLOCKS_TO_GPU 0x01000201u
#define CHCR_LIST_TO_GPU 0x01000401u
#define DPCR_GPU_ENABLE (0x8u << 8)
#define LIST_END 0x00FFFFFFu

/* GPUSTAT bits 25-28 as the service reports them, shifted down to bits 0-3. */
#define DMA_DIRECTION_BIT 0x1u
#define READY_FOR_COMMAND 0x2u
#define SENDING 0x4u
#define READY_FOR_DMA 0x8u

#define SPINS 200000u
#define VBLANKS_WANTED 3u
#define SPINS_PER_VBLANK 400000u

/* 15-bit pixels of the 24-bit colours drawn: red F8h and green F8h keep their top five bits. */
#define RED15 0x001Fu
#define GREEN15 0x03E0u

extern volatile unsigned vblank_count, vblank_unexpected;
extern const unsigned vblank_vector[4];

static unsigned service_bits(void) { return (GPUSTAT >> 25) & 0xFu; }

static int wait_for_bits(unsigned bits)
{
    unsigned spins = SPINS;
    while ((service_bits() & bits) != bits && --spins)
        ;
    return spins != 0;
}

static int wait_for_dma(void)
{
    unsigned spins = SPINS;
    while ((D2_CHCR & CHCR_BUSY) && --spins)
        ;
    return spins != 0;
}

static void send(const unsigned *words, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        GP0 = words[i];
}

/* Starts a w x h download at (x, y) and waits until the service says it is sending. */
static int start_download(unsigned x, unsigned y, unsigned w, unsigned h)
{
    if (!wait_for_bits(READY_FOR_COMMAND))
        return 0;
    const unsigned command[3] = {0xC0000000u, (y << 16) | x, (h << 16) | w};
    send(command, 3);
    return wait_for_bits(SENDING);
}

static unsigned upload_pixels[2] = {0x12345678u, 0x0ABC7DEFu};
static unsigned fill_node[4] = {0x03000000u | LIST_END, 0x0200F800u, 0x00100000u, 0x00020010u};

static int check_reset_and_direction(void)
{
    GP1 = 0x00000000u;
    if (service_bits() != (READY_FOR_COMMAND | READY_FOR_DMA))
        return 1;
    GP1 = 0x04000002u; /* DMA direction CPU to GP0: bit 1 of the direction shows as bit 25 */
    if (service_bits() != (DMA_DIRECTION_BIT | READY_FOR_COMMAND | READY_FOR_DMA))
        return 2;
    return 0;
}

/* A red fill of 16 x 4 at (0, 0), read back as 3 x 3: five words, the last holding one pixel;
 * the sending bit stays until the fifth read. */
static int check_fill_and_download(void)
{
    const unsigned fill[3] = {0x020000F8u, 0x00000000u, 0x00040010u};
    send(fill, 3);
    if (!start_download(0, 0, 3, 3))
        return 3;
    for (unsigned i = 0; i < 4; ++i) {
        if (!(service_bits() & SENDING))
            return 4;
        if (GPUREAD != (RED15 << 16 | RED15))
            return 5;
    }
    if ((GPUREAD & 0xFFFFu) != RED15)
        return 6;
    if (service_bits() & SENDING)
        return 7;
    return 0;
}

/* Two words of a 2 x 2 upload at (32, 0) by block DMA after the A0h command, read back whole. */
static int check_block_upload(void)
{
    const unsigned command[3] = {0xA0000000u, 0x00000020u, 0x00020002u};
    send(command, 3);
    D2_MADR = (unsigned)upload_pixels;
    D2_BCR = (1u << 16) | 2u;
    D2_CHCR = CHCR_BLOCKS_TO_GPU;
    if (!wait_for_dma())
        return 8;
    if (!start_download(32, 0, 2, 2))
        return 9;
    const unsigned first = GPUREAD, second = GPUREAD;
    if (first != upload_pixels[0] || second != upload_pixels[1])
        return 10;
    return 0;
}

/* A green fill of 16 x 2 at (0, 16) from a one-node list. */
static int check_list_fill(void)
{
    D2_MADR = (unsigned)fill_node;
    D2_BCR = 0;
    D2_CHCR = CHCR_LIST_TO_GPU;
    if (!wait_for_dma())
        return 11;
    if (!start_download(0, 16, 1, 1))
        return 12;
    if ((GPUREAD & 0xFFFFu) != GREEN15)
        return 13;
    return 0;
}

/* A flat red triangle (64, 0), (80, 0), (64, 16) inside the whole drawing area covers (65, 1). */
static int check_triangle(void)
{
    const unsigned area[3] = {0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u};
    send(area, 3);
    const unsigned triangle[4] = {0x200000F8u, 0x00000040u, 0x00000050u, 0x00100040u};
    send(triangle, 4);
    if (!start_download(65, 1, 1, 1))
        return 14;
    if ((GPUREAD & 0xFFFFu) != RED15)
        return 15;
    return 0;
}

static int check_vblanks(void)
{
    for (int i = 0; i < 4; ++i)
        EXCEPTION_VECTOR[i] = vblank_vector[i];
    const unsigned sr = read_sr() & ~(SR_IEC | SR_IM2 | SR_BEV);
    I_MASK = 0;
    I_STAT = ~IRQ_VBLANK;
    vblank_count = 0;
    vblank_unexpected = 0;
    I_MASK = IRQ_VBLANK;
    write_sr(sr | SR_IM2 | SR_IEC);
    unsigned spins = (VBLANKS_WANTED + 1) * SPINS_PER_VBLANK;
    while (vblank_count < VBLANKS_WANTED && --spins)
        ;
    write_sr(sr);
    I_MASK = 0;
    if (vblank_count < VBLANKS_WANTED)
        return 16;
    return vblank_unexpected ? 17 : 0;
}

int main(void)
{
    DPCR |= DPCR_GPU_ENABLE;
    int (*const checks[])(void) = {check_reset_and_direction, check_fill_and_download, check_block_upload,
                                   check_list_fill, check_triangle, check_vblanks};
    for (unsigned i = 0; i < sizeof checks / sizeof checks[0]; ++i) {
        const int failed = checks[i]();
        if (failed)
            return failed;
    }
    return 0;
}
