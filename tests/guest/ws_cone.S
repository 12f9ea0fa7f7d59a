# A view-cone test as a game writes one: the object's address in a0 and its offset from the camera
# in a1 (x), a2 (z) and a3 (y); the game's own fixed-point cone test has already found the object
# outside its 45-degree cone, and the SLT turns that into the reject flag (1). The camera looks
# along z. The field-of-view angle is a 45-degree half angle (512 of a 4096 turn).
        .set noreorder

        .data
        .globl  ws_cone_forward
ws_cone_forward:
        .half   0, 4096, 0              # x, z, y

        .text
        .globl  ws_cone_test
ws_cone_test:
        li      $t0, 0
        li      $t1, 1
        .globl  ws_cone_site
ws_cone_site:
        slt     $v0, $t0, $t1
        jr      $ra
        nop

        .globl  ws_cone_angle
ws_cone_angle:
        .globl  ws_cone_angle_site
ws_cone_angle_site:
        addiu   $v0, $zero, 512
        jr      $ra
        nop
