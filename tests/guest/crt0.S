# Entry of every guest test program: clear .bss, call main, leave its result and return to the
# caller of the entry (the runner starts programs with ra = 0, so the run ends there). The result
# word also goes to GUEST_RESULT_ADDR, followed by GUEST_DONE_MAGIC, for tests that look at RAM.
#include "guest.h"
        .set noreorder
        .section .text.start, "ax"
        .globl _start
_start:
        move    $s0, $ra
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
        jr      $s0
        nop
