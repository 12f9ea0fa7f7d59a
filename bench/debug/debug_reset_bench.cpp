// The ring resets the debug commands run, timed in their handlers (the reply adds one loopback
// round trip): the largest allocated rings fully written, and unused, and the fixed-size traces.
// A reset must leave the command well inside 10 ms.
// Run: build/bench/debug/debug_reset_bench
#include <cstring>

#include <benchmark/benchmark.h>

#include "core/event_ring.h"
#include "debug/debug_ring_commands.h"
#include "debug/debug_startup.h"
#include "debug/sreg_trace.h"

namespace {

template <typename Record> void write_every_page(Record *ring, size_t entries)
{
    unsigned char *bytes = reinterpret_cast<unsigned char *>(ring);
    for (size_t at = 0; at < entries * sizeof *ring; at += 4096) bytes[at] = 1;
}

void rings_allocated(void)
{
    if (!g_debug_rings.call_focus) debug_startup_rings();
}

// state.range(0): 1 writes the whole ring before each reset, 0 resets an unused ring.
void reset_bench(benchmark::State &state, void (*fill)(void), void (*reset)(int, const char *))
{
    rings_allocated();
    for (auto _ : state) {
        state.PauseTiming();
        if (state.range(0)) fill();
        state.ResumeTiming();
        reset(1, "");
    }
}

void fill_call_focus(void) { write_every_page(g_debug_rings.call_focus, PSX_CALL_FOCUS_ENTRIES); }
void fill_wtrace_all(void) { write_every_page(g_debug_rings.wtrace_all, PSX_WTRACE_ALL_ENTRIES); }
void fill_wtrace_trans(void) { write_every_page(g_debug_rings.wtrace_trans, PSX_WTRACE_TRANS_ENTRIES); }

void fill_fn_rings(void)
{
    write_every_page(g_debug_rings.fn_entry, PSX_FN_RING_ENTRIES);
    write_every_page(g_debug_rings.fn_exit, PSX_FN_RING_ENTRIES);
}

// The largest fixed ring (37 MiB), which gives its pages back in place.
void fill_sreg_trace(void)
{
    const SregTraceEntry *ring = nullptr;
    sreg_trace_get(&ring);
    write_every_page(const_cast<SregTraceEntry *>(ring), SREG_TRACE_ENTRIES);
}

void fill_event_ring(void)
{
    for (u32 i = 0; i < EVENT_RING_SIZE; ++i) event_ring_record(EVR_DMA_KICK, 1);
}

void BM_RingResetCallFocus(benchmark::State &state) { reset_bench(state, fill_call_focus, handle_call_focus_reset); }
BENCHMARK(BM_RingResetCallFocus)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_RingResetWtraceAll(benchmark::State &state) { reset_bench(state, fill_wtrace_all, handle_wtrace_all_reset); }
BENCHMARK(BM_RingResetWtraceAll)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_RingResetWtraceTrans(benchmark::State &state) { reset_bench(state, fill_wtrace_trans, handle_wtrace_trans_reset); }
BENCHMARK(BM_RingResetWtraceTrans)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_RingResetFnClear(benchmark::State &state) { reset_bench(state, fill_fn_rings, handle_fn_clear); }
BENCHMARK(BM_RingResetFnClear)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_RingResetSregTrace(benchmark::State &state) { reset_bench(state, fill_sreg_trace, handle_sreg_trace_clear); }
BENCHMARK(BM_RingResetSregTrace)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_RingResetEventRing(benchmark::State &state) { reset_bench(state, fill_event_ring, handle_event_ring_clear); }
BENCHMARK(BM_RingResetEventRing)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
