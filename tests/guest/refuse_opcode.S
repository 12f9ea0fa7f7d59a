# Reaches primary opcode 13h (coprocessor 3, which the console does not have) in the middle of a
# block, with v0 already 0: a runner that took the stop for a return would report success.
        .set noreorder
        .text
        .globl  main, refused
        .type   main, @function
main:
        move    $v0, $zero
refused:
        .word   0x4C000000      # opcode 13h
        jr      $ra
        nop
        .size   main, . - main
