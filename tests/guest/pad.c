/* Reads the pad on port 1 as a game's pad driver does, through serial port 0 and interrupt
 * line 7 (polled in I_STAT, no exception): the poll 01 42 00 00 00 one byte at a time, each
 * acknowledged byte waited for in I_STAT bit 7 and acknowledged in CTRL and I_STAT before its
 * answer is read, the last (unacknowledged) one waited for in STAT bit 1. Root counter 2, clocked
 * at one tick per 8 cycles, times the first byte from its write to its interrupt.
 *
 * Prints "pad: <five answer bytes>" and "pad: ack after <ticks> ticks", or "pad: no acknowledge
 * after byte N" when the pad stops answering. Returns 0 when the exchange completed and the
 * interrupt came 1,256 to 1,399 cycles after the write, 1 when the pad did not answer, 2 when
 * the timing was off. Every wait is bounded. */
#include "bios_calls.h"
#include "sio_port.h"

#define T2_COUNT (*(volatile unsigned *)0x1F801120)
#define T2_MODE (*(volatile unsigned *)0x1F801124)
#define T2_SYSCLOCK_DIV8 0x0200u

#define MIN_ACK_CYCLES 1256u
#define MAX_ACK_CYCLES 1400u

static const unsigned char poll_command[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
static const char hex_digits[] = "0123456789abcdef";

static void print_answer(const unsigned char *rx)
{
    bios_printf("pad:");
    for (int i = 0; i < 5; ++i) {
        bios_putchar(' ');
        bios_putchar(hex_digits[rx[i] >> 4]);
        bios_putchar(hex_digits[rx[i] & 0xF]);
    }
    bios_putchar('\n');
}

int main(void)
{
    unsigned char rx[5];
    unsigned start = 0, acked = 0;

    I_MASK = 0;
    I_STAT = ~IRQ_SIO;
    SIO_CTRL = CTRL_RESET;
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;
    SIO_CTRL = CTRL_SLOT1;
    T2_MODE = T2_SYSCLOCK_DIV8;

    for (int i = 0; i < 5; ++i) {
        const int last = i == 4;
        if (i == 0)
            start = T2_COUNT;
        SIO_DATA = poll_command[i];
        if (last ? !wait_for_rx() : !wait_for_irq()) {
            SIO_CTRL = 0;
            bios_printf("pad: no acknowledge after byte %d\n", i);
            return 1;
        }
        if (i == 0)
            acked = T2_COUNT;
        if (!last)
            acknowledge();
        rx[i] = SIO_DATA;
    }
    SIO_CTRL = 0;

    const unsigned ticks = (acked - start) & 0xFFFFu;
    print_answer(rx);
    bios_printf("pad: ack after %u ticks\n", ticks);
    return ticks * 8 >= MIN_ACK_CYCLES && ticks * 8 < MAX_ACK_CYCLES ? 0 : 2;
}
