// The SPU harness: the per-sample driver, block builders, the recording side of the interrupt
// line and the reset between cases.
#include "spu_harness.h"

#include <cstdio>
#include <cstring>

#include "core/interrupts.h"
#include "core/psx_cycles.h"

namespace spu_test {

// One list shared by the wrapped interrupt raise and the tests; it grows until reset_spu clears
// it.
std::vector<IrqRaise> &raises()
{
    static std::vector<IrqRaise> recorded;
    return recorded;
}

std::function<void()> &on_raise()
{
    static std::function<void()> hook;
    return hook;
}

void advance_samples(u32 n)
{
    // The cast widens before the multiplication, so a large n does not wrap at 32 bits.
    psx_cycle_count += (u64)n * SPU_CYCLES_PER_SAMPLE;
    spu_catch_up();
}

std::vector<std::array<s16, 2>> pop_output()
{
    // The two extra samples keep data() non-null when the ring is empty.
    std::vector<s16> samples(2 * (size_t)spu_output_available() + 2);
    const u32 popped = spu_output_pop(samples.data(), spu_output_available());
    std::vector<std::array<s16, 2>> frames(popped);
    for (u32 i = 0; i < popped; i++)
        frames[i] = {samples[2 * i], samples[2 * i + 1]};
    return frames;
}

s16 ram_sample(u32 address) { return (s16)(u16)(spu::spu_ram[address] | (spu::spu_ram[address + 1] << 8)); }

void put_ram_sample(u32 address, s16 value)
{
    spu::spu_ram[address] = (u8)value;
    spu::spu_ram[address + 1] = (u8)((u16)value >> 8);
}

// Calls the voices directly, so neither the guest clock nor the output ring moves. Voice 0 gets 0
// as its predecessor's output. Noise and pending keys come after the voices, so a key-on written
// before this call is first heard in the next sample in key timing.
std::array<s32, SPU_HW_VOICES> render_sample()
{
    std::array<s32, SPU_HW_VOICES> out{};
    s32 previous = 0;
    for (u32 v = 0; v < SPU_HW_VOICES; v++)
        previous = out[v] = spu::voice_render(v, previous);
    spu::noise_step(spu::spucnt());
    if (spu::key_timing())
        spu::apply_pending_keys();
    return out;
}

// All 24 voices advance on each pass, not just v.
std::vector<s32> render_voice(u32 v, u32 n)
{
    std::vector<s32> out;
    for (u32 i = 0; i < n; i++)
        out.push_back(render_sample()[v]);
    return out;
}

std::array<u8, SPU_BLOCK_BYTES> make_block(u32 shift, u32 filter, u8 flags, std::initializer_list<int> nibbles)
{
    std::array<u8, SPU_BLOCK_BYTES> block{};
    block[0] = (u8)((filter << 4) | shift);
    block[1] = flags;
    u32 k = 0;
    for (int n : nibbles) {
        // Even k fills the low half of a byte, odd k the high half: {1, -8} gives 0x81. Nibbles
        // left out stay 0; more than 28 would run past the block.
        block[2 + k / 2] |= (u8)((n & 0xF) << (4 * (k & 1)));
        k++;
    }
    return block;
}

std::array<u8, SPU_BLOCK_BYTES> constant_block(u32 shift, u32 filter, u8 flags, int nibble)
{
    std::array<u8, SPU_BLOCK_BYTES> block = make_block(shift, filter, flags, {});
    // Multiplying by 0x11 puts the nibble in both halves: -8 becomes 8, then 0x88.
    for (u32 i = 2; i < SPU_BLOCK_BYTES; i++)
        block[i] = (u8)((nibble & 0xF) * 0x11);
    return block;
}

void put_block(u32 address, const std::array<u8, SPU_BLOCK_BYTES> &block)
{
    std::memcpy(spu::spu_ram + address, block.data(), block.size());
}

// Call it once the key-on has taken effect, since a key-on starts the envelope again from attack.
void hold_full_level(u32 v)
{
    voice_write(v, spu::kVoiceAdsrHigh, 0x1FC0); // sustain: shift 31, step bits 3, increase
    spu::voices[v].env_phase = spu::kSustain;
    spu::voices[v].env_level = 0x7FFF;
}

void SpuTest::reset_spu(const char *dma_model, const char *keyoff_model)
{
    // The switches must be in place before spu_init reads them, and are removed after it so that
    // they don't leak into later code.
    if (dma_model)
        setenv("PSX_GPU_DMA_MODEL", dma_model, 1);
    else
        unsetenv("PSX_GPU_DMA_MODEL");
    if (keyoff_model)
        setenv("PSX_SPU_KEYOFF_MODEL", keyoff_model, 1);
    else
        unsetenv("PSX_SPU_KEYOFF_MODEL");
    psx_cycles_reset_for_boot();
    spu_set_pcm_overlay(nullptr);
    spu_set_output_gate(nullptr);
    // Dropped before spu_init because a hook may hold references to locals of a test that has
    // ended.
    on_raise() = nullptr;
    audio_trace_init();
    spu_init();
    unsetenv("PSX_GPU_DMA_MODEL");
    unsetenv("PSX_SPU_KEYOFF_MODEL");
    i_stat = 0;
    // Cleared last, so a raise during the reset itself is not counted against the next case.
    raises().clear();
}

std::string model_name(const ::testing::TestParamInfo<bool> &info)
{
    return info.param ? "KeyTiming" : "Default";
}

std::string hex_name(const char *prefix, u32 value)
{
    // Holds a prefix of up to 23 characters with eight hex digits; anything longer is cut off.
    char text[32];
    std::snprintf(text, sizeof text, "%s%X", prefix, value);
    return text;
}

} // namespace spu_test

extern "C" {
void __real_psx_irq_raise(int line, int detail);

// The raise is recorded before the real function and the hook run, so a hook that calls back into
// the SPU finds it in the list and nested raises follow in order.
void __wrap_psx_irq_raise(int line, int detail)
{
    spu_test::raises().push_back({line, detail});
    __real_psx_irq_raise(line, detail);
    if (spu_test::on_raise())
        spu_test::on_raise()();
}
}
