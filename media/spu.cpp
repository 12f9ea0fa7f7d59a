// The SPU's register file, sound RAM, CPU/DMA transfers and interrupt, the two timing models'
// register effects, and the diagnostic getters.
#include <cstdlib>
#include <cstring>

#include "core/interrupts.h"
#include "core/zero_fill.h"
#include "media/spu_internal.h"
#include "media/spu_shadow.h"

namespace spu {

// Serves the guest's register and transfer accesses and keeps the state that the mixer and the
// envelope code share. spu_read, spu_write and the two DMA ports first call spu_catch_up, so
// samples already due are rendered with the old state before the access takes effect. A write is
// stored in spu_regs and then passed by index to a handler for its side effects; a read answers
// the stored halfword, except where live state such as an envelope, a sweep, ENDX or the status
// replaces it. FIFO and DMA transfers share transfer_addr and test the interrupt address before
// moving it. key_timing_active selects the timing model and must be set before the reset, which
// depends on it.
u16 spu_regs[256];
u8 spu_ram[SPU_RAM_BYTES];
u32 transfer_addr = 0;
// Latched: while it is set spu_irq_check ignores further matches. A SPUCNT write with the
// interrupt enable clear, or a reset, clears it.
u8 irq_flag = 0;
u32 kon_latch = 0;
u32 koff_latch = 0;
u32 endx_latch = 0;
u32 key_on_count = 0;
u32 capture_pos = 0;
u32 rev_cur = 0;

Voice voices[kVoices];
// Two sweeps per voice, left at 2 * v and right at 2 * v + 1, so the right side of voice 3 is
// entry 7.
Sweep sweep_voice_env[2 * kVoices];
Sweep sweep_main_env[2];
SourceDecode source_decode[SPU_HW_VOICES];
u8 source_play_delay[SPU_HW_VOICES];
// Voices keyed on or off by register writes in the key-timing model, gathered here instead of
// taking effect within the write.
u32 pending_key_on = 0;
u32 pending_key_off = 0;

u16 private_regs[SPU_HW_VOICES][8];
u8 private_modes[SPU_HW_VOICES];
u8 private_enabled = 0;

u16 noise_lfsr = 0;
s32 noise_timer = 0;

u64 render_frames = 0;
u64 nonzero_frames = 0;
s32 last_peak = 0;
s32 peak = 0;
u32 cd_frame_count = 0;
u64 cd_push_frames = 0;
u64 cd_overflow_frames = 0;
u64 cd_underflow_frames = 0;
bool key_timing_active = false;

namespace {

constexpr u32 kSpuIrqLine = 9;
constexpr u32 kVoiceRegsEnd = SPU_HW_VOICES * 8; // register index after the last voice's block

bool s_keyoff_model = false;

// The match is exact and case-sensitive; an unset variable matches nothing.
bool env_equals(const char *name, const char *expected)
{
    const char *value = std::getenv(name);
    return value != nullptr && std::strcmp(value, expected) == 0;
}

bool key_timing_requested()
{
    return env_equals("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-linked-list") ||
           env_equals("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-quad");
}

// Callers check the range first, since an address below kIoBase would wrap. Both bytes of a
// halfword give the same index: 0x1F801C0C and 0x1F801C0D are both 6, the level of voice 0.
u32 register_index(u32 address) { return (address - kIoBase) >> 1; }

Sweep &voice_sweep(u32 v, u32 side) { return sweep_voice_env[2 * v + side]; }

// The level a volume register shows: its sweep level in sweep mode, else the register doubled.
s16 current_volume(u16 value, const Sweep &sweep)
{
    return (value & 0x8000u) ? sweep.level : fixed_volume_level(value);
}

// ---- Reads ----

u16 read_volume_window(u32 address)
{
    // Each voice has four bytes here, left halfword then right. 0x1F801E0E is offset 14, so v = 14
    // >> 2 = 3 and bit 1 of the address picks the right side.
    const u32 v = (address - kIoEnd) >> 2;
    const u32 side = (address >> 1) & 1;
    const Sweep &sweep = voice_sweep(v, side);
    // In this model volume_written leaves the sweep level alone, so a fixed volume just written is
    // not yet visible here.
    if (key_timing_active)
        return (u16)sweep.level;
    return (u16)current_volume(spu_regs[v * 8 + side], sweep);
}

u16 read_spustat()
{
    // The low six bits come from the stored status halfword, which refresh_status_mirror fills
    // from SPUCNT. A SPUCNT write alone does not change them.
    const u16 mirror = spu_regs[kRegSpustat];
    u16 value = mirror & 0x3Fu;
    value |= irq_flag ? 0x40u : 0;
    // Bits 4-5 are compared as a field in the key-timing model, while the default one tests bit 5
    // alone. With both bits set (0x30) the default model reports busy and the key-timing model
    // does not.
    const bool dma_busy = key_timing_active ? ((mirror >> 4) & 3) == 2 : (mirror & 0x20u) != 0;
    value |= dma_busy ? 0x80u : 0;
    // The key-timing model reports the half as it was two positions earlier: at 0x200 it still
    // sees 0x1FE, the first half. At 0 the unsigned subtraction wraps to 0xFFFFFFFE, whose bit 9
    // is set, which correctly gives the second half.
    const u32 capture_half = key_timing_active ? capture_pos - 2 : capture_pos;
    value |= (capture_half & 0x200u) ? 0x800u : 0;
    return value;
}

u16 read_voice_register(u32 index)
{
    const u32 v = index >> 3;
    const u32 r = index & 7;
    // The level is the running envelope, so the halfword last written to this register is never
    // what a read returns.
    if (r == kVoiceLevel)
        return (u16)voices[v].env_level;
    const u16 stored = spu_regs[index];
    // In sweep mode the default model answers the moving level in place of the sweep settings; the
    // key-timing model answers the settings as written.
    if ((r == kVoiceVolLeft || r == kVoiceVolRight) && !key_timing_active && (stored & 0x8000u))
        return (u16)voice_sweep(v, r).level;
    return stored;
}

u16 read_register(u32 index)
{
    if (index < kVoiceRegsEnd)
        return read_voice_register(index);
    switch (index) {
    case kRegSpustat:
        return read_spustat();
    case kRegCurMainVolLeft:
    case kRegCurMainVolRight: {
        const u32 side = index - kRegCurMainVolLeft;
        if (key_timing_active)
            return (u16)sweep_main_env[side].level;
        return (u16)current_volume(spu_regs[kRegMainVolLeft + side], sweep_main_env[side]);
    }
    case kRegMainVolLeft:
    case kRegMainVolRight: {
        const u16 stored = spu_regs[index];
        if (!key_timing_active && (stored & 0x8000u))
            return (u16)sweep_main_env[index - kRegMainVolLeft].level;
        return stored;
    }
    case kRegEndxLow:
        return (u16)endx_latch;
    case kRegEndxHigh:
        return (u16)((endx_latch >> 16) & 0xFFu);
    default:
        return spu_regs[index];
    }
}

// ---- Write effects ----

// Default model: a fixed volume sets the sweep level at once; either form restarts the sweep.
void volume_written(Sweep &sweep, u16 value)
{
    if (key_timing_active)
        return;
    // A sweep-mode value keeps the present level, so the sweep starts from wherever the volume
    // stands.
    if (!(value & 0x8000u))
        sweep.level = fixed_volume_level(value);
    sweep.counter = 0;
}

void voice_register_written(u32 index, u16 value)
{
    const u32 v = index >> 3;
    switch (index & 7) {
    case kVoiceVolLeft:
    case kVoiceVolRight:
        volume_written(voice_sweep(v, index & 1), value);
        break;
    case kVoiceLevel:
        // Under the default model a written level stays in spu_regs without touching the envelope.
        if (key_timing_active)
            voices[v].env_level = (s16)value;
        break;
    case kVoiceRepeat:
        // The register counts units of 8 bytes, and the mask rounds down to a 16-byte block:
        // 0x1235 gives 0x91A8, kept as 0x91A0.
        voices[v].repeat_address = ((u32)value * 8) & 0x7FFF0u;
        if (key_timing_active)
            source_decode[v].repeat_written = 1;
        break;
    default:
        break;
    }
}

void key_register_written(u32 index, u16 value)
{
    const bool high = index == kRegKeyOnHigh || index == kRegKeyOffHigh;
    const bool on = index == kRegKeyOnLow || index == kRegKeyOnHigh;
    u32 &latch = on ? kon_latch : koff_latch;
    // Replaces one half of the latch and keeps the other. Bits beyond the 24 voices stay in the
    // latch, which is why spu_get_global_state masks it.
    latch = high ? (latch & 0xFFFFu) | ((u32)value << 16) : (latch & 0xFFFF0000u) | value;
    // Only the half just written goes into the mask, so writing the high half does not key the low
    // voices again. A high half of 0x0001 is voice 16.
    const u32 mask = (high ? (u32)value << 16 : value) & kHwVoiceMask;
    if (key_timing_active) {
        // Both halves are written within one sample as a rule: their bits gather until it ends.
        (on ? pending_key_on : pending_key_off) |= mask;
        return;
    }
    if (on)
        key_on(mask);
    else
        key_off(mask);
}

void fifo_written(u16 value)
{
    // Tested before the address moves, so the check covers the two bytes about to be stored.
    irq_check_if_enabled(transfer_addr, 2);
    spu_ram[transfer_addr] = (u8)value;
    // Low byte first. The index is wrapped separately, so the second byte cannot land past the end
    // of sound RAM.
    spu_ram[(transfer_addr + 1) & kRamMask] = (u8)(value >> 8);
    transfer_addr = (transfer_addr + 2) & kRamMask;
}

void specific_register_written(u32 index, u16 value)
{
    switch (index) {
    case kRegKeyOnLow:
    case kRegKeyOnHigh:
    case kRegKeyOffLow:
    case kRegKeyOffHigh:
        key_register_written(index, value);
        break;
    case kRegReverbStart:
        rev_cur = (u32)value * 8;
        break;
    case kRegIrqAddress:
        // The new interrupt address is already in spu_regs, so moving it onto the current transfer
        // address can raise the interrupt at once.
        irq_check_if_enabled(transfer_addr, 2);
        break;
    case kRegTransferAddress:
        transfer_addr = ((u32)value * 8) & 0x7FFF8u;
        irq_check_if_enabled(transfer_addr, 2);
        break;
    case kRegTransferFifo:
        fifo_written(value);
        break;
    case kRegSpucnt:
        // Clearing the enable bit acknowledges the interrupt and lets the next match raise it;
        // setting the bit tests the current transfer address straight away.
        if (!(value & kCntIrqEnable))
            irq_flag = 0;
        else
            irq_check_if_enabled(transfer_addr, 2);
        break;
    default:
        break;
    }
}

u32 active_hw_voices()
{
    u32 mask = 0;
    for (u32 v = 0; v < SPU_HW_VOICES; v++)
        mask |= voices[v].active ? 1u << v : 0;
    return mask;
}

u32 sweep_mode_voices(u32 side)
{
    u32 mask = 0;
    for (u32 v = 0; v < SPU_HW_VOICES; v++)
        mask |= (spu_regs[v * 8 + side] & 0x8000u) ? 1u << v : 0;
    return mask;
}

// The main volume as the debug record shows it: half the sweep level, or the 15-bit register.
s16 debug_main_volume(u32 side)
{
    // Both forms answer on the same half scale: a sweep level of 0x7FFF and a fixed register of
    // 0x3FFF both show as 0x3FFF.
    const u16 value = spu_regs[kRegMainVolLeft + side];
    if (value & 0x8000u)
        return (s16)(sweep_main_env[side].level / 2);
    return (s16)(fixed_volume_level(value) >> 1);
}

void reset_voices()
{
    std::memset(voices, 0, sizeof voices);
    std::memset(source_decode, 0, sizeof source_decode);
    std::memset(source_play_delay, 0, sizeof source_play_delay);
    pending_key_on = pending_key_off = 0;
    // Zeroing leaves the phase at 0, attack. The key-timing model needs its idle hardware voices
    // in release instead.
    if (key_timing_active)
        for (u32 v = 0; v < SPU_HW_VOICES; v++)
            voices[v].env_phase = kRelease;
}

void reset_device()
{
    std::memset(spu_regs, 0, sizeof spu_regs);
    psx_zero_fill(spu_ram, sizeof spu_ram);
    reset_voices();
    std::memset(private_regs, 0, sizeof private_regs);
    std::memset(private_modes, 0, sizeof private_modes);
    private_enabled = 0;
    std::memset(sweep_voice_env, 0, sizeof sweep_voice_env);
    std::memset(sweep_main_env, 0, sizeof sweep_main_env);
    noise_lfsr = 0;
    noise_timer = 0;
    rev_cur = 0;
    transfer_addr = 0;
    irq_flag = 0;
    kon_latch = koff_latch = endx_latch = 0;
    key_on_count = 0;
    capture_pos = 0;
    render_frames = nonzero_frames = 0;
    last_peak = peak = 0;
    events_clear();
    reverb_reset();
    spu_shadow_reset();
    mixer_reset();
}

} // namespace

bool keyoff_model() { return s_keyoff_model; }

void refresh_status_mirror() { spu_regs[kRegSpustat] = spucnt(); }

// Compares in units of 8 bytes, as the interrupt register does, so touching part of a unit matches
// all of it. Address 0x1006 with length 4 spans units 0x200 to 0x201 and matches a target of
// 0x201, reported as 0x1008. length must be at least 1, and the enable bit is not tested here.
void spu_irq_check(u32 address, u32 length)
{
    const u32 start = address & kRamMask;
    const u32 first = start >> 3;
    const u32 last = (start + length - 1) >> 3;
    const u32 target = spu_regs[kRegIrqAddress];
    if (target < first || target > last || irq_flag)
        return;
    irq_flag = 1;
    psx_irq_raise(kSpuIrqLine, (int)(target * 8));
    event_record(SPU_EVENT_IRQ, SPU_EVENT_NO_VOICE, target * 8);
}

} // namespace spu

using namespace spu;

extern "C" {

void spu_init(void)
{
    s_keyoff_model = env_equals("PSX_SPU_KEYOFF_MODEL", "octoshock-1.11.9");
    sample_banks_reset();
    // Chosen before reset_device, because reset_voices sets the starting envelope phase by it.
    key_timing_active = key_timing_requested();
    reset_device();
}

u32 spu_read(u32 address)
{
    spu_catch_up();
    // The window begins at kIoEnd, so it has to be recognised before the range test below, which
    // would answer 0 for it.
    if (address >= kIoEnd && address < kVolumeWindowEnd)
        return read_volume_window(address);
    if (address < kIoBase || address >= kIoEnd)
        return 0;
    return read_register(register_index(address));
}

void spu_write(u32 address, u32 value)
{
    spu_catch_up();
    if (address < kIoBase || address >= kIoEnd)
        return;
    const u16 value16 = (u16)value;
    audio_trace_event(1, address, value16);
    const u32 index = register_index(address);
    // Stored before the handlers run, since some read it back: the interrupt check takes its
    // target from spu_regs.
    spu_regs[index] = value16;
    if (index < kVoiceRegsEnd)
        voice_register_written(index, value16);
    else if (index == kRegMainVolLeft || index == kRegMainVolRight)
        volume_written(sweep_main_env[index - kRegMainVolLeft], value16);
    else
        specific_register_written(index, value16);
}

// Does not catch up first, unlike spu_read.
u16 spu_ctrl_read(void) { return spucnt(); }

void spu_dma_write(u32 word)
{
    spu_catch_up();
    irq_check_if_enabled(transfer_addr, 4);
    // Compared by the word's last byte. FIFO writes move the address by 2, so it can stand at
    // 0x7FFFE: the word is then skipped, yet the address still moves on and wraps to 2. The copy
    // uses host byte order, which agrees with the FIFO's low byte first on a little-endian host.
    if (transfer_addr + 3 <= kRamMask)
        std::memcpy(spu_ram + transfer_addr, &word, 4);
    transfer_addr = (transfer_addr + 4) & kRamMask;
}

u32 spu_dma_read(void)
{
    spu_catch_up();
    irq_check_if_enabled(transfer_addr, 4);
    // Remains 0 when the word would pass the end of sound RAM.
    u32 word = 0;
    if (transfer_addr + 3 <= kRamMask)
        std::memcpy(&word, spu_ram + transfer_addr, 4);
    transfer_addr = (transfer_addr + 4) & kRamMask;
    return word;
}

int spu_dma_ready(void) { return 1; }

// This is the live buffer, not a copy. Writes through it bypass the interrupt check and leave
// transfer_addr alone.
u8 *spu_get_ram(void) { return spu_ram; }
u8 *spu_get_ram_ptr(void) { return spu_ram; }
u32 spu_get_ram_bytes(void) { return SPU_RAM_BYTES; }

u32 spu_ram_peek(u32 address, void *destination, u32 length)
{
    if (destination == nullptr || address > kRamMask)
        return 0;
    // At least 1, because the address was checked above. Comparing length with the room left
    // avoids overflow in address + length: 0x40 bytes from 0x7FFF0 are cut to 0x10.
    const u32 available = SPU_RAM_BYTES - address;
    const u32 count = length < available ? length : available;
    std::memcpy(destination, spu_ram + address, count);
    return count;
}

void spu_get_voice_state(u32 voice, SpuVoiceState *out)
{
    if (out == nullptr)
        return;
    // Cleared before the voice is checked, so an out-of-range voice yields zeros, not stale data.
    std::memset(out, 0, sizeof *out);
    if (voice >= SPU_HW_VOICES)
        return;
    const Voice &v = voices[voice];
    const u16 *r = &spu_regs[voice * 8];
    out->active = (s32)v.active;
    out->left_volume = r[kVoiceVolLeft];
    out->right_volume = r[kVoiceVolRight];
    out->pitch = r[kVoicePitch];
    out->start = r[kVoiceStart];
    out->adsr_low = r[kVoiceAdsrLow];
    out->adsr_high = r[kVoiceAdsrHigh];
    out->repeat_register = r[kVoiceRepeat];
    out->current_address = v.current_address;
    out->repeat_address = v.repeat_address;
    out->block_flags = v.flags;
    out->sample_index = (u8)v.sample_index;
    out->pitch_counter = (u16)v.pitch_counter;
    out->envelope_level = v.env_level;
    out->envelope_phase = v.env_phase;
    // Follows the register's mode in both models, so under key timing it can differ from what the
    // current-volume window reads.
    out->current_left_volume = current_volume(r[kVoiceVolLeft], voice_sweep(voice, 0));
    out->current_right_volume = current_volume(r[kVoiceVolRight], voice_sweep(voice, 1));
}

// Like the other getters it does not catch up, so it shows the state as of the last rendering.
void spu_get_global_state(SpuGlobalState *out)
{
    if (out == nullptr)
        return;
    std::memset(out, 0, sizeof *out);
    out->spucnt = spucnt();
    out->main_volume_left = spu_regs[kRegMainVolLeft];
    out->main_volume_right = spu_regs[kRegMainVolRight];
    out->key_on_latch = kon_latch & kHwVoiceMask;
    out->key_off_latch = koff_latch & kHwVoiceMask;
    out->pitch_modulation_mask = reg_mask24(kRegPitchModLow);
    out->noise_mask = reg_mask24(kRegNoiseLow);
    out->reverb_mask = reg_mask24(kRegReverbOnLow);
    out->endx = endx_latch & kHwVoiceMask;
    out->active_voices = active_hw_voices();
    out->irq_flag = irq_flag;
    out->reverb_write_enable = (spucnt() >> 7) & 1;
    out->irq_address = (u32)spu_regs[kRegIrqAddress] * 8;
    out->reverb_start = (u32)spu_regs[kRegReverbStart] * 8;
    out->reverb_current_address = rev_cur;
    out->capture_pos = capture_pos;
    out->noise_value = (s16)noise_lfsr;
    out->left_sweep_voices = sweep_mode_voices(0);
    out->right_sweep_voices = sweep_mode_voices(1);
    // Bit 15 of each main volume marks sweep mode: 1 means only left sweeps, 2 only right, 3 both.
    out->main_sweep_bits = ((spu_regs[kRegMainVolLeft] >> 15) & 1) | (((spu_regs[kRegMainVolRight] >> 15) & 1) << 1);
}

void spu_debug_info(SpuDebugInfo *out)
{
    if (out == nullptr)
        return;
    std::memset(out, 0, sizeof *out);
    out->spucnt = spucnt();
    out->active_voices = active_hw_voices();
    out->main_volume_left = debug_main_volume(0);
    out->main_volume_right = debug_main_volume(1);
    out->cd_volume_left = (s16)spu_regs[kRegCdVolLeft];
    out->cd_volume_right = (s16)spu_regs[kRegCdVolRight];
    out->key_on_count = key_on_count;
    out->frames_rendered = render_frames;
    out->nonzero_frames = nonzero_frames;
    out->last_peak = last_peak;
    out->peak = peak;
    out->cd_frames_buffered = cd_frame_count;
    out->cd_frames_pushed = cd_push_frames;
    out->cd_frames_overflowed = cd_overflow_frames;
    out->cd_frames_underflowed = cd_underflow_frames;
}

} // extern "C"
