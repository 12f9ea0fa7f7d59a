// Interpreter throughput: a CPU-bound guest loop (a multiplicative checksum over 64 KiB of RAM)
// interpreted the way the dispatcher drives it (straight runs inside a RAM page, back to the caller
// after every transfer), with the guest clock, timed loads and the instruction cache of a running
// session, reported as guest instructions per host second; once more with the guest cycle profile
// sampling at its default period, and once more beside the debug server's phase sampler thread.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "debug/guest_cycle_profile.h"
#include "debug/phase_sampler.h"
#include "exec/exec_phase.h"
#include "tests/exec/interp_runner.h"

namespace {

using namespace mips;

constexpr u32 kCode = 0x80010000u;
constexpr u32 kData = 0x80100000u;
constexpr u32 kDataBytes = 64u * 1024u;

// v0 = fold over the words w of [a0, a1): v0 = (v0 * 33) ^ w.
const std::vector<u32> kChecksumLoop = {
    lui(a0, kData >> 16),
    lui(a1, (kData + kDataBytes) >> 16),
    addu(v0, zero, zero),
    lw(t0, 0, a0), // loop:
    addiu(a0, a0, 4),
    sll(t1, v0, 5),
    addu(v0, t1, v0),
    xor_(v0, v0, t0),
    bne(a0, a1, -6),
    nop(),
    break_(0),
};
// The run ends when control reaches the BREAK after the loop.
constexpr u32 kLoopEnd = kCode + 4u * 10u;

u32 data_word(u32 i) { return i * 2654435761u + 12345u; }

u32 expected_checksum()
{
    u32 v = 0;
    for (u32 i = 0; i < kDataBytes / 4; ++i)
        v = (v * 33u) ^ data_word(i);
    return v;
}

class GuestMachine {
public:
    GuestMachine()
    {
        const std::string dir = std::filesystem::temp_directory_path().string();
        const std::string cwd = std::filesystem::current_path().string();
        std::filesystem::current_path(dir);
        bios_ = std::filesystem::absolute(testsupport::write_bios_file("psx_bench_bios", PSX_BIOS_ROM_BYTES)).string();
        std::filesystem::current_path(cwd);
        interp_test::reset_machine(cpu_, bios_);
        psx_cycles_reset_for_boot();
        psx_icache_reset();
        interrupts_init();
        interp_test::poke_words(kCode, kChecksumLoop);
        for (u32 i = 0; i < kDataBytes / 4; ++i)
            psx_write_word(kData + 4 * i, data_word(i));
    }
    ~GuestMachine() { std::remove(bios_.c_str()); }

    CPUState &cpu() { return cpu_; }

private:
    std::string bios_;
    CPUState cpu_{};
};

void BM_InterpChecksumLoop(benchmark::State &state)
{
    GuestMachine machine;
    CPUState &cpu = machine.cpu();
    if (state.range(0)) guest_cycle_profile_install();
    const u32 expected = expected_checksum();
    u64 instructions = 0;
    for (auto _ : state) {
        const interp_test::RunResult run = interp_test::run_straight_until(cpu, kCode, kLoopEnd, ~0ull);
        if (run.stop != interp_test::Stop::Returned || cpu.gpr[v0] != expected) {
            state.SkipWithError("the guest loop did not compute its checksum");
            break;
        }
        instructions += run.instructions;
    }
    state.SetItemsProcessed(static_cast<int64_t>(instructions));
    state.counters["guest_insns_per_s"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
    psx_cycle_sample_hook = nullptr;
    psx_cycle_sample_period = 0;
}
BENCHMARK(BM_InterpChecksumLoop)->ArgName("profiled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same loop in the interpreter phase, first alone, then with the phase sampler taking its
// millisecond samples on another core (once started it runs to the end of the process, so the run
// without it comes first).
void BM_InterpChecksumLoopPhaseSampled(benchmark::State &state)
{
    GuestMachine machine;
    CPUState &cpu = machine.cpu();
    if (state.range(0)) phase_sampler_start();
    psx_exec_phase_store(1);
    const u32 expected = expected_checksum();
    u64 instructions = 0;
    for (auto _ : state) {
        const interp_test::RunResult run = interp_test::run_straight_until(cpu, kCode, kLoopEnd, ~0ull);
        if (run.stop != interp_test::Stop::Returned || cpu.gpr[v0] != expected) {
            state.SkipWithError("the guest loop did not compute its checksum");
            break;
        }
        instructions += run.instructions;
    }
    psx_exec_phase_store(0);
    state.SetItemsProcessed(static_cast<int64_t>(instructions));
    state.counters["guest_insns_per_s"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InterpChecksumLoopPhaseSampled)->ArgName("sampler")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
