// The SPU's per-sample voice work as the mixer drives it (24 hardware voices in order, each
// handed its predecessor's output, then the noise generator and, in key timing, the pending key
// events) with every voice playing a looping sound, and the transfer port a sound upload takes.
// A second of output is 44,100 samples.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "media/spu_internal.h"

namespace {

constexpr u32 kBase = 0x1F801C00u;
constexpr u32 kSoundAddress = 0x1000;
constexpr u32 kSoundBlocks = 64;

// A looping sound of kSoundBlocks blocks with changing nibbles, filters and shifts.
void load_sound()
{
    for (u32 b = 0; b < kSoundBlocks; b++) {
        u8 *block = spu::spu_ram + kSoundAddress + b * SPU_BLOCK_BYTES;
        block[0] = (u8)(((b % 5) << 4) | (b % 11));
        block[1] = b == 0 ? spu::kFlagLoopStart : (b + 1 == kSoundBlocks ? spu::kFlagLoopEnd | spu::kFlagRepeat : 0);
        for (u32 i = 2; i < SPU_BLOCK_BYTES; i++)
            block[i] = (u8)(b * 31 + i * 17);
    }
}

// Every voice on at a different pitch with a slow attack, the odd ones pitch-modulated.
void start_all_voices(bool key_timing)
{
    if (key_timing)
        setenv("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-quad", 1);
    else
        unsetenv("PSX_GPU_DMA_MODEL");
    spu_init();
    unsetenv("PSX_GPU_DMA_MODEL");
    load_sound();
    for (u32 v = 0; v < SPU_HW_VOICES; v++) {
        const u32 regs = kBase + v * 16;
        spu_write(regs + 4, 0x0800 + v * 0x0123);
        spu_write(regs + 6, kSoundAddress / 8);
        spu_write(regs + 8, 0x3F0F);
        spu_write(regs + 10, 0x8A0A);
    }
    spu_write(kBase + 0x190, 0xAAAA);
    spu_write(kBase + 0x1AA, 0xC000);
    spu_write(kBase + 0x188, 0xFFFF);
    spu_write(kBase + 0x18A, 0x00FF);
    if (key_timing)
        spu::apply_pending_keys();
}

void BM_VoiceSample(benchmark::State &state)
{
    const bool key_timing = state.range(0) != 0;
    start_all_voices(key_timing);
    for (auto _ : state) {
        s32 previous = 0;
        for (u32 v = 0; v < SPU_HW_VOICES; v++)
            previous = spu::voice_render(v, previous);
        benchmark::DoNotOptimize(previous);
        spu::noise_step(spu::spucnt());
        if (key_timing)
            spu::apply_pending_keys();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(key_timing ? "key timing" : "default");
}
BENCHMARK(BM_VoiceSample)->Arg(0)->Arg(1);

// One word of a RAM-to-SPU DMA block.
void BM_DmaWrite(benchmark::State &state)
{
    spu_init();
    spu_write(kBase + 0x1AA, 0xC060);
    spu_write(kBase + 0x1A4, 0xFFFF);
    u32 word = 0;
    for (auto _ : state)
        spu_dma_write(word++);
    state.SetBytesProcessed(state.iterations() * 4);
}
BENCHMARK(BM_DmaWrite);

// One halfword through the transfer FIFO register, as a CPU upload writes it.
void BM_FifoWrite(benchmark::State &state)
{
    spu_init();
    spu_write(kBase + 0x1AA, 0xC040);
    u32 value = 0;
    for (auto _ : state)
        spu_write(kBase + 0x1A8, value++);
    state.SetBytesProcessed(state.iterations() * 2);
}
BENCHMARK(BM_FifoWrite);

} // namespace
