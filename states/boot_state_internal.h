// What the writer and the loader of the state blob share: the build's section sizes, the VRAM
// mirror of raw captures, and the cookie.
#pragma once

#include "core/psx_types.h"
#include "states/boot_state.h"

namespace QuillfernV4::boot_state {

constexpr u32 kVramBytes = 1024u * 512u * 2u;
constexpr u32 kVramRowBytes = 2048u;
constexpr u32 kScratchpadBytes = 1024u;
constexpr u32 kIrqBytes = 12u;
constexpr u32 kIrqOldBytes = 8u;
constexpr u32 kTimersBytes = 48u;
constexpr u32 kCyclesBytes = 8u;
constexpr u32 kCheckpointBytes = 36u;
constexpr u32 kSchedulerBytes = 16u;
constexpr u32 kGameStartedBytes = 4u;
constexpr u32 kCycleScaleBytes = 12u;
constexpr u32 kRasterBytes = 240u;
constexpr u32 kSourceGpuBytes = 384u;
constexpr u32 kTimersSourceBytes = 60u;
constexpr u32 kIrqTimingBytes = 64u;
constexpr u32 kDmaSourceMaxBytes = 512u;
constexpr u32 kIcacheBytes = 9216u;
constexpr u32 kIcacheTagsBytes = 4096u;

constexpr u32 kDiscSectionBytes = 4u + BOOT_STATE_DISC_SERIAL_BYTES + BOOT_STATE_DISC_DIGEST_CHARS;

// The disc section: written while the session knows its disc; a stored one is accepted when its
// fields are well formed and name no other disc than the session's (else the refusal and the
// player's reason are recorded).
bool disc_section_present(void);
void disc_section_write(u8 *out);
bool disc_section_accepts(const u8 *payload);

// Records the player's reason for the load being refused (printf-style, kept until the next load).
void refusal_reason_set(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The VRAM mirror kept for raw captures (1 MiB of 16-bit pixels, allocated on first use).
u16 *vram_mirror(void);
void vram_mirror_set_valid(int valid);
// After a VRAM section was applied: the mirror follows it while the GPU tracks dirty rows.
void vram_mirror_note_load(const u8 *pixels);

} // namespace QuillfernV4::boot_state
