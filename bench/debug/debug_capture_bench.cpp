// A 640 x 480 "screenshot_file" through the whole path (request, hand-off to the emulation thread,
// a read of every displayed pixel, the stored-deflate PNG written to the captures folder, reply).
// Run: build/bench/debug/debug_bench --benchmark_filter=Capture
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "host/present_shot.h"
#include "tests/debug/debug_client.h"

namespace {

namespace fs = std::filesystem;

// A 640 x 480 interlaced display at VRAM (0, 0) over a VRAM of varied pixels.
void show_wide_picture(void)
{
    gpu_init();
    // The range spans 2560 video clocks, and at 4 clocks per pixel in the 640 mode that gives 640
    // columns.
    gpu_write_gp1(0x06000000u | (608u + 2560u) << 12 | 608u);
    gpu_write_gp1(0x07000000u | (16u + 240u) << 10 | 16u);
    // 0x27 sets the 640-wide, 480-line and interlace bits; 15-bit colour stays selected.
    gpu_write_gp1(0x08000027u);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x03000000u);
    u16 *vram = gpu_get_vram();
    // The product wraps at 32 bits and the shift keeps its top 15, so bit 15 of each pixel stays
    // clear: i = 1 gives 0x4F1B.
    for (u32 i = 0; i < 1024u * 512u; ++i) vram[i] = static_cast<u16>(i * 2654435761u >> 17);
}

void BM_CaptureScreenshotFile640x480(benchmark::State &state)
{
    const fs::path captures = fs::temp_directory_path() / ("capture_bench_" + std::to_string(getpid()));
    present_shot_set_captures_dir(captures.c_str());
    show_wide_picture();
    const int port = debug_test::free_port();
    debug_server_init(port);
    std::atomic<bool> running{true};
    std::thread emulation([&running] {
        while (running.load(std::memory_order_relaxed)) {
            debug_server_poll();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    const std::string request = "{\"cmd\":\"screenshot_file\",\"id\":1,\"path\":\"bench.png\"}\n";
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Matching the size in the reply makes a wrongly set up display fail instead of timing a
        // smaller picture.
        if (debug_test::ask(port, request, false, 5).find("\"width\":640,\"height\":480") == std::string::npos) {
            state.SkipWithError("screenshot_file failed");
            break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // A failed request also leaves the loop to here, because the thread must be joined before its
    // destructor runs.
    running = false;
    emulation.join();
    debug_server_shutdown();
    std::error_code ec;
    fs::remove_all(captures, ec);
    present_shot_set_captures_dir("captures");
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    // With all 50 samples the index is min(49, 49), so this reports the slowest capture.
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}
BENCHMARK(BM_CaptureScreenshotFile640x480)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
