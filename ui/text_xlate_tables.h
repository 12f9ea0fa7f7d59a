// The translation tables as loaded from the translation files, and the hash that keys them.
//
// The running game's text is matched against these tables by the hash of its raw bytes; the same
// hash names the captured strings in reports. A copy of the whole loaded state is handed out for
// tools and tests; the tables themselves stay behind the module's lock.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/psx_types.h"

namespace text_xlate {

// How a guest string ends.
enum Term : u32 {
    kTermNone = 0, // no terminator: the bytes are all there is
    kTermNul = 1,  // one 00 byte
    kTermFfff = 2, // the two bytes FF FF
};

struct TableEntry {
    std::string text; // UTF-8
    u32 term;         // Term
};

// A string that also lives at a fixed guest address and is rewritten there.
struct MsgInplace {
    u32 addr;
    std::vector<u8> src;
    std::string text;
    u32 term; // Term
    bool patched;
};

// A fixed-width label of 16-bit glyph codes at a guest address.
struct GlyphLabel {
    u32 addr;
    u32 width; // bytes available at addr
    std::vector<u8> src;
    std::string text;
    bool patched;
};

// Ready-drawn text pixels in VRAM and what replaces them; both w × h, rows top to bottom.
struct VramPatch {
    s32 x, y, w, h;
    std::vector<u16> src;
    std::vector<u16> repl;
    u64 applied;
};

// A full-width space (40 81) at a guest address that becomes an FF FF terminator.
struct NulSep {
    u32 addr;
    bool done;
};

// Everything the last load left, copied under the lock.
struct TablesSnapshot {
    std::string lang;
    std::string dir;
    bool capture_on;
    bool apply_armed;
    std::unordered_map<u64, TableEntry> table;
    std::vector<MsgInplace> msg_inplace;
    std::vector<GlyphLabel> glyph_labels;
    std::vector<VramPatch> vram_patches;
    std::vector<NulSep> msg_seps;
    int glyph_pending;
    int msg_inplace_pending;
    int msg_sep_pending;
    int vram_patch_n;
};

// FNV-1a over 64 bits of the raw source bytes (no terminator), started from 0x14650FB0739D0383
// rather than the usual offset basis: the hashes that reports show and tools keep were made so.
u64 source_hash(const u8 *bytes, std::size_t size);

TablesSnapshot tables_snapshot();

// The state before the first start: language "en", no folder, empty tables, capture and
// translation off, no captured strings.
void reset_for_tests();

} // namespace text_xlate
