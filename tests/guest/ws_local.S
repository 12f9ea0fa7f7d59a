# The load through which a split-screen game reads its viewport's width; the host lists the
# labelled LW as a width site.
        .set noreorder
        .text

        .globl  ws_local_width_load
ws_local_width_load:
        .globl  ws_local_width_site
ws_local_width_site:
        lw      $v0, 0($a0)
        jr      $ra
        nop
