// One 640 x 480 render of the settings menu as a presenter asks for it every frame while the menu
// is open: backdrop, panel, header, eleven rows (of 20 sections), footer and a status line; and the
// fallback game menu's overlay call (clear and render of its 640 x 480 image); the on-screen
// display's three getters with nothing changed (a message, the volume bar and the REC mark shown),
// and the composition of a three-line message; the presenter's overlay draw with no callback
// installed.
// Run: build/bench/ui/ui_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ui/host_osd.h"
#include "ui/host_overlay.h"
#include "ui/psx_runtime_menu.h"
#include "ui/talvik_runtime_ui.h"

namespace {

int get_value(void *, const TalvikRuntimeUiItem *, int *out)
{
    *out = 1;
    return 1;
}

void BM_RenderMenu640x480(benchmark::State &state)
{
    std::vector<std::string> names;
    std::vector<TalvikRuntimeUiItem> items;
    for (int i = 0; i < 20; ++i) names.push_back("Section " + std::to_string(i));
    for (const std::string &name : names) {
        TalvikRuntimeUiItem item{};
        item.id = "bench.item";
        item.section = name.c_str();
        item.label = "Setting";
        item.kind = TALVIK_RUNTIME_UI_TOGGLE;
        items.push_back(item);
    }
    TalvikRuntimeUiDesc desc{};
    desc.title = "Game menu";
    desc.subtitle = "Mounted: Disc 1";
    desc.items = items.data();
    desc.item_count = items.size();
    desc.get = get_value;
    desc.platform = "psx";
    TalvikRuntimeUi *ui = talvik_runtime_ui_create(&desc);
    talvik_runtime_ui_open(ui);
    std::vector<u32> pixels(640 * 480, 0xFF10151C);
    for (auto _ : state) {
        talvik_runtime_ui_set_status(ui, "Saved");
        talvik_runtime_ui_render_argb8888(ui, pixels.data(), 640, 480, 640 * 4);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    talvik_runtime_ui_destroy(ui);
}
BENCHMARK(BM_RenderMenu640x480);

void BM_RuntimeMenuOverlayImage(benchmark::State &state)
{
    psx_runtime_menu_init();
    psx_runtime_menu_open();
    const u32 *pixels = nullptr;
    int width = 0, height = 0;
    for (auto _ : state) {
        psx_runtime_menu_overlay_image(&pixels, &width, &height);
        benchmark::DoNotOptimize(pixels);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    psx_runtime_menu_close();
}
BENCHMARK(BM_RuntimeMenuOverlayImage);

void BM_OsdGettersUnchanged(benchmark::State &state)
{
    host_osd_reset_for_tests();
    host_osd_push("Slot 3 saved", 60 * 60 * 1000);
    host_osd_show_volume(80, 60 * 60 * 1000);
    host_osd_set_rec(1);
    const u32 *pixels = nullptr;
    int width = 0, height = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(host_osd_image(&pixels, &width, &height));
        benchmark::DoNotOptimize(host_osd_volume_image(&pixels, &width, &height));
        benchmark::DoNotOptimize(host_osd_rec_image(&pixels, &width, &height));
    }
    host_osd_reset_for_tests();
}
BENCHMARK(BM_OsdGettersUnchanged);

void BM_OsdComposeThreeLines(benchmark::State &state)
{
    host_osd_reset_for_tests();
    const char *text = "Controller 2 disconnected: reconnect it or choose another input device in Settings";
    const u32 *pixels = nullptr;
    int width = 0, height = 0;
    for (auto _ : state) {
        host_osd_push(text, 60 * 60 * 1000);
        benchmark::DoNotOptimize(host_osd_image(&pixels, &width, &height));
        benchmark::ClobberMemory();
    }
    host_osd_reset_for_tests();
}
BENCHMARK(BM_OsdComposeThreeLines);

void BM_OverlayDrawWithNothingInstalled(benchmark::State &state)
{
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    for (auto _ : state) psx_host_overlay_draw(1920, 1080);
}
BENCHMARK(BM_OverlayDrawWithNothingInstalled);

} // namespace
