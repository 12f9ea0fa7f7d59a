/* The CD-ROM controller's ports as guest code drives them: commands with their parameters, the
 * interrupt flag polled with a bound, responses drained, DMA channel 3 for sector data. Shared by
 * the disc loader and the guest test programs that read discs. Plain C, guest code only. */
#ifndef INTERP_LOADER_CD_PORTS_H
#define INTERP_LOADER_CD_PORTS_H

#define CD_INDEX (*(volatile unsigned char *)0x1F801800)
#define CD_REG1 (*(volatile unsigned char *)0x1F801801)
#define CD_REG2 (*(volatile unsigned char *)0x1F801802)
#define CD_REG3 (*(volatile unsigned char *)0x1F801803)
#define DMA_DPCR (*(volatile unsigned *)0x1F8010F0)
#define DMA3_MADR (*(volatile unsigned *)0x1F8010B0)
#define DMA3_BCR (*(volatile unsigned *)0x1F8010B4)
#define DMA3_CHCR (*(volatile unsigned *)0x1F8010B8)

#define STATUS_RESPONSE_READY 0x20
#define REQUEST_DATA 0x80
#define CHCR_START 0x01000000u
#define CHCR_TO_RAM_START 0x11000000u
#define DPCR_CD_ENABLE 0x8000u

/* The longest wait is the first sector after a paused seek (under two million cycles). */
#define POLL_LIMIT 20000000u

enum { CMD_SETLOC = 0x02, CMD_READN = 0x06, CMD_PAUSE = 0x09, CMD_SETMODE = 0x0E };
enum { IRQ_DATA_READY = 1, IRQ_COMPLETE = 2, IRQ_ACKNOWLEDGE = 3 };

/* The next interrupt type (0 on timeout), its response read (the first `max` bytes into out) and
 * acknowledged. */
static unsigned wait_interrupt_answer(unsigned char *out, int max)
{
    unsigned spins = POLL_LIMIT;
    unsigned type;
    int n = 0;
    CD_INDEX = 1;
    while (!(CD_REG3 & 7) && --spins)
        ;
    type = CD_REG3 & 7;
    while (CD_INDEX & STATUS_RESPONSE_READY) {
        const unsigned char byte = CD_REG1;
        if (n < max)
            out[n++] = byte;
    }
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
    return type;
}

static unsigned wait_interrupt(void) { return wait_interrupt_answer(0, 0); }

static unsigned command(unsigned char cmd, const unsigned char *params, int count)
{
    int i;
    CD_INDEX = 0;
    for (i = 0; i < count; ++i)
        CD_REG2 = params[i];
    CD_REG1 = cmd;
    return wait_interrupt();
}

#endif
