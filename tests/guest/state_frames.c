/* A program whose output tells where it is and what it was fed, for save states, rewind and
 * replays: after each VBlank (taken by vblank.S's handler, awaited in a loop the idle-loop skipper
 * knows) it polls the pad on port 1 through serial port 0, folds the buttons held into a running
 * sum and prints "frame N sum S" (S in hexadecimal), and fills its 320x240 screen with a blue that
 * follows the frame. A state loaded later goes on from its own frame with its own sum, which no
 * fresh start reaches once a button was held. It returns after FRAMES frames; every wait is
 * bounded. */
#include "bios_calls.h"
#include "sio_port.h"
#include "vblank_handler.h"

#define GP0 (*(volatile unsigned *)0x1F801810)
#define GP1 (*(volatile unsigned *)0x1F801814)
#define GPUSTAT GP1
#define STAT_READY_FOR_COMMAND (1u << 26)
#define WAIT_LIMIT 2000000u
#define FRAMES 3000u

unsigned idle_wait_flag(volatile unsigned *flag, unsigned seen);

static const unsigned char poll_command[5] = {0x01, 0x42, 0x00, 0x00, 0x00};

/* The pad's active-low button word, 0xFFFF when it does not answer. */
static unsigned read_pad(void)
{
    unsigned char rx[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    SIO_CTRL = CTRL_SLOT1;
    for (int i = 0; i < 5; ++i) {
        const int last = i == 4;
        SIO_DATA = poll_command[i];
        if (last ? !wait_for_rx() : !wait_for_irq()) {
            SIO_CTRL = 0;
            I_STAT = ~IRQ_SIO;
            return 0xFFFFu;
        }
        if (!last)
            acknowledge();
        rx[i] = SIO_DATA;
    }
    SIO_CTRL = 0;
    return rx[3] | (unsigned)rx[4] << 8;
}

static void set_display(void)
{
    GP1 = 0x00000000u; /* reset */
    GP1 = 0x08000001u; /* 320x240, NTSC, 15-bit, not interlaced */
    GP1 = 0x05000000u; /* display starts at VRAM (0,0) */
    GP1 = 0x06000000u | (0xC60u << 12) | 0x260u;
    GP1 = 0x07000000u | (256u << 10) | 16u;
    GP1 = 0x03000000u; /* display on */
}

/* The whole screen in one blue (GP0 fill, 0xBBGGRR); skipped when the GPU is not ready in time. */
static void fill_screen(unsigned bgr)
{
    for (unsigned spins = 0; !(GPUSTAT & STAT_READY_FOR_COMMAND); ++spins)
        if (spins == WAIT_LIMIT)
            return;
    GP0 = 0x02000000u | bgr;
    GP0 = 0;
    GP0 = (240u << 16) | 320u;
}

int main(void)
{
    SIO_CTRL = CTRL_RESET;
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;
    SIO_CTRL = 0;
    set_display();
    take_vblank_interrupts();
    unsigned seen = vblank_count, sum = 0;
    for (unsigned frame = 1; frame <= FRAMES; ++frame) {
        seen = idle_wait_flag(&vblank_count, seen);
        sum = sum * 33u + (~read_pad() & 0xFFFFu) + 1u;
        bios_printf("frame %u sum %x\n", frame, sum);
        fill_screen(0x803010u | (frame & 0x3Fu) << 1);
    }
    stop_vblank_interrupts();
    return vblank_unexpected ? 1 : 0;
}
