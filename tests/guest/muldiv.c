/* MULT, MULTU, DIV and DIVU with their HI/LO results, including the R3000's answers to division
 * by zero and to 0x80000000 / -1, which trap on no R3000. The instructions are written in inline
 * assembly so the compiler adds no divide-by-zero checks. */

enum muldiv_op { MULT, MULTU, DIV, DIVU };

struct muldiv_case {
    enum muldiv_op op;
    unsigned a, b;
    unsigned hi, lo;
};

#define SPROD(a, b) ((unsigned long long)((long long)(int)(unsigned)(a) * (long long)(int)(unsigned)(b)))
#define UPROD(a, b) ((unsigned long long)(unsigned)(a) * (unsigned long long)(unsigned)(b))
#define MUL_CASE(op, a, b, prod) { op, (unsigned)(a), (unsigned)(b), (unsigned)((prod) >> 32), (unsigned)(prod) }
#define SDIV_CASE(a, b) { DIV, (unsigned)(a), (unsigned)(b), (unsigned)((a) % (b)), (unsigned)((a) / (b)) }
#define UDIV_CASE(a, b) { DIVU, (unsigned)(a), (unsigned)(b), (unsigned)(a) % (unsigned)(b), (unsigned)(a) / (unsigned)(b) }

static struct muldiv_case cases[] = {
    MUL_CASE(MULT, 6, 7, SPROD(6, 7)),
    MUL_CASE(MULT, -3, 5, SPROD(-3, 5)),
    MUL_CASE(MULT, -1, -1, SPROD(-1, -1)),
    MUL_CASE(MULT, 0x80000000, 0x80000000, SPROD(0x80000000, 0x80000000)),
    MUL_CASE(MULT, 0x7FFFFFFF, 0x7FFFFFFF, SPROD(0x7FFFFFFF, 0x7FFFFFFF)),
    MUL_CASE(MULT, 0x80000000, 0x7FFFFFFF, SPROD(0x80000000, 0x7FFFFFFF)),
    MUL_CASE(MULT, 0x12345678, 0, SPROD(0x12345678, 0)),
    MUL_CASE(MULTU, 0xFFFFFFFF, 0xFFFFFFFF, UPROD(0xFFFFFFFF, 0xFFFFFFFF)),
    MUL_CASE(MULTU, 0x80000000, 2, UPROD(0x80000000, 2)),
    MUL_CASE(MULTU, -3, 5, UPROD(-3, 5)),
    MUL_CASE(MULTU, 0x12345678, 0x9ABCDEF0, UPROD(0x12345678, 0x9ABCDEF0)),
    /* signed division truncates toward zero; the remainder takes the dividend's sign */
    SDIV_CASE(7, 2),
    SDIV_CASE(-7, 2),
    SDIV_CASE(7, -2),
    SDIV_CASE(-7, -2),
    SDIV_CASE(0x7FFFFFFF, -1),
    UDIV_CASE(0xFFFFFFFF, 2),
    UDIV_CASE(0x80000000, 0xFFFFFFFF),
    UDIV_CASE(7, 0x80000000),
    /* the one overflowing quotient */
    { DIV, 0x80000000, 0xFFFFFFFF, 0, 0x80000000 },
    /* division by zero: HI = dividend, LO = -1 for a non-negative dividend, 1 for a negative one */
    { DIV, 5, 0, 5, 0xFFFFFFFF },
    { DIV, 0, 0, 0, 0xFFFFFFFF },
    { DIV, 0x7FFFFFFF, 0, 0x7FFFFFFF, 0xFFFFFFFF },
    { DIV, -5, 0, 0xFFFFFFFB, 1 },
    { DIV, 0x80000000, 0, 0x80000000, 1 },
    { DIVU, 5, 0, 5, 0xFFFFFFFF },
    { DIVU, 0x80000000, 0, 0x80000000, 0xFFFFFFFF },
    { DIVU, 0, 0, 0, 0xFFFFFFFF },
};

static void run(enum muldiv_op op, unsigned a, unsigned b, unsigned *hi, unsigned *lo)
{
    switch (op) {
    case MULT:
        __asm__("mult %2, %3\n\tmfhi %0\n\tmflo %1" : "=r"(*hi), "=r"(*lo) : "r"(a), "r"(b));
        break;
    case MULTU:
        __asm__("multu %2, %3\n\tmfhi %0\n\tmflo %1" : "=r"(*hi), "=r"(*lo) : "r"(a), "r"(b));
        break;
    case DIV:
        __asm__("div $zero, %2, %3\n\tmfhi %0\n\tmflo %1" : "=r"(*hi), "=r"(*lo) : "r"(a), "r"(b));
        break;
    default:
        __asm__("divu $zero, %2, %3\n\tmfhi %0\n\tmflo %1" : "=r"(*hi), "=r"(*lo) : "r"(a), "r"(b));
        break;
    }
}

/* MTHI and MTLO write the registers MFHI and MFLO read back. */
static int mthi_mtlo_hold(void)
{
    unsigned hi, lo;
    __asm__("mthi %2\n\tmtlo %3\n\tmfhi %0\n\tmflo %1"
            : "=r"(hi), "=r"(lo) : "r"(0xCAFEF00Du), "r"(0x0BADBEEFu));
    return hi == 0xCAFEF00Du && lo == 0x0BADBEEFu;
}

int main(void)
{
    int n = (int)(sizeof(cases) / sizeof(cases[0]));
    for (int i = 0; i < n; ++i) {
        unsigned hi, lo;
        run(cases[i].op, cases[i].a, cases[i].b, &hi, &lo);
        if (hi != cases[i].hi || lo != cases[i].lo)
            return i + 1;
    }
    return mthi_mtlo_hold() ? 0 : n + 1;
}
