# Branches and jumps of the R3000 with their delay slots. Each conditional-branch routine takes
# its operands in a0/a1 and returns a code that shows what ran: the delay slot always adds 2,
# the fall-through path adds 4, the target adds 1, so a taken branch gives 3 and a branch not
# taken gives 6. The linking forms add 8 when r31 held the address after the delay slot.
# Every routine returns to its caller with ra and sp unchanged.
        .set noreorder
        .set nomacro
        .text

        .macro ROUTINE name
        .globl \name
        .type \name, @function
        .align 2
\name:
        .endm

        .macro BRANCH2 name, insn
ROUTINE \name
        addu    $8, $0, $0
        \insn   $4, $5, 1f
        addiu   $8, $8, 2
        addiu   $8, $8, 4
        jr      $31
        addu    $2, $8, $0
1:      jr      $31
        ori     $2, $8, 1
        .endm

        .macro BRANCH1 name, insn
ROUTINE \name
        addu    $8, $0, $0
        \insn   $4, 1f
        addiu   $8, $8, 2
        addiu   $8, $8, 4
        jr      $31
        addu    $2, $8, $0
1:      jr      $31
        ori     $2, $8, 1
        .endm

# The linking branches write r31 whether or not they branch; the caller's ra is kept in t1.
        .macro BRANCH_LINK name, insn
ROUTINE \name
        addu    $9, $31, $0
        addu    $8, $0, $0
        addu    $31, $0, $0
        \insn   $4, 1f
        addiu   $8, $8, 2
2:      addiu   $8, $8, 4
        b       3f
        nop
1:      ori     $8, $8, 1
3:      lui     $10, %hi(2b)
        addiu   $10, $10, %lo(2b)
        bne     $31, $10, 4f
        nop
        ori     $8, $8, 8
4:      addu    $31, $9, $0
        jr      $31
        addu    $2, $8, $0
        .endm

        BRANCH2 br_beq, beq
        BRANCH2 br_bne, bne
        BRANCH1 br_blez, blez
        BRANCH1 br_bgtz, bgtz
        BRANCH1 br_bltz, bltz
        BRANCH1 br_bgez, bgez
        BRANCH_LINK br_bltzal, bltzal
        BRANCH_LINK br_bgezal, bgezal

# unsigned jmp_j(void): J skips what follows its delay slot. Returns 3.
ROUTINE jmp_j
        addu    $8, $0, $0
        j       1f
        addiu   $8, $8, 2
        addiu   $8, $8, 4
1:      jr      $31
        ori     $2, $8, 1

# unsigned jmp_jr(void): JR to a computed address, delay slot included. Returns 3.
ROUTINE jmp_jr
        lui     $10, %hi(1f)
        addiu   $10, $10, %lo(1f)
        addu    $8, $0, $0
        jr      $10
        addiu   $8, $8, 2
        addiu   $8, $8, 4
1:      jr      $31
        ori     $2, $8, 1

# The callee of the JAL and JALR tests: returns its own ra (the link) and the value t0 had on
# entry (the caller sets t0 in the call's delay slot) in v1.
ROUTINE link_probe
        addu    $3, $8, $0
        jr      $31
        addu    $2, $31, $0

# unsigned call_jal(void): 11 when JAL ran its delay slot before the callee (3) and linked to
# the address after the slot (8).
ROUTINE call_jal
        addu    $9, $31, $0
        addu    $8, $0, $0
        jal     link_probe
        addiu   $8, $0, 3
1:      lui     $10, %hi(1b)
        addiu   $10, $10, %lo(1b)
        bne     $2, $10, 2f
        addu    $2, $3, $0
        ori     $2, $2, 8
2:      addu    $31, $9, $0
        jr      $31
        nop

# unsigned call_jalr(void): the same through JALR with rd = ra.
ROUTINE call_jalr
        addu    $9, $31, $0
        lui     $11, %hi(link_probe)
        addiu   $11, $11, %lo(link_probe)
        addu    $8, $0, $0
        jalr    $31, $11
        addiu   $8, $0, 3
1:      lui     $10, %hi(1b)
        addiu   $10, $10, %lo(1b)
        bne     $2, $10, 2f
        addu    $2, $3, $0
        ori     $2, $2, 8
2:      addu    $31, $9, $0
        jr      $31
        nop

# unsigned jmp_jalr_rd(void): JALR linking into a register other than ra is a plain jump that
# leaves the address after its delay slot in that register. 11 when slot, target and link held.
ROUTINE jmp_jalr_rd
        lui     $11, %hi(1f)
        addiu   $11, $11, %lo(1f)
        addu    $8, $0, $0
        addu    $12, $0, $0
        jalr    $12, $11
        addiu   $8, $8, 2
2:      addiu   $8, $8, 4
1:      ori     $8, $8, 1
        lui     $10, %hi(2b)
        addiu   $10, $10, %lo(2b)
        bne     $12, $10, 3f
        nop
        ori     $8, $8, 8
3:      jr      $31
        addu    $2, $8, $0

# unsigned loop_slots(unsigned n): a backward BNE loop whose delay slot runs on every pass,
# the final not-taken one included. Returns n * 16 + passes, i.e. n * 17.
ROUTINE loop_slots
        addu    $2, $0, $0
        addu    $8, $4, $0
1:      addiu   $8, $8, -1
        bne     $8, $0, 1b
        addiu   $2, $2, 16
        jr      $31
        addu    $2, $2, $4

# unsigned j_region(void): J keeps the top four bits of the PC, so code entered through the
# KSEG1 alias stays there. Returns the address of j_region_link as seen from the segment the
# routine ran in (0 when the J fell through).
ROUTINE j_region
        addu    $9, $31, $0
        j       1f
        nop
        jr      $9
        addu    $2, $0, $0
1:      bgezal  $0, j_region_link
        nop
        .globl  j_region_link
j_region_link:
        addu    $2, $31, $0
        addu    $31, $9, $0
        jr      $31
        nop
