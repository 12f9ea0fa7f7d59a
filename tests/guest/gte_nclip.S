# With a0 = the mailbox: RTPT of the three vertices in it, NCLIP, MAC0 stored, and a back-face test
# with BLEZ at gte_nclip_blez_site (the NCLIP-zero site the host lists).
#include "gte_nclip.h"

        .set noreorder
        .text
        .globl  gte_nclip_sequence
gte_nclip_sequence:
        li      $t0, 0x1000
        ctc2    $t0, $0
        ctc2    $zero, $1
        ctc2    $t0, $2
        ctc2    $zero, $3
        ctc2    $t0, $4
        ctc2    $zero, $5
        ctc2    $zero, $6
        ctc2    $zero, $7
        ctc2    $zero, $24
        ctc2    $zero, $25
        li      $t0, GTE_NCLIP_DISTANCE
        ctc2    $t0, $26
        lw      $t0, (GTE_NCLIP_V0 + 0) * 4($a0)
        lw      $t1, (GTE_NCLIP_V0 + 1) * 4($a0)
        lw      $t2, (GTE_NCLIP_V0 + 2) * 4($a0)
        lw      $t3, (GTE_NCLIP_V0 + 3) * 4($a0)
        lw      $t4, (GTE_NCLIP_V0 + 4) * 4($a0)
        lw      $t5, (GTE_NCLIP_V0 + 5) * 4($a0)
        mtc2    $t0, $0
        mtc2    $t1, $1
        mtc2    $t2, $2
        mtc2    $t3, $3
        mtc2    $t4, $4
        mtc2    $t5, $5
        nop
        nop
        cop2    0x0280030               # RTPT, sf = 1
        nop
        cop2    0x1400006               # NCLIP
        mfc2    $t0, $24
        nop
        sw      $t0, GTE_NCLIP_MAC0 * 4($a0)
        .globl  gte_nclip_blez_site
gte_nclip_blez_site:
        blez    $t0, 1f
        li      $t1, 1
        li      $t1, 0
1:
        jr      $ra
        sw      $t1, GTE_NCLIP_TAKEN * 4($a0)
