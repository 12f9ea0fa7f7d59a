/* Shared by the recursion guest programs and their assembly. */
#ifndef RECURSION_H
#define RECURSION_H

/* Where the programs copy the low build of the routine: in the low 64 KiB, whose code the
 * interpreter never runs inline, so each call the routine makes there is a nested host
 * dispatch. */
#define RECURSION_LOW_ADDR 0x80008000

#ifndef __ASSEMBLER__
/* leaf: another recurse_fn, or null. */
typedef unsigned (*recurse_fn)(unsigned n, void *leaf);

/* Calls itself n deep, calls leaf (when not null) at the bottom, and returns n; 8 bytes of stack
 * per level. */
unsigned recurse_in_place(unsigned n, void *leaf);

/* Copies the low build of the routine to RECURSION_LOW_ADDR and returns it. */
static inline recurse_fn install_low_recursion(void)
{
    extern const unsigned recurse_low_image[];
    extern const unsigned recurse_low_image_bytes;
    volatile unsigned *to = (volatile unsigned *)RECURSION_LOW_ADDR;
    for (unsigned i = 0; i < recurse_low_image_bytes / 4; ++i)
        to[i] = recurse_low_image[i];
    return (recurse_fn)RECURSION_LOW_ADDR;
}
#endif

#endif
