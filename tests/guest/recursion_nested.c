/* Recursion that nests a host dispatch per call: the routine runs in the low 64 KiB, where each
 * call it makes to itself goes out through the BIOS backend and back into the interpreter. A
 * modest depth must come back; a runaway one (60,000 deep) must be stopped by the dispatch
 * recursion guard, so main never returns from it. Status 2: the modest depth failed; 3: the
 * runaway recursion came back. */
#include "bios_calls.h"
#include "recursion.h"

#define MODEST_DEPTH 200u
#define RUNAWAY_DEPTH 60000u

int main(void)
{
    recurse_fn low = install_low_recursion();
    if (low(MODEST_DEPTH, 0) != MODEST_DEPTH)
        return 2;
    bios_printf("nested recursion %u deep came back\n", MODEST_DEPTH);
    low(RUNAWAY_DEPTH, 0);
    return 3;
}
