/* Recursion that does not nest host dispatches: a routine in the program's own RAM calls itself
 * 60,000 deep (the interpreter runs such calls inline), and at the bottom makes one call into the
 * low routine, a real nested dispatch at that guest depth. The dispatch recursion guard counts
 * host nesting, not guest calls, so it must not stop this. Returns 0 when the recursion came back
 * with the right count. */
#include "recursion.h"

#define DEPTH 60000u

int main(void)
{
    recurse_fn low = install_low_recursion();
    return recurse_in_place(DEPTH, (void *)low) == DEPTH ? 0 : 1;
}
