// SPU save-state section readers on untrusted data. The first byte picks the timing model and the
// section: the SPU section (the input fitted to one of the model's two sizes, so that every field
// is reached, and also as it came) or the CD-audio ring. An accepted section must load, render
// without fault and save again. Its seeds are sections of real saved states after their selector
// byte (written at build time), so that whole sections near real ones are tried as they came.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/psx_cycles.h"
#include "media/spu.h"
#include "media/spu_snapshot.h"

namespace {

// Registers, 24 voice records and the globals come first.
constexpr u32 kPrivateVoicesAt = 512 + 24 * SPU_SNAPSHOT_VOICE_RECORD_BYTES + 64;

void reset_spu(bool key_timing)
{
    if (key_timing)
        setenv("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-quad", 1);
    else
        unsetenv("PSX_GPU_DMA_MODEL");
    psx_cycles_reset_for_boot();
    spu_init();
    unsetenv("PSX_GPU_DMA_MODEL");
}

void render_a_little()
{
    psx_cycle_count += 300u * SPU_CYCLES_PER_SAMPLE;
    spu_catch_up();
    spu_output_flush();
}

void try_spu_section(const std::vector<u8> &section)
{
    const int valid = spu_snapshot_validate(section.data(), (u32)section.size());
    const int loaded = spu_snapshot_read(section.data(), (u32)section.size());
    if (valid != loaded)
        std::abort();
    if (!loaded)
        return;
    render_a_little();
    std::vector<u8> again(spu_snapshot_bytes());
    spu_snapshot_write(again.data());
    if (!spu_snapshot_validate(again.data(), (u32)again.size()))
        std::abort();
}

void try_cd_section(const u8 *data, u32 size)
{
    const int valid = spu_cd_snapshot_validate(data, size);
    if (valid != spu_cd_snapshot_read(data, size))
        std::abort();
    if (!valid)
        return;
    spu_write(0x1F801DAA, 0xC005);
    render_a_little();
    std::vector<u8> again(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(again.data());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1 || size > 16u * 1024 * 1024)
        return 0;
    const u8 selector = data[0];
    const bool key_timing = selector & 1u;
    reset_spu(key_timing);
    const u8 *payload = data + 1;
    const u32 length = (u32)(size - 1);
    if (selector & 4u) {
        try_cd_section(payload, length);
        return 0;
    }
    std::vector<u8> as_given(payload, payload + length);
    try_spu_section(as_given);
    // The input as changes to a valid section of the chosen form: zeros leave it valid, so that the
    // fuzzer explores states near real ones.
    reset_spu(key_timing);
    std::vector<u8> section(spu_snapshot_bytes());
    spu_snapshot_write(section.data());
    if (selector & 2u)
        section.insert(section.begin() + kPrivateVoicesAt, SPU_SNAPSHOT_PRIVATE_BYTES, 0);
    for (u32 i = 0; i < section.size() && i < length; i++)
        section[i] ^= payload[i];
    try_spu_section(section);
    return 0;
}
