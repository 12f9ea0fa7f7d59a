/* Keeps the devices a saved state carries busy across video frames, so that the states saved
 * from it along the way (the seeds of the state fuzz targets, written at build time) hold them
 * in the middle of their work. Frames 0 and 1 only wait (the host may switch the SPU to its other
 * timing model at the first frame). Then a looping sound goes to sound RAM through the SPU's
 * transfer FIFO and all 24 voices play it at their own pitches, volumes and envelopes, half of
 * them into reverb; the MDEC takes its tables, decodes one macroblock whose output is only partly
 * read, and is left with a second decode that has not had all its words; and every frame the pad
 * on port 1 is polled. The program runs 24 frames and returns 0, or the number of the step whose
 * bounded wait ran out. */
#include "sio_port.h"
#include "spu_upload.h"

#define SPU_VOICE(v, reg) (*(volatile unsigned short *)(0x1F801C00 + 16 * (v) + 2 * (reg)))
#define SPU_MAIN_LEFT (*(volatile unsigned short *)0x1F801D80)
#define SPU_MAIN_RIGHT (*(volatile unsigned short *)0x1F801D82)
#define SPU_REVERB_LEFT (*(volatile unsigned short *)0x1F801D84)
#define SPU_REVERB_RIGHT (*(volatile unsigned short *)0x1F801D86)
#define SPU_KON_LOW (*(volatile unsigned short *)0x1F801D88)
#define SPU_KON_HIGH (*(volatile unsigned short *)0x1F801D8A)
#define SPU_REVERB_ON_LOW (*(volatile unsigned short *)0x1F801D98)
#define SPU_REVERB_ON_HIGH (*(volatile unsigned short *)0x1F801D9A)
#define SPU_REVERB_START (*(volatile unsigned short *)0x1F801DA2)
#define SPU_XFER_ADDR (*(volatile unsigned short *)0x1F801DA6)
#define SPU_XFER_FIFO (*(volatile unsigned short *)0x1F801DA8)
#define SPU_CNT (*(volatile unsigned short *)0x1F801DAA)

#define MDEC_DATA (*(volatile unsigned *)0x1F801820)
#define MDEC_STATUS (*(volatile unsigned *)0x1F801824)
#define MDEC_CONTROL MDEC_STATUS

#define VBLANK_LINE 0x1u
#define FRAMES 24u
#define FRAME_POLL_LIMIT 5000000u
#define MDEC_POLL_LIMIT 200000u

enum failure { FRAME_STUCK = 1, MDEC_STUCK, PAD_SILENT };

enum { VOL_LEFT, VOL_RIGHT, PITCH, START, ADSR_LOW, ADSR_HIGH, LEVEL, REPEAT };

static int wait_frame(void)
{
    unsigned spins = FRAME_POLL_LIMIT;
    while (!(I_STAT & VBLANK_LINE) && --spins)
        ;
    I_STAT = ~VBLANK_LINE;
    return spins != 0;
}

static void play_sound(void)
{
    SPU_CNT = 0xC000; /* on, unmuted, no transfer mode, no interrupt */
    SPU_XFER_ADDR = SPU_UPLOAD_ADDR / 8;
    for (unsigned k = 0; k < SPU_UPLOAD_BYTES; k += 2)
        SPU_XFER_FIFO = (unsigned short)(spu_upload_byte(k) | spu_upload_byte(k + 1) << 8);
    for (unsigned v = 0; v < 24; ++v) {
        SPU_VOICE(v, VOL_LEFT) = (unsigned short)(v % 4 == 0 ? 0xC040 : 0x1000 + v * 0x180);
        SPU_VOICE(v, VOL_RIGHT) = (unsigned short)(0x2C00 - v * 0x100);
        SPU_VOICE(v, PITCH) = (unsigned short)(0x0400 + v * 0x0155);
        SPU_VOICE(v, START) = (unsigned short)((SPU_UPLOAD_ADDR + 16 * v) / 8);
        SPU_VOICE(v, ADSR_LOW) = (unsigned short)(v % 2 ? 0x3F0F : 0x00A8);
        SPU_VOICE(v, ADSR_HIGH) = (unsigned short)(v % 3 ? 0x4D05 : 0x8A0A);
    }
    SPU_MAIN_LEFT = 0x3FFF;
    SPU_MAIN_RIGHT = 0xC0A0;
    SPU_REVERB_START = 0x70000 / 8;
    SPU_REVERB_LEFT = 0x2000;
    SPU_REVERB_RIGHT = 0x2000;
    SPU_REVERB_ON_LOW = 0xAAAA;
    SPU_REVERB_ON_HIGH = 0x00AA;
    SPU_CNT = 0xC080; /* and reverb writes */
    SPU_KON_LOW = 0xFFFF;
    SPU_KON_HIGH = 0x00FF;
}

static int mdec_ready_for_command(void)
{
    unsigned spins = MDEC_POLL_LIMIT;
    while ((MDEC_STATUS & 0x20000000u) && --spins)
        ;
    return spins != 0;
}

/* Tables, one 15-bit macroblock of DC-only blocks read in part, and a decode short of its words. */
static int start_decoding(void)
{
    MDEC_CONTROL = 0x80000000u;
    MDEC_DATA = 0x40000000u; /* one quantisation table */
    for (unsigned i = 0; i < 16; ++i)
        MDEC_DATA = i ? 0x09090909u : 0x09090901u;
    if (!mdec_ready_for_command())
        return 0;
    MDEC_DATA = 0x60000000u; /* scale table: row 0 only */
    for (unsigned i = 0; i < 32; ++i)
        MDEC_DATA = i < 4 ? 0x5A825A82u : 0;
    if (!mdec_ready_for_command())
        return 0;
    MDEC_DATA = 0x20000000u | (3u << 27) | 6u;
    for (unsigned i = 0; i < 6; ++i)
        MDEC_DATA = 0xFE000000u | (i < 2 ? 0 : 64u * (i - 1));
    for (unsigned i = 0; i < 40; ++i)
        (void)MDEC_DATA;
    MDEC_DATA = 0x20000000u | (2u << 27) | 6u;
    MDEC_DATA = 0xFE000000u;
    MDEC_DATA = 0xFE000000u;
    return 1;
}

/* One pad poll, 01 42 00 00 00; answers whether the pad acknowledged its first bytes. */
static int poll_pad(void)
{
    static const unsigned char poll[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
    int answered = 1;
    SIO_CTRL = CTRL_SLOT1;
    for (unsigned i = 0; i < 5; ++i) {
        SIO_DATA = poll[i];
        if (i < 4) {
            answered = answered && wait_for_irq();
            acknowledge();
        }
        (void)wait_for_rx();
        (void)SIO_DATA;
    }
    SIO_CTRL = 0;
    return answered;
}

int main(void)
{
    I_MASK = 0;
    I_STAT = ~VBLANK_LINE;
    SIO_CTRL = CTRL_RESET;
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;
    for (unsigned f = 0; f < 2; ++f)
        if (!wait_frame())
            return FRAME_STUCK;
    play_sound();
    if (!start_decoding())
        return MDEC_STUCK;
    for (unsigned f = 2; f < FRAMES; ++f) {
        if (!poll_pad())
            return PAD_SILENT;
        if (!wait_frame())
            return FRAME_STUCK;
    }
    return 0;
}
