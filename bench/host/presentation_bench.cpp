// The software presenter's cost per frame, and the wall-clock pacer's cadence as the video
// telemetry measures it. Run the pacing one under Xvfb with PSX_VSYNC=0 and
// PSX_HOST_REFRESH_HZ=75 (a 60 Hz panel would move the pacer to 60 Hz): its counters fps and p99_us
// are the figures to compare with 59.94 fps and one period + 1 ms.
#include <cstdlib>
#include <vector>

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include "host/cadence_settings.h"
#include "host/frame_pacing.h"
#include "host/game_window.h"
#include "host/present_cadence.h"
#include "host/sdl_facade.h"
#include "host/software_present.h"
#include "host/video_telemetry.h"

namespace {

// A hidden window with the software presenter; the video driver is the environment's choice.
bool open_presenter()
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    sdl_window = psx_sdl_create_window("bench", 640, 480, SDL_WINDOW_HIDDEN);
    return sdl_window && ensure_sw_sdl_present() == 0;
}

void close_presenter()
{
    game_window_close();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void BM_SoftwarePresent640x480(benchmark::State &state)
{
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    if (!open_presenter()) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    std::vector<u32> picture(640 * 480);
    u32 frame = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < picture.size(); i += 97) picture[i] = 0xFF000000u | (frame * 2654435761u + i);
        software_present_frame(picture.data(), 640, 480, 480, 0, 0);
        ++frame;
    }
    close_presenter();
    SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
}
BENCHMARK(BM_SoftwarePresent640x480)->Unit(benchmark::kMillisecond);

void BM_PacedPresents(benchmark::State &state)
{
    if (!open_presenter()) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    const char *vsync = std::getenv("PSX_VSYNC");
    if (vsync) g_video_vsync = std::atoi(vsync);
    refresh_host_display_cadence(1, 1);
    std::vector<u32> picture(320 * 240, 0xFF336699);
    PsxVideoCadenceSummary summary{};
    // The first presents set up the driver's objects; the measurement starts once they ran.
    for (int i = 0; i < 10; ++i) software_present_frame(picture.data(), 320, 240, 240, 1, 0);
    for (auto _ : state) {
        psx_video_telemetry_reset();
        u64 pacer = 0;
        for (int i = 0; i < 601; ++i) {
            if (present_should_wall_pace()) frame_pacer_wait(&pacer, g_frame_period_ms);
            software_present_frame(picture.data(), 320, 240, 240, 1, 0);
        }
        psx_video_telemetry_cadence(0, 0, &summary);
    }
    state.counters["fps"] = summary.fps;
    state.counters["p99_us"] = summary.p99_us;
    state.counters["max_us"] = summary.max_us;
    state.counters["swaps"] = summary.swaps;
    state.counters["pacer_ms"] = g_frame_period_ms;
    close_presenter();
}
BENCHMARK(BM_PacedPresents)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
