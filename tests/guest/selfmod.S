# Code that stores into code while it runs straight on: over the very next instruction, from a
# branch's delay slot over the branch's target, into the page it runs in, into another page that
# has run before, and into low RAM. Each routine returns what its code computes when every
# instruction runs as it stands in memory at the moment it is fetched.
        .set noreorder
        .set nomacro
        .text

        .macro ROUTINE name
        .globl \name
        .type \name, @function
        .align 2
\name:
        .endm

        .balign 4096
# The ADDIU after the store is replaced (by ADDIU v0, zero, 2) before it runs: returns 2.
ROUTINE patch_next
        lui     $8, %hi(1f)
        addiu   $8, $8, %lo(1f)
        lui     $9, 0x2402
        ori     $9, $9, 0x0002
        sw      $9, 0($8)
1:      addiu   $2, $0, 1
        jr      $31
        nop

# Runs the ADDIU at 1 once, then branches back to it with a store in the branch's delay slot that
# rewrites it into ADDIU v0, v0, 3 before it runs again: returns 1 + 3.
ROUTINE patch_in_slot
        lui     $8, %hi(1f)
        addiu   $8, $8, %lo(1f)
        lui     $9, 0x2442
        ori     $9, $9, 0x0003
        addu    $2, $0, $0
        addu    $10, $0, $0
1:      addiu   $2, $2, 1
        bne     $10, $0, 2f
        addiu   $10, $10, 1
        beq     $0, $0, 1b
        sw      $9, 0($8)
2:      jr      $31
        nop

# Stores into the page it runs in, runs on and reads the word back: returns 0x1234 + 3.
ROUTINE store_running_page
        lui     $8, %hi(running_word)
        addiu   $8, $8, %lo(running_word)
        addiu   $9, $0, 0x1234
        sw      $9, 0($8)
        addiu   $2, $0, 1
        addiu   $2, $2, 1
        addiu   $2, $2, 1
        lw      $10, 0($8)
        nop
        jr      $31
        addu    $2, $2, $10
running_word:
        .word   0

# Calls new_page_routine (1), rewrites its first instruction into ADDIU v0, zero, 6 and calls it
# again: returns 6 + 1.
ROUTINE store_new_page
        addiu   $29, $29, -8
        sw      $31, 0($29)
        jal     new_page_routine
        nop
        addu    $11, $2, $0
        lui     $8, %hi(new_page_routine)
        addiu   $8, $8, %lo(new_page_routine)
        lui     $9, 0x2402
        ori     $9, $9, 0x0006
        sw      $9, 0($8)
        jal     new_page_routine
        nop
        addu    $2, $2, $11
        lw      $31, 0($29)
        nop
        jr      $31
        addiu   $29, $29, 8

# Writes ADDIU v0, v0, 5; JR ra; NOP to 0x80000400 and jumps there, then rewrites the first word
# into ADDIU v0, v0, 9 and jumps there again: returns 5 + 9.
ROUTINE store_low_ram
        lui     $8, 0x8000
        ori     $8, $8, 0x0400
        lui     $9, 0x2442
        ori     $9, $9, 0x0005
        sw      $9, 0($8)
        lui     $9, 0x03E0
        ori     $9, $9, 0x0008
        sw      $9, 4($8)
        sw      $0, 8($8)
        addu    $12, $31, $0
        addu    $2, $0, $0
        lui     $31, %hi(2f)
        addiu   $31, $31, %lo(2f)
        jr      $8
        nop
2:      lui     $9, 0x2442
        ori     $9, $9, 0x0009
        sw      $9, 0($8)
        lui     $31, %hi(3f)
        addiu   $31, $31, %lo(3f)
        jr      $8
        nop
3:      jr      $12
        nop

        .balign 4096
ROUTINE new_page_routine
        addiu   $2, $0, 1
        jr      $31
        nop
