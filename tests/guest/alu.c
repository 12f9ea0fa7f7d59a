/* ALU instructions of the R3000: wrap-around add and subtract, logic, constant shifts and
 * variable shifts (the amount is the low five bits of rs), the set-on-less-than family with its
 * signed and unsigned corner cases, immediates (sign- versus zero-extension) and LUI/ORI
 * constants. Every instruction under test is written out in inline assembly so the compiler
 * cannot fold or replace it; inputs and expected results live in a RAM table. */
#include "selfcheck.h"

#define OP_RR(name, insn)                                                          \
    static unsigned name(unsigned a, unsigned b)                                   \
    {                                                                              \
        unsigned r;                                                                \
        __asm__(insn " %0, %1, %2" : "=r"(r) : "r"(a), "r"(b));                    \
        return r;                                                                  \
    }

#define OP_RI(name, insn, imm)                                                     \
    static unsigned name(unsigned a, unsigned b)                                   \
    {                                                                              \
        unsigned r;                                                                \
        (void)b;                                                                   \
        __asm__(insn " %0, %1, " #imm : "=r"(r) : "r"(a));                         \
        return r;                                                                  \
    }

OP_RR(op_addu, "addu")
OP_RR(op_subu, "subu")
OP_RR(op_and, "and")
OP_RR(op_or, "or")
OP_RR(op_xor, "xor")
OP_RR(op_nor, "nor")
OP_RR(op_slt, "slt")
OP_RR(op_sltu, "sltu")
OP_RR(op_sllv, "sllv")
OP_RR(op_srlv, "srlv")
OP_RR(op_srav, "srav")

OP_RI(op_addiu_p1, "addiu", 1)
OP_RI(op_addiu_m1, "addiu", -1)
OP_RI(op_addiu_min, "addiu", -32768)
OP_RI(op_andi_8000, "andi", 0x8000)
OP_RI(op_ori_8000, "ori", 0x8000)
OP_RI(op_ori_ffff, "ori", 0xFFFF)
OP_RI(op_xori_ffff, "xori", 0xFFFF)
OP_RI(op_slti_m5, "slti", -5)
OP_RI(op_slti_0, "slti", 0)
OP_RI(op_sltiu_m16, "sltiu", -16)
OP_RI(op_sltiu_min, "sltiu", -32768)
OP_RI(op_sltiu_5, "sltiu", 5)
OP_RI(op_sll_0, "sll", 0)
OP_RI(op_sll_4, "sll", 4)
OP_RI(op_sll_31, "sll", 31)
OP_RI(op_srl_4, "srl", 4)
OP_RI(op_srl_31, "srl", 31)
OP_RI(op_sra_4, "sra", 4)
OP_RI(op_sra_31, "sra", 31)

/* LUI alone, and the LUI/ORI and LUI/ADDIU pairs that build 32-bit constants. */
static unsigned op_lui(unsigned a, unsigned b)
{
    unsigned r;
    (void)a, (void)b;
    __asm__("lui %0, 0x8001" : "=r"(r));
    return r;
}

static unsigned op_lui_ori(unsigned a, unsigned b)
{
    unsigned r;
    (void)a, (void)b;
    __asm__("lui %0, 0xDEAD\n\tori %0, %0, 0xBEEF" : "=r"(r));
    return r;
}

static unsigned op_lui_addiu(unsigned a, unsigned b)
{
    unsigned r;
    (void)a, (void)b;
    __asm__("lui %0, 0x1234\n\taddiu %0, %0, -1" : "=r"(r));
    return r;
}

/* A write to r0 is discarded: r0 still reads 0 right afterwards. */
static unsigned op_write_r0(unsigned a, unsigned b)
{
    unsigned r;
    (void)b;
    __asm__("addiu $zero, %1, 5\n\tor %0, $zero, $zero" : "=r"(r) : "r"(a));
    return r;
}

#define S(x) ((int)(unsigned)(x))

static struct check_case cases[] = {
    /* addu/subu wrap around silently, signed or not */
    CHECK_CASE(op_addu, 0x7FFFFFFF, 1, 0x7FFFFFFFu + 1u),
    CHECK_CASE(op_addu, 0xFFFFFFFF, 1, 0xFFFFFFFFu + 1u),
    CHECK_CASE(op_addu, 0x80000000, 0x80000000, 0x80000000u + 0x80000000u),
    CHECK_CASE(op_addu, 0x12345678, 0x11111111, 0x12345678u + 0x11111111u),
    CHECK_CASE(op_subu, 0x80000000, 1, 0x80000000u - 1u),
    CHECK_CASE(op_subu, 0, 1, 0u - 1u),
    CHECK_CASE(op_subu, 5, 7, 5u - 7u),
    /* logic */
    CHECK_CASE(op_and, 0xF0F0F0F0, 0xFF00FF00, 0xF0F0F0F0u & 0xFF00FF00u),
    CHECK_CASE(op_or, 0xF0F0F0F0, 0xFF00FF00, 0xF0F0F0F0u | 0xFF00FF00u),
    CHECK_CASE(op_xor, 0xF0F0F0F0, 0xFF00FF00, 0xF0F0F0F0u ^ 0xFF00FF00u),
    CHECK_CASE(op_nor, 0xF0F0F0F0, 0xFF00FF00, ~(0xF0F0F0F0u | 0xFF00FF00u)),
    CHECK_CASE(op_nor, 0, 0, 0xFFFFFFFFu),
    /* signed and unsigned comparisons across the sign boundary */
    CHECK_CASE(op_slt, -1, 0, S(-1) < S(0)),
    CHECK_CASE(op_slt, 0, -1, S(0) < S(-1)),
    CHECK_CASE(op_slt, 0x80000000, 0x7FFFFFFF, S(0x80000000) < S(0x7FFFFFFF)),
    CHECK_CASE(op_slt, 0x7FFFFFFF, 0x80000000, S(0x7FFFFFFF) < S(0x80000000)),
    CHECK_CASE(op_slt, 5, 5, 0),
    CHECK_CASE(op_sltu, -1, 0, 0),
    CHECK_CASE(op_sltu, 0, -1, 0u < 0xFFFFFFFFu),
    CHECK_CASE(op_sltu, 0x80000000, 0x7FFFFFFF, 0x80000000u < 0x7FFFFFFFu),
    CHECK_CASE(op_sltu, 4, 5, 1),
    CHECK_CASE(op_sltu, 5, 5, 0),
    /* variable shifts use only the low five bits of the amount */
    CHECK_CASE(op_sllv, 0x80000001, 1, 0x80000001u << 1),
    CHECK_CASE(op_sllv, 0x12345678, 32, 0x12345678u),
    CHECK_CASE(op_sllv, 0x12345678, 33, 0x12345678u << 1),
    CHECK_CASE(op_sllv, 1, 63, 1u << 31),
    CHECK_CASE(op_sllv, 1, 0xFFFFFFFF, 1u << 31),
    CHECK_CASE(op_srlv, 0x80000000, 31, 0x80000000u >> 31),
    CHECK_CASE(op_srlv, 0x80000000, 63, 0x80000000u >> 31),
    CHECK_CASE(op_srlv, 0xF0000000, 36, 0xF0000000u >> 4),
    CHECK_CASE(op_srlv, 0xF0000000, 32, 0xF0000000u),
    CHECK_CASE(op_srav, 0x80000000, 31, S(0x80000000) >> 31),
    CHECK_CASE(op_srav, 0x80000000, 35, S(0x80000000) >> 3),
    CHECK_CASE(op_srav, 0x80000000, 32, 0x80000000u),
    CHECK_CASE(op_srav, 0x40000000, 62, 0x40000000 >> 30),
    /* constant shifts */
    CHECK_CASE(op_sll_0, 0x89ABCDEF, 0, 0x89ABCDEFu),
    CHECK_CASE(op_sll_4, 0x80000001, 0, 0x80000001u << 4),
    CHECK_CASE(op_sll_31, 3, 0, 3u << 31),
    CHECK_CASE(op_srl_4, 0x80000000, 0, 0x80000000u >> 4),
    CHECK_CASE(op_srl_31, 0xFFFFFFFF, 0, 0xFFFFFFFFu >> 31),
    CHECK_CASE(op_sra_4, 0x80000000, 0, S(0x80000000) >> 4),
    CHECK_CASE(op_sra_4, 0x7FFFFFF0, 0, 0x7FFFFFF0 >> 4),
    CHECK_CASE(op_sra_31, 0x80000000, 0, S(0x80000000) >> 31),
    /* addiu sign-extends its immediate; andi, ori and xori zero-extend theirs */
    CHECK_CASE(op_addiu_p1, 0x7FFFFFFF, 0, 0x7FFFFFFFu + 1u),
    CHECK_CASE(op_addiu_m1, 0, 0, 0u - 1u),
    CHECK_CASE(op_addiu_min, 0x80000000, 0, 0x80000000u - 32768u),
    CHECK_CASE(op_andi_8000, 0xFFFFFFFF, 0, 0x8000u),
    CHECK_CASE(op_ori_8000, 0, 0, 0x8000u),
    CHECK_CASE(op_ori_ffff, 0xFFFF0000, 0, 0xFFFFFFFFu),
    CHECK_CASE(op_xori_ffff, 0xFFFFFFFF, 0, 0xFFFF0000u),
    /* slti compares signed with the sign-extended immediate, sltiu unsigned with it */
    CHECK_CASE(op_slti_m5, -6, 0, S(-6) < -5),
    CHECK_CASE(op_slti_m5, -5, 0, S(-5) < -5),
    CHECK_CASE(op_slti_m5, 4, 0, S(4) < -5),
    CHECK_CASE(op_slti_0, 0x80000000, 0, S(0x80000000) < 0),
    CHECK_CASE(op_slti_0, 0x7FFFFFFF, 0, S(0x7FFFFFFF) < 0),
    CHECK_CASE(op_sltiu_m16, 0xFFFFFFEF, 0, 0xFFFFFFEFu < 0xFFFFFFF0u),
    CHECK_CASE(op_sltiu_m16, 0xFFFFFFF0, 0, 0xFFFFFFF0u < 0xFFFFFFF0u),
    CHECK_CASE(op_sltiu_m16, 0x80000000, 0, 0x80000000u < 0xFFFFFFF0u),
    CHECK_CASE(op_sltiu_min, 0x7FFFFFFF, 0, 0x7FFFFFFFu < 0xFFFF8000u),
    CHECK_CASE(op_sltiu_min, 0xFFFF8000, 0, 0xFFFF8000u < 0xFFFF8000u),
    CHECK_CASE(op_sltiu_5, 0xFFFFFFFF, 0, 0xFFFFFFFFu < 5u),
    CHECK_CASE(op_sltiu_5, 4, 0, 4u < 5u),
    /* constants built with lui */
    CHECK_CASE(op_lui, 0, 0, 0x80010000u),
    CHECK_CASE(op_lui_ori, 0, 0, 0xDEADBEEFu),
    CHECK_CASE(op_lui_addiu, 0, 0, 0x12340000u - 1u),
    /* r0 stays zero */
    CHECK_CASE(op_write_r0, 0x1234, 0, 0),
};

int main(void)
{
    return run_check_cases(cases, CHECK_COUNT(cases));
}
