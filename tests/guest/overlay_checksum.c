/* Loads a checksum routine as an overlay (a copy to 0x80100000) and calls it four times: before
 * the host has a compiled library for it, after the host admitted one, with a spare word of the
 * routine patched (its bytes no longer those the library was compiled from) and with the word
 * restored. Between steps it tells the host where it is through a mailbox and waits, frame by
 * frame, for the host's answer. Returns 0 when all four results agree. */
#include "bios_calls.h"
#include "overlay_checksum.h"

#define I_STAT (*(volatile unsigned *)0x1F801070)
#define IRQ_VBLANK 1u
#define SPINS_PER_VBLANK 400000u
#define FRAMES_TO_WAIT 120u
#define WORDS 64u

extern const unsigned ck_begin[], ck_spare[], ck_end[];
typedef unsigned (*checksum_fn)(const unsigned *words, unsigned count);

static unsigned data[WORDS];

/* Waits up to FRAMES_TO_WAIT VBlanks for the host's answer to step. */
static int wait_for_host(unsigned step)
{
    volatile unsigned *mailbox = (volatile unsigned *)OVERLAY_CK_MAILBOX;
    mailbox[0] = step;
    for (unsigned frame = 0; frame < FRAMES_TO_WAIT; ++frame) {
        for (unsigned spin = 0; spin < SPINS_PER_VBLANK && !(I_STAT & IRQ_VBLANK); ++spin)
            if (mailbox[1] == step)
                return 1;
        I_STAT = ~IRQ_VBLANK;
        if (mailbox[1] == step)
            return 1;
    }
    return 0;
}

int main(void)
{
    for (unsigned i = 0; i < WORDS; ++i)
        data[i] = i * 0x9E3779B1u + 0x1234u;
    unsigned *routine = (unsigned *)OVERLAY_CK_ADDRESS;
    for (const unsigned *from = ck_begin; from < ck_end; ++from)
        routine[from - ck_begin] = *from;
    volatile unsigned *spare = routine + (ck_spare - ck_begin);
    const checksum_fn checksum = (checksum_fn)OVERLAY_CK_ADDRESS;

    const unsigned before = checksum(data, WORDS);
    bios_printf("checksum %x\n", before);
    if (!wait_for_host(OVERLAY_CK_STEP_LOADED))
        return 10;
    const unsigned compiled = checksum(data, WORDS);
    bios_printf("checksum %x\n", compiled);
    *spare = 0x00000040u; /* sll zero, zero, 1: another no-op */
    const unsigned patched = checksum(data, WORDS);
    bios_printf("checksum %x\n", patched);
    if (!wait_for_host(OVERLAY_CK_STEP_PATCHED))
        return 11;
    *spare = 0;
    const unsigned restored = checksum(data, WORDS);
    bios_printf("checksum %x\n", restored);
    if (!wait_for_host(OVERLAY_CK_STEP_RESTORED))
        return 12;
    return before == compiled && compiled == patched && patched == restored ? 0 : 1;
}
