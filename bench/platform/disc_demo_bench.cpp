// The disc demo (a GPU scene drawn by port and DMA linked list, redrawn every frame for 600
// VBlanks) run whole by the guest runner with the interpreter-only backend and the demo's disc in the
// drive (it reads a data file from it), as the product runs it after its boot: emulated video
// frames per host second, 59.94 being real time.
#include <benchmark/benchmark.h>

#include "platform/guest_runner.h"

namespace {

void BM_DiscDemoFrames(benchmark::State &state)
{
    QuillfernV4::GuestRunOptions options;
    options.exe_path = PSX_DISC_DEMO_EXE;
    options.disc_path = PSX_DISC_DEMO_DISC;
    u64 frames = 0;
    for (auto _ : state) {
        const QuillfernV4::GuestRunResult result = QuillfernV4::run_guest_program(options);
        if (result.end != QuillfernV4::GuestRunEnd::Returned || result.status != 0) {
            state.SkipWithError("the disc demo did not run to its end");
            break;
        }
        frames += result.frames;
    }
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DiscDemoFrames)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
