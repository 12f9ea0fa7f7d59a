# Entry of the interpreter-only backend's disc loader. The backend's reset vector copied the loader
# here from the ROM, zeroed its .bss, set sp and set ra to the loader's exit, which the backend
# serves: loader_main's result (0 booted, 1 could not boot) goes there in v0 and the run ends. The
# BIOS call stubs jump to the backend's call vectors with the function number in t1 and return
# straight to their caller.
        .set noreorder
        .section .text.start, "ax"
        .globl _start
_start:
        move    $s0, $ra
        jal     loader_main
        nop
        jr      $s0
        nop

        .text
        .globl bios_printf
        .type bios_printf, @function
bios_printf:
        li      $t2, 0xA0
        jr      $t2
        li      $t1, 0x3F
        .size bios_printf, . - bios_printf

# Exec(header + 0x10, 0, 0): the backend starts the loaded program and never returns here.
        .globl bios_exec
        .type bios_exec, @function
bios_exec:
        li      $t2, 0xA0
        jr      $t2
        li      $t1, 0x43
        .size bios_exec, . - bios_exec
