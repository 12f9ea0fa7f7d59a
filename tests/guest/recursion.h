/* Shared by the recursion guest programs and their assembly. */
#ifndef RECURSION_H
#define RECURSION_H

/* Where recursion_nested.c copies its routine: in the low 64 KiB, whose code the interpreter
 * never runs inline, so each call the routine makes to itself is a nested host dispatch. */
#define RECURSION_LOW_ADDR 0x80008000

#ifndef __ASSEMBLER__
/* Calls itself n deep and returns n; 8 bytes of stack per level. */
unsigned recurse_in_place(unsigned n);
/* The same routine built to run at RECURSION_LOW_ADDR, and its size in bytes. */
extern const unsigned recurse_low_image[];
extern const unsigned recurse_low_image_bytes;
#endif

#endif
