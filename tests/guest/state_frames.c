/* A program whose output tells where it is and what it was fed, for save states, rewind and
 * replays: after each VBlank (taken by vblank.S's handler, awaited in a loop the idle-loop skipper
 * knows) it polls the pad on port 1 through serial port 0, folds the buttons held into a running
 * sum and prints "frame N sum S" (S in hexadecimal). A state loaded later goes on from
 * its own frame with its own sum, which no fresh start reaches once a button was held. It returns
 * after FRAMES frames; every wait is bounded. */
#include "bios_calls.h"
#include "cop0_status.h"
#include "sio_port.h"

#define EXCEPTION_VECTOR ((volatile unsigned *)0x80000080)
#define VBLANK_LINE 1u
#define FRAMES 3000u

extern volatile unsigned vblank_count, vblank_unexpected;
extern const unsigned vblank_vector[4];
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

static void take_vblank_interrupts(void)
{
    for (int i = 0; i < 4; ++i)
        EXCEPTION_VECTOR[i] = vblank_vector[i];
    const unsigned sr = read_sr() & ~(SR_IEC | SR_IM2 | SR_BEV);
    I_MASK = 0;
    I_STAT = ~VBLANK_LINE;
    vblank_count = 0;
    I_MASK = VBLANK_LINE;
    write_sr(sr | SR_IM2 | SR_IEC);
}

int main(void)
{
    SIO_CTRL = CTRL_RESET;
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;
    SIO_CTRL = 0;
    take_vblank_interrupts();
    unsigned seen = vblank_count, sum = 0;
    for (unsigned frame = 1; frame <= FRAMES; ++frame) {
        seen = idle_wait_flag(&vblank_count, seen);
        sum = sum * 33u + (~read_pad() & 0xFFFFu) + 1u;
        bios_printf("frame %u sum %x\n", frame, sum);
    }
    write_sr(read_sr() & ~(SR_IEC | SR_IM2));
    I_MASK = 0;
    return vblank_unexpected ? 1 : 0;
}
