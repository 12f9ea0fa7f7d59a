// Cost of the GTE commands that 3D scenes issue thousands of times per frame, through the same
// entry compiled code calls (gte_execute: unpack, arithmetic, pack, latency).
#include <benchmark/benchmark.h>

#include <cmath>

#include "core/psx_cycles.h"
#include "geometry/gte.h"
#include "geometry/gte_projection.h"
#include "geometry/gte_state.h"
#include "geometry/widescreen.h"
#include "host/host_frame.h"
#include "passes/render_pass_projection.h"
#include "tests/geometry/gte_test_support.h"

using namespace gte_test;
using namespace Quillfern::GTE;

namespace {

CPUState scene_registers() {
    CPUState cpu{};
    ctrl(cpu, {{C_RT11RT12, xy(0xF00, 0x100)}, {C_RT13RT21, xy(-0x80, -0x100)}, {C_RT22RT23, xy(0xF00, 0x40)},
               {C_RT31RT32, xy(0x80, -0x40)}, {C_RT33, 0xF80}, {C_TRX, 0x40}, {C_TRY, static_cast<u32>(-0x20)},
               {C_TRZ, 0x800}, {C_L11L12, xy(0x800, 0x400)}, {C_L33, 0x600}, {C_LR1LR2, xy(0x1000, 0x200)},
               {C_LB3, 0x800}, {C_RBK, 0x200}, {C_RFC, 0x40}, {C_OFX, 160 << 16}, {C_OFY, 120 << 16},
               {C_H, 0x200}, {C_DQA, static_cast<u32>(-0x80)}, {C_DQB, 0x1400000}});
    data(cpu, {{D_VXY0, xy(100, -50)}, {D_VZ0, 0x80}, {D_VXY1, xy(-30, 70)}, {D_VZ1, 0x90}, {D_VXY2, xy(5, 5)},
               {D_VZ2, 0xA0}, {D_RGBC, 0x30808080}, {D_IR0, 0x800}});
    return cpu;
}

void run_command(benchmark::State &state, u32 word) {
    CPUState cpu = scene_registers();
    for (auto _ : state) {
        gte_execute(&cpu, word);
        benchmark::DoNotOptimize(cpu.gte_data);
    }
}

void BM_Rtps(benchmark::State &state) { run_command(state, command(GTE_OP_RTPS, true)); }
void BM_Rtpt(benchmark::State &state) { run_command(state, command(GTE_OP_RTPT, true)); }
void BM_Ncds(benchmark::State &state) { run_command(state, command(GTE_OP_NCDS, true, true)); }
void BM_Ncdt(benchmark::State &state) { run_command(state, command(GTE_OP_NCDT, true, true)); }
void BM_Mvmva(benchmark::State &state) { run_command(state, command(GTE_OP_MVMVA, true, false, 0, 0, 0)); }

BENCHMARK(BM_Rtps);
BENCHMARK(BM_Rtpt);

// The projection hook of in-between frames, met by every RTPT: a history records each command
// while it captures a guest frame, and looks each up and loads the blended matrix while it replays
// inside a render pass. A frame holds 1,024 commands, each on other vertices as a scene's are, with
// a rotation about y that turns 3 degrees and a translation that moves between the two frames.
constexpr u32 kFrameCommands = 1024;

void load_turn(CPUState &cpu, double degrees, s32 x) {
    const double r = degrees * 3.14159265358979323846 / 180.0;
    const s32 c = static_cast<s32>(std::lround(std::cos(r) * 4096)), s = static_cast<s32>(std::lround(std::sin(r) * 4096));
    ctrl(cpu, {{C_RT11RT12, xy(c, 0)}, {C_RT13RT21, xy(s, 0)}, {C_RT22RT23, xy(0x1000, 0)}, {C_RT31RT32, xy(-s, 0)},
               {C_RT33, static_cast<u32>(c)}, {C_TRX, static_cast<u32>(x)}, {C_TRZ, 0x800}});
}

void project_vertices_of(CPUState &cpu, u32 n) { cpu.gte_data[D_VXY0] = xy(static_cast<s32>(n & 0x3FF), -50); }

// Apart, every command of a frame has a translation of its own, as if each drew a model of its own:
// no two commands share a blend.
void place_apart(CPUState &cpu, s32 x, u32 n) { cpu.gte_ctrl[C_TRX] = static_cast<u32>(x + static_cast<s32>(n)); }

void capture_frame(ProjectionHistory *h, CPUState &cpu, u32 word, s32 x, bool apart) {
    psx_projection_capture_begin(h);
    for (u32 n = 0; n < kFrameCommands; ++n) {
        project_vertices_of(cpu, n);
        if (apart) place_apart(cpu, x, n);
        gte_execute(&cpu, word);
    }
    psx_projection_capture_end(h, 1, 64);
}

void BM_RtptCapturing(benchmark::State &state) {
    ProjectionHistory *h = psx_projection_create(kFrameCommands);
    CPUState cpu = scene_registers();
    cpu.gpr[31] = 0x80050008;
    load_turn(cpu, 30, 0x40);
    const u32 word = command(GTE_OP_RTPT, true);
    u32 n = 0;
    psx_projection_capture_begin(h);
    for (auto _ : state) {
        project_vertices_of(cpu, n);
        gte_execute(&cpu, word);
        benchmark::DoNotOptimize(cpu.gte_data);
        if (++n == kFrameCommands) {
            state.PauseTiming();
            psx_projection_capture_end(h, 1, 64);
            psx_projection_capture_begin(h);
            n = 0;
            state.ResumeTiming();
        }
    }
    psx_projection_capture_end(h, 1, 64);
    ProjectionStats stats;
    psx_projection_stats(h, &stats);
    if (stats.captured != n || stats.overflow != 0) state.SkipWithError("the frame was not recorded");
    psx_projection_destroy(h);
}
BENCHMARK(BM_RtptCapturing);

void run_replay(benchmark::State &state, bool apart) {
    ProjectionHistory *h = psx_projection_create(kFrameCommands);
    CPUState cpu = scene_registers();
    cpu.gpr[31] = 0x80050008;
    const u32 word = command(GTE_OP_RTPT, true);
    load_turn(cpu, 30, 0x40);
    capture_frame(h, cpu, word, 0x40, apart);
    load_turn(cpu, 33, 0x60);
    capture_frame(h, cpu, word, 0x60, apart);
    g_psx_render_pass_active = 1;
    psx_projection_replay_begin(h, 0x8000);
    u32 n = 0;
    bool all_replayed = true;
    for (auto _ : state) {
        project_vertices_of(cpu, n);
        if (apart) place_apart(cpu, 0x60, n);
        gte_execute(&cpu, word);
        benchmark::DoNotOptimize(cpu.gte_data);
        if (++n == kFrameCommands) {
            ProjectionStats stats;
            psx_projection_stats(h, &stats);
            all_replayed = all_replayed && stats.replayed == kFrameCommands;
            psx_projection_replay_end(h);
            psx_projection_replay_begin(h, 0x8000);
            n = 0;
        }
    }
    psx_projection_replay_end(h);
    g_psx_render_pass_active = 0;
    if (!all_replayed) state.SkipWithError("a command was not replayed");
    psx_projection_destroy(h);
}

// The frame's commands draw one model, so they share its blend; apart, each blends on its own.
void BM_RtptReplaying(benchmark::State &state) { run_replay(state, false); }
void BM_RtptReplayingApart(benchmark::State &state) { run_replay(state, true); }
BENCHMARK(BM_RtptReplaying);
BENCHMARK(BM_RtptReplayingApart);

// A widescreen game's projection: squeeze 3/4, far geometry exempt and a full list of dome sites
// that the caller is not on, so every vertex walks the whole horizontal step.
void run_widescreen_command(benchmark::State &state, u32 word) {
    gte_set_display_aspect(16, 9);
    gte_ws_set_suppress(1);
    gte_ws_set_dome_expand(1, 16, 9);
    u32 sites[32];
    for (u32 i = 0; i < 32; ++i) sites[i] = 0x80040000 + 0x20 * i;
    gte_ws_configure_dome_sites(sites, 32);
    CPUState cpu = scene_registers();
    cpu.gpr[31] = 0x80050008;
    for (auto _ : state) {
        gte_execute(&cpu, word);
        benchmark::DoNotOptimize(cpu.gte_data);
    }
    gte_projection_reset();
}

void BM_RtpsWidescreen(benchmark::State &state) { run_widescreen_command(state, command(GTE_OP_RTPS, true)); }
void BM_RtptWidescreen(benchmark::State &state) { run_widescreen_command(state, command(GTE_OP_RTPT, true)); }
BENCHMARK(BM_RtpsWidescreen);
BENCHMARK(BM_RtptWidescreen);

// Precise geometry's bookkeeping on: every vertex is recorded in the geometry-correction cache and
// noted as a frame-generation source. A frame holds 1,024 commands, so that notes of one position
// start afresh each frame as they do in a game.
void BM_RtptPrecision(benchmark::State &state) {
    gte_geometry_correction_set(1);
    gte_fg_source_set(1);
    CPUState cpu = scene_registers();
    cpu.gpr[31] = 0x80050008;
    const u32 word = command(GTE_OP_RTPT, true);
    u32 commands = 0;
    for (auto _ : state) {
        gte_execute(&cpu, word);
        benchmark::DoNotOptimize(cpu.gte_data);
        if ((++commands & 1023) == 0) ++s_frame_count;
    }
    GteFgSourceCandidate sources[2];
    for (u32 reg = D_SXY0; reg <= D_SXY2; ++reg) {
        const u32 sxy = gte_read_data(&cpu, reg);
        if (!gte_geometry_correction_lookup_probe(sxy, nullptr, nullptr) || !gte_fg_source_lookup(sxy, sources))
            state.SkipWithError("a vertex was neither recorded nor noted");
    }
    gte_precision_test_reset();
    s_frame_count = 0;
}
BENCHMARK(BM_RtptPrecision);
BENCHMARK(BM_Ncds);
BENCHMARK(BM_Ncdt);
BENCHMARK(BM_Mvmva);

// The execution frame's share of every command: registers into the working record and back.
void BM_UnpackPack(benchmark::State &state) {
    CPUState cpu = scene_registers();
    for (auto _ : state) {
        GTEState s;
        gte_unpack(&cpu, &s);
        benchmark::DoNotOptimize(s);
        gte_pack(&s, &cpu);
        benchmark::DoNotOptimize(cpu.gte_data);
    }
}
BENCHMARK(BM_UnpackPack);

}  // namespace

BENCHMARK_MAIN();
