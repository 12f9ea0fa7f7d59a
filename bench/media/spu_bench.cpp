// The SPU's per-sample voice work as the mixer drives it (24 hardware voices in order, each
// handed its predecessor's output, then the noise generator and, in key timing, the pending key
// events) with every voice playing a looping sound, the whole mixer rendering ten seconds as the
// guest clock and the host pump drive it, and the transfer port a sound upload takes. A second of
// output is 44,100 samples.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "core/psx_cycles.h"
#include "media/spu_internal.h"
#include "spu_reverb_preset.h"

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

// The SPU at power-on in the chosen timing model (the model is read once, at init), with the
// test sound in sound RAM.
void power_on_with_sound(bool key_timing)
{
    if (key_timing)
        setenv("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-quad", 1);
    else
        unsetenv("PSX_GPU_DMA_MODEL");
    spu_init();
    unsetenv("PSX_GPU_DMA_MODEL");
    load_sound();
}

// Every voice on at a different pitch with a slow attack, the odd ones pitch-modulated.
void start_all_voices(bool key_timing)
{
    power_on_with_sound(key_timing);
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

// Every voice looping the sound with its envelope in sustain, at pitches from 0x0400 to 0x14D0 (a
// quarter to 1.3 times the sound's own rate), at different volumes, all into the reverb with
// writes enabled.
void start_playing_mix(bool key_timing)
{
    power_on_with_sound(key_timing);
    for (u32 v = 0; v < SPU_HW_VOICES; v++) {
        const u32 regs = kBase + v * 16;
        spu_write(regs + 0, 0x1000 + v * 0x100);
        spu_write(regs + 2, 0x2800 - v * 0x100);
        spu_write(regs + 4, 0x0400 + v * 0x00B0);
        spu_write(regs + 6, kSoundAddress / 8);
        spu_write(regs + 8, 0x000F);  // the fastest attack
        spu_write(regs + 10, 0x1FC0); // a sustain that holds
    }
    spu_write(kBase + 0x180, 0x3FFF);
    spu_write(kBase + 0x182, 0x3FFF);
    spu_start_reverb_preset(kBase, 0x3FFF);
    spu_write(kBase + 0x198, 0xFFFF);
    spu_write(kBase + 0x19A, 0x00FF);
    spu_write(kBase + 0x1AA, 0xC080);
    spu_write(kBase + 0x188, 0xFFFF);
    spu_write(kBase + 0x18A, 0x00FF);
}

// Ten seconds of output rendered by the catch-up as the guest clock moves one 60 Hz frame at a
// time, each frame's output taken by the pump. Every voice loops at its own pitch with its envelope
// in sustain, all of them into the reverb, whose work area is written; "x_realtime" is seconds of
// audio per second of wall time.
void BM_MixTenSeconds(benchmark::State &state)
{
    constexpr u32 kFrames = 441000;
    constexpr u32 kFramesPerPump = 735;
    const bool key_timing = state.range(0) != 0;
    psx_cycles_reset_for_boot();
    start_playing_mix(key_timing);
    std::vector<s16> pumped(2 * kFramesPerPump);
    for (auto _ : state) {
        for (u32 done = 0; done < kFrames; done += kFramesPerPump) {
            psx_cycle_count += (u64)kFramesPerPump * SPU_CYCLES_PER_SAMPLE;
            spu_catch_up();
            benchmark::DoNotOptimize(spu_output_pop(pumped.data(), kFramesPerPump));
        }
    }
    state.counters["x_realtime"] = benchmark::Counter(10.0, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(key_timing ? "key timing" : "default");
}
BENCHMARK(BM_MixTenSeconds)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same ten seconds from an SPU that is on but has nothing to play: the default model's reduced
// loop.
void BM_MixTenSecondsSilent(benchmark::State &state)
{
    constexpr u32 kFrames = 441000;
    constexpr u32 kFramesPerPump = 735;
    psx_cycles_reset_for_boot();
    spu_init();
    spu_write(kBase + 0x1AA, 0xC000);
    std::vector<s16> pumped(2 * kFramesPerPump);
    for (auto _ : state) {
        for (u32 done = 0; done < kFrames; done += kFramesPerPump) {
            psx_cycle_count += (u64)kFramesPerPump * SPU_CYCLES_PER_SAMPLE;
            spu_catch_up();
            benchmark::DoNotOptimize(spu_output_pop(pumped.data(), kFramesPerPump));
        }
    }
    state.counters["x_realtime"] = benchmark::Counter(10.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MixTenSecondsSilent)->Unit(benchmark::kMillisecond);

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
