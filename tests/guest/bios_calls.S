# BIOS call stubs. The BIOS serves a call when control reaches 0xA0, 0xB0 or 0xC0 with the
# function number in t1; each stub jumps there (loading t1 in the delay slot) without linking,
# so the BIOS returns straight to the stub's caller through the untouched ra.
        .set noreorder
        .text

        .macro BIOS_CALL name, table, number
        .globl \name
        .type \name, @function
\name:
        li      $t2, \table
        jr      $t2
        li      $t1, \number
        .size \name, . - \name
        .endm

        BIOS_CALL bios_putchar, 0xA0, 0x3C
        BIOS_CALL bios_puts, 0xA0, 0x3E
        BIOS_CALL bios_printf, 0xA0, 0x3F
        BIOS_CALL bios_std_out_putchar, 0xB0, 0x3D
        BIOS_CALL bios_std_out_puts, 0xB0, 0x3F
