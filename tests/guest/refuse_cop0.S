# Reaches a COP0 form that the interpreter does not execute (TLBP) in the middle of a block, with
# v0 already 0: a runner that took the stop for a return would report success.
        .set noreorder
        .text
        .globl  main, refused
        .type   main, @function
main:
        move    $v0, $zero
refused:
        .word   0x42000008      # tlbp
        jr      $ra
        nop
        .size   main, . - main
