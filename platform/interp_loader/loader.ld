/* The disc loader: one flat image in kernel RAM below the programs it loads (0x80010000 up), its
 * stack at the top of the same 32 KiB. */
ENTRY(_start)
SECTIONS
{
  . = 0x80008000;
  .text : { *(.text.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) *(.sdata .sdata.*) }
  .bss : { __bss_start = .; *(.bss .bss.*) *(.sbss .sbss.*) *(COMMON) __bss_end = .; }
  ASSERT(. <= 0x8000E000, "the disc loader outgrew its room below its stack")
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.comment) *(.pdr) *(.gnu.attributes) *(.note*) }
}
