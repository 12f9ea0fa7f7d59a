# Says it is about to turn, then turns for ever in a loop of one branch with interrupts off: a
# report written while it turns names that branch, pc_loop_turn (tests/debug).
        .set noreorder
        .set nomacro

        .section .rodata
turning:
        .asciz  "pc_loop: turning\n"

        .text
        .globl  main
        .type   main, @function
main:
        lui     $a0, %hi(turning)
        jal     bios_printf
        addiu   $a0, $a0, %lo(turning)
        mfc0    $t0, $12
        addiu   $t1, $zero, -2
        and     $t0, $t0, $t1
        mtc0    $t0, $12
        nop
        .globl  pc_loop_turn
pc_loop_turn:
        b       pc_loop_turn
        nop
        .size   main, . - main
