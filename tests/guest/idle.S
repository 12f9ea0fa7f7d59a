# The waits of idle.c, written out so that each turn is exactly the shape an idle-loop detector
# looks for: one branch per turn.
        .set noreorder
        .set nomacro

        .text
# unsigned idle_wait_flag(volatile unsigned *flag, unsigned seen): polls *flag until it differs
# from seen (no register changes, no store) and answers the new value.
        .globl  idle_wait_flag
        .type   idle_wait_flag, @function
idle_wait_flag:
1:      lw      $v0, 0($a0)
        nop
        beq     $v0, $a1, 1b
        nop
        jr      $ra
        nop
        .size   idle_wait_flag, . - idle_wait_flag

# unsigned idle_count_down(unsigned n): counts a register from n down to 0 (n > 0) and answers
# how far the VBlank counter moved meanwhile.
        .globl  idle_count_down
        .type   idle_count_down, @function
idle_count_down:
        lui     $t1, %hi(vblank_count)
        lw      $t0, %lo(vblank_count)($t1)
1:      addiu   $a0, $a0, -1
        bne     $a0, $zero, 1b
        nop
        lw      $v0, %lo(vblank_count)($t1)
        nop
        jr      $ra
        subu    $v0, $v0, $t0
        .size   idle_count_down, . - idle_count_down
