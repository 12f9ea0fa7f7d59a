/* Plays movie macroblocks as a game's decoder loop does: every command word goes through the data
 * port and its parameter words follow by DMA channel 0 (a cycle-timed MDEC asks for DMA input only
 * while a command is in progress), and the command after it waits until status bit 29 says the
 * previous one is done. The quantisation and scale tables go in with commands 2 and 3 (luma
 * table[0] = 1, scale row 0 at 0x5A82), then DC-only macroblocks (Cr and Cb DC 0) are decoded to
 * 24 and 15 bits.
 *
 * By DMA (channel 1 out in 32-word blocks) the four Y blocks have DC 64, 128, 192 and 256, which
 * gives Y = 8, 16, 24, 32 in the four 8x8 quadrants (DC x 16 - 8, then twice x 2896 rounded >> 15),
 * so every pixel's place in the 16x16 macroblock is checked: bytes 0x88, 0x90, 0x98, 0xA0 in
 * 24-bit, halfwords 0x4631, 0x4A52, 0x4E73, 0x5294 in 15-bit (five bits (Y + 132) >> 3 each).
 * Through the ports, where a timed MDEC hands out 8x8 blocks in stream order rather than rows of
 * the macroblock, every Y block has DC 64 and every pixel must be Y = 8. The port loop waits for
 * status bit 30 clear before each write and bit 31 clear before each read, so that a device with
 * small FIFOs runs it unchanged.
 *
 * The last line on the TTY is "mdec pixels <digest>": FNV-1a over the words of the four outputs,
 * for comparing runs under different timing models. main returns 0 when every step held, else the
 * number of the first that failed. Every wait is bounded. */
#include "bios_calls.h"

#define MDEC_DATA (*(volatile unsigned *)0x1F801820)
#define MDEC_CONTROL (*(volatile unsigned *)0x1F801824)
#define MDEC_STATUS MDEC_CONTROL
#define D0_MADR (*(volatile unsigned *)0x1F801080)
#define D0_BCR (*(volatile unsigned *)0x1F801084)
#define D0_CHCR (*(volatile unsigned *)0x1F801088)
#define D1_MADR (*(volatile unsigned *)0x1F801090)
#define D1_BCR (*(volatile unsigned *)0x1F801094)
#define D1_CHCR (*(volatile unsigned *)0x1F801098)
#define DPCR (*(volatile unsigned *)0x1F8010F0)

#define DPCR_MDEC_ENABLE 0x88u /* channels 0 and 1 */
#define CHCR_BUSY 0x01000000u
#define CHCR_FROM_RAM 0x1u
#define CHCR_BLOCKS 0x200u
#define CONTROL_RESET 0x80000000u
#define CONTROL_DMA_IN 0x40000000u
#define CONTROL_DMA_OUT 0x20000000u
#define STATUS_NO_OUTPUT 0x80000000u
#define STATUS_INPUT_FULL 0x40000000u
#define STATUS_COMMAND_BUSY 0x20000000u
#define OUT_BLOCK_WORDS 32u
#define POLL_LIMIT 200000u

#define COMMAND_DECODE 0x20000000u
#define COMMAND_QUANT 0x40000000u /* bit 0 clear: one table, used for luma and chroma */
#define COMMAND_SCALE 0x60000000u
#define DEPTH_24 (2u << 27)
#define DEPTH_15 (3u << 27)
#define EOB 0xFE00u
#define QUANT_WORDS 16u
#define SCALE_WORDS 32u
#define STREAM_WORDS 6u
#define WORDS_24 192u /* 16 x 16 pixels, 3 bytes each: 16 rows of 12 words */
#define WORDS_15 128u /* 16 rows of 8 words */
#define FNV_BASIS 0x811C9DC5u
#define FNV_PRIME 0x01000193u

enum failure {
    TABLES_STUCK = 1,
    DMA_24_STUCK,
    DMA_24_PIXELS,
    DMA_15_STUCK,
    DMA_15_PIXELS,
    PORT_WRITE_STUCK,
    PORT_READ_STUCK,
    PORT_24_PIXELS,
    PORT_15_PIXELS,
    OUTPUT_LEFT_OVER,
};

/* Quadrants Y1 (top left), Y2 (top right), Y3 (bottom left), Y4 (bottom right). */
static const unsigned quadrant_dc[4] = {64, 128, 192, 256};
static const unsigned quadrant_24[4] = {0x88888888u, 0x90909090u, 0x98989898u, 0xA0A0A0A0u};
static const unsigned quadrant_15[4] = {0x46314631u, 0x4A524A52u, 0x4E734E73u, 0x52945294u};
static const unsigned flat_dc[4] = {64, 64, 64, 64};

static unsigned quant[QUANT_WORDS];
static unsigned scale[SCALE_WORDS];
static unsigned stream[STREAM_WORDS];
static unsigned output[WORDS_24];
static unsigned digest = FNV_BASIS;

static void build_tables(void)
{
    quant[0] = 0x09090901u; /* table[0] = 1, every other entry 9 */
    for (unsigned i = 1; i < QUANT_WORDS; ++i)
        quant[i] = 0x09090909u;
    for (unsigned i = 0; i < 4; ++i)
        scale[i] = 0x5A825A82u; /* row 0 */
    for (unsigned i = 4; i < SCALE_WORDS; ++i)
        scale[i] = 0;
}

static void build_stream(const unsigned y_dc[4])
{
    stream[0] = EOB << 16 | 0; /* Cr: DC 0, end */
    stream[1] = EOB << 16 | 0; /* Cb */
    for (unsigned i = 0; i < 4; ++i)
        stream[2 + i] = EOB << 16 | y_dc[i];
}

static int wait_clear(volatile unsigned *reg, unsigned bits)
{
    unsigned spins = POLL_LIMIT;
    while ((*reg & bits) && --spins)
        ;
    return spins != 0;
}

static int wait_idle(volatile unsigned *chcr) { return wait_clear(chcr, CHCR_BUSY); }

/* A new command waits until the one before it has taken all its words and put out its last. */
static int send_command(unsigned command)
{
    if (!wait_clear(&MDEC_STATUS, STATUS_COMMAND_BUSY))
        return 0;
    MDEC_DATA = command;
    return 1;
}

static void start_in(const unsigned *words, unsigned count)
{
    D0_MADR = (unsigned)words;
    D0_BCR = 1u << 16 | count;
    D0_CHCR = CHCR_BUSY | CHCR_BLOCKS | CHCR_FROM_RAM;
}

static void start_out(unsigned words)
{
    D1_MADR = (unsigned)output;
    D1_BCR = (words / OUT_BLOCK_WORDS) << 16 | OUT_BLOCK_WORDS;
    D1_CHCR = CHCR_BUSY | CHCR_BLOCKS;
}

static int send_by_dma(unsigned command, const unsigned *words, unsigned count)
{
    if (!send_command(command))
        return 0;
    start_in(words, count);
    return wait_idle(&D0_CHCR);
}

static void clear_output(void)
{
    for (unsigned i = 0; i < WORDS_24; ++i)
        output[i] = 0;
}

static void add_to_digest(unsigned words)
{
    for (unsigned i = 0; i < words; ++i)
        digest = (digest ^ output[i]) * FNV_PRIME;
}

/* Rows of `row_words` words: the left half of each row is Y1 (rows 0-7) or Y3, the right half
 * Y2 or Y4. */
static int macroblock_is(unsigned words, unsigned row_words, const unsigned quadrant[4])
{
    for (unsigned i = 0; i < words; ++i) {
        const unsigned row = i / row_words, column = i % row_words;
        const unsigned q = (row >= 8 ? 2 : 0) + (column >= row_words / 2 ? 1 : 0);
        if (output[i] != quadrant[q])
            return 0;
    }
    return 1;
}

static int all_equal(unsigned words, unsigned value)
{
    for (unsigned i = 0; i < words; ++i)
        if (output[i] != value)
            return 0;
    return 1;
}

/* The reader is armed first, as a player does, so the decoder never waits on it. */
static int dma_decode(unsigned depth, unsigned words)
{
    clear_output();
    build_stream(quadrant_dc);
    start_out(words);
    if (!send_command(COMMAND_DECODE | depth | STREAM_WORDS))
        return 0;
    start_in(stream, STREAM_WORDS);
    return wait_idle(&D0_CHCR) && wait_idle(&D1_CHCR);
}

static int by_dma(void)
{
    MDEC_CONTROL = CONTROL_RESET;
    MDEC_CONTROL = CONTROL_DMA_IN | CONTROL_DMA_OUT;
    if (!send_by_dma(COMMAND_QUANT, quant, QUANT_WORDS) || !send_by_dma(COMMAND_SCALE, scale, SCALE_WORDS))
        return TABLES_STUCK;
    if (!dma_decode(DEPTH_24, WORDS_24))
        return DMA_24_STUCK;
    add_to_digest(WORDS_24);
    if (!macroblock_is(WORDS_24, WORDS_24 / 16, quadrant_24))
        return DMA_24_PIXELS;
    if (!dma_decode(DEPTH_15, WORDS_15))
        return DMA_15_STUCK;
    add_to_digest(WORDS_15);
    if (!macroblock_is(WORDS_15, WORDS_15 / 16, quadrant_15))
        return DMA_15_PIXELS;
    return 0;
}

static int port_write(unsigned word)
{
    if (!wait_clear(&MDEC_STATUS, STATUS_INPUT_FULL))
        return 0;
    MDEC_DATA = word;
    return 1;
}

static int port_write_all(unsigned command, const unsigned *words, unsigned count)
{
    if (!port_write(command))
        return 0;
    for (unsigned i = 0; i < count; ++i)
        if (!port_write(words[i]))
            return 0;
    return 1;
}

static int port_read(unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        if (!wait_clear(&MDEC_STATUS, STATUS_NO_OUTPUT))
            return 0;
        output[i] = MDEC_DATA;
    }
    return 1;
}

static int port_decode(unsigned depth, unsigned words, unsigned pixels, int failure)
{
    clear_output();
    build_stream(flat_dc);
    if (!port_write_all(COMMAND_DECODE | depth | STREAM_WORDS, stream, STREAM_WORDS))
        return PORT_WRITE_STUCK;
    if (!port_read(words))
        return PORT_READ_STUCK;
    add_to_digest(words);
    if (!all_equal(words, pixels))
        return failure;
    if (!(MDEC_STATUS & STATUS_NO_OUTPUT))
        return OUTPUT_LEFT_OVER;
    return 0;
}

static int by_ports(void)
{
    MDEC_CONTROL = CONTROL_RESET;
    if (!port_write_all(COMMAND_QUANT, quant, QUANT_WORDS) || !port_write_all(COMMAND_SCALE, scale, SCALE_WORDS))
        return PORT_WRITE_STUCK;
    int failed = port_decode(DEPTH_24, WORDS_24, quadrant_24[0], PORT_24_PIXELS);
    if (!failed)
        failed = port_decode(DEPTH_15, WORDS_15, quadrant_15[0], PORT_15_PIXELS);
    return failed;
}

int main(void)
{
    build_tables();
    DPCR |= DPCR_MDEC_ENABLE;
    int failed = by_dma();
    if (!failed)
        failed = by_ports();
    bios_printf("mdec pixels %x\n", digest);
    return failed;
}
