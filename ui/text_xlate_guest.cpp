// In-game text translation, the running game's side: the function-entry hook that reads Shift-JIS
// strings passed in the argument registers, records untranslated ones and points translated ones
// at a copy of the translation; the fixed-address passes (glyph labels, in-place messages,
// separators); VRAM patches after uploads; and the debug report.
//
// The hook runs at every guest function entry, so with capture and translation off it costs two
// atomic loads. Every byte written into guest RAM goes through gwb, which refuses anything outside
// RAM and tells the kernel-bless bookkeeping about the write.
#include "ui/text_xlate.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/kernel_bless.h"
#include "core/memory.h"
#include "core/text_source_guard.h"
#include "gpu/gpu_render.h"
#include "passes/emu_thread_lock.h"
#include "ui/text_xlate_state.h"
#include "ui/text_xlate_tables.h"

namespace text_xlate {

namespace {

// Bits 23 to 28 must be clear and the segment bits above them are ignored, so 0x00012345,
// 0x80012345 and 0xA0012345 count as RAM while 0x1F800000 does not.
constexpr u32 kNotRamBits = 0x1F800000u;
constexpr u32 kMaxStringBytes = 511;
constexpr u32 kMaxCopyBytes = 512;
constexpr u32 kScratchSlots = 32;
// A copy of at most 512 bytes plus a two-byte terminator, rounded up to a multiple of four.
constexpr u32 kScratchSpan = 516;
constexpr u32 kScratchBelowSp = 0x900;
constexpr u32 kLowestStack = 0x80001000u;
constexpr std::size_t kInventoryLimit = 60000;
constexpr u64 kPassEvery = 512;
constexpr int kRegA0 = 4, kRegA3 = 7, kRegSp = 29, kRegRa = 31;
constexpr u16 kFullWidthSpace = 0x8140;

std::atomic<u64> g_calls{0};
std::atomic<u64> g_hits{0};
// Start addresses of the latest redirected copies, zero meaning unused. The ring is read without
// g_mtx, hence the atomics.
std::atomic<u32> g_scratch_ring[kScratchSlots];
std::atomic<u32> g_scratch_pos{0};

// Read once from the environment at first use, then kept.
bool env_switch(const char *name)
{
    const char *value = std::getenv(name);
    return value && value[0] == '1';
}

// The function-local static fixes the answer at the first call; changing the environment later has
// no effect until the process restarts.
bool allow_nul()
{
    static const bool on = env_switch("PSX_XLATE_ALLOW_NUL");
    return on;
}

// Affects sj_transcode alone; in-place messages and glyph labels are written low byte first
// whatever this says.
bool little_endian_codes()
{
    static const bool on = env_switch("PSX_XLATE_LE");
    return on;
}

// ---- Guest RAM ----

bool in_ram(u32 addr) { return (addr & kNotRamBits) == 0; }

u32 ram_offset(u32 addr) { return addr & g_psx_ram_mask & 0x7FFFFFu; }

// Does no range check: an address outside RAM would fold onto some unrelated RAM byte, so callers
// test in_ram or range_in_ram first.
u8 rb(const u8 *ram, u32 addr) { return ram[ram_offset(addr)]; }

void gwb(u8 *ram, u32 addr, u8 value)
{
    // Silently drops the byte, so a write that runs over the end of RAM loses its tail instead of
    // wrapping to another offset.
    if (!in_ram(addr)) return;
    const u32 offset = ram_offset(addr);
    ram[offset] = value;
    psx_kernel_bless_note_range(offset, 1);
}

void write_bytes(u8 *ram, u32 addr, const std::vector<u8> &bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) gwb(ram, addr + static_cast<u32>(i), bytes[i]);
}

// The end is computed in 64 bits so that it cannot wrap: 0xFFFFFFFF with length 2 gives
// 0x100000000 and is refused. A length of zero is tested like a length of one.
bool range_in_ram(u32 addr, u32 length)
{
    const u64 last = static_cast<u64>(addr) + (length ? length - 1 : 0);
    return last <= 0xFFFFFFFFu && in_ram(addr) && in_ram(static_cast<u32>(last));
}

bool ram_equals(const u8 *ram, u32 addr, const std::vector<u8> &bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (rb(ram, addr + static_cast<u32>(i)) != bytes[i]) return false;
    return true;
}

// The bytes now at [addr, addr + length) become the text image's reference there.
void bless_range(const u8 *ram, u32 addr, u32 length)
{
    // Reads RAM back, so this must run after the new bytes are written. Bytes outside RAM are
    // passed as zero.
    std::vector<u8> now(length);
    for (u32 i = 0; i < length; ++i) now[i] = in_ram(addr + i) ? rb(ram, addr + i) : 0;
    dirty_ram_text_bless(addr & 0x1FFFFFFFu, now.data(), length);
}

// ---- Shift-JIS byte classes ----

bool sj_lead(u8 b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool sj_trail(u8 b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
bool sj_halfwidth_kana(u8 b) { return b >= 0xA1 && b <= 0xDF; }
bool ascii_printable(u8 b) { return b >= 0x20 && b <= 0x7E; }

// A cheap first filter: NUL, control bytes and 0xFF cannot start a string, which rejects many
// non-text arguments after a single read.
bool sj_first_byte_textish(u8 b) { return ascii_printable(b) || sj_lead(b) || sj_halfwidth_kana(b); }

// Filled by sj_read_record and meaningful only when that returns true; on failure len may be
// unset. Bytes past len are indeterminate.
struct GuestString {
    u8 bytes[kMaxStringBytes];
    u32 len;
    u32 term; // Term: nul or ffff
};

// One string at addr, terminator excluded; false when it is too long or too short to be text.
bool sj_read_record(const u8 *ram, u32 addr, GuestString &out)
{
    if (!in_ram(addr) || !sj_first_byte_textish(rb(ram, addr))) return false;
    u32 len = 0, double_byte = 0, counted = 0;
    // Stands unless the scan meets FF FF, so a string that runs up to the end of RAM also counts
    // as NUL-terminated.
    out.term = kTermNul;
    for (u32 a = addr; in_ram(a);) {
        const u8 b = rb(ram, a);
        if (b == 0x00) break;
        const bool next_in_ram = in_ram(a + 1);
        const u8 next = next_in_ram ? rb(ram, a + 1) : 0;
        // A lone 0xFF does not end the string; it is stored below as an ordinary byte that does
        // not count as text.
        if (b == 0xFF && next_in_ram && next == 0xFF) {
            out.term = kTermFfff;
            break;
        }
        if (sj_lead(b) && next_in_ram && sj_trail(next)) {
            // Too long means refused, not cut: the table is looked up by a hash of the whole
            // string, so a shortened one could not match. With 509 bytes stored a pair still fits;
            // with 510 it does not.
            if (len + 2 > kMaxStringBytes) return false;
            out.bytes[len++] = b;
            out.bytes[len++] = next;
            ++double_byte;
            ++counted;
            a += 2;
            continue;
        }
        if (len + 1 > kMaxStringBytes) return false;
        out.bytes[len++] = b;
        // Control and stray bytes are kept, since they are part of the hash, but they do not help
        // the string pass as text.
        if (ascii_printable(b) || sj_halfwidth_kana(b)) ++counted;
        ++a;
    }
    out.len = len;
    // Two double-byte characters are enough, and so are three countable ones of any kind: "ABC"
    // passes, "AB" does not, and one double-byte character with two ASCII letters does.
    return double_byte >= 2 || counted >= 3;
}

// Leaves out 0x84 to 0x87 and 0xEB to 0xFC, which sj_lead accepts, so that binary data resembling
// double-byte text scores lower in sj_capture_worthy.
bool sj_japanese_lead(u8 lead)
{
    return (lead >= 0x81 && lead <= 0x83) || (lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA);
}

// A stricter test than sj_read_record, used for capture alone, to keep chance matches in binary
// data out of the inventory. Translation does not need it because a table hit is proof enough.
bool sj_capture_worthy(const u8 *bytes, u32 len)
{
    if (len <= 3) return false;
    u32 kana = 0, double_byte = 0, japanese = 0;
    for (u32 i = 0; i < len;) {
        if (!(sj_lead(bytes[i]) && i + 1 < len && sj_trail(bytes[i + 1]))) {
            ++i;
            continue;
        }
        const u8 lead = bytes[i], trail = bytes[i + 1];
        ++double_byte;
        if (sj_japanese_lead(lead)) {
            ++japanese;
            // The second range starts at 0x824F, so full-width digits and letters add to this
            // count as well as hiragana.
            if (lead == 0x83 || (lead == 0x82 && trail > 0x4E)) ++kana;
        }
        i += 2;
    }
    // At least four fifths of the double-byte characters must have a Japanese lead, and those
    // characters must fill at least half of the bytes. Four of them in 8 bytes pass (20 >= 16 and
    // 16 >= 8); the same four followed by 9 ASCII bytes fail, as 16 < 17.
    return kana >= 2 && double_byte >= 1 && japanese * 5 >= double_byte * 4 && japanese * 2 * 2 >= len;
}

// Tells the start of a string from a pointer into its middle, so that capture does not record the
// tails of longer strings. The start of RAM counts as following a terminator: for 0x80000000 the
// previous address is outside RAM.
bool after_terminator(const u8 *ram, u32 addr)
{
    const u32 prev = addr - 1;
    if (!in_ram(prev) || rb(ram, prev) == 0x00) return true;
    return rb(ram, prev) == 0xFF && in_ram(prev - 1) && rb(ram, prev - 1) == 0xFF;
}

// Keeps the hook from reading its own output as game text when the guest passes a redirected
// pointer on to another function. Pointers into the middle of a copy match too. Addresses are
// compared as they are, segment bits included, and a slot stays in force until the ring comes
// round to it.
bool in_scratch_copy(u32 addr)
{
    for (const std::atomic<u32> &slot : g_scratch_ring) {
        const u32 start = slot.load(std::memory_order_relaxed);
        if (start != 0 && addr >= start && addr - start < kScratchSpan) return true;
    }
    return false;
}

// ---- Character mapping ----

// Lenient UTF-8: continuation bytes are taken as they come; anything else is one invalid unit.
constexpr u32 kInvalidUnit = 0xFFFFFFFFu;

// Two- and three-byte sequences are decoded: C3 A9 gives 0xE9. A four-byte sequence falls into the
// last branch byte by byte and yields four invalid units, and a sequence cut off by the end of the
// text yields one for each byte left.
template <typename Emit> void for_each_code_point(std::string_view text, Emit emit)
{
    const auto *s = reinterpret_cast<const u8 *>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const u8 b = s[i];
        if (b < 0x80) {
            emit(b);
            ++i;
        } else if (b >= 0xC0 && b <= 0xDF && i + 1 < n) {
            emit(static_cast<u32>(b & 0x1F) << 6 | (s[i + 1] & 0x3F));
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF && i + 2 < n) {
            emit(static_cast<u32>(b & 0x0F) << 12 | static_cast<u32>(s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F));
            i += 3;
        } else {
            emit(kInvalidUnit);
            ++i;
        }
    }
}

// Maps a code point to a Shift-JIS code with the lead byte high. Whatever is not listed, including
// '#' and kInvalidUnit, becomes a full-width space; chars_without_glyph relies on that default to
// find unsupported characters.
u16 glyph_code(u32 cp)
{
    // Full-width forms fold onto ASCII first: 0xFF21 becomes 0x41, 'A', and then 0x8260.
    if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
    if (cp >= 'A' && cp <= 'Z') return static_cast<u16>(0x8260 + (cp - 'A'));
    if (cp >= 'a' && cp <= 'z') return static_cast<u16>(0x8281 + (cp - 'a'));
    if (cp >= '0' && cp <= '9') return static_cast<u16>(0x824F + (cp - '0'));
    switch (cp) {
    case '!': return 0x8149;
    case '"': return 0x8168;
    case '$': return 0x8190;
    case '%': return 0x8193;
    case '&': return 0x8195;
    case '\'': return 0x8166;
    case '(': return 0x8169;
    case ')': return 0x816A;
    case '*': return 0x8196;
    case '+': return 0x817B;
    case ',': return 0x8143;
    case '-': return 0x817C;
    case '.': return 0x8144;
    case '/': return 0x815E;
    case ':': return 0x8146;
    case ';': return 0x8147;
    case '<': return 0x8183;
    case '=': return 0x8181;
    case '>': return 0x8184;
    case '?': return 0x8148;
    case '@': return 0x8197;
    case '[': return 0x816D;
    case ']': return 0x816E;
    case '_': return 0x815F;
    default: return kFullWidthSpace;
    }
}

// With low_first, 0x8260 is written as 60 82, otherwise as 82 60.
void push_code(std::vector<u8> &out, u16 code, bool low_first)
{
    const u8 low = static_cast<u8>(code & 0xFF), high = static_cast<u8>(code >> 8);
    out.push_back(low_first ? low : high);
    out.push_back(low_first ? high : low);
}

// Line feed, form feed and carriage return stay single bytes for the framing step.
std::vector<u8> sj_transcode(std::string_view text)
{
    // The single-byte marks cannot be confused with halves of a character: the bytes of the codes
    // from glyph_code are all 0x40 or above. A new glyph code must keep to that, or frame_copy
    // would take part of it for a mark.
    std::vector<u8> out;
    const bool low_first = little_endian_codes();
    for_each_code_point(text, [&](u32 cp) {
        if (cp == 0x0A || cp == 0x0C || cp == 0x0D)
            out.push_back(static_cast<u8>(cp));
        else
            push_code(out, glyph_code(cp), low_first);
    });
    return out;
}

// In-place messages: low byte first, and the game's own line, page and return marks.
std::vector<u8> message_codes(std::string_view text)
{
    // Marks and characters alike take two bytes, so the result has an even length; write_message
    // depends on this when it cuts.
    std::vector<u8> out;
    for_each_code_point(text, [&](u32 cp) {
        if (cp == 0x0A)
            push_code(out, 0xFFFE, true);
        else if (cp == 0x0C)
            push_code(out, 0xFC30, true);
        else if (cp == 0x0D)
            push_code(out, 0xFC10, true);
        else
            push_code(out, glyph_code(cp), true);
    });
    return out;
}

// Glyph labels: low byte first, whole characters up to `limit` bytes.
std::vector<u8> label_codes(std::string_view text, std::size_t limit)
{
    std::vector<u8> out;
    for_each_code_point(text, [&](u32 cp) {
        // Line, page and return marks get no special treatment here: glyph_code turns them into
        // spaces.
        if (out.size() + 2 <= limit) push_code(out, glyph_code(cp), true);
    });
    return out;
}

// Adds whole two-byte spaces, so an odd byte at the end stays unfilled: 4 bytes with a limit of 7
// grow to 6.
void pad_with_spaces(std::vector<u8> &bytes, std::size_t limit)
{
    while (bytes.size() + 2 <= limit) push_code(bytes, kFullWidthSpace, true);
}

// ---- Redirecting an argument ----

bool has_control_bytes(const GuestString &s)
{
    // Trail bytes start at 0x40, so a double-byte character cannot set this off. Line feed (0x0A)
    // and 0x10 are tolerated.
    for (u32 i = 0; i < s.len; ++i)
        if (s.bytes[i] < 0x20 && s.bytes[i] != 0x0A && s.bytes[i] != 0x10) return true;
    return false;
}

std::vector<u8> frame_copy(const std::vector<u8> &codes, u32 term)
{
    std::vector<u8> framed;
    framed.reserve(codes.size() + 8);
    for (u8 b : codes) {
        if (b == 0x0A) {
            // A line break has a mark only in FFFF-terminated text; in other text it is dropped
            // without a space in its place. The page and return marks below are written for either
            // kind.
            if (term == kTermFfff) framed.insert(framed.end(), {0xFE, 0xFF});
        } else if (b == 0x0C) {
            framed.insert(framed.end(), {0x30, 0xFC});
        } else if (b == 0x0D) {
            framed.insert(framed.end(), {0x10, 0xFC});
        } else {
            framed.push_back(b);
        }
    }
    return framed;
}

// Callers hold g_mtx.
void redirect(CPUState *cpu, int reg, u8 *ram, const GuestString &guest, const TableEntry &entry)
{
    // A NUL-terminated string with control bytes is left alone, because the translation would lose
    // them. PSX_XLATE_ALLOW_NUL lifts this.
    if (guest.term != kTermFfff && !allow_nul() && has_control_bytes(guest)) return;
    // "nul" is also what a table entry gets when its file names no terminator, so it gives way to
    // the one found in the guest string; any other value wins.
    const u32 term = entry.term != kTermNul ? entry.term : guest.term;
    const std::vector<u8> codes = sj_transcode(entry.text);
    if (codes.empty()) return;
    std::vector<u8> copy = frame_copy(codes, term);
    const u32 sp = cpu->gpr[kRegSp];
    // A translation that is too long is not cut; the argument keeps pointing at the original text.
    if (copy.empty() || copy.size() > kMaxCopyBytes || sp < kLowestStack) return;
    // Well below the stack pointer, to stay clear of what the called function pushes, and aligned
    // down to eight bytes: sp 0x801FFF04 gives 0x801FF604, then 0x801FF600.
    const u32 dest = (sp - kScratchBelowSp) & ~7u;
    const u32 length = static_cast<u32>(copy.size());
    // The length is still without the terminator, so the margin of three covers the one or two
    // bytes added next.
    if (!range_in_ram(dest, length + 3)) return;
    if (term == kTermFfff)
        copy.insert(copy.end(), {0xFF, 0xFF});
    else
        copy.push_back(0x00);
    write_bytes(ram, dest, copy);
    // Recording the address lets in_scratch_copy recognise this copy when it comes back as an
    // argument. After 32 redirects the oldest slot is reused.
    const u32 slot = g_scratch_pos.fetch_add(1, std::memory_order_relaxed) % kScratchSlots;
    g_scratch_ring[slot].store(dest, std::memory_order_relaxed);
    cpu->gpr[reg] = dest;
    g_hits.fetch_add(1, std::memory_order_relaxed);
}

// ---- Capture ----

// Callers hold g_mtx.
void capture(const GuestString &guest, u64 hash, u32 addr, u32 entry, u32 ra)
{
    const auto found = g_inv.find(hash);
    if (found != g_inv.end()) {
        // A known string keeps its bytes and terminator; the address, function and return address
        // become those of the latest sighting.
        CapRec &rec = found->second;
        ++rec.count;
        rec.addr = addr;
        rec.pc = entry;
        rec.ra = ra;
        return;
    }
    // The limit stops new strings only; those already recorded go on being counted above.
    if (g_inv.size() >= kInventoryLimit) return;
    CapRec rec{};
    // Long strings are stored in part while len keeps the full length, so the hex in the debug
    // report can be shorter than len says.
    rec.stored_len = static_cast<u8>(std::min<u32>(guest.len, sizeof rec.bytes));
    std::memcpy(rec.bytes, guest.bytes, rec.stored_len);
    rec.len = static_cast<u16>(guest.len);
    rec.addr = addr;
    rec.pc = entry;
    rec.ra = ra;
    rec.count = 1;
    rec.term = guest.term;
    // Translated strings are recorded too, marked by this flag. Each table load sets it afresh for
    // the whole inventory.
    rec.translated = g_table.count(hash) != 0;
    g_inv.emplace(hash, rec);
}

void inspect_argument(CPUState *cpu, int reg, u32 entry, u8 *ram, bool capture_on, bool apply_on)
{
    const u32 addr = cpu->gpr[reg];
    // Cheapest tests first, as this runs for four registers at each hooked function entry and most
    // values are not text pointers.
    if (!in_ram(addr) || !sj_first_byte_textish(rb(ram, addr)) || in_scratch_copy(addr)) return;
    GuestString guest;
    if (!sj_read_record(ram, addr, guest)) return;
    // The terminator is not hashed, so the same text ended by NUL or by FFFF finds the same table
    // entry.
    const u64 hash = source_hash(guest.bytes, guest.len);
    if (capture_on && after_terminator(ram, addr) && sj_capture_worthy(guest.bytes, guest.len)) {
        // Capture comes before redirect so that the record holds the game's own address, not that
        // of the copy. The braces release g_mtx before it is locked again below; a std::mutex
        // cannot be taken twice by one thread.
        EmuThreadLock lock(g_mtx);
        capture(guest, hash, addr, entry, cpu->gpr[kRegRa]);
    }
    if (!apply_on) return;
    EmuThreadLock lock(g_mtx);
    const auto found = g_table.find(hash);
    if (found != g_table.end()) redirect(cpu, reg, ram, guest, found->second);
}

// ---- Fixed-address passes ----

bool glyph_label_applies(const u8 *ram, const GlyphLabel &label)
{
    // The source bytes must be in RAM now, so a label whose text the game has not loaded yet stays
    // pending and is tried again in a later pass. The source may be shorter than the width.
    return !label.patched && !label.text.empty() && label.width != 0 && range_in_ram(label.addr, label.width) &&
           label.src.size() <= label.width && ram_equals(ram, label.addr, label.src);
}

void glyph_label_pass(u8 *ram)
{
    EmuThreadLock lock(g_mtx);
    // Recounted from scratch in each pass. Once it reaches zero, fixed_address_passes skips the
    // lock and the scan.
    int pending = 0;
    for (GlyphLabel &label : g_glyph_labels) {
        if (label.patched) continue;
        if (!glyph_label_applies(ram, label)) {
            ++pending;
            continue;
        }
        // Characters take two bytes, so an odd width loses its last byte: a width of 7 writes 6.
        // Spaces then cover what is left of the original text.
        const std::size_t even_width = label.width & ~1u;
        std::vector<u8> bytes = label_codes(label.text, even_width);
        pad_with_spaces(bytes, even_width);
        write_bytes(ram, label.addr, bytes);
        bless_range(ram, label.addr, static_cast<u32>(bytes.size()));
        // The label is not looked at again until the tables are loaded anew.
        label.patched = true;
    }
    g_glyph_pending = pending;
}

bool message_applies(const u8 *ram, const MsgInplace &msg)
{
    return !msg.text.empty() && !msg.src.empty() && range_in_ram(msg.addr, static_cast<u32>(msg.src.size())) &&
           ram_equals(ram, msg.addr, msg.src);
}

void write_message(u8 *ram, MsgInplace &msg)
{
    // Text longer than the source is cut from the end by two bytes at a time, which removes whole
    // characters because the length is even.
    std::vector<u8> bytes = message_codes(msg.text);
    while (bytes.size() > msg.src.size()) bytes.resize(bytes.size() - 2);
    // Set before the empty check, so that a message cut down to nothing is not retried for ever.
    msg.patched = true;
    if (bytes.empty()) return;
    // Without a terminator the text is not padded either, and the rest of the original bytes stay
    // as they are.
    if (msg.term != kTermNone) pad_with_spaces(bytes, msg.src.size());
    // Taken before the terminator is added. A 10-byte source with three characters gives 6 bytes,
    // padded to 10; FF FF follows and 12 bytes are blessed.
    const u32 written = static_cast<u32>(bytes.size());
    if (msg.term == kTermFfff) bytes.insert(bytes.end(), {0xFF, 0xFF});
    if (msg.term == kTermNul) bytes.push_back(0x00);
    write_bytes(ram, msg.addr, bytes);
    // Covers two bytes after the text for every kind of terminator; those not written are blessed
    // as they stand in RAM.
    bless_range(ram, msg.addr, written + 2);
}

void message_pass(u8 *ram)
{
    EmuThreadLock lock(g_mtx);
    int pending = 0;
    for (MsgInplace &msg : g_msg_inplace) {
        if (msg.patched) continue;
        if (message_applies(ram, msg))
            write_message(ram, msg);
        else
            ++pending;
    }
    g_msg_inplace_pending = pending;
}

void separator_pass(u8 *ram)
{
    EmuThreadLock lock(g_mtx);
    int pending = 0;
    for (NulSep &sep : g_msg_seps) {
        if (sep.done) continue;
        // 40 81 is a full-width space, low byte first. It is overwritten with FF FF, the mark that
        // ends a string for sj_read_record. Until the space is there the separator stays pending.
        if (!range_in_ram(sep.addr, 2) || rb(ram, sep.addr) != 0x40 || rb(ram, sep.addr + 1) != 0x81) {
            ++pending;
            continue;
        }
        gwb(ram, sep.addr, 0xFF);
        gwb(ram, sep.addr + 1, 0xFF);
        bless_range(ram, sep.addr, 2);
        sep.done = true;
    }
    g_msg_sep_pending = pending;
}

void fixed_address_passes(u8 *ram)
{
    // The counters are read without the lock, and each pass takes g_mtx itself, so the caller must
    // not hold it. Separators come after messages: a space that a message has just written at a
    // separator's address can be converted in the same round.
    if (g_glyph_pending.load(std::memory_order_relaxed) > 0) glyph_label_pass(ram);
    if (g_msg_inplace_pending.load(std::memory_order_relaxed) > 0) message_pass(ram);
    if (g_msg_sep_pending.load(std::memory_order_relaxed) > 0) separator_pass(ram);
}

// ---- VRAM patches ----

bool patch_inside(const VramPatch &p, s64 x, s64 y, s64 w, s64 h)
{
    // Far edges are exclusive and summed in 64 bits. A patch at x 100 with width 28 fits an upload
    // at x 64 with width 64, as both end at 128.
    return p.x >= x && p.y >= y && static_cast<s64>(p.x) + p.w <= x + w && static_cast<s64>(p.y) + p.h <= y + h;
}

bool patch_pixels_match(const VramPatch &p)
{
    // All pixels are compared before the caller writes the first one, so a patch is applied whole
    // or not at all. The indexing relies on src holding exactly w * h pixels, which
    // read_vram_patch checks.
    for (s32 row = 0; row < p.h; ++row)
        for (s32 col = 0; col < p.w; ++col)
            if (gr_vram_read(p.x + col, p.y + row) != p.src[static_cast<std::size_t>(row) * p.w + col]) return false;
    return true;
}

// Callers hold g_mtx.
int vram_patches_apply_locked(s64 x, s64 y, s64 w, s64 h, bool force)
{
    int applied = 0;
    for (VramPatch &p : g_vram_patches) {
        // `force` waives the rectangle test but not the pixel comparison below. Patches have no
        // done flag: when the game uploads the source pixels again, they are replaced again.
        if (!force && !patch_inside(p, x, y, w, h)) continue;
        if (!patch_pixels_match(p)) continue;
        for (s32 row = 0; row < p.h; ++row)
            for (s32 col = 0; col < p.w; ++col)
                gr_vram_write(p.x + col, p.y + row, p.repl[static_cast<std::size_t>(row) * p.w + col]);
        ++p.applied;
        ++applied;
    }
    return applied;
}

// ---- Debug report ----

// Appends to a caller's buffer, never past its end; a piece that does not fit is left out whole
// so that what was written stays well-formed.
class Report {
public:
    // Writes the terminator at once, so size must be at least one; text_xlate_debug_json makes
    // sure of that.
    Report(char *out, int size) : out_(out), size_(static_cast<std::size_t>(size)) { out_[0] = '\0'; }

    std::size_t remaining() const { return size_ - len_; }
    int length() const { return static_cast<int>(len_); }

    bool put(std::string_view piece)
    {
        // The extra byte is for the terminating NUL, which length() does not count.
        if (piece.size() + 1 > remaining()) return false;
        std::memcpy(out_ + len_, piece.data(), piece.size());
        len_ += piece.size();
        out_[len_] = '\0';
        return true;
    }

    // Puts the piece only when `closing` more bytes still fit after it.
    bool put_leaving(std::string_view piece, std::size_t closing)
    {
        // With 10 bytes free and 2 to be kept for closing brackets, a piece of 7 fits and one of 8
        // does not.
        return piece.size() + closing + 1 <= remaining() && put(piece);
    }

    // Formats into a fixed buffer first; a result of 768 bytes or more is left out whole, like one
    // that does not fit the report. In the attribute, `this` counts as argument one.
    __attribute__((format(printf, 2, 3))) bool putf(const char *fmt, ...)
    {
        char piece[768];
        va_list args;
        va_start(args, fmt);
        const int n = std::vsnprintf(piece, sizeof piece, fmt, args);
        va_end(args);
        return n >= 0 && static_cast<std::size_t>(n) < sizeof piece && put(std::string_view(piece, n));
    }

private:
    char *out_;
    std::size_t size_;
    std::size_t len_ = 0;
};

const char *json_bool(bool value) { return value ? "true" : "false"; }

std::string json_escaped(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

// Goes out as a single piece, so a buffer that is too small gets an empty string and not half an
// object. The caller holds g_mtx, as for the other reports.
void report_stats(Report &r)
{
    std::size_t glyph_patched = 0, msg_patched = 0;
    u64 vram_applied = 0;
    for (const GlyphLabel &label : g_glyph_labels) glyph_patched += label.patched;
    for (const MsgInplace &msg : g_msg_inplace) msg_patched += msg.patched;
    for (const VramPatch &p : g_vram_patches) vram_applied += p.applied;
    r.putf("{\"lang\":\"%s\",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,"
           "\"calls\":%llu,\"hits\":%llu,\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,"
           "\"vram_patches\":%zu,\"vram_applied\":%llu,\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,"
           "\"msg_inplace_pending\":%d}",
           json_escaped(g_lang).c_str(), json_bool(g_apply_armed), json_bool(g_capture_on), g_table.size(),
           g_inv.size(), static_cast<unsigned long long>(g_calls.load()),
           static_cast<unsigned long long>(g_hits.load()), g_glyph_labels.size(), glyph_patched,
           g_glyph_pending.load(), g_vram_patches.size(), static_cast<unsigned long long>(vram_applied),
           g_msg_inplace.size(), msg_patched, g_msg_inplace_pending.load());
}

void report_reload(Report &r)
{
    load_tables_locked();
    // Counts distinct source hashes, so it can be lower than the number of entries in the load log
    // when two entries share the same source bytes.
    r.putf("{\"reloaded\":true,\"entries\":%zu}", g_table.size());
}

constexpr std::size_t kPatchListReserve = 160;
constexpr std::size_t kGlyphListReserve = 256;
constexpr std::size_t kStringListReserve = 512;
constexpr std::size_t kHexReserve = 5;

// The comma goes before a record, not after it, so the list can stop at any point without a
// dangling comma.
std::string vpatch_record(const VramPatch &p, bool first)
{
    char record[128];
    std::snprintf(record, sizeof record, "%s{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", first ? "" : ",",
                  p.x, p.y, p.w, p.h, static_cast<unsigned long long>(p.applied));
    return record;
}

void report_vpatch(Report &r)
{
    // Tries every patch wherever it lies, which catches pixels that were uploaded before the
    // tables were loaded.
    const int applied_now = g_apply_armed ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
    const std::string head = "{\"applied_now\":" + std::to_string(applied_now) + ",\"patches\":[";
    // The 2 here and below keeps room for the closing "]}".
    if (!r.put_leaving(head, 2)) return;
    bool first = true;
    for (const VramPatch &p : g_vram_patches) {
        if (!r.put_leaving(vpatch_record(p, first), 2)) break;
        first = false;
        if (r.remaining() < kPatchListReserve) break;
    }
    r.put("]}");
}

std::string glyph_record(const GlyphLabel &label, bool first)
{
    char head[96];
    std::snprintf(head, sizeof head, "%s{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":\"", first ? "" : ",",
                  label.addr, label.width, json_bool(label.patched));
    // The key is "en" whatever the language; the value is the text that was loaded for the current
    // one. It is joined as a string because its length has no bound.
    return head + json_escaped(label.text) + "\"}";
}

void report_glyph(Report &r)
{
    r.put("[");
    bool first = true;
    for (const GlyphLabel &label : g_glyph_labels) {
        const std::string record = glyph_record(label, first);
        if (!r.put_leaving(record, 1)) break;
        first = false;
        if (r.remaining() < kGlyphListReserve) break;
    }
    r.put("]");
}

void report_strings(Report &r, bool untranslated_only)
{
    r.put("[");
    bool first = true;
    for (const auto &[hash, rec] : g_inv) {
        if (untranslated_only && rec.translated) continue;
        // A record is written in several pieces, so the room is tested before it starts. Which
        // strings make it into a small buffer depends on the hash map's order, which is
        // unspecified.
        if (r.remaining() < kStringListReserve) break;
        r.putf("%s{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%llu,"
               "\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
               first ? "" : ",", static_cast<unsigned long long>(hash), rec.addr, rec.pc, rec.ra,
               static_cast<unsigned>(rec.len), static_cast<unsigned long long>(rec.count),
               rec.term == kTermFfff ? "ffff" : "nul", json_bool(rec.translated));
        for (u8 i = 0; i < rec.stored_len && r.remaining() >= kHexReserve; ++i) r.putf("%02x", rec.bytes[i]);
        r.put("\"}");
        first = false;
    }
    r.put("]");
}

} // namespace

std::size_t chars_without_glyph(std::string_view text)
{
    constexpr u32 kIdeographicSpace = 0x3000;
    std::size_t blanks = 0;
    for_each_code_point(text, [&blanks](u32 cp) {
        const bool mark = cp == 0x0A || cp == 0x0C || cp == 0x0D;
        const bool space = cp == ' ' || cp == kIdeographicSpace;
        // glyph_code gives the same code for a real space and for an unsupported character, so
        // spaces and marks are ruled out first. "a#b" counts one blank, and a four-byte UTF-8
        // character counts four.
        if (!mark && !space && glyph_code(cp) == kFullWidthSpace) ++blanks;
    });
    return blanks;
}

// Takes no lock, as reset_for_tests calls it while holding g_mtx. The two environment switches
// keep their values.
void reset_guest_state()
{
    g_calls = 0;
    g_hits = 0;
    g_scratch_pos = 0;
    for (std::atomic<u32> &slot : g_scratch_ring) slot = 0;
}

} // namespace text_xlate

using namespace text_xlate;

void text_xlate_on_dispatch(CPUState *cpu, u32 entry)
{
    const bool capture_on = g_capture_on.load(std::memory_order_relaxed);
    const bool apply_on = g_apply_armed.load(std::memory_order_relaxed);
    if (!capture_on && !apply_on) return;
    u8 *ram = memory_get_ram_ptr();
    if (!ram) return;
    // Counts only calls made while capture or translation is on. The first one yields 0, so the
    // fixed-address passes run at once and then every 512 calls.
    const u64 n = g_calls.fetch_add(1, std::memory_order_relaxed);
    // Needs translation on; capture alone leaves the game's memory untouched. Running before the
    // arguments are inspected means that they are read with the in-place changes already made.
    if (apply_on && n % kPassEvery == 0) fixed_address_passes(ram);
    for (int reg = kRegA0; reg <= kRegA3; ++reg) inspect_argument(cpu, reg, entry, ram, capture_on, apply_on);
}

int text_xlate_vram_upload(int x, int y, int w, int h)
{
    // Two atomic loads spare the lock for uploads when there is nothing to patch.
    if (g_vram_patch_n.load(std::memory_order_relaxed) == 0 || !g_apply_armed.load(std::memory_order_relaxed))
        return 0;
    EmuThreadLock lock(g_mtx);
    return vram_patches_apply_locked(x, y, w, h, false);
}

int text_xlate_debug_json(const char *sub, char *out, int size)
{
    if (!out || size <= 0) return 0;
    // Held for the whole report, which is why "reload" calls load_tables_locked and "vpatch" the
    // locked patch routine.
    std::lock_guard<std::mutex> lock(g_mtx);
    Report r(out, size);
    const std::string_view which = sub ? sub : "stats";
    if (which == "reload")
        report_reload(r);
    else if (which == "stats")
        report_stats(r);
    else if (which == "vpatch")
        report_vpatch(r);
    else if (which == "glyph")
        report_glyph(r);
    else
        report_strings(r, which == "todo");
    return r.length();
}
