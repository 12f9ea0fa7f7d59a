# The instruction sequence whose precision shadows the host checks, with a0 = the mailbox:
# SXY2 to t0, stored to A, loaded back into t1 and stored to B, its low half stored to C, an
# exact constant to D, and t1 + 4 to E.
#include "pgxp_cpu.h"

        .set noreorder
        .text
        .globl  pgxp_cpu_sequence
pgxp_cpu_sequence:
        mfc2    $t0, $14
        nop
        sw      $t0, PGXP_CPU_A * 4($a0)
        lw      $t1, PGXP_CPU_A * 4($a0)
        nop
        sw      $t1, PGXP_CPU_B * 4($a0)
        sh      $t1, PGXP_CPU_C * 4($a0)
        lui     $t3, PGXP_CPU_LUI
        ori     $t3, $t3, PGXP_CPU_ORI
        sw      $t3, PGXP_CPU_D * 4($a0)
        addiu   $t2, $t1, 4
        sw      $t2, PGXP_CPU_E * 4($a0)
        jr      $ra
        nop
