/* What the programs the product boots to show a picture share (disc_demo.c, ws_scene.c): a
 * 320x240 15-bit display at VRAM (0,0), the send of a GP0 linked list on DMA channel 2, and VBlank
 * interrupts taken through vblank.S's handler, as games take them, with idle.S's wait for the next
 * one (vblank_handler.h). */
#ifndef GUEST_SCREEN_FRAMES_H
#define GUEST_SCREEN_FRAMES_H

#include "vblank_handler.h"

#define SCREEN_GP1 (*(volatile unsigned *)0x1F801814)
#define SCREEN_D2_MADR (*(volatile unsigned *)0x1F8010A0)
#define SCREEN_D2_BCR (*(volatile unsigned *)0x1F8010A4)
#define SCREEN_D2_CHCR (*(volatile unsigned *)0x1F8010A8)
#define SCREEN_DPCR (*(volatile unsigned *)0x1F8010F0)

unsigned idle_wait_flag(volatile unsigned *flag, unsigned seen);

static inline void set_display(void)
{
    SCREEN_GP1 = 0x00000000u;                           /* reset */
    SCREEN_GP1 = 0x08000001u;                           /* 320x240, NTSC, 15-bit, not interlaced */
    SCREEN_GP1 = 0x05000000u;                           /* display starts at VRAM (0,0) */
    SCREEN_GP1 = 0x06000000u | (0xC60u << 12) | 0x260u; /* 320 dots from the usual first one */
    SCREEN_GP1 = 0x07000000u | (256u << 10) | 16u;      /* lines 16..255 */
    SCREEN_GP1 = 0x03000000u;                           /* display on */
}

/* Sends the linked list that starts at list (each node: word count << 24 | next node, the last
 * node's next 0xFFFFFF) to GP0 on DMA channel 2; the GPU must be ready for a command. Answers 1
 * once the channel has ended, 0 when it was still busy after spin_limit polls. */
static inline int send_gpu_list(const unsigned *list, unsigned spin_limit)
{
    SCREEN_GP1 = 0x04000002u; /* DMA direction: CPU to GP0 */
    SCREEN_DPCR |= 0x8u << 8; /* channel 2 enabled */
    SCREEN_D2_MADR = (unsigned)list & 0x00FFFFFFu;
    SCREEN_D2_BCR = 0;
    SCREEN_D2_CHCR = 0x01000401u; /* from RAM, linked list, start */
    for (unsigned spins = 0; SCREEN_D2_CHCR & (1u << 24); ++spins)
        if (spins == spin_limit)
            return 0;
    return 1;
}

#endif
