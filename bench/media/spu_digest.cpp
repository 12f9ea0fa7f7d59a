// Prints a digest of everything the mixer produces over a busy scene, in both timing models: every
// output frame, every register read back during the run (envelope levels, ENDX, SPUSTAT, current
// volumes), the interrupt flag, and sound RAM at the end (reverb work area and capture buffers).
// A change meant to make the mixer faster must leave every digest as it was; run it before and
// after and compare.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/psx_cycles.h"
#include "media/spu_internal.h"
#include "spu_reverb_preset.h"

namespace {

constexpr u32 kBase = 0x1F801C00u;
constexpr u32 kSoundAddress = 0x1000;
constexpr u32 kOneShotAddress = 0x3000;
constexpr u32 kSoundBlocks = 64;

struct Digest {
    u64 value = 0xCBF29CE484222325ull;
    void add(const void *data, size_t length)
    {
        const u8 *bytes = static_cast<const u8 *>(data);
        for (size_t i = 0; i < length; i++) {
            value ^= bytes[i];
            value *= 0x100000001B3ull;
        }
    }
    void add16(u16 v) { add(&v, sizeof v); }
};

// A looping sound with changing nibbles, filters 0-4 and shifts 0-15 (shifts above 12 included).
void put_looping_sound(u8 *at)
{
    for (u32 b = 0; b < kSoundBlocks; b++) {
        u8 *block = at + b * SPU_BLOCK_BYTES;
        block[0] = (u8)(((b % 5) << 4) | (b % 16));
        block[1] = b == 0 ? spu::kFlagLoopStart
                          : (b + 1 == kSoundBlocks ? spu::kFlagLoopEnd | spu::kFlagRepeat : 0);
        for (u32 i = 2; i < SPU_BLOCK_BYTES; i++)
            block[i] = (u8)(b * 31 + i * 17 + (b >> 2));
    }
}

// Eight blocks played once: the voice ends at the loop end without repeat.
void put_one_shot(u8 *at)
{
    for (u32 b = 0; b < 8; b++) {
        u8 *block = at + b * SPU_BLOCK_BYTES;
        block[0] = (u8)(((b % 4) << 4) | (2 + b));
        block[1] = b == 7 ? spu::kFlagLoopEnd : 0;
        for (u32 i = 2; i < SPU_BLOCK_BYTES; i++)
            block[i] = (u8)(b * 7 + i * 29);
    }
}


// Envelope settings that walk through every phase at different rates, linear and exponential.
constexpr u16 kAdsr[8][2] = {
    {0x000F, 0x1FC0}, // fastest attack, held sustain
    {0x3F0F, 0x8A0A}, // slow exponential attack, sustain falls exponentially
    {0x00A8, 0x4D05}, // decay to a middle sustain that rises
    {0x8B33, 0xC56A}, // exponential attack, exponential decreasing sustain, exponential release
    {0x0B10, 0x0080}, // sustain rising fast
    {0x1F8F, 0x5FDF}, // very slow attack, frozen release rate
    {0x0000, 0x1F80}, // instant attack, sustain rate 126
    {0x2355, 0xA224}, // mixed
};

void setup_voices()
{
    for (u32 v = 0; v < SPU_HW_VOICES; v++) {
        const u32 regs = kBase + v * 16;
        const bool sweep = v % 5 == 2;
        spu_write(regs + 0, sweep ? 0xC07F - v : 0x1000 + v * 0x180);
        spu_write(regs + 2, sweep ? 0x9020 + v : (v % 7 == 3 ? 0x4000 | v : 0x2800 - v * 0x100));
        spu_write(regs + 4, 0x0300 + v * 0x00D3);
        spu_write(regs + 6, (v % 6 == 5 ? kOneShotAddress : kSoundAddress) / 8);
        spu_write(regs + 8, kAdsr[v % 8][0]);
        spu_write(regs + 10, kAdsr[v % 8][1]);
    }
    spu_write(kBase + 0x180, 0xC0A0); // main left in sweep mode
    spu_write(kBase + 0x182, 0x3FFF);
    spu_write(kBase + 0x190, 0xA4AA); // pitch modulation
    spu_write(kBase + 0x192, 0x0042);
    spu_write(kBase + 0x194, 0x1100); // noise on voices 8, 12, 17
    spu_write(kBase + 0x196, 0x0002);
    spu_write(kBase + 0x198, 0xF0FF); // reverb
    spu_write(kBase + 0x19A, 0x00CF);
    spu_write(kBase + 0x1B0, 0x6000); // CD volume
    spu_write(kBase + 0x1B2, 0xA000);
    spu_write(kBase + 0x1A4, (0x70000 + 0x2400) / 8); // interrupt inside the reverb work area
}

void start_private_voices()
{
    static std::vector<u8> bank(kSoundBlocks * SPU_BLOCK_BYTES);
    put_looping_sound(bank.data());
    spu_register_sample_bank(3, bank.data(), (u32)bank.size());
    spu_bind_next_voice_bank(20, 3);
    for (u32 p = 0; p < 4; p++) {
        const u16 regs[8] = {(u16)(0x2000 + p * 0x800), (u16)(0x1800 - p * 0x200), (u16)(0x0900 + p * 0x377), 0,
                             kAdsr[p * 2][0], kAdsr[p * 2][1], 0, 0};
        spu_private_voice_play(p, 3, regs, p);
    }
}

void push_cd(u32 frames, u32 seed)
{
    std::vector<s16> cd(2 * frames);
    for (u32 i = 0; i < frames; i++) {
        cd[2 * i] = (s16)((i * 37 + seed) * 113);
        cd[2 * i + 1] = (s16)((i * 53 + seed) * 71);
    }
    spu_cd_audio_push(cd.data(), (int)frames);
}

void read_back(Digest &d)
{
    for (u32 v = 0; v < SPU_HW_VOICES; v++)
        d.add16((u16)spu_read(kBase + v * 16 + 12));
    for (u32 offset : {0x19Cu, 0x19Eu, 0x1AEu, 0x1B8u, 0x1BAu})
        d.add16((u16)spu_read(kBase + offset));
    for (u32 offset = 0x200; offset < 0x260; offset += 2)
        d.add16((u16)spu_read(kBase + offset));
    // What the output shows only later, if at all: positions, counters and phases of every voice.
    for (const spu::Voice &v : spu::voices) {
        d.add(&v.active, sizeof v.active);
        d.add(&v.current_address, sizeof v.current_address);
        d.add(&v.sample_index, sizeof v.sample_index);
        d.add(&v.pitch_counter, sizeof v.pitch_counter);
        d.add(&v.env_level, sizeof v.env_level);
        d.add(&v.env_counter, sizeof v.env_counter);
        d.add(&v.env_phase, sizeof v.env_phase);
    }
    for (const spu::Sweep &s : spu::sweep_voice_env) {
        d.add(&s.level, sizeof s.level);
        d.add(&s.counter, sizeof s.counter);
    }
}

void advance(Digest &d, u32 samples)
{
    psx_cycle_count += (u64)samples * SPU_CYCLES_PER_SAMPLE;
    spu_catch_up();
    std::vector<s16> frames(2 * SPU_OUTPUT_RING_FRAMES);
    const u32 got = spu_output_pop(frames.data(), SPU_OUTPUT_RING_FRAMES);
    d.add(frames.data(), sizeof(s16) * 2 * got);
    read_back(d);
}

// The voice events (key-on/off, loops, interrupts) in the order they happened.
void add_events(Digest &d)
{
    const u64 total = spu_event_total();
    std::vector<SpuEventEntry> events(total < SPU_EVENT_RING_ENTRIES ? total : SPU_EVENT_RING_ENTRIES);
    const u32 got = spu_event_get(events.data(), (u32)events.size());
    d.add(&total, sizeof total);
    for (u32 i = 0; i < got; i++) {
        const SpuEventEntry &e = events[i];
        d.add(&e.kind, 1);
        d.add(&e.voice, 1);
        d.add(&e.value, sizeof e.value);
        d.add16((u16)e.pitch);
    }
}

u64 run_scene(bool key_timing, bool private_voices)
{
    if (key_timing)
        setenv("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-quad", 1);
    else
        unsetenv("PSX_GPU_DMA_MODEL");
    psx_cycles_reset_for_boot();
    spu_init();
    unsetenv("PSX_GPU_DMA_MODEL");
    put_looping_sound(spu::spu_ram + kSoundAddress);
    put_one_shot(spu::spu_ram + kOneShotAddress);
    setup_voices();
    spu_start_reverb_preset(kBase, 0xD000);
    spu_write(kBase + 0x1AA, 0xC0C5 | (2u << 8) | (5u << 10));
    if (private_voices)
        start_private_voices();
    Digest d;
    spu_write(kBase + 0x188, 0xFFFF);
    spu_write(kBase + 0x18A, 0x00FF);
    push_cd(3000, 1);
    for (u32 step = 0; step < 120; step++) {
        advance(d, 97 + (step * 131) % 900);
        if (step % 9 == 4)
            spu_write(kBase + 0x18C, 0x0F0F << (step % 5)); // key-offs: releases
        if (step % 9 == 7)
            spu_write(kBase + 0x188, 0x0F0F << (step % 5)); // and key-ons again
        if (step % 13 == 6)
            spu_write(kBase + 0x1AC + 2, 0); // SPUSTAT write: ignored, still a register write
        if (step % 17 == 10)
            spu_write(kBase + 0x1AA, (step & 1 ? 0x4045 : 0xC0C1) | (3u << 8) | (2u << 10));
        if (step % 17 == 12)
            spu_write(kBase + 0x1AA, 0xC0C5 | (1u << 8) | (9u << 10)); // interrupt re-armed
        if (step % 11 == 3)
            push_cd(500 + step * 7, step);
        if (step % 23 == 20)
            spu_write(kBase + 0x180, 0xD033);
        if (private_voices && step == 60)
            spu_private_voice_stop(0x3);
    }
    d.add(spu::spu_ram, SPU_RAM_BYTES);
    d.add(&spu::irq_flag, 1);
    add_events(d);
    return d.value;
}

} // namespace

int main()
{
    for (bool key_timing : {false, true})
        for (bool private_voices : {false, true})
            std::printf("%-10s %-8s %016" PRIx64 "\n", key_timing ? "key" : "default",
                        private_voices ? "private" : "hardware", run_scene(key_timing, private_voices));
    return 0;
}
