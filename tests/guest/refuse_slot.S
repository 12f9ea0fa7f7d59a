# A branch whose delay slot holds a jump (JR ra), which the interpreter does not execute, reached
# with v0 already 0: a runner that took the stop for a return would report success.
        .set noreorder
        .text
        .globl  main, refused
        .type   main, @function
main:
        move    $v0, $zero
        b       1f
refused:
        .word   0x03E00008      # jr ra, in the delay slot
1:      jr      $ra
        nop
        .size   main, . - main
