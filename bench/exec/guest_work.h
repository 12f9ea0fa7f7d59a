/* The work of the compiled benchmark guest, shared by the guest program (built for the R3000A at
 * -O2, so the compiler fills delay slots and picks the instructions) and the host benchmark, which
 * runs the same C to know the checksum the guest must return. Plain C for both compilers: 32-bit
 * unsigned arithmetic only, so no step depends on the machine it runs on. */
#ifndef GUEST_WORK_H
#define GUEST_WORK_H

#define GUEST_WORK_WORDS 64
#define GUEST_WORK_BYTES 512
#define GUEST_WORK_OPS 48

typedef unsigned int gw_u32;
typedef int gw_s32;
typedef unsigned short gw_u16;
typedef short gw_s16;
typedef unsigned char gw_u8;

struct guest_work {
    gw_u32 words[GUEST_WORK_WORDS];
    gw_s16 halves[GUEST_WORK_WORDS];
    gw_u8 bytes[GUEST_WORK_BYTES];
    gw_u8 copy[GUEST_WORK_BYTES];
    gw_u8 ops[GUEST_WORK_OPS];
    gw_u32 seed;
};

#define GW_NOINLINE __attribute__((noinline))

static GW_NOINLINE gw_u32 gw_next(struct guest_work *w)
{
    w->seed = w->seed * 1103515245u + 12345u;
    return w->seed >> 8;
}

static GW_NOINLINE void gw_fill(struct guest_work *w)
{
    int i;
    for (i = 0; i < GUEST_WORK_WORDS; ++i) {
        w->words[i] = gw_next(w);
        w->halves[i] = (gw_s16)(w->words[i] >> 3);
    }
    for (i = 0; i < GUEST_WORK_BYTES; ++i)
        w->bytes[i] = (gw_u8)(w->words[i & (GUEST_WORK_WORDS - 1)] >> (i & 7));
    for (i = 0; i < GUEST_WORK_OPS; ++i)
        w->ops[i] = (gw_u8)(w->words[i] % 11u);
}

/* A byte loop: copy with a twist, then a running hash of the copy. */
static GW_NOINLINE gw_u32 gw_bytes(struct guest_work *w)
{
    gw_u32 h = 2166136261u;
    int i;
    for (i = 0; i < GUEST_WORK_BYTES; ++i)
        w->copy[i] = (gw_u8)(w->bytes[i] ^ (gw_u8)i);
    for (i = 0; i < GUEST_WORK_BYTES; ++i)
        h = (h ^ w->copy[i]) * 16777619u;
    return h;
}

/* Signed halfwords: a prefix sum written back, each step clamped. */
static GW_NOINLINE gw_u32 gw_halves(struct guest_work *w)
{
    gw_s32 acc = 0;
    int i;
    for (i = 0; i < GUEST_WORK_WORDS; ++i) {
        acc += w->halves[i];
        if (acc > 20000)
            acc -= 40000;
        else if (acc < -20000)
            acc += 40000;
        w->halves[i] = (gw_s16)acc;
    }
    return (gw_u32)acc;
}

/* Insertion sort of a window of words. */
static GW_NOINLINE void gw_sort(gw_u32 *a, int n)
{
    int i, j;
    for (i = 1; i < n; ++i) {
        gw_u32 v = a[i];
        for (j = i - 1; j >= 0 && a[j] > v; --j)
            a[j + 1] = a[j];
        a[j + 1] = v;
    }
}

/* A call tree: two calls per level, a frame each. */
static GW_NOINLINE gw_u32 gw_tree(gw_u32 x, int depth)
{
    if (depth == 0)
        return x ^ (x >> 7);
    return gw_tree(x * 3u + 1u, depth - 1) + gw_tree(x ^ 0x5Au, depth - 1) * 5u;
}

/* A switch of dense cases: the compiler makes a jump table. */
static GW_NOINLINE gw_u32 gw_machine(const struct guest_work *w, gw_u32 x)
{
    int pc;
    for (pc = 0; pc < GUEST_WORK_OPS; ++pc) {
        const gw_u32 k = w->words[pc];
        switch (w->ops[pc]) {
        case 0: x += k; break;
        case 1: x ^= k >> 3; break;
        case 2: x = (x << 5) | (x >> 27); break;
        case 3: x -= k | 1u; break;
        case 4: x *= 2654435761u; break;
        case 5: x = x / ((k & 0xFFu) + 1u); break;
        case 6: x += (gw_u32)w->halves[pc & (GUEST_WORK_WORDS - 1)]; break;
        case 7: x ^= w->bytes[(x >> 4) & (GUEST_WORK_BYTES - 1)]; break;
        case 8: x = (gw_u32)((gw_s32)x % (gw_s32)((k & 0x7Fu) + 3u)); break;
        case 9: x = ~x + k; break;
        default: x += 7u; break;
        }
    }
    return x;
}

/* Division and remainder by a divisor only known at run time: decimal digits of the words. */
static GW_NOINLINE gw_u32 gw_digits(const struct guest_work *w, gw_u32 base)
{
    gw_u32 sum = 0;
    int i;
    for (i = 0; i < 16; ++i) {
        gw_u32 v = w->words[i];
        while (v) {
            sum += v % base;
            v /= base;
        }
    }
    return sum;
}

/* One round of every kind of work, folded into the running checksum. */
static GW_NOINLINE gw_u32 gw_round(struct guest_work *w, gw_u32 sum)
{
    gw_fill(w);
    sum = sum * 31u + gw_bytes(w);
    sum = sum * 31u + gw_halves(w);
    gw_sort(w->words, GUEST_WORK_WORDS / 2);
    sum = sum * 31u + w->words[0] + w->words[GUEST_WORK_WORDS / 2 - 1];
    sum = sum * 31u + gw_tree(sum, 6);
    sum = sum * 31u + gw_machine(w, sum);
    sum = sum * 31u + gw_digits(w, 10u + (sum & 3u));
    return sum;
}

static gw_u32 guest_work_run(struct guest_work *w, gw_u32 rounds)
{
    gw_u32 sum = 0;
    gw_u32 r;
    w->seed = 1;
    for (r = 0; r < rounds; ++r)
        sum = gw_round(w, sum);
    return sum;
}

#endif
