// Sample banks: ADPCM data that mods register and that a voice plays, once bound, instead of
// sound RAM. Banks outlive nothing but a reset of the SPU, which drops them all and moves the
// epoch on so that their owners know to register them again.
#include <cstdlib>
#include <cstring>

#include "media/spu_internal.h"

namespace spu {

SampleBank sample_banks[SPU_SAMPLE_BANKS];
u32 sample_bank_epoch = 0;

namespace {

// Header 0 (shift 0, filter 0), flags loop end without repeat, silent data: the sound ends.
constexpr u8 kSilentBlock[SPU_BLOCK_BYTES] = {0x00, kFlagLoopEnd};

} // namespace

bool bank_registered(u32 bank) { return bank >= 1 && bank < SPU_SAMPLE_BANKS && sample_banks[bank].data; }

const u8 *bank_block_source(const Voice &voice, u32 t)
{
    if (!bank_registered(voice.bank))
        return kSilentBlock;
    const SampleBank &bank = sample_banks[voice.bank];
    if (t > bank.length - SPU_BLOCK_BYTES)
        return kSilentBlock;
    return bank.data + t;
}

void sample_banks_reset()
{
    if (++sample_bank_epoch == 0)
        sample_bank_epoch = 1;
    for (SampleBank &bank : sample_banks) {
        std::free(bank.data);
        bank = SampleBank{};
    }
}

} // namespace spu

using namespace spu;

extern "C" {

int spu_register_sample_bank(u32 index, const void *data, u32 length)
{
    if (index < 1 || index >= SPU_SAMPLE_BANKS || data == nullptr || length == 0 || length > SPU_RAM_BYTES ||
        length % SPU_BLOCK_BYTES != 0)
        return 0;
    SampleBank &bank = sample_banks[index];
    if (bank.data)
        return bank.length == length && std::memcmp(bank.data, data, length) == 0;
    u8 *copy = static_cast<u8 *>(std::malloc(length));
    if (copy == nullptr)
        return 0;
    std::memcpy(copy, data, length);
    bank = SampleBank{copy, length};
    return 1;
}

u32 spu_sample_bank_epoch(void) { return sample_bank_epoch; }

int spu_bind_next_voice_bank(u32 voice, u32 bank)
{
    if (voice >= SPU_HW_VOICES || bank >= SPU_SAMPLE_BANKS || (bank != 0 && !bank_registered(bank)))
        return 0;
    voices[voice].next_bank = bank;
    return 1;
}

} // extern "C"
