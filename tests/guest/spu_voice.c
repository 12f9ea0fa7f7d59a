/* Plays a one-shot sound on voice 0 and times it with root counter 2 at the system clock / 8
 * (96 counts per 44,100 Hz sample): the four-block sound goes to 0x1000 by DMA channel 4 with the
 * SPU interrupt still off, the interrupt is enabled after the upload, voice 0 is keyed on at pitch
 * 0x1000 (one block of 28 samples per 28 output samples) with SPUCNT 0xC040, and the program polls
 * ENDX, I_STAT and the voice's envelope register. The voice fetches block 2, where the interrupt
 * address lies, at sample 56 and the end block 3 at sample 84; at sample 112 the end without
 * repeat silences it. Each moment is seen within two sample periods of its sample, counted from a
 * counter read taken just before the key-on. main returns 0 when every step held, else the number
 * of the first that failed. Every wait is bounded. */
#include "spu_voice.h"

#define SPU_VOICE0_VOL_LEFT (*(volatile unsigned short *)0x1F801C00)
#define SPU_VOICE0_VOL_RIGHT (*(volatile unsigned short *)0x1F801C02)
#define SPU_VOICE0_PITCH (*(volatile unsigned short *)0x1F801C04)
#define SPU_VOICE0_START (*(volatile unsigned short *)0x1F801C06)
#define SPU_VOICE0_ADSR_LOW (*(volatile unsigned short *)0x1F801C08)
#define SPU_VOICE0_ADSR_HIGH (*(volatile unsigned short *)0x1F801C0A)
#define SPU_VOICE0_LEVEL (*(volatile unsigned short *)0x1F801C0C)
#define SPU_MAIN_LEFT (*(volatile unsigned short *)0x1F801D80)
#define SPU_MAIN_RIGHT (*(volatile unsigned short *)0x1F801D82)
#define SPU_KON_LOW (*(volatile unsigned short *)0x1F801D88)
#define SPU_ENDX_LOW (*(volatile unsigned short *)0x1F801D9C)
#define SPU_IRQ_ADDR (*(volatile unsigned short *)0x1F801DA4)
#define SPU_XFER_ADDR (*(volatile unsigned short *)0x1F801DA6)
#define SPU_CNT (*(volatile unsigned short *)0x1F801DAA)
#define SPU_XFER_CTRL (*(volatile unsigned short *)0x1F801DAC)
#define I_STAT (*(volatile unsigned *)0x1F801070)
#define DPCR (*(volatile unsigned *)0x1F8010F0)
#define D4_MADR (*(volatile unsigned *)0x1F8010C0)
#define D4_BCR (*(volatile unsigned *)0x1F8010C4)
#define D4_CHCR (*(volatile unsigned *)0x1F8010C8)
#define T2_COUNT (*(volatile unsigned *)0x1F801120)
#define T2_MODE (*(volatile unsigned *)0x1F801124)

#define IRQ_SPU 0x200u
#define CNT_UPLOAD 0x8020u /* on, DMA write, interrupt off */
#define CNT_PLAY 0xC040u   /* on, unmuted, interrupt on */
#define DPCR_SPU_ENABLE 0x80000u
#define CHCR_START_BLOCKS_FROM_RAM 0x01000201u
#define CHCR_BUSY 0x01000000u
#define T2_SYSTEM_CLOCK_DIV8 0x200u
#define COUNTS_PER_SAMPLE 96u /* 768 cycles / 8 */
#define POLL_LIMIT 200000u

enum failure {
    UPLOAD_STUCK = 1,
    RAISED_DURING_UPLOAD,
    ENDX_BEFORE_KEY_ON,
    NO_IRQ,
    IRQ_EARLY,
    IRQ_LATE,
    NO_ENDX,
    ENDX_EARLY,
    ENDX_LATE,
    SILENT_AT_ENDX,
    NEVER_SILENT,
    SILENT_EARLY,
    SILENT_LATE,
    SOUNDED_AGAIN,
};

static unsigned sound[SPU_VOICE_SOUND_BLOCKS * 16u / 4u];

static int upload(void)
{
    unsigned char *bytes = (unsigned char *)sound;
    for (unsigned k = 0; k < sizeof sound; ++k)
        bytes[k] = spu_voice_sound_byte(k);
    DPCR |= DPCR_SPU_ENABLE;
    SPU_CNT = 0;
    SPU_XFER_CTRL = 4;
    SPU_IRQ_ADDR = SPU_VOICE_IRQ_ADDR / 8;
    SPU_XFER_ADDR = SPU_VOICE_SOUND_ADDR / 8;
    SPU_CNT = CNT_UPLOAD;
    D4_MADR = (unsigned)sound;
    D4_BCR = (1u << 16) | (sizeof sound / 4u);
    D4_CHCR = CHCR_START_BLOCKS_FROM_RAM;
    unsigned spins = POLL_LIMIT;
    while ((D4_CHCR & CHCR_BUSY) && --spins)
        ;
    return spins != 0;
}

static int within(unsigned counts, unsigned first_sample, unsigned last_sample)
{
    return counts >= first_sample * COUNTS_PER_SAMPLE && counts <= last_sample * COUNTS_PER_SAMPLE;
}

int main(void)
{
    if (!upload())
        return UPLOAD_STUCK;
    if (I_STAT & IRQ_SPU)
        return RAISED_DURING_UPLOAD;

    SPU_MAIN_LEFT = 0x3FFF;
    SPU_MAIN_RIGHT = 0x3FFF;
    SPU_VOICE0_VOL_LEFT = 0x3FFF;
    SPU_VOICE0_VOL_RIGHT = 0x3FFF;
    SPU_VOICE0_PITCH = 0x1000;
    SPU_VOICE0_START = SPU_VOICE_SOUND_ADDR / 8;
    SPU_VOICE0_ADSR_LOW = 0x000F;  /* the fastest attack */
    SPU_VOICE0_ADSR_HIGH = 0x1FC0; /* a sustain that holds */
    SPU_CNT = CNT_PLAY;
    if (SPU_ENDX_LOW & 1u)
        return ENDX_BEFORE_KEY_ON;

    T2_MODE = T2_SYSTEM_CLOCK_DIV8;
    const unsigned key_on_count = T2_COUNT;
    SPU_KON_LOW = 1;

    unsigned irq_at = 0, endx_at = 0, silent_at = 0;
    unsigned level_at_endx = 0;
    for (unsigned spins = POLL_LIMIT; spins; --spins) {
        const unsigned endx = SPU_ENDX_LOW;
        const unsigned istat = I_STAT;
        const unsigned level = SPU_VOICE0_LEVEL;
        const unsigned since = (T2_COUNT - key_on_count) & 0xFFFFu;
        if (!irq_at && (istat & IRQ_SPU))
            irq_at = since;
        if (!endx_at && (endx & 1u)) {
            endx_at = since;
            level_at_endx = level;
        }
        if (endx_at && !silent_at && level == 0)
            silent_at = since;
        if (silent_at && level != 0)
            return SOUNDED_AGAIN;
        if (since > 150u * COUNTS_PER_SAMPLE)
            break;
    }
    if (!irq_at)
        return NO_IRQ;
    if (!within(irq_at, 56, 58))
        return irq_at < 56u * COUNTS_PER_SAMPLE ? IRQ_EARLY : IRQ_LATE;
    if (!endx_at)
        return NO_ENDX;
    if (!within(endx_at, 84, 86))
        return endx_at < 84u * COUNTS_PER_SAMPLE ? ENDX_EARLY : ENDX_LATE;
    if (level_at_endx == 0)
        return SILENT_AT_ENDX;
    if (!silent_at)
        return NEVER_SILENT;
    if (!within(silent_at, 112, 114))
        return silent_at < 112u * COUNTS_PER_SAMPLE ? SILENT_EARLY : SILENT_LATE;
    return 0;
}
