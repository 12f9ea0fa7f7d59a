/* The SPU as the rest of the machine sees it: the register file at 0x1F801C00-0x1F801DFF, the
 * current-volume window at 0x1F801E00-0x1F801E5F, 512 KiB of sound RAM, the CPU and DMA transfer
 * port, the SPU interrupt (line 9), the device's event ring and its diagnostic getters. Plain C. */
#ifndef PSX_SPU_H
#define PSX_SPU_H

#include "core/psx_types.h"
#include "media/audio_trace.h"

PSX_EXTERN_C_BEGIN

#define SPU_RAM_BYTES 0x80000u
#define SPU_HW_VOICES 24u
/* Sound RAM and sample banks are played in blocks of 16 bytes: 28 samples of 4 bits. */
#define SPU_BLOCK_BYTES 16u
#define SPU_SAMPLE_BANKS 32u
#define SPU_EVENT_RING_ENTRIES (1u << 20)
/* One output sample (44,100 Hz) per this many guest cycles. */
#define SPU_CYCLES_PER_SAMPLE 768u
/* The largest run of frames handed on at once (to the shadow mixer, the overlay, the ring). */
#define SPU_CHUNK_FRAMES 2048u
#define SPU_OUTPUT_RING_FRAMES 16384u
/* Eight seconds of CD audio at 44,100 Hz. */
#define SPU_CD_RING_FRAMES 352800u

/* Event kinds of the SPU event ring. */
#define SPU_EVENT_KEY_ON 1u       /* value: start address */
#define SPU_EVENT_KEY_OFF 2u      /* value: current address */
#define SPU_EVENT_LOOP_RELEASE 3u /* loop end without repeat; value: address */
#define SPU_EVENT_LOOP_REPEAT 4u  /* loop end with repeat; value: repeat address */
#define SPU_EVENT_IRQ 5u          /* value: the matched address, a multiple of 8 */
#define SPU_EVENT_NO_VOICE 0xFFu

/* Sets the SPU to its reset state and chooses the timing model: the key-timing model when
 * PSX_GPU_DMA_MODEL is "octoshock-2.2.2-bounded-linked-list" or "octoshock-2.2.2-bounded-quad",
 * else the default one. PSX_SPU_KEYOFF_MODEL "octoshock-1.11.9" keeps early key-offs. */
void spu_init(void);

/* Renders every output sample whose time has passed on the guest clock (one per 768 cycles) into
 * the output ring; called before every access. A call made while one runs renders nothing, and a
 * guest clock that went backwards re-bases the render clock. */
void spu_catch_up(void);

/* address 0x1F801C00-0x1F801FFF; the low 16 bits of the result are the register (0 outside the
 * register file and the current-volume window). */
u32 spu_read(u32 address);
/* Only the low 16 bits of value count; addresses outside 0x1F801C00-0x1F801DFF are ignored. */
void spu_write(u32 address, u32 value);

/* The SPU control register SPUCNT as stored; bit 6 is the SPU interrupt enable. */
u16 spu_ctrl_read(void);

/* DMA ports: one word to / from the SPU transfer address, which then advances by 4. A word that
 * would pass the end of sound RAM is not stored (reads answer 0). */
void spu_dma_write(u32 word);
u32 spu_dma_read(void);
/* Always 1: the SPU never stalls DMA. */
int spu_dma_ready(void);

u8 *spu_get_ram(void);
u8 *spu_get_ram_ptr(void);
u32 spu_get_ram_bytes(void);
/* Copies up to length bytes of sound RAM from address on; answers the bytes copied (cut at the end
 * of sound RAM; 0 for a null destination or an address past the end). */
u32 spu_ram_peek(u32 address, void *destination, u32 length);

/* ---- CD-audio input: 44,100 Hz stereo frames from the CD-ROM drive, one consumed per sample ---- */

/* Appends n interleaved stereo frames (left first) after catching up; ignored for null frames or
 * n < 1. A full ring drops its oldest frames, counted as overflow; of more than 352,800 frames
 * only the last 352,800 are kept. */
void spu_cd_audio_push(const s16 *frames, int n);
/* Empties the CD-audio ring (contents zeroed) and zeroes its positions and counters. */
void spu_cd_audio_reset(void);

/* ---- Output ring: the newest 16,384 rendered frames, taken by the host audio pump ---- */

u32 spu_output_available(void);
/* Takes min(n, available) frames, oldest first, as interleaved left/right samples; answers how
 * many (0 for a null destination or n = 0). */
u32 spu_output_pop(s16 *destination, u32 n);
/* Discards min(n, available) oldest frames. */
void spu_output_drop(u32 n);
void spu_output_flush(void);
/* Frames lost because the ring was full when a newer one arrived. */
u64 spu_output_overflow_drops(void);

/* May change a rendered chunk of count frames in place before it is counted and queued. */
typedef void (*SpuPcmOverlayFn)(s16 *frames, int count);
/* Non-zero keeps rendered output out of the output ring (rendering itself goes on). */
typedef int (*SpuOutputGateFn)(void);
/* Null removes the callback. */
void spu_set_pcm_overlay(SpuPcmOverlayFn overlay);
void spu_set_output_gate(SpuOutputGateFn gate);

/* ---- Sample banks: ADPCM data a voice can play instead of sound RAM ---- */

/* index 1-31, length 1..0x80000 and a multiple of 16. An empty slot keeps a private copy; an
 * occupied one is never replaced (true only when the same bytes are offered again). */
int spu_register_sample_bank(u32 index, const void *data, u32 length);
/* Changes (never to 0) each time spu_init drops every bank. */
u32 spu_sample_bank_epoch(void);
/* Voice 0-23 plays its next key-on, once, from bank 1-31 (registered) or sound RAM (0). */
int spu_bind_next_voice_bank(u32 voice, u32 bank);

/* ---- Private voices: 24 voices of the mods' own, mixed after the hardware voices ---- */

/* Private voice modes. */
#define SPU_PRIVATE_NOISE 1u  /* plays the noise generator */
#define SPU_PRIVATE_REVERB 2u /* feeds the reverb input */

/* voice 0-23, bank 1-31 (registered), registers: eight halfwords laid out like a hardware voice's
 * (left volume, right volume, pitch, start, ADSR low, ADSR high, level, repeat), mode 0-3. Starts
 * the voice like a key-on from the bank; false for anything out of range. */
int spu_private_voice_play(u32 voice, u32 bank, const u16 *registers, u32 mode);
/* Every active private voice in the 24-bit mask enters release. */
void spu_private_voice_stop(u32 mask);
/* voice 0-23; volumes as the voice volume registers. */
int spu_private_voice_volume(u32 voice, u16 left, u16 right);
/* Mask of the private voices that sound. */
u32 spu_private_voice_active(void);

/* ---- Diagnostics ---- */

typedef struct SpuVoiceState {
    s32 active;
    u16 left_volume, right_volume, pitch, start, adsr_low, adsr_high;
    u16 repeat_register;
    u32 current_address;
    u32 repeat_address;
    u8 block_flags;
    u8 sample_index;
    u16 pitch_counter;
    s16 envelope_level;
    u8 envelope_phase; /* 0 attack, 1 decay, 2 sustain, 3 release */
    s16 current_left_volume, current_right_volume;
} SpuVoiceState;

typedef struct SpuGlobalState {
    u16 spucnt;
    u16 main_volume_left, main_volume_right;
    u32 key_on_latch, key_off_latch;
    u32 pitch_modulation_mask, noise_mask, reverb_mask;
    u32 endx;
    u32 active_voices;
    u8 irq_flag;
    u8 reverb_write_enable;
    u32 irq_address;
    u32 reverb_start;
    u32 reverb_current_address;
    u32 capture_pos;
    s16 noise_value;
    s16 reserved;
    u32 left_sweep_voices, right_sweep_voices;
    u32 main_sweep_bits; /* bit 0 left, bit 1 right */
} SpuGlobalState;

typedef struct SpuDebugInfo {
    u32 spucnt;
    u32 active_voices;
    s16 main_volume_left, main_volume_right;
    s16 cd_volume_left, cd_volume_right;
    u32 key_on_count;
    u64 frames_rendered;
    u64 nonzero_frames;
    s32 last_peak;
    s32 peak;
    u32 cd_frames_buffered;
    u64 cd_frames_pushed, cd_frames_overflowed, cd_frames_underflowed;
} SpuDebugInfo;

/* Voices 0-23; other voices leave the cleared record. Null records are ignored. */
void spu_get_voice_state(u32 voice, SpuVoiceState *out);
void spu_get_global_state(SpuGlobalState *out);
void spu_debug_info(SpuDebugInfo *out);

/* One record of the SPU event ring. Voices 0-23 are hardware voices, 24-47 private ones; the
 * register fields are 0 for records of no voice. */
typedef struct SpuEventEntry {
    u64 sequence; /* 1 for the first event after a reset */
    u32 frame;    /* low 32 bits of the host frame counter */
    u8 kind;
    u8 voice;
    s16 pitch;
    u32 value;
    s16 adsr_low, adsr_high;
    s16 left_volume, right_volume;
} SpuEventEntry;

u64 spu_event_total(void);
/* Copies the newest min(n, recorded, ring size) events, oldest first; answers how many. */
u32 spu_event_get(SpuEventEntry *out, u32 n);
void spu_event_reset(void);

PSX_EXTERN_C_END

#endif
