# The GTE of the wide scene: a projection that puts view-space x, y at depth 256 on the screen
# one to one around the centre of a 320 x 240 picture.
        .set noreorder
        .text

# RT = identity, TR = 0, OFX = 160, OFY = 120 (16.16), H = 256.
        .globl  ws_scene_gte_setup
ws_scene_gte_setup:
        li      $t0, 0x1000
        ctc2    $t0, $0
        ctc2    $zero, $1
        ctc2    $t0, $2
        ctc2    $zero, $3
        ctc2    $t0, $4
        ctc2    $zero, $5
        ctc2    $zero, $6
        ctc2    $zero, $7
        lui     $t0, 160
        ctc2    $t0, $24
        lui     $t0, 120
        ctc2    $t0, $25
        li      $t0, 256
        jr      $ra
        ctc2    $t0, $26

# void ws_scene_project3(const unsigned v[6], unsigned sxy[3]): v holds VXY0, VZ0, VXY1, VZ1,
# VXY2, VZ2; RTPT leaves the three screen positions in SXY0..SXY2, which SWC2 stores straight
# into the command words, as games store them.
        .globl  ws_scene_project3
ws_scene_project3:
        lw      $t0, 0($a0)
        lw      $t1, 4($a0)
        mtc2    $t0, $0
        mtc2    $t1, $1
        lw      $t0, 8($a0)
        lw      $t1, 12($a0)
        mtc2    $t0, $2
        mtc2    $t1, $3
        lw      $t0, 16($a0)
        lw      $t1, 20($a0)
        mtc2    $t0, $4
        mtc2    $t1, $5
        nop
        nop
        cop2    0x0280030               # RTPT, sf = 1
        swc2    $12, 0($a1)
        swc2    $13, 4($a1)
        jr      $ra
        swc2    $14, 8($a1)
