# Entry of the interpreter-only backend's disc loader. The backend's reset vector copied the loader
# here from the ROM, zeroed its .bss, set sp and set ra to the loader's exit, which the backend
# serves: 0 in v0 when the program was started and came back from its entry, 1 when the disc could
# not boot, and the run ends. The BIOS call stubs jump to the backend's call vectors with the
# function number in t1 and return straight to their caller.
#
# The program is started from here, the loader's outermost run, by a jump rather than a call:
# nothing of the loader stays nested under it, so it runs exactly as a program resumed from a
# saved state does. Exec leaves ra as it finds it, so a program that returns from its entry comes
# back to program_returned. The program owns every register meanwhile: the loader's exit and stack
# wait in loader memory. A loaded register is read one instruction after its load, as the R3000A's
# load delay wants.
        .set noreorder
        .section .text.start, "ax"
        .globl _start
_start:
        la      $t0, s_loader_exit
        sw      $ra, 0($t0)
        sw      $sp, 4($t0)
        jal     loader_main
        nop
        bne     $v0, $zero, 1f
        nop
        la      $t0, s_loader_exit
        lw      $ra, 0($t0)
        nop
        jr      $ra
        li      $v0, 1

# Exec(header + 0x10, 0, 0).
1:      move    $a0, $v0
        move    $a1, $zero
        move    $a2, $zero
        la      $ra, program_returned
        li      $t2, 0xA0
        jr      $t2
        li      $t1, 0x43

program_returned:
        la      $t0, s_loader_exit
        lw      $sp, 4($t0)
        jal     loader_program_returned
        nop
        la      $t0, s_loader_exit
        lw      $ra, 0($t0)
        nop
        jr      $ra
        move    $v0, $zero

        .text
        .globl bios_printf
        .type bios_printf, @function
bios_printf:
        li      $t2, 0xA0
        jr      $t2
        li      $t1, 0x3F
        .size bios_printf, . - bios_printf

        .data
        .align  2
# The loader's exit (ra at entry) and its stack pointer.
s_loader_exit:
        .word   0, 0
