// The function-entry hook of text translation as the dispatch path calls it, through a function
// pointer, against an empty stub hook called the same way: with capture and translation off (the
// common case: two atomic loads), with capture on and no text in the argument registers, with a
// known string captured again, and with a translated string redirected on every call:
// build/bench/ui/ui_text_xlate_hook_bench.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "core/memory.h"
#include "ui/text_xlate.h"
#include "ui/text_xlate_tables.h"

namespace fs = std::filesystem;

namespace {

constexpr u32 kText = 0x80040000u;
constexpr int kA0 = 4, kA1 = 5, kA2 = 6, kA3 = 7, kSp = 29;
const u8 kTwoKana[] = {0x82, 0xA0, 0x82, 0xA2, 0x00};

__attribute__((noinline)) void stub_hook(CPUState *cpu, u32 entry)
{
    benchmark::DoNotOptimize(cpu);
    benchmark::DoNotOptimize(entry);
}

using Hook = void (*)(CPUState *, u32);

// A folder with one translation file (the two kana → "Hi"), capture as asked; removed at exit.
class Install {
public:
    explicit Install(bool capture)
    {
        root_ = fs::temp_directory_path() / ("xlate_hook_bench." + std::to_string(getpid()));
        fs::create_directories(root_ / "translations");
        std::ofstream(root_ / "translations" / "t.toml") << "[[entry]]\nsrc_hex = \"82a082a2\"\nen = \"Hi\"\n";
        setenv("PSX_XLATE_CAPTURE", capture ? "1" : "0", 1);
        text_xlate::reset_for_tests();
        text_xlate_init(root_.c_str(), "en"); // its "[xlate]" line goes to standard error
    }
    ~Install()
    {
        text_xlate::reset_for_tests();
        fs::remove_all(root_);
    }

private:
    fs::path root_;
};

CPUState cpu_with_args(u32 a0, u32 a1, u32 a2, u32 a3)
{
    CPUState cpu{};
    cpu.gpr[kA0] = a0;
    cpu.gpr[kA1] = a1;
    cpu.gpr[kA2] = a2;
    cpu.gpr[kA3] = a3;
    cpu.gpr[kSp] = 0x801FFF00u;
    return cpu;
}

void run(benchmark::State &state, Hook hook, CPUState cpu, bool reset_a1)
{
    volatile Hook call = hook;
    for (auto _ : state) {
        if (reset_a1) cpu.gpr[kA1] = kText;
        call(&cpu, 0x80050000u);
    }
}

void BM_StubHook(benchmark::State &state) { run(state, stub_hook, cpu_with_args(0, kText, 3, 0x1F801810u), false); }

void BM_HookOff(benchmark::State &state)
{
    text_xlate::reset_for_tests();
    std::memcpy(memory_get_ram_ptr() + (kText & 0x1FFFFF), kTwoKana, sizeof kTwoKana);
    run(state, text_xlate_on_dispatch, cpu_with_args(0, kText, 3, 0x1F801810u), false);
}

void BM_HookCaptureNoText(benchmark::State &state)
{
    Install install(true);
    run(state, text_xlate_on_dispatch, cpu_with_args(0x1F801810u, 0xFFFFFFFFu, 3, 0x80001000u), false);
}

void BM_HookCaptureKnownString(benchmark::State &state)
{
    Install install(true);
    memory_get_ram_ptr()[(kText & 0x1FFFFF) - 1] = 0; // a terminator before the string
    std::memcpy(memory_get_ram_ptr() + (kText & 0x1FFFFF), kTwoKana, sizeof kTwoKana);
    CPUState cpu = cpu_with_args(0, kText, 0, 0);
    cpu.gpr[kSp] = 0; // captured, never redirected
    run(state, text_xlate_on_dispatch, cpu, false);
}

void BM_HookTranslate(benchmark::State &state)
{
    Install install(false);
    std::memcpy(memory_get_ram_ptr() + (kText & 0x1FFFFF), kTwoKana, sizeof kTwoKana);
    run(state, text_xlate_on_dispatch, cpu_with_args(0, kText, 0, 0), true);
}

} // namespace

BENCHMARK(BM_StubHook);
BENCHMARK(BM_HookOff);
BENCHMARK(BM_HookCaptureNoText);
BENCHMARK(BM_HookCaptureKnownString);
BENCHMARK(BM_HookTranslate);
