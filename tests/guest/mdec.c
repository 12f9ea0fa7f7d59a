/* Plays one movie macroblock as a game's decoder loop does: the quantisation and scale tables go
 * in with commands 2 and 3, then a DC-only macroblock (Cr and Cb DC 0, each Y block DC 64 with
 * luma table[0] = 1 and scale row 0 at 0x5A82) is decoded to 24 and 15 bits, first by DMA channel
 * 0 in and channel 1 out in 32-word blocks, then through the ports. Every pixel must be Y = 8:
 * bytes 0x88 in 24-bit, 0x4631 in 15-bit. The port loop waits for status bit 30 clear before each
 * write and bit 31 clear before each read, so that a device with small FIFOs runs it unchanged.
 * main returns 0 when every step held, else the number of the first that failed. Every wait is
 * bounded. */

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
#define OUT_BLOCK_WORDS 32u
#define POLL_LIMIT 200000u

#define COMMAND_DECODE 0x20000000u
#define COMMAND_QUANT 0x40000000u /* bit 0 clear: one table, used for luma and chroma */
#define COMMAND_SCALE 0x60000000u
#define DEPTH_24 (2u << 27)
#define DEPTH_15 (3u << 27)
#define EOB 0xFE00u
#define STREAM_WORDS 6u
#define WORDS_24 192u /* 16 x 16 pixels, 3 bytes each */
#define WORDS_15 128u
#define PIXELS_24 0x88888888u
#define PIXELS_15 0x46314631u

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

/* Command 2 and its 16 words of luma table, then command 3 and its 32 words of scale matrix. */
static unsigned tables[1 + 16 + 1 + 32];
static unsigned decode[1 + STREAM_WORDS];
static unsigned output[WORDS_24];

static void build_tables(void)
{
    unsigned *w = tables;
    *w++ = COMMAND_QUANT;
    *w++ = 0x09090901u; /* table[0] = 1, every other entry 9 */
    for (unsigned i = 1; i < 16; ++i)
        *w++ = 0x09090909u;
    *w++ = COMMAND_SCALE;
    for (unsigned i = 0; i < 4; ++i)
        *w++ = 0x5A825A82u; /* row 0 */
    for (unsigned i = 4; i < 32; ++i)
        *w++ = 0;
}

static void build_decode(unsigned depth)
{
    decode[0] = COMMAND_DECODE | depth | STREAM_WORDS;
    decode[1] = EOB << 16 | 0;  /* Cr: DC 0, end */
    decode[2] = EOB << 16 | 0;  /* Cb */
    for (unsigned i = 3; i <= STREAM_WORDS; ++i)
        decode[i] = EOB << 16 | 64; /* Y1-Y4: DC 64 */
}

static int wait_idle(volatile unsigned *chcr)
{
    unsigned spins = POLL_LIMIT;
    while ((*chcr & CHCR_BUSY) && --spins)
        ;
    return spins != 0;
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

static void clear_output(void)
{
    for (unsigned i = 0; i < WORDS_24; ++i)
        output[i] = 0;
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
    build_decode(depth);
    start_out(words);
    start_in(decode, 1 + STREAM_WORDS);
    return wait_idle(&D0_CHCR) && wait_idle(&D1_CHCR);
}

static int port_write(const unsigned *words, unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        unsigned spins = POLL_LIMIT;
        while ((MDEC_STATUS & STATUS_INPUT_FULL) && --spins)
            ;
        if (!spins)
            return 0;
        MDEC_DATA = words[i];
    }
    return 1;
}

static int port_read(unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        unsigned spins = POLL_LIMIT;
        while ((MDEC_STATUS & STATUS_NO_OUTPUT) && --spins)
            ;
        if (!spins)
            return 0;
        output[i] = MDEC_DATA;
    }
    return 1;
}

static int by_dma(void)
{
    MDEC_CONTROL = CONTROL_RESET;
    MDEC_CONTROL = CONTROL_DMA_IN | CONTROL_DMA_OUT;
    start_in(tables, sizeof tables / 4);
    if (!wait_idle(&D0_CHCR))
        return TABLES_STUCK;
    if (!dma_decode(DEPTH_24, WORDS_24))
        return DMA_24_STUCK;
    if (!all_equal(WORDS_24, PIXELS_24))
        return DMA_24_PIXELS;
    if (!dma_decode(DEPTH_15, WORDS_15))
        return DMA_15_STUCK;
    if (!all_equal(WORDS_15, PIXELS_15))
        return DMA_15_PIXELS;
    return 0;
}

static int port_decode(unsigned depth, unsigned words, unsigned pixels, int failure)
{
    clear_output();
    build_decode(depth);
    if (!port_write(decode, 1 + STREAM_WORDS))
        return PORT_WRITE_STUCK;
    if (!port_read(words))
        return PORT_READ_STUCK;
    if (!all_equal(words, pixels))
        return failure;
    if (!(MDEC_STATUS & STATUS_NO_OUTPUT))
        return OUTPUT_LEFT_OVER;
    return 0;
}

static int by_ports(void)
{
    MDEC_CONTROL = CONTROL_RESET;
    if (!port_write(tables, sizeof tables / 4))
        return PORT_WRITE_STUCK;
    int failed = port_decode(DEPTH_24, WORDS_24, PIXELS_24, PORT_24_PIXELS);
    if (!failed)
        failed = port_decode(DEPTH_15, WORDS_15, PIXELS_15, PORT_15_PIXELS);
    return failed;
}

int main(void)
{
    build_tables();
    DPCR |= DPCR_MDEC_ENABLE;
    int failed = by_dma();
    if (!failed)
        failed = by_ports();
    return failed;
}
