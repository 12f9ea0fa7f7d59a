// The producer's side of the command ring with a render thread that keeps up: the cost of
// recording a small command, and the bytes per second that large payloads move through a 32 MiB
// ring, next to a single-thread memcpy between two 32 MiB buffers.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gl/render_thread.h"

namespace {

constexpr u64 kRingBytes = 32ull * 1024 * 1024;

void bench_exec(void *, const RtCmdHeader *header, const void *payload)
{
    benchmark::DoNotOptimize(header->op);
    benchmark::DoNotOptimize(payload);
}

void bench_context(void *, s32) {}

void start_ring()
{
    RtConfig config{};
    config.ring_bytes = kRingBytes;
    config.max_frames_ahead = 2;
    config.exec = bench_exec;
    config.context = bench_context;
    rt_start(&config);
}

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
