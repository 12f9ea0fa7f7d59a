// Private voices: 24 voices that mods play from their sample banks, mixed after the hardware
// voices. Each has a register block laid out like a hardware voice's and a mode (noise, reverb
// input); the guest never sees them.
#include <cstring>

#include "media/spu_internal.h"

namespace spu {

namespace {

constexpr u32 kModeMask = SPU_PRIVATE_NOISE | SPU_PRIVATE_REVERB;

u32 record_of(u32 voice) { return kPrivateVoiceBase + voice; }

// As a volume register write: a fixed volume sets the sweep level, either form restarts the sweep.
void set_volume(u32 voice, u32 side, u16 value)
{
    private_regs[voice][side] = value;
    Sweep &sweep = sweep_voice_env[2 * record_of(voice) + side];
    if (!(value & 0x8000u))
        sweep.level = fixed_volume_level(value);
    sweep.counter = 0;
}

} // namespace

} // namespace spu

using namespace spu;

extern "C" {

int spu_private_voice_play(u32 voice, u32 bank, const u16 *registers, u32 mode)
{
    if (voice >= SPU_HW_VOICES || !bank_registered(bank) || registers == nullptr || mode > kModeMask)
        return 0;
    std::memcpy(private_regs[voice], registers, sizeof private_regs[voice]);
    private_modes[voice] = (u8)mode;
    private_enabled = 1;
    const u32 v = record_of(voice);
    voices[v] = Voice{};
    voices[v].next_bank = bank;
    voice_start(v, registers[kVoiceStart], registers[kVoiceRepeat]);
    set_volume(voice, 0, registers[kVoiceVolLeft]);
    set_volume(voice, 1, registers[kVoiceVolRight]);
    key_on_count++;
    event_record(SPU_EVENT_KEY_ON, v, voices[v].current_address);
    return 1;
}

void spu_private_voice_stop(u32 mask)
{
    for (u32 voice = 0; voice < SPU_HW_VOICES; voice++) {
        Voice &record = voices[record_of(voice)];
        if (!((mask >> voice) & 1u) || !record.active)
            continue;
        record.env_phase = kRelease;
        record.env_counter = 0;
        event_record(SPU_EVENT_KEY_OFF, record_of(voice), record.current_address);
    }
}

int spu_private_voice_volume(u32 voice, u16 left, u16 right)
{
    if (voice >= SPU_HW_VOICES)
        return 0;
    set_volume(voice, 0, left);
    set_volume(voice, 1, right);
    return 1;
}

u32 spu_private_voice_active(void)
{
    u32 mask = 0;
    for (u32 voice = 0; voice < SPU_HW_VOICES; voice++)
        mask |= voices[record_of(voice)].active ? 1u << voice : 0;
    return mask;
}

} // extern "C"
