// The text translation hook on the interpreter's call path, in the guest loop of the interpreter
// benchmarks (a PS-X EXE run by the guest runner that calls a function 20,000 times), against an
// empty stub hook: the same binary and run, the hook chosen per benchmark through the wrapped
// symbol (CMakeLists.txt). Both switches are off, as in a game without translation:
// build/bench/ui/ui_text_xlate_guest_loop_bench.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/exec/guest_loop.h"
#include "platform/guest_runner.h"
#include "ui/text_xlate.h"
#include "ui/text_xlate_tables.h"

namespace {

constexpr u32 kCalls = 20000;
bool s_stub = false;
u64 s_hook_calls = 0;

} // namespace

extern "C" {
void __real_text_xlate_on_dispatch(CPUState *cpu, u32 entry);
void __wrap_text_xlate_on_dispatch(CPUState *cpu, u32 entry)
{
    ++s_hook_calls;
    if (!s_stub) __real_text_xlate_on_dispatch(cpu, entry);
}
}

namespace {

void run_loop(benchmark::State &state, bool stub)
{
    text_xlate::reset_for_tests();
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("xlate_guest_loop." + std::to_string(getpid()) + ".exe"))
                                 .string();
    if (!guest_loop::write_exe(path, guest_loop::kDataOwnPage, kCalls)) {
        state.SkipWithError("cannot write the guest program");
        return;
    }
    s_stub = stub;
    QuillfernV4::GuestRunOptions options;
    options.exe_path = path;
    const u32 expected = guest_loop::expected_v0(kCalls);
    u64 calls = 0;
    for (auto _ : state) {
        const u64 before = s_hook_calls;
        const QuillfernV4::GuestRunResult result = QuillfernV4::run_guest_program(options);
        if (result.end != QuillfernV4::GuestRunEnd::Returned || result.status != expected) {
            state.SkipWithError("the guest program did not compute its checksum");
            break;
        }
        calls += s_hook_calls - before;
    }
    std::remove(path.c_str());
    state.counters["hook_calls_per_run"] =
        benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kAvgIterations);
}

void BM_GuestLoopHook(benchmark::State &state) { run_loop(state, false); }
void BM_GuestLoopStubHook(benchmark::State &state) { run_loop(state, true); }

} // namespace

BENCHMARK(BM_GuestLoopStubHook)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuestLoopHook)->Unit(benchmark::kMillisecond);
