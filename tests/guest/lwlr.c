/* LWL, LWR, SWL and SWR at every byte offset, and the unaligned load/store pairs built from them.
 * The memory word holds the bytes 11 22 33 44 (0x44332211); the register operand is 0xAABBCCDD. */
unsigned lwl_at(unsigned base, const void *addr);
unsigned lwr_at(unsigned base, const void *addr);
void swl_at(unsigned value, void *addr);
void swr_at(unsigned value, void *addr);
unsigned load_unaligned(const void *addr);
void store_unaligned(unsigned value, void *addr);

#define MEM_WORD 0x44332211u
#define REG_WORD 0xAABBCCDDu
#define GUARD 0x5A5A5A5Au

enum access { LWL, LWR, SWL, SWR };

struct merge_case {
    enum access op;
    unsigned offset;
    unsigned expect; /* the register after a load, the memory word after a store */
};

static struct merge_case merges[] = {
    { LWL, 0, 0x11BBCCDDu }, { LWL, 1, 0x2211CCDDu }, { LWL, 2, 0x332211DDu }, { LWL, 3, 0x44332211u },
    { LWR, 0, 0x44332211u }, { LWR, 1, 0xAA443322u }, { LWR, 2, 0xAABB4433u }, { LWR, 3, 0xAABBCC44u },
    { SWL, 0, 0x443322AAu }, { SWL, 1, 0x4433AABBu }, { SWL, 2, 0x44AABBCCu }, { SWL, 3, 0xAABBCCDDu },
    { SWR, 0, 0xAABBCCDDu }, { SWR, 1, 0xBBCCDD11u }, { SWR, 2, 0xCCDD2211u }, { SWR, 3, 0xDD332211u },
};

/* The accessed word sits between two guard words that no access may touch. */
static unsigned words[3];
static unsigned char bytes[16];

static int merge_holds(const struct merge_case *c)
{
    words[0] = GUARD;
    words[1] = MEM_WORD;
    words[2] = GUARD;
    unsigned char *at = (unsigned char *)&words[1] + c->offset;
    unsigned result;
    switch (c->op) {
    case LWL: result = lwl_at(REG_WORD, at); break;
    case LWR: result = lwr_at(REG_WORD, at); break;
    case SWL: swl_at(REG_WORD, at); result = words[1]; break;
    default: swr_at(REG_WORD, at); result = words[1]; break;
    }
    return result == c->expect && words[0] == GUARD && words[2] == GUARD;
}

/* Little-endian word made of the bytes o, o+1, o+2, o+3. */
#define COUNTING_WORD(o) ((unsigned)(o) | (unsigned)((o) + 1) << 8 | (unsigned)((o) + 2) << 16 | (unsigned)((o) + 3) << 24)

static const unsigned unaligned_expect[8] = {
    COUNTING_WORD(0), COUNTING_WORD(1), COUNTING_WORD(2), COUNTING_WORD(3),
    COUNTING_WORD(4), COUNTING_WORD(5), COUNTING_WORD(6), COUNTING_WORD(7),
};

static int unaligned_load_holds(unsigned offset)
{
    for (unsigned i = 0; i < sizeof(bytes); ++i)
        bytes[i] = (unsigned char)i;
    return load_unaligned(&bytes[offset]) == unaligned_expect[offset];
}

/* Checks byte by byte, so the result does not depend on the word accesses under test. */
static int unaligned_store_holds(unsigned offset)
{
    volatile unsigned char *b = bytes;
    for (unsigned i = 0; i < sizeof(bytes); ++i)
        b[i] = 0xEE;
    store_unaligned(MEM_WORD, &bytes[offset]);
    for (unsigned i = 0; i < sizeof(bytes); ++i) {
        unsigned want = 0xEE;
        if (i >= offset && i < offset + 4)
            want = 0x11u * (i - offset + 1);
        if (b[i] != want)
            return 0;
    }
    return 1;
}

/* Codes: 1-16 the merge table, 17-24 unaligned loads at offsets 0-7, 25-32 unaligned stores. */
int main(void)
{
    int n = (int)(sizeof(merges) / sizeof(merges[0]));
    for (int i = 0; i < n; ++i)
        if (!merge_holds(&merges[i]))
            return i + 1;
    for (unsigned offset = 0; offset < 8; ++offset)
        if (!unaligned_load_holds(offset))
            return n + 1 + (int)offset;
    for (unsigned offset = 0; offset < 8; ++offset)
        if (!unaligned_store_holds(offset))
            return n + 9 + (int)offset;
    return 0;
}
