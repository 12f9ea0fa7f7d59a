/* Recursion that never nests host dispatches: a routine in the program's own RAM calls itself
 * 60,000 deep. The interpreter runs such calls inline, so the dispatch recursion guard must not
 * stop it. Returns 0 when the recursion came back with the right count. */
#include "recursion.h"

#define DEPTH 60000u

int main(void)
{
    return recurse_in_place(DEPTH) == DEPTH ? 0 : 1;
}
