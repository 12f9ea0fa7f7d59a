/* Saves to and loads from the memory card in slot 1 as a game's card driver does, through serial
 * port 0 and interrupt line 7 (polled in I_STAT, no exception): every byte but the last of a
 * command is waited for in I_STAT bit 7 and acknowledged in CTRL and I_STAT before its answer is
 * read; the last one, which the card does not acknowledge, is waited for in STAT bit 1.
 *
 * 1. writes sector 100 with a pattern and expects the end code 'G' (and the FLAG 08 of a card
 *    never written since it was inserted);
 * 2. reads it back: the frame, the sector address, the pattern, its checksum and 'G' (FLAG 00);
 * 3. writes another pattern with a wrong checksum and expects 'N';
 * 4. reads the sector again: still the first pattern.
 *
 * Prints one "card: ..." line per step. Returns 0 when every step held, else the step's number
 * (10 + step when the card stopped acknowledging). Every wait is bounded. */
#include "bios_calls.h"
#include "sio_port.h"

#define SECTOR 100u
#define READ_BYTES 140
#define WRITE_BYTES 138
#define DATA_AT_READ 10
#define DATA_AT_WRITE 6

static unsigned char rx[READ_BYTES];
static unsigned char pattern[128];

/* The byte a command sends at position i: address, command, two idle bytes, the sector address,
 * then for a write the data, its checksum and the idle trailer. */
static unsigned char command_byte(unsigned char cmd, const unsigned char *data, unsigned char checksum, int i)
{
    switch (i) {
    case 0: return 0x81;
    case 1: return cmd;
    case 4: return (unsigned char)(SECTOR >> 8);
    case 5: return (unsigned char)SECTOR;
    }
    if (cmd == 'W' && i >= DATA_AT_WRITE && i < DATA_AT_WRITE + 128)
        return data[i - DATA_AT_WRITE];
    if (cmd == 'W' && i == DATA_AT_WRITE + 128)
        return checksum;
    return 0;
}

/* One whole command under one selection; answers 1 when every byte came back as expected of
 * the card's acknowledge. */
static int transfer(unsigned char cmd, const unsigned char *data, unsigned char checksum, int n)
{
    int ok = 1;
    SIO_CTRL = CTRL_SLOT1;
    for (int i = 0; i < n && ok; ++i) {
        const int last = i == n - 1;
        SIO_DATA = command_byte(cmd, data, checksum, i);
        ok = last ? wait_for_rx() : wait_for_irq();
        if (ok && !last)
            acknowledge();
        rx[i] = SIO_DATA;
    }
    SIO_CTRL = 0;
    return ok;
}

static unsigned char checksum_of(const unsigned char *data)
{
    unsigned char x = (unsigned char)((SECTOR >> 8) ^ (SECTOR & 0xFF));
    for (int i = 0; i < 128; ++i)
        x ^= data[i];
    return x;
}

static int write_sector(const unsigned char *data, unsigned char checksum, unsigned char *end, unsigned char *flag)
{
    if (!transfer('W', data, checksum, WRITE_BYTES))
        return 0;
    *flag = rx[1];
    *end = rx[WRITE_BYTES - 1];
    return 1;
}

/* The read's frame around the data: 5A 5D, the echoed sector address after 5C 5D. */
static int read_frame_ok(void)
{
    return rx[2] == 0x5A && rx[3] == 0x5D && rx[6] == 0x5C && rx[7] == 0x5D && rx[8] == (SECTOR >> 8) &&
           rx[9] == (SECTOR & 0xFF);
}

/* Answers the number of data bytes that differ from the pattern, or -1 when the frame, the
 * checksum or the end code was wrong. */
static int read_back(unsigned char *flag)
{
    int differ = 0;
    if (!transfer('R', 0, 0, READ_BYTES))
        return -2;
    *flag = rx[1];
    for (int i = 0; i < 128; ++i)
        differ += rx[DATA_AT_READ + i] != pattern[i];
    if (!read_frame_ok() || rx[READ_BYTES - 2] != checksum_of(rx + DATA_AT_READ) || rx[READ_BYTES - 1] != 'G')
        return -1;
    return differ;
}

int main(void)
{
    unsigned char end = 0, flag = 0, other[128];
    int differ;

    for (int i = 0; i < 128; ++i) {
        pattern[i] = (unsigned char)(i * 37 + 11);
        other[i] = (unsigned char)(i ^ 0x5A);
    }
    I_MASK = 0;
    I_STAT = ~IRQ_SIO;
    SIO_CTRL = CTRL_RESET;
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;

    if (!write_sector(pattern, checksum_of(pattern), &end, &flag))
        return 11;
    bios_printf("card: write %c, flag %x\n", end, flag);
    if (end != 'G' || flag != 0x08)
        return 1;

    differ = read_back(&flag);
    if (differ == -2)
        return 12;
    bios_printf("card: read back %d bytes differ, flag %x\n", differ, flag);
    if (differ != 0 || flag != 0x00)
        return 2;

    if (!write_sector(other, (unsigned char)(checksum_of(other) ^ 1), &end, &flag))
        return 13;
    bios_printf("card: bad checksum %c\n", end);
    if (end != 'N')
        return 3;

    differ = read_back(&flag);
    if (differ == -2)
        return 14;
    bios_printf("card: after the refused write %d bytes differ\n", differ);
    return differ == 0 ? 0 : 4;
}
