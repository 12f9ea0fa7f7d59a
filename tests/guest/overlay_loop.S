# The routine the guest has the host load by CD transfer to OVERLAY_LOOP_ADDRESS (position
# independent), and the stub that calls it there with a JAL.
#
# mix(a0 = words, a1 = count, a2 = seed) folds the words into v0 = seed * 31 + rotl(word ^ v0, 5)
# per word, writing each running value back over its word, so that every call sees the previous
# call's data. For a count of 0 it returns the seed.
        .set noreorder
        .text
        .globl lp_begin
        .globl lp_end
        .globl call_mix
lp_begin:
        beq     $5, $0, 3f
        addu    $2, $6, $0
1:      lw      $8, 0($4)
        addiu   $4, $4, 4
        xor     $8, $8, $2
        sll     $9, $8, 5
        srl     $10, $8, 27
        or      $8, $9, $10
        addiu   $11, $0, 31
        multu   $2, $11
        mflo    $2
        addu    $2, $2, $8
        sw      $2, -4($4)
        addiu   $5, $5, -1
        bgtz    $5, 1b
        nop
3:      jr      $31
        nop
lp_end:

# call_mix(words, count, seed): the routine where the host loaded it, called by a JAL.
call_mix:
        addiu   $29, $29, -8
        sw      $31, 4($29)
        jal     0x80140000
        nop
        lw      $31, 4($29)
        nop
        jr      $31
        addiu   $29, $29, 8
