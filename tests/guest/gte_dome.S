# One routine that projects a vertex with RTPS, called from two sites: the host lists the first
# as a sky-dome call site, not the second. The GTE matches the return address of the routine
# that projects (the JAL's address + 8) against the list.
        .set noreorder
        .text

# RT = identity, TR = 0, OFX = OFY = 0.
        .globl  gte_dome_setup
gte_dome_setup:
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
        jr      $ra
        ctc2    $zero, $25

# a0 = VXY0, a1 = VZ0 and H; returns SXY2.
project:
        mtc2    $a0, $0
        mtc2    $a1, $1
        ctc2    $a1, $26
        nop
        nop
        cop2    0x0180001               # RTPS, sf = 1
        mfc2    $v0, $14
        nop
        jr      $ra
        nop

        .globl  gte_dome_listed
gte_dome_listed:
        addiu   $sp, $sp, -8
        sw      $ra, 4($sp)
        .globl  gte_dome_listed_site
gte_dome_listed_site:
        jal     project
        nop
        lw      $ra, 4($sp)
        jr      $ra
        addiu   $sp, $sp, 8

        .globl  gte_dome_unlisted
gte_dome_unlisted:
        addiu   $sp, $sp, -8
        sw      $ra, 4($sp)
        .globl  gte_dome_unlisted_site
gte_dome_unlisted_site:
        jal     project
        nop
        lw      $ra, 4($sp)
        jr      $ra
        addiu   $sp, $sp, 8
