# The checksum routine the guest loads to 0x80100000 as an overlay: position independent, so the
# copy runs wherever it lands. checksum(a0 = words, a1 = count) returns in v0 the sum of
# (word ^ index). The word after the return's delay slot is spare: never executed, it is part of
# the routine's code range, so patching it changes the routine's bytes but not what it does.
        .set noreorder
        .text
        .globl ck_begin
        .globl ck_spare
        .globl ck_end
ck_begin:
        addu    $2, $0, $0
        beq     $5, $0, 2f
        addu    $8, $0, $0
1:      lw      $9, 0($4)
        addiu   $4, $4, 4
        xor     $9, $9, $8
        addiu   $8, $8, 1
        bne     $8, $5, 1b
        addu    $2, $2, $9
2:      jr      $31
        nop
ck_spare:
        nop
ck_end:
