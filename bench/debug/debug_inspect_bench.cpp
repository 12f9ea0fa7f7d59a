// The inspection commands through the whole path (request, hand-off to the emulation thread,
// reply): a read of all 2 MiB of guest RAM through the guest bus, the register report, and the
// largest device state replies (the DMA controller, the 24 SPU voices).
// Run: build/bench/debug/debug_bench --benchmark_filter=Inspect
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/cpu_state.h"
#include "debug/debug_server.h"
#include "tests/debug/debug_client.h"

namespace {

// Runs `request` for every iteration with this process's emulation thread polling as a running
// guest does; reports the median and 99th percentile round trip.
void round_trips(benchmark::State &state, const std::string &request, size_t min_reply)
{
    const int port = debug_test::free_port();
    debug_server_init(port);
    CPUState cpu = {};
    debug_server_set_cpu(&cpu);
    std::atomic<bool> running{true};
    std::thread emulation([&running] {
        while (running.load(std::memory_order_relaxed)) {
            debug_server_poll();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (debug_test::ask(port, request, false, 5).size() < min_reply) {
            state.SkipWithError("short or no reply");
            break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    running = false;
    emulation.join();
    debug_server_set_cpu(nullptr);
    debug_server_shutdown();
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

void BM_InspectReadRamWhole(benchmark::State &state)
{
    round_trips(state, "{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"0x80000000\",\"len\":2097152}\n", 2 * 2097152);
}
BENCHMARK(BM_InspectReadRamWhole)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_InspectGetRegisters(benchmark::State &state)
{
    round_trips(state, "{\"cmd\":\"get_registers\",\"id\":1}\n", 400);
}
BENCHMARK(BM_InspectGetRegisters)->Iterations(500)->UseRealTime();

void BM_InspectDmaState(benchmark::State &state)
{
    round_trips(state, "{\"cmd\":\"dma_state\",\"id\":1}\n", 1000);
}
BENCHMARK(BM_InspectDmaState)->Iterations(500)->UseRealTime();

void BM_InspectSpuVoices(benchmark::State &state)
{
    round_trips(state, "{\"cmd\":\"spu_voices\",\"id\":1}\n", 4000);
}
BENCHMARK(BM_InspectSpuVoices)->Iterations(500)->UseRealTime();

} // namespace
