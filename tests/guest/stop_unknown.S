# Jumps to a clean RAM word that cannot be code (0xFFFFFFFF), with v0 already 0: the dispatcher
# refuses the target, and with unknown targets survived the machine ends the run there.
        .set noreorder
        .text
        .globl  main
        .type   main, @function
main:
        lui     $t0, 0x8010
        addiu   $t1, $zero, -1
        sw      $t1, 0($t0)
        jr      $t0
        move    $v0, $zero
        .size   main, . - main
