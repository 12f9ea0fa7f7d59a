/* Runs the projection and the stores of pgxp_gte.S into the mailbox, whose precision shadows the
 * host reads afterwards. */
#include "pgxp_gte.h"

#define MAILBOX ((volatile unsigned *)PGXP_GTE_MAILBOX)

void pgxp_gte_sequence(volatile unsigned *mailbox);

int main(void)
{
    for (int i = 0; i < PGXP_GTE_WORDS; ++i)
        MAILBOX[i] = 0;
    pgxp_gte_sequence(MAILBOX);
    return 0;
}
