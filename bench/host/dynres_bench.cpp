// One sample of each dynamic-resolution controller, on a stream that keeps both deciding: a
// resolution-bound load (80% of it grows with the pixel count) that swings between a heavy scene
// (2 s, with late frames) and a light one (10 s), so that windows complete and steps go down and
// back up and are evaluated, as in a game that changes scenes. Target: under 100 ns per sample.
#include <benchmark/benchmark.h>

#include "host/dynres_control.h"

namespace {

constexpr double kBudget = 1.0 / 60.0;

// Load of frame i: 10 s light (room to step up), then 2 s heavy (a step down).
constexpr int kCeiling = 8;

bool heavy(unsigned i) { return i % 720u >= 600u; }

double swinging_load(unsigned i, int level)
{
    const double area = static_cast<double>(level * level) / (kCeiling * kCeiling);
    return (heavy(i) ? 1.6 : 0.4) * (0.2 + 0.8 * area);
}

void BM_DynresSample(benchmark::State &state)
{
    DynresState s;
    dynres_init(&s, nullptr, 1, kCeiling, kCeiling);
    double now = 10.0;
    unsigned i = 0;
    int level = kCeiling;
    for (auto _ : state) {
        const bool late = heavy(i) && (i % 8u) == 0u;
        const double interval = late ? 1.3 * kBudget : kBudget;
        now += interval;
        const DynresSample x{kBudget, interval, swinging_load(i, level) * kBudget, 0};
        level = dynres_sample(&s, &x, now);
        benchmark::DoNotOptimize(level);
        ++i;
    }
    state.counters["downs"] = static_cast<double>(s.downs);
    state.counters["ups"] = static_cast<double>(s.ups);
}
BENCHMARK(BM_DynresSample);

void BM_DynrtSample(benchmark::State &state)
{
    DynrtState s;
    dynrt_init(&s, nullptr, 1, kCeiling, kCeiling);
    double now = 10.0;
    unsigned i = 0;
    int level = kCeiling;
    for (auto _ : state) {
        now += kBudget;
        const double cost = swinging_load(i, level) * kBudget;
        const DynrtSample x{kBudget, kBudget, (i % 4u) ? 1 : 0, cost, (i % 32u) ? 0.0 : 0.1 * kBudget, 0, 0.1 * cost};
        level = dynrt_sample(&s, &x, now);
        benchmark::DoNotOptimize(level);
        ++i;
    }
    state.counters["downs"] = static_cast<double>(s.downs);
    state.counters["ups"] = static_cast<double>(s.ups);
}
BENCHMARK(BM_DynrtSample);

} // namespace
