/* Work shared by the guest program memops.c and the host test that checks its result: unaligned
 * words (LWL/LWR/SWL/SWR), signed bytes and halfwords, a switch jump table, calls through function
 * pointers, recursion, a 64-bit product and signed division. Plain C that also compiles as C++. */
#ifndef MEMOPS_WORK_H
#define MEMOPS_WORK_H

struct memops_packed {
    unsigned char tag;
    unsigned int word;
    unsigned short half;
} __attribute__((packed));

static struct memops_packed memops_items[8];
static signed char memops_bytes[16];
static short memops_halves[8];

static unsigned memops_mix(unsigned h, unsigned v) { return (h ^ v) * 16777619u + (h >> 7); }

static unsigned memops_twice(unsigned v) { return v * 2u + 1u; }
static unsigned memops_rotate(unsigned v) { return (v << 5) | (v >> 27); }
static unsigned memops_negate(unsigned v) { return 0u - v; }

static unsigned memops_branchy(unsigned x)
{
    switch (x % 9u) {
    case 0: return x + 3u;
    case 1: return x ^ 0x5A5Au;
    case 2: return x << 3;
    case 3: return x >> 2;
    case 4: return x * 7u;
    case 5: return ~x;
    case 6: return x - 100u;
    case 7: return x | 0x80u;
    default: return x & 0xFFF0u;
    }
}

static unsigned memops_sum_down(unsigned n) { return n == 0 ? 0 : n * 3u + memops_sum_down(n - 1u) * 5u; }

static unsigned memops_work(unsigned seed)
{
    /* Reached through volatile pointers, so that the stores and loads really happen. */
    struct memops_packed *volatile items_v = memops_items;
    signed char *volatile bytes_v = memops_bytes;
    short *volatile halves_v = memops_halves;
    unsigned (*volatile fns[3])(unsigned) = {memops_twice, memops_rotate, memops_negate};
    struct memops_packed *items = items_v;
    signed char *bytes = bytes_v;
    short *halves = halves_v;
    unsigned h = 2166136261u;
    unsigned i;

    for (i = 0; i < 8; ++i) {
        items[i].tag = (unsigned char)i;
        items[i].word = seed * (i + 1u);
        items[i].half = (unsigned short)(seed >> i);
    }
    items = items_v;
    for (i = 0; i < 8; ++i)
        h = memops_mix(h, items[i].word + items[i].half + items[i].tag);
    for (i = 0; i < 16; ++i)
        bytes[i] = (signed char)(seed * 37u + i * 101u);
    bytes = bytes_v;
    for (i = 0; i < 16; ++i)
        h = memops_mix(h, (unsigned)(int)bytes[i]);
    for (i = 0; i < 8; ++i)
        halves[i] = (short)(seed * 3000u + i * 9000u);
    halves = halves_v;
    for (i = 0; i < 8; ++i)
        h = memops_mix(h, (unsigned)(int)halves[i]);
    for (i = 0; i < 40; ++i)
        h = memops_mix(h, memops_branchy(h + i));
    for (i = 0; i < 12; ++i)
        h = memops_mix(h, fns[(h >> 3) % 3u](h));
    {
        unsigned long long wide = (unsigned long long)h * 0x9E3779B9u;
        int narrow = (int)(unsigned)(wide >> 17);
        h = memops_mix(h, (unsigned)(wide >> 32));
        h = memops_mix(h, (unsigned)wide / 1000003u);
        h = memops_mix(h, (unsigned)(narrow / -77));
        h = memops_mix(h, (unsigned)(narrow % 1009));
    }
    return memops_mix(h, memops_sum_down(seed & 31u));
}

#endif
