# An interrupt handler that acknowledges every interrupt, notes that it ran, and then reaches an
# unsupported COP0 form (TLBP). The machine ends the handler's block there and the interrupted
# program runs on, so the refusal is not where the run ends.
        .set noreorder
        .set noat

        .data
        .align  2
        .globl  handler_entered
handler_entered:
        .word   0

        .section .rodata
        .align  2
        .globl  refusing_vector
        .type   refusing_vector, @object
refusing_vector:
        lui     $k0, %hi(refusing_handler)
        addiu   $k0, $k0, %lo(refusing_handler)
        jr      $k0
        nop
        .size   refusing_vector, . - refusing_vector

        .text
        .type   refusing_handler, @function
        .align  2
refusing_handler:
        lui     $k0, 0x1F80
        sw      $zero, 0x1074($k0)
        sw      $zero, 0x1070($k0)
        lui     $k0, %hi(handler_entered)
        addiu   $k1, $zero, 1
        sw      $k1, %lo(handler_entered)($k0)
        .word   0x42000008      # tlbp
        mfc0    $k0, $14
        nop
        jr      $k0
        rfe
        .size   refusing_handler, . - refusing_handler
