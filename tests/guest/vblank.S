# VBlank interrupt handler and the exception vector that leads to it. main copies vblank_vector
# to 0x80000080; the handler counts VBlank interrupts and acknowledges them.
        .set noreorder
        .set nomacro
        .set noat

        .data
        .align  2
        .globl  vblank_count, vblank_unexpected
vblank_count:
        .word   0
# Entries that were not a pending VBlank interrupt.
vblank_unexpected:
        .word   0
# at, t0 and t1 of the interrupted code.
vblank_saved:
        .space  12

        .section .rodata
        .align  2
        .globl  vblank_vector
        .type   vblank_vector, @object
vblank_vector:
        lui     $k0, %hi(vblank_handler)
        addiu   $k0, $k0, %lo(vblank_handler)
        jr      $k0
        nop
        .size   vblank_vector, . - vblank_vector

        .text
        .globl  vblank_handler
        .type   vblank_handler, @function
        .align  2
vblank_handler:
        lui     $k0, %hi(vblank_saved)
        addiu   $k0, $k0, %lo(vblank_saved)
        sw      $at, 0($k0)
        sw      $t0, 4($k0)
        sw      $t1, 8($k0)
        mfc0    $t0, $13
        lui     $at, 0x1F80
        andi    $t0, $t0, 0x7C
        bne     $t0, $zero, 1f
        lw      $t1, 0x1070($at)
        nop
        andi    $t1, $t1, 1
        beq     $t1, $zero, 1f
        addiu   $t1, $zero, -2
        sw      $t1, 0x1070($at)
        lui     $at, %hi(vblank_count)
        lw      $t0, %lo(vblank_count)($at)
        nop
        addiu   $t0, $t0, 1
        b       2f
        sw      $t0, %lo(vblank_count)($at)
# Not a VBlank interrupt: note it, then mask and clear every interrupt line so it cannot come
# back, and let main fail.
1:      sw      $zero, 0x1074($at)
        sw      $zero, 0x1070($at)
        lui     $at, %hi(vblank_unexpected)
        lw      $t0, %lo(vblank_unexpected)($at)
        nop
        addiu   $t0, $t0, 1
        sw      $t0, %lo(vblank_unexpected)($at)
2:      lw      $at, 0($k0)
        lw      $t0, 4($k0)
        lw      $t1, 8($k0)
        mfc0    $k0, $14
        nop
        jr      $k0
        rfe
        .size   vblank_handler, . - vblank_handler
