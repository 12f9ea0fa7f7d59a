// The producer's side of the command ring with a render thread that keeps up: the cost of
// recording a small command, and the bytes per second that large payloads move through a 32 MiB
// ring, next to a single-thread memcpy between two 32 MiB buffers.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/gl/rt_bench_ring.h"
#include "gl/render_thread.h"

namespace {

using rt_bench::kRingBytes;

void start_ring() { rt_bench::start_keeping_up_ring(); }

void BM_RecordSmallCommand(benchmark::State &state)
{
    start_ring();
    u32 value = 0;
    for (auto _ : state) {
        u32 *payload = static_cast<u32 *>(rt_cmd_begin(7, 0, 16));
        payload[0] = value++;
        payload[1] = 1;
        payload[2] = 2;
        payload[3] = 3;
        rt_cmd_commit();
    }
    rt_stop();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordSmallCommand);

void BM_RecordLargePayloads(benchmark::State &state)
{
    const u32 payload_bytes = 4096;
    std::vector<u8> source(payload_bytes, 0x5A);
    start_ring();
    for (auto _ : state) {
        void *payload = rt_cmd_begin(19, 0, payload_bytes);
        std::memcpy(payload, source.data(), payload_bytes);
        rt_cmd_commit();
    }
    rt_stop();
    state.SetBytesProcessed((int64_t)state.iterations() * payload_bytes);
}
BENCHMARK(BM_RecordLargePayloads);

void BM_MemcpyReference(benchmark::State &state)
{
    std::vector<u8> from(kRingBytes, 0x5A), to(kRingBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kRingBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kRingBytes);
}
BENCHMARK(BM_MemcpyReference);

} // namespace
