// Interpreter throughput on the path guest programs really take: a PS-X EXE run by the guest
// runner (the scheduler, the BIOS backend, the dispatch fallback with its interrupt pump, calls and
// returns between interpreted functions), reported as guest instructions per host second. The
// machine is brought up once per iteration, which costs well under 1 % of a run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "bench/exec/guest_loop.h"
#include "platform/guest_runner.h"

namespace {

constexpr u32 kCalls = 20000; // about 11.7 M guest instructions per run

class ExeFile {
public:
    ExeFile(u32 data, u32 calls)
        : path_((std::filesystem::temp_directory_path() /
                 ("psx_guest_loop." + std::to_string(getpid()) + "." + std::to_string(data) + ".exe"))
                    .string()),
          ok_(guest_loop::write_exe(path_, data, calls))
    {
    }
    ~ExeFile() { std::remove(path_.c_str()); }
    const std::string &path() const { return path_; }
    bool ok() const { return ok_; }

private:
    std::string path_;
    bool ok_;
};

void run_loop(benchmark::State &state, u32 data)
{
    const ExeFile exe(data, kCalls);
    if (!exe.ok()) {
        state.SkipWithError("cannot write the guest program");
        return;
    }
    QuillfernV4::GuestRunOptions options;
    options.exe_path = exe.path();
    const u32 expected = guest_loop::expected_v0(kCalls);
    const u64 per_run = guest_loop::instructions(kCalls);
    u64 instructions = 0;
    for (auto _ : state) {
        const u64 before = g_dirty_ram_insns_run;
        const QuillfernV4::GuestRunResult result = QuillfernV4::run_guest_program(options);
        const u64 ran = g_dirty_ram_insns_run - before;
        if (result.end != QuillfernV4::GuestRunEnd::Returned || result.status != expected || ran != per_run) {
            state.SkipWithError("the guest program did not compute its checksum");
            break;
        }
        instructions += ran;
    }
    state.SetItemsProcessed(static_cast<int64_t>(instructions));
    state.counters["guest_insns_per_s"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}

void BM_GuestRunnerLoop(benchmark::State &state) { run_loop(state, guest_loop::kDataOwnPage); }
void BM_GuestRunnerLoopDataOnCodePage(benchmark::State &state) { run_loop(state, guest_loop::kDataCodePage); }

BENCHMARK(BM_GuestRunnerLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuestRunnerLoopDataOnCodePage)->Unit(benchmark::kMillisecond);

#ifdef GUEST_WORK_EXE
} // namespace

#include "bench/exec/guest_work.h"

namespace {

// The compiled guest (guest_work.c at -O2 for the R3000A): filled delay slots, every load and
// store width, multiply and divide, a call tree and a jump table, its data on its code's page.
void BM_GuestRunnerCompiled(benchmark::State &state)
{
    static guest_work work;
    const u32 expected = guest_work_run(&work, GUEST_WORK_SHORT_ROUNDS);
    QuillfernV4::GuestRunOptions options;
    options.exe_path = GUEST_WORK_EXE;
    u64 instructions = 0;
    u64 per_run = 0;
    for (auto _ : state) {
        const u64 before = g_dirty_ram_insns_run;
        const QuillfernV4::GuestRunResult result = QuillfernV4::run_guest_program(options);
        const u64 ran = g_dirty_ram_insns_run - before;
        if (per_run == 0)
            per_run = ran;
        if (result.end != QuillfernV4::GuestRunEnd::Returned || result.status != expected || ran != per_run) {
            state.SkipWithError("the compiled guest did not compute its checksum");
            break;
        }
        instructions += ran;
    }
    state.SetItemsProcessed(static_cast<int64_t>(instructions));
    state.counters["guest_insns_per_s"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GuestRunnerCompiled)->Unit(benchmark::kMillisecond);
#endif

} // namespace
