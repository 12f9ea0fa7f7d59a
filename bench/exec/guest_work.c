/* The compiled benchmark guest: GUEST_WORK_ROUNDS rounds of guest_work.h, its checksum returned. */
#include "guest_work.h"

/* The guest tests build it with a few rounds. */
#ifndef GUEST_WORK_ROUNDS
#define GUEST_WORK_ROUNDS 2
#endif

static struct guest_work s_work;

int main(void)
{
    return (int)guest_work_run(&s_work, GUEST_WORK_ROUNDS);
}
