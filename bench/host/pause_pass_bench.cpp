// One pass of the host pause loop without its sleep, headless with nothing posted: the debug
// server's poll, the pause service with an attached provider whose menu is open and holds the
// guest, and the watchdog's heartbeat.
#include <benchmark/benchmark.h>

#include "debug/debug_server.h"
#include "debug/starvation_ring.h"
#include "host/menu_host.h"
#include "host/run_modes.h"
#include "host/session_services.h"
#include "host/video_settings.h"
#include "ui/host_overlay.h"

namespace {

int attach(void *, SDL_Window *, void *, const PsxMenuHost *host) { return host->set_paused(1); }
int is_open(void *) { return 1; }
void set_open(void *, int) {}

void BM_HostPauseLoopPass(benchmark::State &state)
{
    static const PsxMenuProvider kProvider = {PSX_MENU_PROVIDER_ABI, "bench", nullptr, attach, nullptr, is_open,
                                              set_open, nullptr, nullptr};
    psx_menu_set_provider(&kProvider);
    g_gl_active = 1;
    g_headless = 0;
    if (!menu_host_attach(nullptr, "Bench", "/tmp/bench")) {
        state.SkipWithError("the provider did not attach");
        return;
    }
    g_headless = 1;
    for (auto _ : state) {
        debug_server_poll();
        host_pause_service();
        starvation_watchdog_heartbeat();
    }
    benchmark::DoNotOptimize(psx_host_pause_depth());
    menu_host_detach();
    psx_menu_set_provider(nullptr);
    g_gl_active = 0;
}
BENCHMARK(BM_HostPauseLoopPass);

} // namespace
