# Entry of every guest test program: clear .bss, call main, report its result and stop.
# The result word goes to GUEST_RESULT_ADDR and the program then spins on a BREAK, which the
# runner treats as the end of the program.
#include "guest.h"
        .set noreorder
        .section .text.start, "ax"
        .globl _start
_start:
        la      $t0, __bss_start
        la      $t1, __bss_end
1:      beq     $t0, $t1, 2f
        nop
        sw      $zero, 0($t0)
        b       1b
        addiu   $t0, $t0, 4
2:      jal     main
        nop
        li      $t0, GUEST_RESULT_ADDR
        sw      $v0, 0($t0)
        li      $t1, GUEST_DONE_MAGIC
        sw      $t1, 4($t0)
3:      break   0
        b       3b
        nop
