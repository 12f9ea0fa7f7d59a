// One recording boundary of the replay session against the copy of main RAM it makes: each
// recorded frame copies the 2 MiB RAM view (so that the file can be written with its END
// checkpoint at any boundary) and stores the frame's input; everything else is constant
// bookkeeping. The host's callbacks are a minimal fake (the link wraps them): an anchor that is
// ready at once, no digests.
// Run: build/bench/states/replay_boundary_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "states/replay_host.h"
#include "states/replay_session.h"

namespace {

std::vector<u8> &ram()
{
    static std::vector<u8> bytes(0x200000, 0x5A);
    return bytes;
}

} // namespace

extern "C" {
void __wrap_replay_host_osd(const char *, u32) {}
int __wrap_replay_host_can_record(char *, size_t) { return 1; }
int __wrap_replay_host_identity(InputRouteMeta *meta, char *, size_t)
{
    meta->identity.present = 1;
    return 1;
}
int __wrap_replay_host_request_anchor(void) { return 1; }
int __wrap_replay_host_take_anchor(u8 **blob, size_t *size)
{
    *blob = static_cast<u8 *>(std::malloc(16));
    std::memset(*blob, 0, 16);
    *size = 16;
    return 1;
}
void __wrap_replay_host_settings_capture(char *out, size_t size) { std::snprintf(out, size, "cd_speed=2\n"); }
int __wrap_replay_host_thumb(u32 *pixels)
{
    std::memset(pixels, 0, 4 * 128 * 96);
    return 1;
}
const u8 *__wrap_replay_host_ram(void) { return ram().data(); }
u64 __wrap_replay_host_cycle(void) { return 1234; }
int __wrap_replay_host_state_digest(u32 *, u32 *, u32 *, u32 *) { return 0; }
}

namespace {

void BM_RecordingBoundary(benchmark::State &state)
{
    const std::string path = "replay_boundary_bench_" + std::to_string(::getpid()) + ".qfrnpl";
    if (!replay_session_record_to(path.c_str())) state.SkipWithError("recording did not start");
    u32 sticks = 0x80808080u, out_sticks = 0;
    u16 out_word = 0;
    replay_session_boundary(0xFFFF, &sticks, &out_word, &out_sticks);
    u32 i = 0;
    for (auto _ : state) {
        const u16 word = static_cast<u16>(0xFFFF ^ ((++i >> 5) & 0xF0));
        benchmark::DoNotOptimize(replay_session_boundary(word, &sticks, &out_word, &out_sticks));
    }
    replay_session_toggle_record();
    replay_session_boundary(0xFFFF, &sticks, &out_word, &out_sticks);
    std::remove(path.c_str());
}
BENCHMARK(BM_RecordingBoundary)->Unit(benchmark::kMicrosecond)->Iterations(20000);

void BM_Memcpy2MiB(benchmark::State &state)
{
    std::vector<u8> target(0x200000);
    for (auto _ : state) {
        std::memcpy(target.data(), ram().data(), target.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Memcpy2MiB)->Unit(benchmark::kMicrosecond)->Iterations(20000);

} // namespace
