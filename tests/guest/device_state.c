/* Sets the devices up for the debug server's device queries, then spins: I_MASK enables VBlank and
 * root counter 2, counter 2 counts towards a target with its interrupt armed, and an ordering-table
 * clear runs on DMA channel 6 with its completion interrupt enabled. The DMA interrupt register as
 * this program read it after the transfer is stored at DEVICE_STATE_DICR_ADDR. */
#define I_MASK (*(volatile unsigned *)0x1F801074)
#define T2_MODE (*(volatile unsigned *)0x1F801124)
#define T2_TARGET (*(volatile unsigned *)0x1F801128)
#define D6_MADR (*(volatile unsigned *)0x1F8010E0)
#define D6_BCR (*(volatile unsigned *)0x1F8010E4)
#define D6_CHCR (*(volatile unsigned *)0x1F8010E8)
#define DPCR (*(volatile unsigned *)0x1F8010F0)
#define DICR (*(volatile unsigned *)0x1F8010F4)
#define DEVICE_STATE_DICR_ADDR ((volatile unsigned *)0x800F0000)

#define IRQ_VBLANK 0x01u
#define IRQ_TIMER2 0x40u
#define TIMER_TARGET 0x1234u
#define TIMER_MODE_IRQ_ON_TARGET 0x0058u /* reset at target, interrupt at target, repeated */
#define DPCR_OTC_ENABLE (0x8u << 24)
#define DICR_MASTER_AND_OTC (0x00800000u | 0x00400000u)
#define CHCR_OTC_START 0x11000002u
#define OT_ENTRIES 64u
#define DMA_WAIT_LIMIT 100000u

static unsigned ordering_table[OT_ENTRIES];
volatile unsigned device_state_spins;

int main(void)
{
    I_MASK = IRQ_VBLANK | IRQ_TIMER2;
    T2_TARGET = TIMER_TARGET;
    T2_MODE = TIMER_MODE_IRQ_ON_TARGET;
    DICR = DICR_MASTER_AND_OTC;
    DPCR |= DPCR_OTC_ENABLE;
    D6_MADR = (unsigned)&ordering_table[OT_ENTRIES - 1] & 0x00FFFFFFu;
    D6_BCR = OT_ENTRIES;
    D6_CHCR = CHCR_OTC_START;
    unsigned spins = DMA_WAIT_LIMIT;
    while ((D6_CHCR & 0x01000000u) && --spins)
        ;
    *DEVICE_STATE_DICR_ADDR = DICR;
    for (;;)
        ++device_state_spins;
}
