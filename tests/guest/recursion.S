# A routine that calls itself n times (n in a0) and returns n, in two builds: one that runs where
# it was linked, and one image that the programs copy to RECURSION_LOW_ADDR and that calls itself
# there. At the bottom of the recursion it calls the function in a1, when a1 is not 0, with
# a0 = a1 = 0.
#include "recursion.h"
        .set noreorder
        .set nomacro

        .macro RECURSE self
        addiu   $29, $29, -8
        beq     $4, $0, 1f
        sw      $31, 0($29)
        jal     \self
        addiu   $4, $4, -1
        lw      $31, 0($29)
        addiu   $2, $2, 1
        jr      $31
        addiu   $29, $29, 8
1:      beq     $5, $0, 2f
        addu    $8, $5, $0
        jalr    $8
        addu    $5, $0, $0
        lw      $31, 0($29)
        nop
2:      addu    $2, $0, $0
        jr      $31
        addiu   $29, $29, 8
        .endm

        .text
        .globl  recurse_in_place
        .type   recurse_in_place, @function
        .align  2
recurse_in_place:
        RECURSE recurse_in_place
        .size   recurse_in_place, . - recurse_in_place

        .section .rodata
        .globl  recurse_low_image, recurse_low_image_bytes
        .align  2
recurse_low_image:
        RECURSE RECURSION_LOW_ADDR
recurse_low_image_end:
        .align  2
recurse_low_image_bytes:
        .word   recurse_low_image_end - recurse_low_image
