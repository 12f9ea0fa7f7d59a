// One 320x240 movie frame through the MDEC as DMA moves it: the decode command of the test-side
// encoder (300 macroblocks with real AC content) into mdec_dma_write_words, the pixels out with
// mdec_dma_read_words in 32-word blocks. The console needs 1,800 blocks at 512 cycles each,
// 921,600 cycles or 27.2 ms at 33,868,800 Hz; "x_console" is how many times faster than that the
// host decodes (the target is 30).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "core/psx_cycles.h"
#include "media/mdec_internal.h"
#include "tests/media/mdec_encoder.h"

namespace {

constexpr u32 kWidth = 320, kHeight = 240;
constexpr double kConsoleSecondsPerFrame = 1800.0 * 512.0 / 33868800.0;

void send(const std::vector<u32> &words)
{
    for (u32 w : words)
        mdec_write(0x1F801820u, w);
}

std::vector<u32> with_words(u32 head, const u16 *halfwords, size_t count)
{
    std::vector<u32> words{head};
    for (size_t i = 0; i < count; i += 2)
        words.push_back(halfwords[i] | u32{i + 1 < count ? halfwords[i + 1] : u16{0xFE00}} << 16);
    return words;
}

void load_tables()
{
    const mdec_encoder::Tables &t = mdec_encoder::tables();
    u8 bytes[128];
    for (u32 i = 0; i < 64; i++) {
        bytes[i] = t.luma[i];
        bytes[64 + i] = t.chroma[i];
    }
    std::vector<u32> quant{0x40000001u};
    for (u32 i = 0; i < 128; i += 4)
        quant.push_back(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | u32{bytes[i + 3]} << 24);
    send(quant);
    send(with_words(0x60000000u, reinterpret_cast<const u16 *>(t.scale), 64));
}

void BM_DecodeFrame(benchmark::State &state)
{
    const bool depth24 = state.range(0) == 24;
    unsetenv("PSX_MDEC_SOURCE_MODEL");
    mdec_init();
    load_tables();
    const std::vector<u16> stream = mdec_encoder::encode(mdec_encoder::synthetic_picture(kWidth, kHeight), 2);
    const u32 depth = depth24 ? mdec::kDepth24 : mdec::kDepth15;
    const std::vector<u32> command =
        with_words(1u << 29 | depth << 27 | static_cast<u32>((stream.size() + 1) / 2), stream.data(), stream.size());
    const u32 frame_words = kWidth * kHeight * (depth24 ? 3 : 2) / 4;
    u32 block[32];
    for (auto _ : state) {
        const u32 taken = mdec_dma_write_words(command.data(), static_cast<u32>(command.size()));
        u32 read = 0;
        for (u32 n; (n = mdec_dma_read_words(block, 32)) != 0;) {
            benchmark::DoNotOptimize(block);
            read += n;
        }
        if (taken != command.size() || read != frame_words) {
            state.SkipWithError("the frame did not go through whole");
            break;
        }
    }
    state.counters["x_console"] =
        benchmark::Counter(kConsoleSecondsPerFrame * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["input_words"] = static_cast<double>(command.size());
}
BENCHMARK(BM_DecodeFrame)->Arg(24)->Arg(15)->Unit(benchmark::kMicrosecond);

} // namespace
