// Shared between the widescreen hooks of interpreted code and the backdrop classifier: the
// detection windows copied from RAM.
#pragma once

#include "core/psx_types.h"

namespace ws_window {

// A window starts 512 bytes before the PC (at 0 near address 0), so the PC's word is at index 128.
constexpr u32 kBefore = 512;
constexpr u32 kCullAfter = 127;     // up to PC + 508: 256 words at most
constexpr u32 kBackdropAfter = 128; // up to PC + 512: 257 words at most
constexpr u32 kCullWords = kBefore / 4 + 1 + kCullAfter;
constexpr u32 kBackdropWords = kBefore / 4 + 1 + kBackdropAfter;

// The physical RAM offset of the word at pc (mirrors folded); false outside RAM.
bool physical_in_ram(u32 pc, u32 *physical);
// The instruction word at pc from RAM; false outside RAM.
bool ram_word(u32 pc, u32 *word);
// Copies the window around pc (words_after words past it, stopping at the end of RAM) to out:
// count words, the PC's at index. False, with nothing copied, outside RAM.
bool copy(u32 pc, u32 words_after, u32 *out, u32 *count, u32 *index);

} // namespace ws_window

// The backdrop window's scratch array (kBackdropWords), which psx_ws_backdrop_kind_at classifies.
u32 *ws_backdrop_window();
