// Cost of PGXP's CPU hooks on the path guest programs really take (a PS-X EXE run by the guest
// runner through the interpreter), for two loops: the exec benchmarks' CPU-bound checksum loop,
// and a vertex-packing loop (LW/ADDIU/SLL/OR/SH/SW over 1,024 words whose shadows are precise).
// Each loop runs in three cases: PGXP disabled, active with CPU mode off, active with CPU mode on.
// Reported: nanoseconds per guest instruction, and the ratio to the same loop with PGXP disabled,
// measured in the same process just before the case.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "bench/exec/guest_loop.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_internal.h"
#include "platform/guest_runner.h"

namespace {

using namespace mips;

constexpr u32 kChecksumCalls = 20000; // about 11.7 M guest instructions per run

// The vertex-packing loop: `passes` passes over 512 (x, y) word pairs at kSource, each packed as
// (y << 16) | (x + 8) into a word at kPacked and its x half stored beside it.
constexpr u32 kSource = 0x80100000u;
constexpr u32 kPacked = 0x80108000u;
constexpr u32 kSourceWords = 1024;
constexpr u32 kVertexPasses = 2000; // about 10.3 M guest instructions per run
constexpr u32 s0 = 16, a2 = 6;

std::vector<u32> vertex_program(u32 passes)
{
    return {
        lui(s0, passes >> 16),
        ori(s0, s0, passes & 0xFFFF),
        lui(a0, kSource >> 16), // outer:
        ori(a0, a0, kSource & 0xFFFF),
        lui(a1, kPacked >> 16),
        ori(a1, a1, kPacked & 0xFFFF),
        addiu(a2, a0, static_cast<s32>(4 * kSourceWords)),
        lw(t0, 0, a0), // inner:
        lw(t1, 4, a0),
        addiu(t0, t0, 8),
        sll(t1, t1, 16),
        r_type(t0, t1, t2, 0, 0x25), // or t2, t0, t1
        sw(t2, 0, a1),
        sh(t0, 4, a1),
        addiu(a0, a0, 8),
        bne(a0, a2, -9),
        addiu(a1, a1, 8),
        addiu(s0, s0, -1),
        bne(s0, zero, -17),
        nop(),
        lw(v0, -8, a1),
        jr(ra),
        nop(),
    };
}

u32 source_x(u32 vertex) { return 3 * vertex; }
u32 source_y(u32 vertex) { return 2 * vertex; }

std::vector<u32> vertex_source()
{
    std::vector<u32> words(kSourceWords);
    for (u32 v = 0; v < kSourceWords / 2; ++v) {
        words[2 * v] = source_x(v);
        words[2 * v + 1] = source_y(v);
    }
    return words;
}

u64 vertex_instructions(u32 passes) { return 2 + passes * (5 + 10ull * (kSourceWords / 2) + 3) + 3; }

u32 vertex_expected_v0()
{
    const u32 last = kSourceWords / 2 - 1;
    return (source_y(last) << 16) | (source_x(last) + 8);
}

// The source words' shadows as the GTE would leave them: each coordinate half-a-pixel precise.
void seed_vertex_shadows()
{
    for (u32 i = 0; i < kSourceWords; ++i) {
        const u32 value = vertex_source()[i];
        PGXPValue *e = pgxp_word_entry(kSource + 4 * i);
        *e = PGXPValue{};
        e->x = static_cast<s32>((value << 16) + 0x8000u);
        e->flags = PGXP_FLAG_X | PGXP_FLAG_Y;
        e->value = static_cast<s32>(value);
        e->gen = pgxp_generation();
    }
}

class ExeFile {
public:
    explicit ExeFile(const char *name)
        : path_((std::filesystem::temp_directory_path() /
                 ("psx_pgxp_bench." + std::to_string(getpid()) + "." + name + ".exe"))
                    .string())
    {
    }
    ~ExeFile() { std::remove(path_.c_str()); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

struct GuestLoop {
    std::string exe;
    u32 expected_v0;
    u64 instructions;
};

enum Case { kDisabled = 0, kActiveCpuOff = 1, kActiveCpuOn = 2 };

void set_case(int c)
{
    pgxp_set_enabled(c != kDisabled);
    pgxp_set_cpu_mode(c == kActiveCpuOn);
}

// Nanoseconds of one run, or a negative number when the run went wrong.
double timed_run(const GuestLoop &loop)
{
    QuillfernV4::GuestRunOptions options;
    options.exe_path = loop.exe;
    const u64 before = g_dirty_ram_insns_run;
    const auto start = std::chrono::steady_clock::now();
    const QuillfernV4::GuestRunResult result = QuillfernV4::run_guest_program(options);
    const auto end = std::chrono::steady_clock::now();
    if (result.end != QuillfernV4::GuestRunEnd::Returned || result.status != loop.expected_v0 ||
        g_dirty_ram_insns_run - before != loop.instructions)
        return -1;
    return std::chrono::duration<double, std::nano>(end - start).count();
}

// The fastest of three runs with PGXP disabled, per guest instruction.
double disabled_ns_per_insn(const GuestLoop &loop)
{
    set_case(kDisabled);
    double best = 0;
    for (int i = 0; i < 3; ++i) {
        const double ns = timed_run(loop);
        if (ns < 0) return -1;
        best = i == 0 ? ns : std::min(best, ns);
    }
    return best / static_cast<double>(loop.instructions);
}

void run_case(benchmark::State &state, const GuestLoop &loop, void (*seed)())
{
    const double baseline = disabled_ns_per_insn(loop);
    if (baseline < 0) {
        state.SkipWithError("the guest loop did not run to its result");
        return;
    }
    set_case(static_cast<int>(state.range(0)));
    if (seed && pgxp_enabled()) seed();
    double total_ns = 0;
    u64 instructions = 0;
    for (auto _ : state) {
        const double ns = timed_run(loop);
        if (ns < 0) {
            state.SkipWithError("the guest loop did not run to its result");
            break;
        }
        total_ns += ns;
        instructions += loop.instructions;
    }
    set_case(kDisabled);
    if (instructions == 0) return;
    const double per_insn = total_ns / static_cast<double>(instructions);
    state.SetItemsProcessed(static_cast<int64_t>(instructions));
    state.counters["ns_per_insn"] = per_insn;
    state.counters["ratio_to_disabled"] = per_insn / baseline;
}

void BM_PgxpChecksumLoop(benchmark::State &state)
{
    const ExeFile exe("checksum");
    if (!guest_loop::write_exe(exe.path(), guest_loop::kDataOwnPage, kChecksumCalls)) {
        state.SkipWithError("cannot write the guest program");
        return;
    }
    run_case(state, {exe.path(), guest_loop::expected_v0(kChecksumCalls), guest_loop::instructions(kChecksumCalls)},
             nullptr);
}

void BM_PgxpVertexLoop(benchmark::State &state)
{
    const ExeFile exe("vertex");
    if (!guest_loop::write_image(exe.path(), vertex_program(kVertexPasses), kSource, vertex_source())) {
        state.SkipWithError("cannot write the guest program");
        return;
    }
    run_case(state, {exe.path(), vertex_expected_v0(), vertex_instructions(kVertexPasses)}, seed_vertex_shadows);
}

// Argument: 0 PGXP disabled, 1 active with CPU mode off, 2 active with CPU mode on.
BENCHMARK(BM_PgxpChecksumLoop)->DenseRange(kDisabled, kActiveCpuOn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgxpVertexLoop)->DenseRange(kDisabled, kActiveCpuOn)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
