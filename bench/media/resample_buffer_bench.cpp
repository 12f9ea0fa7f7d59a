// rab_pull runs on SDL's audio thread: stereo, 32 taps × 512 phases, 44,100 Hz into 48,000 Hz, in
// the device's 1,024-frame callbacks with the buffer kept at its target. Reports how many times
// faster than real time it runs.
#include "media/resample_buffer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

static void BM_RabPull(benchmark::State &state)
{
    RabConfig config;
    rab_config_defaults(&config);
    config.input_rate = 44100.0;
    config.output_rate = 48000.0;
    Rab rab{};
    if (rab_init(&rab, &config) != RAB_OK) {
        state.SkipWithError("rab_init failed");
        return;
    }
    std::vector<s16> input(4096 * 2);
    for (size_t i = 0; i < input.size() / 2; ++i)
        input[2 * i] = input[2 * i + 1] = static_cast<s16>(12000 * std::sin(i * 0.1425));
    rab_push(&rab, input.data(), 4096);
    rab_push(&rab, input.data(), 4096);
    std::vector<s16> out(1024 * 2);
    double owed = 0.0;
    for (auto _ : state) {
        rab_pull(&rab, out.data(), 1024);
        benchmark::DoNotOptimize(out.data());
        state.PauseTiming();
        owed += 1024.0 * 44100.0 / 48000.0;
        const int frames = static_cast<int>(owed);
        owed -= frames;
        rab_push(&rab, input.data(), frames);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 1024);
    state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1024.0 / 48000.0,
                                                      benchmark::Counter::kIsRate);
    rab_free(&rab);
}
BENCHMARK(BM_RabPull);
