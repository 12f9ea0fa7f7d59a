// The diagnostics rings on their hot paths: the dispatch hook with nothing armed, a host span
// record, the disarmed parity and device hooks, a cycle-profile sample, a latency stamp and a GPU
// timeline note.
#include <benchmark/benchmark.h>

#include "core/cpu_state.h"
#include "debug/fntrace_ring.h"
#include "debug/frame_trace.h"
#include "debug/guest_cycle_profile.h"
#include "debug/host_span_ring.h"
#include "debug/latency_ring.h"
#include "debug/parity_trace.h"
#include "exec/fntrace.h"

namespace {

u32 no_word(u32) { return 0; }

void BM_FntraceRecordUnarmed(benchmark::State &state)
{
    fntrace_arm_clear();
    CPUState cpu = {};
    cpu.read_word = no_word;
    cpu.gpr[29] = 0x801FFF00u;
    u32 target = 0x80010000u;
    for (auto _ : state) {
        fntrace_record(&cpu, target);
        target = 0x80010000u + ((target + 4) & 0xFFFF);
    }
}
BENCHMARK(BM_FntraceRecordUnarmed);

void BM_HostSpanRecord(benchmark::State &state)
{
    u32 value = 0;
    for (auto _ : state) host_span_record(14, 0, 100, value++);
}
BENCHMARK(BM_HostSpanRecord);

// A span under 50 us: only the clock reads.
void BM_HostSpanShort(benchmark::State &state)
{
    for (auto _ : state) host_span_end(14, host_span_begin(), 0);
}
BENCHMARK(BM_HostSpanShort);

void BM_ParityNoteWriteDisarmed(benchmark::State &state)
{
    parity_trace_arm(0);
    u32 address = 0x80010000u;
    for (auto _ : state) {
        parity_trace_note_write(address, 4, 0x80020000u);
        address += 4;
    }
}
BENCHMARK(BM_ParityNoteWriteDisarmed);

void BM_DeviceTraceNoteDisarmed(benchmark::State &state)
{
    device_trace_arm(0);
    for (auto _ : state) device_trace_note(0, 0);
}
BENCHMARK(BM_DeviceTraceNoteDisarmed);

void BM_GuestCycleProfileSample(benchmark::State &state)
{
    u64 cycle = 0;
    for (auto _ : state) guest_cycle_profile_sample(cycle += 4096, 1);
}
BENCHMARK(BM_GuestCycleProfileSample);

// A mark on the ring's own clock, as the presenters take it, and the ring's own part of it (a
// counter that costs nothing).
void BM_LatencyRingMark(benchmark::State &state)
{
    latency_ring_frame_begin();
    for (auto _ : state) latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
}
BENCHMARK(BM_LatencyRingMark);

// The input stamp that opens each host frame's entry.
void BM_LatencyRingFrameBegin(benchmark::State &state)
{
    for (auto _ : state) latency_ring_frame_begin();
    latency_ring_clear();
}
BENCHMARK(BM_LatencyRingFrameBegin);

u64 s_ticks = 0;
u64 free_counter() { return ++s_ticks; }

void BM_LatencyRingMarkWithoutTheClock(benchmark::State &state)
{
    latency_ring_set_counter(free_counter, 1000000000);
    latency_ring_frame_begin();
    for (auto _ : state) latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
    latency_ring_set_counter(nullptr, 0);
}
BENCHMARK(BM_LatencyRingMarkWithoutTheClock);

void BM_GpuTimelineNote(benchmark::State &state)
{
    u32 value = 0;
    for (auto _ : state) gpu_timeline_note(GPU_TIMELINE_FILL, value++, 0);
}
BENCHMARK(BM_GpuTimelineNote);

} // namespace
