# Unaligned word access of the R3000 (little-endian): LWL/LWR merge part of the addressed word
# into a register, SWL/SWR store part of a register into the addressed word. Each routine does one
# access at the address it is given so main can try every byte offset.
        .set noreorder
        .set nomacro
        .text

        .macro ROUTINE name
        .globl \name
        .type \name, @function
        .align 2
\name:
        .endm

# unsigned lwl_at(unsigned base, const void *addr): base with LWL merged in.
ROUTINE lwl_at
        lwl     $4, 0($5)
        nop
        jr      $31
        addu    $2, $4, $0

# unsigned lwr_at(unsigned base, const void *addr)
ROUTINE lwr_at
        lwr     $4, 0($5)
        nop
        jr      $31
        addu    $2, $4, $0

# void swl_at(unsigned value, void *addr)
ROUTINE swl_at
        jr      $31
        swl     $4, 0($5)

# void swr_at(unsigned value, void *addr)
ROUTINE swr_at
        jr      $31
        swr     $4, 0($5)

# unsigned load_unaligned(const void *addr): the usual LWR/LWL pair; the LWL sits in the LWR's
# load delay slot and merges into its pending value.
ROUTINE load_unaligned
        lwr     $2, 0($4)
        lwl     $2, 3($4)
        nop
        jr      $31
        nop

# void store_unaligned(unsigned value, void *addr)
ROUTINE store_unaligned
        swr     $4, 0($5)
        jr      $31
        swl     $4, 3($5)
