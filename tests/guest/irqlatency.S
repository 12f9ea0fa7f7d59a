# The spin loop of irqlatency.c: counts its passes until the word at a0 differs from a1.
        .set noreorder
        .set nomacro
        .text
        .globl  spin_until_changed
        .type   spin_until_changed, @function
        .align  2
spin_until_changed:
        addu    $2, $0, $0
1:      lw      $8, 0($4)
        addiu   $2, $2, 1
        beq     $8, $5, 1b
        nop
        jr      $31
        nop
        .size   spin_until_changed, . - spin_until_changed
