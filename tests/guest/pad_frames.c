/* Reads the pad on port 1 once per frame, as a game's VBlank-driven pad driver does: waits for the
 * VBlank in I_STAT (polled, no exception), acknowledges it, then polls the pad through serial port
 * 0 (01 42 00 00 00, each acknowledged byte waited for in I_STAT bit 7). The button word of every
 * frame is stored in pad_frame_words (the first PAD_FRAME_WORDS frames), and each frame whose word
 * differs from the frame before prints "pad_frames: frame <n> word <hex>" (frame 0 always prints).
 * A frame whose poll is not answered prints "pad_frames: frame <n> no answer". Runs until the
 * runner stops it; every wait is bounded. */
#include "bios_calls.h"
#include "sio_port.h"

#define IRQ_VBLANK 1u
#define PAD_FRAME_WORDS 4096u
/* A VBlank comes every 564,480 CPU cycles; a poll pass costs far more than two cycles. */
#define SPINS_PER_VBLANK 400000u

static const unsigned char poll_command[5] = {0x01, 0x42, 0x00, 0x00, 0x00};

volatile unsigned short pad_frame_words[PAD_FRAME_WORDS];
volatile unsigned pad_frame_count;

static int wait_for_vblank(void)
{
    unsigned spins = SPINS_PER_VBLANK;
    while (!(I_STAT & IRQ_VBLANK) && --spins)
        ;
    const int seen = (I_STAT & IRQ_VBLANK) != 0;
    I_STAT = ~IRQ_VBLANK;
    return seen;
}

/* The button word of one poll, or -1 when the pad stopped answering. */
static int poll_pad(void)
{
    unsigned char rx[5];
    I_STAT = ~IRQ_SIO;
    SIO_CTRL = CTRL_SLOT1;
    for (int i = 0; i < 5; ++i) {
        const int last = i == 4;
        SIO_DATA = poll_command[i];
        if (last ? !wait_for_rx() : !wait_for_irq()) {
            SIO_CTRL = 0;
            return -1;
        }
        if (!last)
            acknowledge();
        rx[i] = SIO_DATA;
    }
    SIO_CTRL = 0;
    return rx[3] | (rx[4] << 8);
}

int main(void)
{
    I_MASK = 0;
    I_STAT = 0;
    SIO_CTRL = CTRL_RESET;
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;

    int previous = -2;
    for (unsigned frame = 0;; ++frame) {
        wait_for_vblank();
        const int word = poll_pad();
        if (frame < PAD_FRAME_WORDS)
            pad_frame_words[frame] = (unsigned short)word;
        pad_frame_count = frame + 1;
        if (word == previous)
            continue;
        if (word < 0)
            bios_printf("pad_frames: frame %u no answer\n", frame);
        else
            bios_printf("pad_frames: frame %u word %x\n", frame, (unsigned)word);
        previous = word;
    }
}
