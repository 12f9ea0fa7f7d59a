/* Drives the SPU as a game loads its sounds: 4 KiB of ADPCM to sound RAM at 0x1000 by DMA
 * channel 4 in DMA-write mode with the SPU interrupt armed inside the block, then the interrupt
 * seen in I_STAT and SPUSTAT and cleared as a handler would, then the block read back by an
 * SPU-to-RAM transfer. main returns 0 when every step held, else the number of the first that
 * failed. Every wait is bounded. */
#include "spu_upload.h"

#define SPU_IRQ_ADDR (*(volatile unsigned short *)0x1F801DA4)
#define SPU_XFER_ADDR (*(volatile unsigned short *)0x1F801DA6)
#define SPU_CNT (*(volatile unsigned short *)0x1F801DAA)
#define SPU_XFER_CTRL (*(volatile unsigned short *)0x1F801DAC)
#define SPU_STAT (*(volatile unsigned short *)0x1F801DAE)
#define I_STAT (*(volatile unsigned *)0x1F801070)
#define DPCR (*(volatile unsigned *)0x1F8010F0)
#define D4_MADR (*(volatile unsigned *)0x1F8010C0)
#define D4_BCR (*(volatile unsigned *)0x1F8010C4)
#define D4_CHCR (*(volatile unsigned *)0x1F8010C8)

#define IRQ_SPU 0x200u
#define STAT_IRQ 0x40u
#define CNT_ON 0x8000u
#define CNT_IRQ_ENABLE 0x40u
#define CNT_DMA_WRITE 0x20u
#define CNT_DMA_READ 0x30u
#define DPCR_SPU_ENABLE 0x80000u
#define CHCR_BUSY 0x01000000u
#define CHCR_FROM_RAM 0x1u
#define CHCR_BLOCKS 0x200u
#define BLOCK_WORDS 16u
/* The transfer takes 48 cycles a word; a poll costs more than one cycle. */
#define POLL_LIMIT 200000u

enum failure {
    RAISED_TOO_EARLY = 1,
    UPLOAD_STUCK,
    NO_ISTAT_BIT,
    NO_STATUS_BIT,
    STATUS_NOT_CLEARED,
    ISTAT_NOT_CLEARED,
    READBACK_STUCK,
    READBACK_DIFFERS,
};

static unsigned upload[SPU_UPLOAD_BYTES / 4];
static unsigned readback[SPU_UPLOAD_BYTES / 4];

static void fill_upload(void)
{
    unsigned char *bytes = (unsigned char *)upload;
    for (unsigned k = 0; k < SPU_UPLOAD_BYTES; ++k)
        bytes[k] = spu_upload_byte(k);
}

/* Channel 4 in block mode, 16 words a block; answers 0 when the channel never finished. */
static int spu_dma(unsigned *ram, unsigned chcr)
{
    D4_MADR = (unsigned)ram;
    D4_BCR = ((SPU_UPLOAD_BYTES / 4 / BLOCK_WORDS) << 16) | BLOCK_WORDS;
    D4_CHCR = CHCR_BUSY | CHCR_BLOCKS | chcr;
    unsigned spins = POLL_LIMIT;
    while ((D4_CHCR & CHCR_BUSY) && --spins)
        ;
    return spins != 0;
}

int main(void)
{
    fill_upload();
    DPCR |= DPCR_SPU_ENABLE;
    SPU_CNT = 0;
    SPU_XFER_CTRL = 4;
    SPU_IRQ_ADDR = SPU_UPLOAD_IRQ_ADDR / 8;
    SPU_XFER_ADDR = SPU_UPLOAD_ADDR / 8;
    SPU_CNT = CNT_ON | CNT_IRQ_ENABLE | CNT_DMA_WRITE;
    if ((I_STAT & IRQ_SPU) || (SPU_STAT & STAT_IRQ))
        return RAISED_TOO_EARLY;

    if (!spu_dma(upload, CHCR_FROM_RAM))
        return UPLOAD_STUCK;
    if (!(I_STAT & IRQ_SPU))
        return NO_ISTAT_BIT;
    if (!(SPU_STAT & STAT_IRQ))
        return NO_STATUS_BIT;

    SPU_CNT = CNT_ON | CNT_DMA_WRITE;
    if (SPU_STAT & STAT_IRQ)
        return STATUS_NOT_CLEARED;
    I_STAT = ~IRQ_SPU;
    if (I_STAT & IRQ_SPU)
        return ISTAT_NOT_CLEARED;

    SPU_CNT = CNT_ON | CNT_DMA_READ;
    SPU_XFER_ADDR = SPU_UPLOAD_ADDR / 8;
    if (!spu_dma(readback, 0))
        return READBACK_STUCK;
    for (unsigned i = 0; i < SPU_UPLOAD_BYTES / 4; ++i)
        if (readback[i] != upload[i])
            return READBACK_DIFFERS;
    return 0;
}
