/* Table-driven self-checks: each case runs one guest routine on inputs held in RAM and compares
 * its result with a value the compiler folded at build time. main returns 0 when every case
 * held, else the 1-based number of the first case that failed. */
#ifndef SELFCHECK_H
#define SELFCHECK_H

typedef unsigned (*check_fn)(unsigned a, unsigned b);

struct check_case {
    check_fn fn;
    unsigned a, b;
    unsigned expect;
};

#define CHECK_CASE(fn, a, b, expect) { fn, (unsigned)(a), (unsigned)(b), (unsigned)(expect) }
#define CHECK_COUNT(table) ((int)(sizeof(table) / sizeof((table)[0])))

/* Returns 0 when every case held, else the 1-based number of the first failure. */
static inline int run_check_cases(const struct check_case *cases, int count)
{
    for (int i = 0; i < count; ++i)
        if (cases[i].fn(cases[i].a, cases[i].b) != cases[i].expect)
            return i + 1;
    return 0;
}

#endif
