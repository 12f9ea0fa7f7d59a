# A VSync routine laid out like the game library's: its query path (a0 = -1) reads the port
# addresses, saves ra, s1 and s0, reads GPUSTAT and the timer-1 count, works out the timer
# difference, then loads the VBlank counter, restores the saved registers and returns. The host's
# VSync-query shortcut replays exactly this path; the tests run both on the same memory. A table
# after the magic word "VSYQ" gives the tests the routine's and its variables' addresses.
        .set noreorder
        .set nomacro
        .set noat

        .data
        .align  2
        .globl  vsync_counter, vsync_gpustat_ptr, vsync_timer1_ptr, vsync_timer1_cache
vsync_counter:
        .word   0
vsync_gpustat_ptr:
        .word   0x1F801814
vsync_timer1_ptr:
        .word   0x1F801110
vsync_timer1_cache:
        .word   0

        .section .rodata
        .align  2
        .globl  vsync_layout
vsync_layout:
        .word   0x51595356
        .word   vsync_routine, vsync_counter, vsync_gpustat_ptr, vsync_timer1_ptr, vsync_timer1_cache

        .text
        .align  4
        .globl  vsync_routine
        .type   vsync_routine, @function
vsync_routine:
        lui     $v0, %hi(vsync_gpustat_ptr)             # A
        lw      $v0, %lo(vsync_gpustat_ptr)($v0)
        lui     $v1, %hi(vsync_timer1_ptr)
        lw      $v1, %lo(vsync_timer1_ptr)($v1)
        addiu   $sp, $sp, -32                           # A + 16
        sw      $ra, 24($sp)
        sw      $s1, 20($sp)
        sw      $s0, 16($sp)
        lw      $s0, 0($v0)                             # A + 32: GPUSTAT
        lw      $v0, 0($v1)                             # timer 1 count
        lui     $v1, %hi(vsync_timer1_cache)
        lw      $v1, %lo(vsync_timer1_cache)($v1)
        subu    $v0, $v0, $v1                           # A + 48
        andi    $s1, $v0, 0xFFFF
        bgez    $a0, wait_path
        nop
query_path:                                             # A + 64
        lui     $v0, %hi(vsync_counter)
        lw      $v0, %lo(vsync_counter)($v0)
        beq     $zero, $zero, epilogue
        nop
# Not a query: this test routine answers 0 without waiting.
wait_path:                                              # A + 80
        beq     $zero, $zero, epilogue
        move    $v0, $zero
        .space  vsync_routine + 304 - .
epilogue:                                               # A + 304
        lw      $ra, 24($sp)
        lw      $s1, 20($sp)
        lw      $s0, 16($sp)
        nop
        jr      $ra                                     # A + 320
        addiu   $sp, $sp, 32
        .size   vsync_routine, . - vsync_routine
