# The routine the guest has the host load by CD transfer to OVERLAY_CD_ADDRESS: position independent.
# sum(a0 = words, a1 = count) returns in v0 the sum of the words; for a count of 0 it returns -1
# through the words after the loop's return, which a nonzero count never executes.
        .set noreorder
        .text
        .globl oc_begin
        .globl oc_end
oc_begin:
        addu    $2, $0, $0
        beq     $5, $0, 2f
        addu    $8, $0, $0
1:      lw      $9, 0($4)
        addiu   $4, $4, 4
        addu    $2, $2, $9
        addiu   $8, $8, 1
        bne     $8, $5, 1b
        nop
        jr      $31
        nop
2:      addiu   $2, $0, -1
        jr      $31
        nop
oc_end:
