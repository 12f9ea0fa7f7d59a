# RTPS of one vertex with a sub-pixel screen position, then, with a0 = the mailbox: SWC2 of SXY2
# to P0, LW of P0 and SW to P1, a LUI/ORI/ADDIU constant stored with SH to P2 and SW to P3, SLL
# t2, t1, 0 of P0's value stored to P4, and the registers the host recomputes the position from.
#include "pgxp_gte.h"

        .set noreorder
        .text
        .globl  pgxp_gte_sequence
pgxp_gte_sequence:
        li      $t0, 0x1000
        ctc2    $t0, $0
        ctc2    $zero, $1
        ctc2    $t0, $2
        ctc2    $zero, $3
        ctc2    $t0, $4
        ctc2    $zero, $5
        ctc2    $zero, $6
        li      $t0, PGXP_GTE_DEPTH
        ctc2    $t0, $7
        li      $t0, PGXP_GTE_OFX
        ctc2    $t0, $24
        li      $t0, PGXP_GTE_OFY
        ctc2    $t0, $25
        li      $t0, PGXP_GTE_DISTANCE
        ctc2    $t0, $26
        li      $t0, 1
        ctc2    $t0, $27                # DQA = 1, DQB = 0: MAC0 is the quotient
        ctc2    $zero, $28
        li      $t0, (PGXP_GTE_VY << 16) | PGXP_GTE_VX
        mtc2    $t0, $0
        mtc2    $zero, $1
        nop
        nop
        cop2    0x0180001               # RTPS, sf = 1
        swc2    $14, PGXP_GTE_P0 * 4($a0)
        lw      $t1, PGXP_GTE_P0 * 4($a0)
        nop
        sw      $t1, PGXP_GTE_P1 * 4($a0)
        lui     $t3, 0x1234
        ori     $t3, $t3, 0x5678
        addiu   $t3, $t3, 4
        sh      $t3, PGXP_GTE_P2 * 4($a0)
        sw      $t3, PGXP_GTE_P3 * 4($a0)
        sll     $t2, $t1, 0
        sw      $t2, PGXP_GTE_P4 * 4($a0)
        mfc2    $t0, $24
        mfc2    $t4, $9
        mfc2    $t5, $10
        mfc2    $t6, $19
        sw      $t0, PGXP_GTE_Q * 4($a0)
        sw      $t4, PGXP_GTE_IR1 * 4($a0)
        sw      $t5, PGXP_GTE_IR2 * 4($a0)
        jr      $ra
        sw      $t6, PGXP_GTE_SZ3 * 4($a0)
