# Load delay slots of the R3000. A load's value reaches its register only after the following
# instruction, which still sees the old value; an instruction in that slot that writes the same
# register wins over the load; LWL/LWR in the slot merge into the value still in flight.
# Each routine takes a pointer in a0 and stores the register values it observed there, for
# main to compare.
        .set noreorder
        .set nomacro

        .data
        .align  2
        .globl  ld_word_a, ld_word_b, ld_word_c
ld_word_a:
        .word   0x11223344
ld_word_b:
        .word   0x55667788
ld_word_c:
        .word   0xA1B2C3D4
ld_byte_80:
        .byte   0x80, 0, 0, 0

        .text

        .macro ROUTINE name
        .globl \name
        .type \name, @function
        .align 2
\name:
        .endm

        .macro LOAD_ADDR reg, sym
        lui     \reg, %hi(\sym)
        addiu   \reg, \reg, %lo(\sym)
        .endm

# The instruction after LW sees the old value, the one after that the loaded value.
ROUTINE ld_next_sees_old
        LOAD_ADDR $8, ld_word_a
        addiu   $2, $0, 1
        lw      $2, 0($8)
        addu    $9, $2, $0
        addu    $10, $2, $0
        sw      $9, 0($4)
        jr      $31
        sw      $10, 4($4)

# A write to the loaded register in the delay slot cancels the load.
ROUTINE ld_write_cancels
        LOAD_ADDR $8, ld_word_a
        addiu   $2, $0, 1
        lw      $2, 0($8)
        addiu   $2, $0, 5
        addu    $9, $2, $0
        nop
        addu    $10, $2, $0
        sw      $9, 0($4)
        jr      $31
        sw      $10, 4($4)

# Two loads of the same register back to back: only the second value ever arrives.
ROUTINE ld_twice_same
        LOAD_ADDR $8, ld_word_a
        addiu   $2, $0, 1
        lw      $2, 0($8)
        lw      $2, 4($8)
        addu    $9, $2, $0
        addu    $10, $2, $0
        sw      $9, 0($4)
        jr      $31
        sw      $10, 4($4)

# A load of another register in the slot: the first value has arrived when the second load's
# slot runs (which still sees the old r3); the second value arrives a step later.
ROUTINE ld_then_other
        LOAD_ADDR $8, ld_word_a
        addiu   $2, $0, 1
        addiu   $3, $0, 2
        lw      $2, 0($8)
        lw      $3, 4($8)
        addu    $9, $2, $3
        addu    $10, $3, $0
        sw      $9, 0($4)
        jr      $31
        sw      $10, 4($4)

# LWL in the slot of LW to the same register merges into the loaded value, not the stale one.
ROUTINE ld_lwl_merges_pending
        LOAD_ADDR $8, ld_word_a
        addiu   $2, $0, 1
        lw      $2, 0($8)
        lwl     $2, 9($8)
        addu    $9, $2, $0
        addu    $10, $2, $0
        sw      $9, 0($4)
        jr      $31
        sw      $10, 4($4)

# Likewise for LWR.
ROUTINE ld_lwr_merges_pending
        LOAD_ADDR $8, ld_word_a
        addiu   $2, $0, 1
        lw      $2, 0($8)
        lwr     $2, 10($8)
        addu    $9, $2, $0
        addu    $10, $2, $0
        sw      $9, 0($4)
        jr      $31
        sw      $10, 4($4)

# Byte and halfword loads have the same delay; LB sign-extends.
ROUTINE ld_byte_delay
        LOAD_ADDR $8, ld_byte_80
        addiu   $2, $0, 1
        lb      $2, 0($8)
        addu    $9, $2, $0
        addu    $10, $2, $0
        lbu     $2, 0($8)
        addu    $11, $2, $0
        addu    $12, $2, $0
        sw      $9, 0($4)
        sw      $10, 4($4)
        sw      $11, 8($4)
        jr      $31
        sw      $12, 12($4)

# A load into r0 never changes it.
ROUTINE ld_into_zero
        LOAD_ADDR $8, ld_word_a
        lw      $0, 0($8)
        addu    $9, $0, $0
        addu    $10, $0, $0
        sw      $9, 0($4)
        jr      $31
        sw      $10, 4($4)

# A branch right after LW compares the old value; its delay slot already sees the loaded one.
ROUTINE ld_branch_in_slot
        LOAD_ADDR $8, ld_word_a
        addu    $2, $0, $0
        lw      $2, 0($8)
        bne     $2, $0, 1f
        addu    $9, $2, $0
        b       2f
        addiu   $10, $0, 6
1:      addiu   $10, $0, 3
2:      sw      $9, 0($4)
        jr      $31
        sw      $10, 4($4)

# A load in a branch delay slot is still in flight at the first instruction of the target.
ROUTINE ld_in_branch_slot
        LOAD_ADDR $8, ld_word_a
        addiu   $2, $0, 1
        b       1f
        lw      $2, 0($8)
1:      addu    $9, $2, $0
        addu    $10, $2, $0
        sw      $9, 0($4)
        jr      $31
        sw      $10, 4($4)

# MFC0 has a load delay too: after LW r2; MFC0 r2, SR the slot sees the old r2, then SR, and the
# loaded word never arrives. Stores SR as read undisturbed first.
ROUTINE ld_mfc0_replaces
        LOAD_ADDR $8, ld_word_a
        mfc0    $11, $12
        nop
        addiu   $2, $0, 1
        lw      $2, 0($8)
        mfc0    $2, $12
        addu    $9, $2, $0
        addu    $10, $2, $0
        sw      $11, 0($4)
        sw      $9, 4($4)
        jr      $31
        sw      $10, 8($4)
