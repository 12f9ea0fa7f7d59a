/* Runs the load-delay routines and compares what each one observed with the expected values. */
void ld_next_sees_old(unsigned *seen);
void ld_write_cancels(unsigned *seen);
void ld_twice_same(unsigned *seen);
void ld_then_other(unsigned *seen);
void ld_lwl_merges_pending(unsigned *seen);
void ld_lwr_merges_pending(unsigned *seen);
void ld_byte_delay(unsigned *seen);
void ld_into_zero(unsigned *seen);
void ld_branch_in_slot(unsigned *seen);
void ld_in_branch_slot(unsigned *seen);
void ld_mfc0_replaces(unsigned *seen);

#define WORD_A 0x11223344u
#define WORD_B 0x55667788u
#define WORD_C 0xA1B2C3D4u

struct delay_case {
    void (*fn)(unsigned *seen);
    int count;
    unsigned expect[4];
};

static struct delay_case cases[] = {
    { ld_next_sees_old, 2, { 1, WORD_A } },
    { ld_write_cancels, 2, { 5, 5 } },
    { ld_twice_same, 2, { 1, WORD_B } },
    /* the slot of the second load adds the arrived WORD_A to the old r3 (2) */
    { ld_then_other, 2, { WORD_A + 2, WORD_B } },
    /* LWL at byte 1 of WORD_C keeps the low half of the pending WORD_A */
    { ld_lwl_merges_pending, 2, { 1, (WORD_A & 0xFFFFu) | (WORD_C << 16) } },
    /* LWR at byte 2 of WORD_C keeps the high half of the pending WORD_A */
    { ld_lwr_merges_pending, 2, { 1, (WORD_A & 0xFFFF0000u) | (WORD_C >> 16) } },
    { ld_byte_delay, 4, { 1, 0xFFFFFF80u, 0xFFFFFF80u, 0x80u } },
    { ld_into_zero, 2, { 0, 0 } },
    /* the branch saw r2 = 0 and was not taken (6); its slot saw the loaded word */
    { ld_branch_in_slot, 2, { WORD_A, 6 } },
    { ld_in_branch_slot, 2, { 1, WORD_A } },
};

static int check_mfc0(void)
{
    unsigned seen[3];
    ld_mfc0_replaces(seen);
    return seen[1] == 1 && seen[2] == seen[0];
}

int main(void)
{
    int n = (int)(sizeof(cases) / sizeof(cases[0]));
    for (int i = 0; i < n; ++i) {
        unsigned seen[4] = { 0xDEADDEAD, 0xDEADDEAD, 0xDEADDEAD, 0xDEADDEAD };
        cases[i].fn(seen);
        for (int k = 0; k < cases[i].count; ++k)
            if (seen[k] != cases[i].expect[k])
                return i + 1;
    }
    return check_mfc0() ? 0 : n + 1;
}
