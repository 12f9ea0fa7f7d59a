// State and steps shared by the SPU's own files (register file and transfers, voice engine,
// envelopes, sample banks, event ring), by the mixer that drives them once per output sample and
// by their tests. Not for other modules: they use media/spu.h.
#pragma once

#include "media/spu.h"
#include "media/spu_shadow.h"

namespace spu {

constexpr u32 kIoBase = 0x1F801C00u;
constexpr u32 kIoEnd = 0x1F801E00u;          // end of the register file
constexpr u32 kVolumeWindowEnd = 0x1F801E60u; // end of the current-volume window
constexpr u32 kRamMask = SPU_RAM_BYTES - 1;
constexpr u32 kVoices = 48; // 0-23 hardware, 24-47 private
constexpr u32 kPrivateVoiceBase = 24;
constexpr u32 kSamplesPerBlock = 28;
constexpr u32 kHwVoiceMask = 0xFFFFFFu;

// Register indices (address offset / 2).
enum Reg : u32 {
    kRegMainVolLeft = 0x180 / 2,
    kRegMainVolRight = 0x182 / 2,
    kRegKeyOnLow = 0x188 / 2,
    kRegKeyOnHigh = 0x18A / 2,
    kRegKeyOffLow = 0x18C / 2,
    kRegKeyOffHigh = 0x18E / 2,
    kRegPitchModLow = 0x190 / 2,
    kRegNoiseLow = 0x194 / 2,
    kRegReverbOnLow = 0x198 / 2,
    kRegEndxLow = 0x19C / 2,
    kRegEndxHigh = 0x19E / 2,
    kRegReverbStart = 0x1A2 / 2,
    kRegIrqAddress = 0x1A4 / 2,
    kRegTransferAddress = 0x1A6 / 2,
    kRegTransferFifo = 0x1A8 / 2,
    kRegSpucnt = 0x1AA / 2,
    kRegSpustat = 0x1AE / 2,
    kRegReverbOutLeft = 0x184 / 2,
    kRegReverbOutRight = 0x186 / 2,
    kRegCdVolLeft = 0x1B0 / 2,
    kRegCdVolRight = 0x1B2 / 2,
    kRegCurMainVolLeft = 0x1B8 / 2,
    kRegCurMainVolRight = 0x1BA / 2,
};

// Registers of one voice, in the order of a voice's eight halfwords (also the private block).
enum VoiceReg : u32 {
    kVoiceVolLeft,
    kVoiceVolRight,
    kVoicePitch,
    kVoiceStart,
    kVoiceAdsrLow,
    kVoiceAdsrHigh,
    kVoiceLevel,
    kVoiceRepeat,
};

// SPUCNT bits.
constexpr u16 kCntEnable = 1u << 15;
constexpr u16 kCntUnmute = 1u << 14;
constexpr u16 kCntReverbWrite = 1u << 7;
constexpr u16 kCntIrqEnable = 1u << 6;
constexpr u16 kCntCdReverb = 1u << 2;
constexpr u16 kCntCdAudio = 1u << 0;

enum Phase : u8 { kAttack, kDecay, kSustain, kRelease };

// Block flags.
constexpr u8 kFlagLoopEnd = 1u << 0;
constexpr u8 kFlagRepeat = 1u << 1;
constexpr u8 kFlagLoopStart = 1u << 2;

struct Voice {
    u32 active;
    u32 current_address; // next block (key timing: next halfword to decode)
    u32 repeat_address;
    u32 bank;      // 0 sound RAM, 1-31 a sample bank
    u32 next_bank; // bank of the next key-on, consumed by it
    s16 samples[kSamplesPerBlock];
    s16 history[3]; // last three samples of the previous block, oldest first
    s32 sample_index;
    u32 pitch_counter; // 12-bit fraction
    s16 s1, s2;
    u8 flags;
    s16 env_level;
    s32 env_counter;
    u8 env_phase;
};

struct Sweep {
    s16 level;
    s32 counter;
};

// Decoder of the key-timing model: four samples at a time into a small ring.
struct SourceDecode {
    s16 ring[32];
    u8 read;
    u8 write;
    u8 buffered;
    u8 shift;
    u8 filter;
    u8 repeat_written;
};

struct SampleBank {
    u8 *data;
    u32 length;
};

// ---- Device state ----

extern u16 spu_regs[256];
extern u8 spu_ram[SPU_RAM_BYTES];
extern u32 transfer_addr;
extern u8 irq_flag;
extern u32 kon_latch;
extern u32 koff_latch;
extern u32 endx_latch;
extern u32 key_on_count;
extern u32 capture_pos;
extern u32 rev_cur;

extern Voice voices[kVoices];
extern Sweep sweep_voice_env[2 * kVoices];
extern Sweep sweep_main_env[2];
extern SourceDecode source_decode[SPU_HW_VOICES];
extern u8 source_play_delay[SPU_HW_VOICES];
extern u32 pending_key_on;
extern u32 pending_key_off;

extern u16 private_regs[SPU_HW_VOICES][8];
extern u8 private_modes[SPU_HW_VOICES];
extern u8 private_enabled;

extern u16 noise_lfsr;
extern s32 noise_timer;

extern SampleBank sample_banks[SPU_SAMPLE_BANKS];
extern u32 sample_bank_epoch;

// Output statistics and CD-audio counters, kept by the mixer.
extern u64 render_frames;
extern u64 nonzero_frames;
extern s32 last_peak;
extern s32 peak;
extern u32 cd_frame_count;
extern u64 cd_push_frames;
extern u64 cd_overflow_frames;
extern u64 cd_underflow_frames;
extern u64 cd_consumed_frames; // frames taken from the CD ring since spu_init

// CD-audio ring: interleaved stereo frames, read at cd_read_pos, written at cd_write_pos.
extern s16 cd_ring[2 * SPU_CD_RING_FRAMES];
extern u32 cd_read_pos;
extern u32 cd_write_pos;

// Reverb state. Default model: the pair of output samples one reverb step serves (the first one's
// input held, the last output kept); key timing: the half-rate resampler's rings.
extern u8 rev_phase;
extern s32 rev_in_hold_l, rev_in_hold_r;
extern s32 rev_out_l, rev_out_r;
extern s16 src_rvb_in[2][64];
extern s16 src_rvb_out[2][32];
extern u8 src_rvb_pos;

extern const s16 spu_gauss_table[512];

// ---- Models ----

// Whether the key-timing model runs; chosen by spu_init.
extern bool key_timing_active;
inline bool key_timing() { return key_timing_active; }
// The key-off model in which key timing keeps key-offs that follow a key-on closely.
bool keyoff_model();

// ---- Register helpers ----

inline u16 spucnt() { return spu_regs[kRegSpucnt]; }
// A voice's register: hardware voices from the register file, private ones from their block.
inline u16 voice_reg(u32 v, VoiceReg r)
{
    return v < SPU_HW_VOICES ? spu_regs[v * 8 + r] : private_regs[v - kPrivateVoiceBase][r];
}
// Low and high registers of a per-voice bit mask (bits 0-23).
inline u32 reg_mask24(u32 low_index)
{
    return (spu_regs[low_index] | ((u32)spu_regs[low_index + 1] << 16)) & kHwVoiceMask;
}
// The SPUSTAT mirror takes SPUCNT; the mixer does it at the start of every rendered chunk.
void refresh_status_mirror();

// ---- Interrupt ----

// Matches [address, address + length) in 8-byte units against the interrupt address; raises
// interrupt 9 once until the guest clears the flag.
void spu_irq_check(u32 address, u32 length);
// The same, only while SPUCNT bits 15 and 6 are both set.
inline void irq_check_if_enabled(u32 address, u32 length)
{
    if ((spucnt() & (kCntEnable | kCntIrqEnable)) == (kCntEnable | kCntIrqEnable))
        spu_irq_check(address, length);
}

// ---- Event ring ----

void event_record(u8 kind, u32 voice, u32 value);
// Empties the ring (spu_init, spu_event_reset).
void events_clear();

// ---- Voice engine ----

void key_on(u32 mask);
void key_off(u32 mask);
// Starts voice record v from start and repeat registers: the record is cleared from the repeat
// address on, the bound bank is consumed, and the voice enters attack.
void voice_start(u32 v, u16 start_reg, u16 repeat_reg);
// Key timing: the pending key-offs, then the pending key-ons, applied at the end of a sample.
void apply_pending_keys();

// One output sample of voice v; previous_output is voice v-1's output of this sample (used when
// v is a pitch-modulated hardware voice 1-23).
s32 voice_render(u32 v, s32 previous_output);

// Hardware voices first..end-1 in order, each handed its predecessor's output (previous_output
// for the first); outputs[v] receives voice v's output. Answers the last one.
s32 render_hardware_voices(u32 first, u32 end, s32 previous_output, s32 *outputs);

// One envelope step of voice v.
void adsr_run(u32 v);
// The same, for a caller holding the voice's register block: a sustain at rate 127 never moves
// and no phase follows it, so the common held note costs one test.
inline void adsr_step(u32 v, const u16 *regs)
{
    if (voices[v].env_phase == kSustain && (regs[kVoiceAdsrHigh] & 0x1FC0u) == 0x1FC0u)
        return;
    adsr_run(v);
}
// One step of a volume sweep controlled by register value. signed_stepping: the key-timing form
// (hardware voices and main volume in that model), which also refreshes fixed volumes.
void sweep_env_step(Sweep &sweep, u16 register_value, bool signed_stepping);
// The noise generator's step, once per output sample after all voices.
void noise_step(u16 spucnt_value);
// The level a fixed volume register gives: its 15-bit value doubled.
inline s16 fixed_volume_level(u16 value) { return (s16)(u16)(value << 1); }
// The level a volume register gives this sample: its sweep level in sweep mode, else doubled.
inline s16 volume_level(u16 reg, const Sweep &sweep) { return (reg & 0x8000u) ? sweep.level : fixed_volume_level(reg); }

// ---- Mixer ----

// Empties the output and CD-audio rings and zeroes the output statistics; the render clock restarts
// at the current guest cycle (spu_init).
void mixer_reset();
// Cycles the render clock is behind the guest clock (below 768 once caught up).
u32 mixer_clock_phase();
// Puts the render clock phase cycles behind the guest clock and empties the output ring (state load).
void mixer_restore_clock(u32 phase);
// The CD ring holds count frames from position 0 on (written there by the caller); the counters stay.
void cd_ring_restore(u32 count);
inline s16 clamp16(s32 v) { return (s16)(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// ---- Shadow tap ----

// The tap frame the current sample fills; null while the shadow mixer is off or outside a chunk.
extern SpuShadowTapFrame *shadow_tap_frame;
// Clears the tap for a chunk of count frames (when the shadow mixer runs).
void shadow_tap_begin_chunk(u32 count);
// Starts the next frame with the main volume levels of the sample.
void shadow_tap_next_frame(s16 main_left_level, s16 main_right_level, bool spu_enabled);
// Voice v's entry of the current frame, from its record before its step moves it on.
void shadow_tap_voice(u32 v, const u16 *regs);

// ---- Reverb ----

void reverb_reset();
// One output sample of reverb from the reverb input sums; adds its output to the dry sums. The
// work area is written only with write_enable (SPUCNT bit 7).
void reverb_sample(s32 in_left, s32 in_right, bool write_enable, s32 &dry_left, s32 &dry_right);

// ---- Sample banks ----

// The 16 bytes of the block at t in a bank-bound voice's source: its bank, or a silent block
// ending the sound when the bank is missing or too short.
const u8 *bank_block_source(const Voice &voice, u32 t);
// The same for any voice: sound RAM (inline, the common case) or its bank.
inline const u8 *block_source(const Voice &voice, u32 t)
{
    return voice.bank == 0 ? spu_ram + t : bank_block_source(voice, t);
}
// Whether bank 1-31 holds data.
bool bank_registered(u32 bank);
// Drops every bank and moves the epoch on (spu_init).
void sample_banks_reset();

} // namespace spu
