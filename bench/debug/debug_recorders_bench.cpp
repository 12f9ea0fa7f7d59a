// The recorders behind the machine's debug hooks on their hot paths: a BIOS call, an instruction
// histogram event while armed, and the read watch with no frame armed.
#include <benchmark/benchmark.h>

#include "core/exec_words.h"
#include "core/psx_icache.h"
#include "debug/debug_recorders.h"
#include "debug/debug_server.h"

namespace {

// A game's mix of kernel calls: a few dozen distinct (table, function) pairs.
void BM_BioscallRecord(benchmark::State &state)
{
    debug_recorders_reset();
    u32 call = 0;
    for (auto _ : state) {
        psx_bioscall_record(0xA0 + 0x10 * (call % 3), call % 40, 0x80051000u, 1, 2, 3, 4, 0x80010000u);
        ++call;
    }
    debug_recorders_reset();
}
BENCHMARK(BM_BioscallRecord);

// A loop's worth of distinct instruction addresses, counted while the histogram is active; the
// rows are cleared before the event cap so every event is counted.
void BM_InstructionHistogramArmed(benchmark::State &state)
{
    debug_recorders_reset();
    g_ls_replay_active = 0;
    g_input_instruction_histogram_active = 1;
    u32 event = 0;
    for (auto _ : state) {
        input_instruction_histogram_record(0x80010000u + ((event % 4096) << 2));
        if (++event == 900000) {
            state.PauseTiming();
            input_instruction_histogram_clear();
            event = 0;
            state.ResumeTiming();
        }
    }
    g_input_instruction_histogram_active = 0;
    debug_recorders_reset();
}
BENCHMARK(BM_InstructionHistogramArmed);

void BM_ReadWatchUnarmedFrame(benchmark::State &state)
{
    debug_recorders_reset();
    debug_read_watch_set(0, 0x200000);
    u32 address = 0;
    for (auto _ : state) {
        debug_server_trace_ram_read_watch(address, 0);
        address = (address + 4) & 0x1FFFFF;
    }
    debug_recorders_reset();
}
BENCHMARK(BM_ReadWatchUnarmedFrame);

} // namespace
