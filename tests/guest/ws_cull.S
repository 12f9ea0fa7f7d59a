# Screen tests as a game writes them: x against the right edge (SLTI, SLTIU x, 320), against the
# left edge (BLTZ) and a sign test (BLEZ). The host lists the labelled instructions as cull sites;
# two unlisted copies of the SLTI test the automatic detection, which widens a width compare only
# when a height compare (224) lies within 512 bytes of it.
        .set noreorder
        .text

        .globl  ws_cull_slti
ws_cull_slti:
        .globl  ws_cull_slti_site
ws_cull_slti_site:
        slti    $v0, $a0, 320
        jr      $ra
        nop

        .globl  ws_cull_sltiu
ws_cull_sltiu:
        .globl  ws_cull_sltiu_site
ws_cull_sltiu_site:
        sltiu   $v0, $a0, 320
        jr      $ra
        nop

# 1 when the branch is taken.
        .globl  ws_cull_bltz
ws_cull_bltz:
        .globl  ws_cull_bltz_site
ws_cull_bltz_site:
        bltz    $a0, 1f
        li      $v0, 1
        li      $v0, 0
1:      jr      $ra
        nop

        .globl  ws_cull_blez
ws_cull_blez:
        .globl  ws_cull_blez_site
ws_cull_blez_site:
        blez    $a0, 1f
        li      $v0, 1
        li      $v0, 0
1:      jr      $ra
        nop

# Nothing but padding within 512 bytes of the far copy.
        .space  1024
        .globl  ws_cull_slti_far
ws_cull_slti_far:
        slti    $v0, $a0, 320
        jr      $ra
        nop
        .space  1024

        .globl  ws_cull_slti_near
ws_cull_slti_near:
        slti    $v0, $a0, 320
        jr      $ra
        nop

# The height half of the same screen test.
        .globl  ws_cull_height
ws_cull_height:
        slti    $v0, $a0, 224
        jr      $ra
        nop
