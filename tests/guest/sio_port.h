/* Serial port 0 as the pad and card programs drive it: its registers, the bits they use, and the
 * bounded waits for a byte's interrupt (I_STAT bit 7) and for a received byte (STAT bit 1). */
#ifndef GUEST_SIO_PORT_H
#define GUEST_SIO_PORT_H

#define SIO_DATA (*(volatile unsigned char *)0x1F801040)
#define SIO_STAT (*(volatile unsigned short *)0x1F801044)
#define SIO_MODE (*(volatile unsigned short *)0x1F801048)
#define SIO_CTRL (*(volatile unsigned short *)0x1F80104A)
#define SIO_BAUD (*(volatile unsigned short *)0x1F80104E)
#define I_STAT (*(volatile unsigned *)0x1F801070)
#define I_MASK (*(volatile unsigned *)0x1F801074)

#define IRQ_SIO 0x80u
#define STAT_RX_READY 0x0002u
#define CTRL_TX_ENABLE 0x0001u
#define CTRL_SELECT 0x0002u
#define CTRL_ACK 0x0010u
#define CTRL_RESET 0x0040u
#define CTRL_IRQ_ON_ACK 0x1000u
/* Port 1 selected, transmitting, with an interrupt on each acknowledge. */
#define CTRL_SLOT1 (CTRL_IRQ_ON_ACK | CTRL_SELECT | CTRL_TX_ENABLE)

/* An exchanged byte takes about 1,300 cycles; a poll pass costs far more than one cycle. */
#define POLL_LIMIT 20000u

static int wait_for_irq(void)
{
    unsigned spins = POLL_LIMIT;
    while (!(I_STAT & IRQ_SIO) && --spins)
        ;
    return (I_STAT & IRQ_SIO) != 0;
}

static int wait_for_rx(void)
{
    unsigned spins = POLL_LIMIT;
    while (!(SIO_STAT & STAT_RX_READY) && --spins)
        ;
    return (SIO_STAT & STAT_RX_READY) != 0;
}

static void acknowledge(void)
{
    SIO_CTRL = CTRL_SLOT1 | CTRL_ACK;
    I_STAT = ~IRQ_SIO;
}

#endif
