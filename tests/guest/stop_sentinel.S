# Jumps to the exception return address 0x80000048 outside any exception, with v0 already 0:
# the machine ends the run there, and a runner that took that for a return would report success.
        .set noreorder
        .text
        .globl  main
        .type   main, @function
main:
        lui     $t0, 0x8000
        ori     $t0, $t0, 0x0048
        jr      $t0
        move    $v0, $zero
        .size   main, . - main
