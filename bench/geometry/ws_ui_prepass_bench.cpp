// Cost of the UI prepass that runs before every GPU linked-list DMA while the automatic UI squash
// is on: a game-sized list (2,000 nodes, 500 candidate elements of which the HUD keeps 200) and the
// worst case the caps allow (8,192 nodes, 2,048 HUD elements grouped pairwise, dense flag off).
// Targets: under 1 ms and under 10 ms.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "core/mod_arena.h"
#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "geometry/ws_ui_group.h"
#include "gpu/gpu.h"

namespace {

constexpr u32 kListBase = 0x00100000u;

u32 xy(int x, int y) { return static_cast<u32>(y & 0xFFFF) << 16 | static_cast<u32>(x & 0xFFFF); }

void poke(u32 address, u32 value) { std::memcpy(memory_get_ram_ptr() + (address & 0x1FFFFFu), &value, sizeof value); }

// Nodes laid out one after another; each is a payload of words.
u32 write_list(const std::vector<std::vector<u32>> &nodes)
{
    u32 at = kListBase;
    for (std::size_t i = 0; i < nodes.size(); i++) {
        const u32 next = at + 4 + 4 * static_cast<u32>(nodes[i].size());
        poke(at, static_cast<u32>(nodes[i].size()) << 24 | (i + 1 < nodes.size() ? next : 0xFFFFFFu));
        for (std::size_t w = 0; w < nodes[i].size(); w++) poke(at + 4 + 4 * static_cast<u32>(w), nodes[i][w]);
        at = next;
    }
    return kListBase;
}

std::vector<u32> hud_tiles(int first, int count)
{
    std::vector<u32> words;
    for (int i = first; i < first + count; i++) {
        words.push_back(0x70202020u);
        words.push_back(xy(8 + (i % 30) * 10, 8 + (i / 30) % 22 * 10));
    }
    return words;
}

void squeeze_session()
{
    std::memset(memory_get_ram_ptr(), 0, 0x200000);
    psx_mod_memory_reset_session();
    gpu_init();
    gpu_write_gp1(0x08000001u);                       // 320 wide
    gpu_write_gp1(0x06000000u | 8u | (8u + 318u * 8u) << 12);
    gpu_write_gp1(0x07000000u | 16u | (16u + 240u) << 10);
    gpu_write_gp1(0x03000000u);                       // display on
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | 319u | 239u << 10);
    gpu_ws_config_reset();
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_auto_ui_squash(1);
}

// 1,695 empty ordering-table entries, 300 world triangles between them, and a HUD of 200 tiles.
u32 game_list()
{
    std::vector<std::vector<u32>> nodes;
    for (int i = 0; i < 1995; i++) {
        if (i % 6 == 3 && i / 6 < 300) {
            const int x = (i * 7) % 280, y = (i * 13) % 200;
            nodes.push_back({0x30808080u, xy(x, y), 0x00404040u, xy(x + 30, y), 0x00202020u, xy(x, y + 20)});
        } else {
            nodes.push_back({});
        }
    }
    for (int n = 0; n < 5; n++) nodes.push_back(hud_tiles(n * 40, 40));
    return write_list(nodes);
}

// 8,174 empty entries and 2,048 HUD tiles in 18 nodes.
u32 worst_list()
{
    std::vector<std::vector<u32>> nodes(8174);
    for (int first = 0; first < WS_UI_PREPASS_ITEMS; first += 120)
        nodes.push_back(hud_tiles(first, std::min(120, WS_UI_PREPASS_ITEMS - first)));
    return write_list(nodes);
}

void BM_PrepassGameList(benchmark::State &state)
{
    squeeze_session();
    const u32 start = game_list();
    for (auto _ : state) {
        gpu_ws_prepass_linked_list(start);
        benchmark::DoNotOptimize(ws_ui_prepass_count);
    }
    state.counters["nodes"] = ws_ui_prepass_node_count;
    state.counters["kept"] = ws_ui_prepass_count;
    gpu_ws_config_reset();
}

void BM_PrepassWorstCase(benchmark::State &state)
{
    squeeze_session();
    gpu_ws_set_gte_game_mode(1); // keeps the dense flag off, so every pair is tested for a join
    const u32 start = worst_list();
    for (auto _ : state) {
        gpu_ws_prepass_linked_list(start);
        benchmark::DoNotOptimize(ws_ui_prepass_count);
    }
    state.counters["nodes"] = ws_ui_prepass_node_count;
    state.counters["kept"] = ws_ui_prepass_count;
    state.counters["dense"] = ws_auto_ui_dense;
    gpu_ws_config_reset();
}

BENCHMARK(BM_PrepassGameList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrepassWorstCase)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
