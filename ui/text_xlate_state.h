// The translation module's shared state, between the loader (text_xlate.cpp) and the guest side
// (text_xlate_guest.cpp). Internal to ui/: everything here is guarded by g_mtx except the atomics.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/psx_types.h"
#include "ui/text_xlate_tables.h"

namespace text_xlate {

// One string the running game passed to a function, kept by the capture of untranslated text.
struct CapRec {
    u8 bytes[96];    // the first bytes of the string, zero-filled
    u8 stored_len;   // bytes kept in `bytes`
    u16 len;         // the whole string, terminator excluded
    u32 addr;        // last seen: where it was,
    u32 pc;          // the function it was passed to,
    u32 ra;          // and that call's return address
    u64 count;       // times seen
    u32 term;        // Term
    bool translated; // its hash is in g_table
};

extern std::mutex g_mtx;
extern std::string g_lang;
extern std::atomic<bool> g_capture_on;
extern std::atomic<bool> g_apply_armed;

extern std::unordered_map<u64, TableEntry> g_table;
extern std::vector<MsgInplace> g_msg_inplace;
extern std::vector<GlyphLabel> g_glyph_labels;
extern std::vector<VramPatch> g_vram_patches;
extern std::vector<NulSep> g_msg_seps;

// Written under g_mtx; the guest-side passes read them without it, as hints.
extern std::atomic<int> g_glyph_pending;
extern std::atomic<int> g_msg_inplace_pending;
extern std::atomic<int> g_msg_sep_pending;
extern std::atomic<int> g_vram_patch_n;

// The captured strings survive every load; only their "translated" flags follow the tables.
extern std::unordered_map<u64, CapRec> g_inv;

// Reads every translation file again; callers hold g_mtx.
void load_tables_locked();

// Characters of a translation that the game has no glyph for and that show as blanks (a blank
// itself, the ideographic space and the line, page and return marks are not counted).
std::size_t chars_without_glyph(std::string_view text);

// Forgets the guest side's counters and scratch copies (for tests).
void reset_guest_state();

} // namespace text_xlate
