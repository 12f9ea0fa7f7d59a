// The replay writer on the path a power-on recording takes: every 1,800 frames the partial copy
// writes the whole recording so far (END checkpoint over the 2 MiB RAM copy, the records, the card
// images) and reads it back. Measured: write_recording of 1,800 frames and of 216,000 frames (an
// hour at 60 Hz), each into a fresh file.
// Run: build/bench/states/replay_write_bench
#include <benchmark/benchmark.h>

#include "states/replay_file.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void fill(u32 frames)
{
    free_recording();
    ReplayRecording &rec = *replay_recording();
    std::memset(&rec, 0, sizeof rec);
    ReplayIdentity &id = rec.meta.identity;
    std::memset(id.build_pin, 'a', 40);
    std::strcpy(id.disc_serial, "SLUS-00001");
    std::strcpy(id.bios_stem, "SCPH1001");
    std::strcpy(id.boot_mode, "hle");
    id.disc_digest_kind = 2;
    rec.frames = frames;
    rec.words = (u8 *)std::malloc((std::size_t)frames * REPLAY_FRAME_WORD_BYTES);
    for (u32 f = 0; f < frames; ++f) {
        u8 *w = rec.words + (std::size_t)f * REPLAY_FRAME_WORD_BYTES;
        w[0] = (u8)(f / 30);
        w[1] = 0xFF;
        std::memset(w + 2, 0x80, 4);
    }
    rec.last_ram = (u8 *)std::malloc(REPLAY_RAM_BYTES);
    for (std::size_t i = 0; i < REPLAY_RAM_BYTES; ++i)
        rec.last_ram[i] = (u8)(i * 13);
    rec.power_on = 1;
    rec.cards_mask = 3;
    rec.cards = (u8 *)std::calloc(2, REPLAY_CARD_BYTES);
    std::strcpy(rec.settings, "internal_scale=2\n");
    std::strcpy(rec.product, "exe_sha256=ab\nplatform=linux-x86_64\n");
}

void BM_WriteRecording(benchmark::State &state)
{
    fill((u32)state.range(0));
    char path[] = "/tmp/replay_bench_XXXXXX";
    const int fd = ::mkstemp(path);
    ::close(fd);
    for (auto _ : state) {
        ::unlink(path);
        const char *why = write_recording(path);
        if (why)
            state.SkipWithError(why);
    }
    ::unlink(path);
    free_recording();
}
BENCHMARK(BM_WriteRecording)->Arg(1800)->Arg(216000)->Unit(benchmark::kMillisecond);

} // namespace
