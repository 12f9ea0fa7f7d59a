# The COP0 forms the interpreter executes, right before the program returns: MFC0 and MTC0 of SR,
# MFC0 of CAUSE, and RFE in the delay slot of the return, where exception handlers keep it. main
# returns 0 when SR read back the value written into it (its interrupt-mask bits flipped), else 1.
        .set noreorder
        .text
        .globl  main
        .type   main, @function
main:
        mfc0    $t0, $12
        nop
        xori    $t1, $t0, 0xFF00
        mtc0    $t1, $12
        mfc0    $t3, $13
        mfc0    $t2, $12
        nop
        xor     $t2, $t2, $t1
        sltu    $v0, $zero, $t2
        mtc0    $t0, $12
        jr      $ra
        rfe
        .size   main, . - main
