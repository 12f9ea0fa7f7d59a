# The immediate site of override.c: the function's first word is the addiu.
        .set noreorder
        .text
        .globl imm_five
imm_five:
        addiu $v0, $zero, 5
        jr $ra
        nop
