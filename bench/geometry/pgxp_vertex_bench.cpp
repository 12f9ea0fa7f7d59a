// Cost of one precise-vertex lookup as the GPU's triangle set-up makes it, per call: a hit from a
// word shadow, a hit from the geometry-correction table, a word whose shadow was rewritten (a
// miss that ends at the integers), and a word without any shadow. Target: under 50 ns each.
#include <benchmark/benchmark.h>

#include "geometry/gte.h"
#include "geometry/gte_precision.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_internal.h"
#include "geometry/precision_lookup.h"

namespace {

constexpr u32 kWords = 1024;
constexpr u32 kBase = 0x80040000u;

u32 word_of(u32 i) { return ((50 + i % 200) << 16) | (100 + i % 400); }

// kWords packet words, each with a shadow that belongs to it (or, for `rewritten`, to another
// word), a quarter pixel right of its integer position.
void seed(bool rewritten)
{
    gte_precision_test_reset();
    pgxp_test_reset();
    pgxp_set_enabled(1);
    for (u32 i = 0; i < kWords; ++i) {
        PGXPValue *e = pgxp_word_entry(kBase + 4 * i);
        const u32 w = word_of(i);
        *e = PGXPValue{};
        e->x = static_cast<s32>((w & 0xFFFF) << 16) + 0x4000;
        e->y = static_cast<s32>(w & 0xFFFF0000u);
        e->z = 300;
        e->flags = 0x07;
        e->value = static_cast<s32>(rewritten ? w + 1 : w);
        e->gen = pgxp_test_generation();
    }
}

void lookups(benchmark::State &state, u32 base)
{
    u32 i = 0;
    for (auto _ : state) {
        const u32 w = word_of(i);
        s32 x16, y16;
        u16 z;
        const int r = pgxp_get_precise_vertex(base + 4 * i, w, static_cast<s32>(w & 0xFFFF),
                                              static_cast<s32>(w >> 16), &x16, &y16, &z);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(x16);
        i = (i + 1) % kWords;
    }
}

void BM_PreciseVertexShadowHit(benchmark::State &state)
{
    seed(false);
    lookups(state, kBase);
}

void BM_PreciseVertexRewrittenWordMiss(benchmark::State &state)
{
    seed(true);
    lookups(state, kBase);
}

void BM_PreciseVertexNoShadowMiss(benchmark::State &state)
{
    seed(false);
    lookups(state, 0x1F801000u); // I/O: no shadow
}

// The words were projected by the GTE into the geometry-correction table; their packets carry no
// shadow.
void BM_PreciseVertexTableHit(benchmark::State &state)
{
    seed(false);
    gte_geometry_correction_set(1);
    CPUState cpu{};
    for (u32 i = 0; i < kWords; ++i) {
        const u32 w = word_of(i);
        // RT = identity, TRZ = H = 0x100: the quotient is 1.0 and V0 lands on its own position.
        gte_write_ctrl(&cpu, 0, 0x1000);
        gte_write_ctrl(&cpu, 2, 0x1000);
        gte_write_ctrl(&cpu, 4, 0x1000);
        gte_write_ctrl(&cpu, 7, 0x100);
        gte_write_ctrl(&cpu, 26, 0x100);
        gte_write_ctrl(&cpu, 24, 0x4000);
        gte_write_data(&cpu, 0, w);
        gte_write_data(&cpu, 1, 0);
        gte_execute(&cpu, 0x0180001);
    }
    lookups(state, 0x1F801000u);
    state.counters["table_hits"] = gte_geometry_correction_hits();
}

} // namespace

BENCHMARK(BM_PreciseVertexShadowHit);
BENCHMARK(BM_PreciseVertexTableHit);
BENCHMARK(BM_PreciseVertexRewrittenWordMiss);
BENCHMARK(BM_PreciseVertexNoShadowMiss);
BENCHMARK_MAIN();
