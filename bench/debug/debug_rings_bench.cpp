// The diagnostics rings on their hot paths: the dispatch hook with nothing armed, a host span
// record, and the disarmed parity and device hooks.
#include <benchmark/benchmark.h>

#include "core/cpu_state.h"
#include "debug/fntrace_ring.h"
#include "debug/host_span_ring.h"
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

} // namespace
