/* Runs the branch and jump routines. Conditional branches are tried on both sides of their
 * condition, with the sign-boundary operands that tell signed from unsigned comparisons. */
#include "selfcheck.h"

/* Checks the CPU's branches and jumps by calling the routines declared here and comparing what
   they return with expected values. The table covers the routines that take two operands; main
   runs it first and stops there if a case fails. Only then is j_region checked, by address and
   from two segments, since its result depends on where it runs. */
unsigned br_beq(unsigned a, unsigned b);
unsigned br_bne(unsigned a, unsigned b);
unsigned br_blez(unsigned a, unsigned b);
unsigned br_bgtz(unsigned a, unsigned b);
unsigned br_bltz(unsigned a, unsigned b);
unsigned br_bgez(unsigned a, unsigned b);
unsigned br_bltzal(unsigned a, unsigned b);
unsigned br_bgezal(unsigned a, unsigned b);
unsigned jmp_j(unsigned a, unsigned b);
unsigned jmp_jr(unsigned a, unsigned b);
unsigned call_jal(unsigned a, unsigned b);
unsigned call_jalr(unsigned a, unsigned b);
unsigned jmp_jalr_rd(unsigned a, unsigned b);
unsigned loop_slots(unsigned n, unsigned b);
unsigned j_region(void);
/* An array of unknown size, so that the bare name gives the label's address without a load. */
extern const char j_region_link[];

/* TAKEN and NOT_TAKEN share the bit 2 but differ in 1 and 4, so a result of 7 matches neither.
   LINKED is a separate bit that can be ORed on: 3 | 8 is 11, 6 | 8 is 14. */
#define TAKEN 3u
#define NOT_TAKEN 6u
#define LINKED 8u

static struct check_case cases[] = {
    CHECK_CASE(br_beq, 5, 5, TAKEN),
    CHECK_CASE(br_beq, 5, 6, NOT_TAKEN),
    CHECK_CASE(br_beq, 0x80000000, 0, NOT_TAKEN),
    CHECK_CASE(br_bne, 5, 5, NOT_TAKEN),
    CHECK_CASE(br_bne, 5, 6, TAKEN),
    CHECK_CASE(br_bne, 0x80000000, 0, TAKEN),
    CHECK_CASE(br_blez, 0, 0, TAKEN),
    CHECK_CASE(br_blez, -1, 0, TAKEN),
    CHECK_CASE(br_blez, 0x80000000, 0, TAKEN),
    CHECK_CASE(br_blez, 1, 0, NOT_TAKEN),
    CHECK_CASE(br_blez, 0x7FFFFFFF, 0, NOT_TAKEN),
    CHECK_CASE(br_bgtz, 0, 0, NOT_TAKEN),
    CHECK_CASE(br_bgtz, -1, 0, NOT_TAKEN),
    CHECK_CASE(br_bgtz, 0x80000000, 0, NOT_TAKEN),
    CHECK_CASE(br_bgtz, 1, 0, TAKEN),
    CHECK_CASE(br_bgtz, 0x7FFFFFFF, 0, TAKEN),
    CHECK_CASE(br_bltz, 0, 0, NOT_TAKEN),
    CHECK_CASE(br_bltz, -1, 0, TAKEN),
    CHECK_CASE(br_bltz, 0x80000000, 0, TAKEN),
    CHECK_CASE(br_bltz, 0x7FFFFFFF, 0, NOT_TAKEN),
    CHECK_CASE(br_bgez, 0, 0, TAKEN),
    CHECK_CASE(br_bgez, -1, 0, NOT_TAKEN),
    CHECK_CASE(br_bgez, 0x80000000, 0, NOT_TAKEN),
    CHECK_CASE(br_bgez, 0x7FFFFFFF, 0, TAKEN),
    /* the linking forms link on both outcomes */
    CHECK_CASE(br_bltzal, -1, 0, TAKEN | LINKED),
    CHECK_CASE(br_bltzal, 0, 0, NOT_TAKEN | LINKED),
    CHECK_CASE(br_bltzal, 0x80000000, 0, TAKEN | LINKED),
    CHECK_CASE(br_bltzal, 0x7FFFFFFF, 0, NOT_TAKEN | LINKED),
    CHECK_CASE(br_bgezal, 0, 0, TAKEN | LINKED),
    CHECK_CASE(br_bgezal, 0x7FFFFFFF, 0, TAKEN | LINKED),
    CHECK_CASE(br_bgezal, -1, 0, NOT_TAKEN | LINKED),
    CHECK_CASE(br_bgezal, 0x80000000, 0, NOT_TAKEN | LINKED),
    /* jumps and calls */
    CHECK_CASE(jmp_j, 0, 0, TAKEN),
    CHECK_CASE(jmp_jr, 0, 0, TAKEN),
    CHECK_CASE(call_jal, 0, 0, TAKEN | LINKED),
    CHECK_CASE(call_jalr, 0, 0, TAKEN | LINKED),
    CHECK_CASE(jmp_jalr_rd, 0, 0, TAKEN | LINKED),
    CHECK_CASE(loop_slots, 1, 0, 17),
    CHECK_CASE(loop_slots, 5, 0, 5 * 17),
};

#define KSEG1_BIT 0x20000000u

/* J within the segment the code runs in: KSEG0 first, then the routine's KSEG1 alias. */
static int j_region_holds(void)
{
    unsigned link = (unsigned)j_region_link;
    if (j_region() != link)
        return 0;
    /* KSEG1 shows the same physical memory as KSEG0 with bit 29 set: 0x80010000 becomes
       0xA0010000. J takes the top four bits of its target from the program counter, so the address
       expected back carries the bit too. */
    unsigned (*uncached)(void) = (unsigned (*)(void))((unsigned)j_region | KSEG1_BIT);
    return uncached() == (link | KSEG1_BIT);
}

int main(void)
{
    int n = CHECK_COUNT(cases);
    int failed = run_check_cases(cases, n);
    if (failed)
        return failed;
    /* One past the table's size, 40 for the 39 cases above, marks a failure of the segment check. */
    return j_region_holds() ? 0 : n + 1;
}
