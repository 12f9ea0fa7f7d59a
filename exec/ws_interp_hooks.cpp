// The widescreen substitutions of interpreted instructions and the automatic cull-site detection,
// with the per-PC caches that keep the detectors' KiB-wide scans off the per-instruction path.
#include "exec/ws_interp_hooks.h"

#include <cstring>

#include "core/memory.h"
#include "core/text_source_guard.h"
#include "debug/debug_server.h"
#include "exec/ws_interp_internal.h"
#include "exec/ws_interp_services.h"

// Gives the interpreter a widescreen result for an instruction before it runs its ordinary one.
// ws_interp_substitute decodes the word and dispatches by opcode: a handler either completes the
// instruction and returns DONE, reports a branch outcome, or returns PLAIN with registers and
// memory untouched. BLTZ goes through dirty_ram_bltz_taken instead, and loads are adjusted by
// ws_interp_after_load once their value is pending. The automatic detectors copy guest code into
// shared static buffers and keep their answers in three static caches, so calls must not overlap.
u32 g_ws_backdrop_lo = 0;
u32 g_ws_backdrop_hi = 0;

namespace {

constexpr u32 kPhysMask = 0x1FFFFFFFu;
constexpr u32 kCameraWord = 0x1F800174u; // the camera x is its upper half, at 0x1F800176
// Must stay a power of two, because cached() masks the word index with kCacheEntries - 1.
constexpr u32 kCacheEntries = 8192;
// Marks an entry as filled, so that a stored answer of 0 differs from a zeroed entry. Detector
// answers have to leave this bit clear.
constexpr s32 kFilled = 1 << 30;

// One cache entry: valid only while PC, code generation and the word in RAM all match.
struct CacheEntry {
    u32 pc;
    u32 gen;
    u32 word;
    s32 result; // kFilled | the detector's answer
};
static_assert(sizeof(CacheEntry) == 16);

// One cache per detector: the same PC can have a different answer in each, so they cannot share
// entries.
CacheEntry s_bltz_cache[kCacheEntries];
CacheEntry s_cull_cache[kCacheEntries];
CacheEntry s_backdrop_cache[kCacheEntries];

// Scratch window overwritten by each cull_window_detect call; nothing may rely on its contents
// afterwards.
u32 s_cull_words[ws_window::kCullWords];

struct Fields {
    u32 op, rs, rt, rd, funct;
    u32 imm;  // zero-extended
    u32 simm; // sign-extended
};

// Splits the word into every field at once, whatever its format. For 0x2442FFF0 that gives op 9,
// rs 2, rt 2, imm 0xFFF0 and simm 0xFFFFFFF0; simm is unsigned so that adding it wraps, here
// subtracting 16.
Fields decode(u32 word)
{
    return Fields{word >> 26,         (word >> 21) & 31, (word >> 16) & 31, (word >> 11) & 31, word & 63,
                  word & 0xFFFF, static_cast<u32>(static_cast<s32>(static_cast<s16>(word & 0xFFFF)))};
}

// The cached answer at pc, or fill it with detect(). A PC outside RAM is no site.
template <typename Detect>
s32 cached(CacheEntry *cache, u32 pc, Detect detect)
{
    u32 word = 0;
    if (!ws_window::ram_word(pc, &word))
        return 0;
    // Direct-mapped by word address: PCs 0x8000 bytes apart, such as 0x80010000 and 0x80018000,
    // share a slot and evict each other. The full PC comparison below tells them apart.
    CacheEntry &e = cache[(pc >> 2) & (kCacheEntries - 1)];
    if (e.result & kFilled && e.pc == pc && e.gen == g_dirty_ram_code_gen && e.word == word)
        return e.result & ~kFilled;
    // Negative answers are stored too, so an instruction that is no site costs one scan until its
    // entry is evicted or its generation or word changes.
    const s32 answer = detect();
    e = CacheEntry{pc, g_dirty_ram_code_gen, word, answer | kFilled};
    return answer;
}

void write_reg(CPUState *cpu, u32 reg, u32 value)
{
    cpu->gpr[reg] = value;
    // Register 0 reads as zero on MIPS, so it is cleared after each write instead of testing reg;
    // a substitution that targets r0 is thereby discarded.
    cpu->gpr[0] = 0;
}

int done(CPUState *cpu, u32 reg, u32 value)
{
    write_reg(cpu, reg, value);
    return WS_INTERP_DONE;
}

bool margin_active() { return psx_ws_x_margin() > 0; }

// Keep: a taken branch at a branch-keep site is not taken while the margin is active.
int apply_keep(u32 pc, int taken)
{
    if (taken && psx_ws_is_cull_branch_keep_site(pc) && margin_active())
        return 0;
    return taken;
}

int branch_outcome(int taken) { return taken ? WS_INTERP_TAKEN : WS_INTERP_NOT_TAKEN; }

// BGEZ, BLTZAL, BGEZAL (BLTZ is decided by dirty_ram_bltz_taken on every path).
int regimm_branch(u32 pc, u32 word, const Fields &f, u32 value)
{
    int taken;
    if (f.rt == 0x01)
        taken = psx_ws_is_cull_bgez_site(pc) ? psx_ws_cull_bgez(value) : static_cast<s32>(value) >= 0;
    else if (f.rt == 0x10)
        taken = static_cast<s32>(value) < 0;
    else
        taken = static_cast<s32>(value) >= 0;
    taken = apply_keep(pc, taken);
    taken = static_cast<int>(psx_ws_masked_reject_site(pc, word, value, static_cast<u32>(taken)));
    return static_cast<int>(psx_ws_nclip_branch(pc, word, value, static_cast<u32>(taken)));
}

// Computes the outcome even where no site matches, so opcodes 0x04 to 0x07 never return PLAIN.
// Only REGIMM forms other than BGEZ, BLTZAL and BGEZAL do, BLTZ among them.
int conditional_branch(CPUState *cpu, u32 pc, u32 word, const Fields &f)
{
    const u32 s = cpu->gpr[f.rs];
    const u32 t = cpu->gpr[f.rt];
    int taken;
    switch (f.op) {
    case 0x01:
        if (f.rt != 0x01 && f.rt != 0x10 && f.rt != 0x11)
            return WS_INTERP_PLAIN;
        return branch_outcome(regimm_branch(pc, word, f, s));
    case 0x04:
        return branch_outcome(apply_keep(pc, s == t));
    case 0x05:
        taken = apply_keep(pc, s != t);
        return branch_outcome(static_cast<int>(psx_ws_masked_reject_site(pc, word, s, static_cast<u32>(taken))));
    default: // BLEZ, BGTZ
        taken = f.op == 0x06 ? static_cast<s32>(s) <= 0 : static_cast<s32>(s) > 0;
        taken = apply_keep(pc, taken);
        return branch_outcome(static_cast<int>(psx_ws_nclip_branch(pc, word, s, static_cast<u32>(taken))));
    }
}

int exec_addi(CPUState *cpu, u32 pc, u32 word, const Fields &f)
{
    u32 t = 0;
    if (psx_ws_angle_site(pc, word, &t))
        return done(cpu, f.rt, t);
    // ADDIU from r0 is the load-constant idiom, so the immediate itself is the bound and no
    // register has to be read.
    if (f.op == 0x09 && f.rs == 0 && f.rt != 0 && psx_ws_is_signed_x_bound_site(pc, word))
        return done(cpu, f.rt, psx_ws_screen_x_bound(static_cast<s32>(f.simm), word));
    const u32 sum = cpu->gpr[f.rs] + f.simm;
    // The two bias sites move in opposite directions: a lower site subtracts the activation margin
    // from the ordinary sum and the other adds it. With a sum of 100 and a margin of 40 they give
    // 60 and 140.
    if (psx_ws_is_cull_bias_lower_site(pc))
        return done(cpu, f.rt, sum - static_cast<u32>(psx_ws_activation_margin()));
    if (psx_ws_is_cull_bias_site(pc))
        return done(cpu, f.rt, sum + static_cast<u32>(psx_ws_activation_margin()));
    return WS_INTERP_PLAIN;
}

bool screen_width_auto_site(u32 pc, u32 imm)
{
    // The cheap tests come first, since ws_cull_site may have to scan a whole window on a cache
    // miss.
    return psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(imm) && ws_cull_site(pc);
}

int exec_slti(CPUState *cpu, u32 pc, u32 word, const Fields &f)
{
    const u32 s = cpu->gpr[f.rs];
    // t starts as the ordinary comparison result, which the site helpers receive both as input and
    // as the place for their replacement.
    u32 t = static_cast<s32>(s) < static_cast<s32>(f.simm) ? 1 : 0;
    if (psx_ws_aspect_cone_site(cpu, pc, word, t, &t) || psx_ws_cull_keep_site(pc, word, t, &t))
        return done(cpu, f.rt, t);
    if (psx_ws_is_cull_depth_site(pc))
        return done(cpu, f.rt, static_cast<s32>(s) < static_cast<s32>(psx_ws_depth_bound(f.simm)) ? 1 : 0);
    // With immediate 0 the SLTI is a sign test, so it uses the same helper as a BLTZ at a screen x
    // site.
    if (f.imm == 0 && psx_ws_is_cull_screen_x_site(pc))
        return done(cpu, f.rt, static_cast<u32>(psx_ws_cull_bltz_hi(s)));
    if (psx_ws_is_cull_slti_lower_site(pc))
        return done(cpu, f.rt, static_cast<u32>(psx_ws_cull_slti_lower(s, f.imm)));
    // The automatic detection is consulted last, so explicitly listed sites take precedence over
    // it.
    if (psx_ws_is_cull_slti_site(pc) || screen_width_auto_site(pc, f.imm))
        return done(cpu, f.rt, static_cast<u32>(psx_ws_cull_slti(s, f.imm)));
    return WS_INTERP_PLAIN;
}

int exec_sltiu(CPUState *cpu, u32 pc, u32 word, const Fields &f)
{
    const u32 s = cpu->gpr[f.rs];
    // SLTIU sign-extends its immediate and then compares unsigned: 0xFFFF means 0xFFFFFFFF, not
    // 65535.
    u32 t = s < f.simm ? 1 : 0;
    if (psx_ws_cull_keep_site(pc, word, t, &t))
        return done(cpu, f.rt, t);
    if (psx_ws_is_cull_depth_site(pc))
        return done(cpu, f.rt, s < psx_ws_depth_bound(f.simm) ? 1 : 0);
    if (psx_ws_is_cull_vxrange_site(pc))
        return done(cpu, f.rt, static_cast<u32>(psx_ws_cull_vxrange(s, f.imm)));
    // One unsigned compare checks both ends of a range, so the bound grows by twice the margin.
    // With immediate 320 and margin 40 the bound is 400; if the value was already raised by 40, x
    // from -40 to 359 passes.
    if (psx_ws_is_cull_range_site(pc))
        return done(cpu, f.rt, s < f.simm + 2u * static_cast<u32>(psx_ws_activation_margin()) ? 1 : 0);
    if (psx_ws_is_cull_screen_x_site(pc) || screen_width_auto_site(pc, f.imm))
        return done(cpu, f.rt, static_cast<u32>(psx_ws_cull_sltiu(s, f.imm)));
    return WS_INTERP_PLAIN;
}

int exec_lui(CPUState *cpu, u32 pc, u32 word, const Fields &f)
{
    if (psx_ws_is_signed_x_bound_site(pc, word))
        return done(cpu, f.rt, psx_ws_player_x_bound(f.imm << 16, word));
    if (psx_ws_is_cull_screen_x_site(pc))
        return done(cpu, f.rt, psx_ws_cull_lui_hi(f.imm));
    return WS_INTERP_PLAIN;
}

// SH at a backdrop site stores the backdrop x of the half instead of the half.
int exec_sh(CPUState *cpu, u32 pc, const Fields &f)
{
    const u32 address = cpu->gpr[f.rs] + f.simm;
    // An odd address is left to the ordinary path, so no store happens here for a misaligned SH.
    if ((address & 1) || !psx_ws_is_backdrop_site(pc))
        return WS_INTERP_PLAIN;
    // The half is sign-extended before the conversion because x can be negative: 0xFFF0 is passed
    // as -16. The result is cut back to 16 bits for the store.
    const s32 half = static_cast<s16>(cpu->gpr[f.rt] & 0xFFFF);
    g_debug_last_store_pc = pc;
    cpu->write_half(address, psx_ws_backdrop_x(half) & 0xFFFF);
    return WS_INTERP_DONE;
}

int exec_special(CPUState *cpu, u32 pc, u32 word, const Fields &f)
{
    const u32 s = cpu->gpr[f.rs];
    const u32 t = cpu->gpr[f.rt];
    switch (f.funct) {
    case 0x22: // SUB
    case 0x23: // SUBU
        // Subtracting from r0 is a negation, and the margin is added before negating: t = 100 with
        // margin 40 gives -140.
        if (f.rs == 0 && psx_ws_is_cull_negsub_site(pc))
            return done(cpu, f.rd, 0u - (t + static_cast<u32>(psx_ws_x_margin())));
        return WS_INTERP_PLAIN;
    case 0x24: { // AND
        if (g_psx_ws_sxy_cull_n <= 0)
            return WS_INTERP_PLAIN;
        // The helper names the register that holds the vertex, with 0 meaning no match. It reads
        // guest memory through sxy_fold_word.
        const u32 v = psx_ws_sxy_cull_vertex_reg(pc, word, sxy_fold_word) & 31;
        if (v == 0)
            return WS_INTERP_PLAIN;
        // AND is commutative, so the vertex may sit in either operand; the remaining one is passed
        // as the other value.
        const u32 other = f.rs == v ? t : s;
        return done(cpu, f.rd, psx_ws_cull_sxy_and(other, cpu->gpr[v]));
    }
    case 0x2A: { // SLT
        u32 r = static_cast<s32>(s) < static_cast<s32>(t) ? 1 : 0;
        // The first helper that matches ends the chain and its r is the result, so the order of
        // these calls sets their priority.
        if (psx_ws_cull_scale_site(pc, word, s, t, &r) || psx_ws_aspect_cone_site(cpu, pc, word, r, &r) ||
            psx_ws_cull_keep_site(pc, word, r, &r))
            return done(cpu, f.rd, r);
        return WS_INTERP_PLAIN;
    }
    case 0x2B: { // SLTU
        u32 r = s < t ? 1 : 0;
        if (psx_ws_cull_packed_x_site(pc, word, s, t, &r) || psx_ws_cull_scale_site(pc, word, s, t, &r) ||
            psx_ws_cull_keep_site(pc, word, r, &r))
            return done(cpu, f.rd, r);
        if (psx_ws_is_cull_screen_x_site(pc))
            return done(cpu, f.rd, static_cast<u32>(psx_ws_cull_sltu_band(s, t)));
        return WS_INTERP_PLAIN;
    }
    default:
        return WS_INTERP_PLAIN;
    }
}

// Cheap filter for the only instruction forms the classifier accepts as bounds: ADDI, ADDIU, ADDU
// and OR. It keeps other opcodes away from the backdrop lookup.
bool backdrop_candidate(const Fields &f)
{
    return f.op == 0x08 || f.op == 0x09 || (f.op == 0 && (f.funct == 0x21 || f.funct == 0x25));
}

// The debug record of a backdrop substitution and the table range it shows, read without side
// effects (the byte's address comes from a guest register).
void note_backdrop(CPUState *cpu, u32 pc, int kind, s32 span, u32 old_value, u32 new_value)
{
    const u32 *r = cpu->gpr;
    const s32 camera_half = static_cast<s16>(ws_peek_word(kCameraWord) >> 16);
    const u32 byte_address = r[16] + 3;
    // Reads the containing aligned word and shifts the wanted byte down, little-endian: an address
    // ending in 3 shifts by 24.
    const u32 byte = (ws_peek_word(byte_address & ~3u) >> (8 * (byte_address & 3))) & 0xFF;
    psx_ws_backdrop_ring_note(static_cast<int>(pc), kind, span, static_cast<int>(old_value),
                              static_cast<int>(new_value), static_cast<s16>(r[23] & 0xFFFF), camera_half,
                              static_cast<int>(byte), static_cast<int>(r[20]), static_cast<int>(r[16]));
    // r23 indexes a word table at r20, so an implausible index leaves the previous range in place.
    // With r20 = 0x80100000, r23 = 2 and 0x300 stored at 0x80100008, the range ends at 0x80100700.
    if (r[23] >= 1 && r[23] <= 256) {
        g_ws_backdrop_lo = r[20];
        g_ws_backdrop_hi = r[20] + ws_peek_word(r[20] + 4 * r[23]) + 0x400;
    }
}

int exec_backdrop(CPUState *cpu, u32 pc, const Fields &f)
{
    s32 span = 0;
    const int kind = ws_backdrop_site(pc, &span);
    if (kind == 0)
        return WS_INTERP_PLAIN;
    u32 value, dest;
    if (f.op == 0x08 || f.op == 0x09) {
        value = cpu->gpr[f.rs] + f.simm;
        dest = f.rt;
    } else {
        // A register form qualifies only as a copy, with one operand r0, so the value is in
        // whichever operand is not r0.
        value = cpu->gpr[f.rt != 0 ? f.rt : f.rs];
        dest = f.rd;
    }
    g_ws_bd_from_interp = 1;
    const u32 widened = psx_ws_backdrop_value(value, kind == 2, span, 0, 0);
    write_reg(cpu, dest, widened);
    note_backdrop(cpu, pc, kind, span, value, widened);
    return WS_INTERP_DONE;
}

int cull_window_detect(u32 pc, bool bltz)
{
    u32 count = 0, index = 0;
    if (!ws_window::copy(pc, ws_window::kCullAfter, s_cull_words, &count, &index))
        return 0;
    if (!psx_ws_func_has_screen_cull(s_cull_words, count))
        return 0;
    // A BLTZ must itself be accepted at its index in the window, while for the other compares a
    // screen cull in the surrounding code is enough.
    return bltz ? psx_ws_cull_bltz_at(s_cull_words, count, index) : 1;
}

} // namespace

namespace ws_window {

bool ram_word(u32 pc, u32 *word)
{
    u32 physical = 0;
    if (!physical_in_ram(pc, &physical))
        return false;
    std::memcpy(word, g_psx_ram + physical, 4);
    return true;
}

// Maps a guest PC to a word-aligned offset in g_psx_ram. KSEG2 addresses and physical addresses
// from 8 MiB up, including the scratchpad, are refused; lower ones are folded by the RAM mask, so
// mirrors reach the same word.
bool physical_in_ram(u32 pc, u32 *physical)
{
    const u32 phys = pc & kPhysMask;
    if (pc >= 0xC0000000u || (phys & 0x1F800000u) != 0)
        return false;
    *physical = (phys & g_psx_ram_mask) & ~3u;
    return *physical + 4 <= g_psx_ram_size;
}

// Copies the words from kBefore bytes before pc through words_after words past it, clamped to RAM
// at both ends. out must hold kBefore / 4 + words_after + 1 words. Near the start of RAM the
// window begins at 0, so index, not a constant, locates pc.
bool copy(u32 pc, u32 words_after, u32 *out, u32 *count, u32 *index)
{
    u32 phys = 0;
    if (!physical_in_ram(pc, &phys))
        return false;
    const u32 start = phys > kBefore ? phys - kBefore : 0;
    u32 last = phys + 4 * words_after;
    if (last > g_psx_ram_size - 4)
        last = g_psx_ram_size - 4;
    *count = (last - start) / 4 + 1;
    *index = (phys - start) / 4;
    std::memcpy(out, g_psx_ram + start, 4 * *count);
    return true;
}

} // namespace ws_window

// Explicit sites win over automatic detection, and the plain sign test is the fallback. The chosen
// outcome then passes through the same three adjustments as the other REGIMM branches.
int dirty_ram_bltz_taken(u32 pc, u32 word, u32 value)
{
    int taken;
    if (psx_ws_is_cull_bltz_site(pc))
        taken = psx_ws_cull_bltz(value);
    else if (psx_ws_is_cull_screen_x_site(pc))
        taken = psx_ws_cull_bltz_hi(value);
    else if (psx_ws_auto_cull_on() && cached(s_bltz_cache, pc, [pc] { return cull_window_detect(pc, true); }))
        taken = psx_ws_cull_bltz(value);
    else
        taken = static_cast<s32>(value) < 0;
    taken = apply_keep(pc, taken);
    taken = static_cast<int>(psx_ws_masked_reject_site(pc, word, value, static_cast<u32>(taken)));
    return static_cast<int>(psx_ws_nclip_branch(pc, word, value, static_cast<u32>(taken)));
}

int ws_cull_site(u32 pc)
{
    return cached(s_cull_cache, pc, [pc] { return cull_window_detect(pc, false); });
}

u32 sxy_fold_word(u32 address)
{
    // Takes physical addresses only: a KSEG0 address such as 0x80010000 exceeds the 8 MiB limit
    // and yields all ones instead of a read.
    if (address > 0x7FFFFFu)
        return 0xFFFFFFFFu;
    u32 word = 0;
    std::memcpy(&word, g_psx_ram + ((address & g_psx_ram_mask) & ~3u), 4);
    return word;
}

int ws_backdrop_site(u32 pc, s32 *span)
{
    const s32 packed = cached(s_backdrop_cache, pc, [pc] {
        s32 found_span = 0;
        u32 phys = 0;
        if (!ws_window::physical_in_ram(pc, &phys))
            return 0;
        // Must match the start that copy() computes, because the classifier turns window indices
        // back into addresses from it. Those are physical, hence phys rather than pc is passed as
        // the address to match.
        const u32 start = phys > ws_window::kBefore ? phys - ws_window::kBefore : 0;
        u32 count = 0, index = 0;
        ws_window::copy(pc, ws_window::kBackdropAfter, ws_backdrop_window(), &count,
                        &index);
        const int kind = psx_ws_backdrop_kind_at(count, start, phys, &found_span);
        // Packs kind into bits 0-7 and span into bits 8-23 so both fit one cache result below
        // kFilled. Kind 2 with span 22 becomes 0x1602.
        return (kind & 0xFF) | static_cast<s32>(static_cast<u32>(found_span & 0xFFFF) << 8);
    });
    *span = static_cast<s16>((packed >> 8) & 0xFFFF);
    return static_cast<s8>(packed & 0xFF);
}

int ws_interp_substitute(CPUState *cpu, u32 pc, u32 word)
{
    const Fields f = decode(word);
    // A candidate that proves to be no backdrop site falls through to the switch, so an ADDIU can
    // still match one of the other site kinds.
    if (backdrop_candidate(f) && psx_ws_backdrop_preload()) {
        if (exec_backdrop(cpu, pc, f) == WS_INTERP_DONE)
            return WS_INTERP_DONE;
    }
    switch (f.op) {
    case 0x00: return exec_special(cpu, pc, word, f);
    case 0x01: case 0x04: case 0x05: case 0x06: case 0x07: return conditional_branch(cpu, pc, word, f);
    case 0x08: case 0x09: return exec_addi(cpu, pc, word, f);
    case 0x0A: return exec_slti(cpu, pc, word, f);
    case 0x0B: return exec_sltiu(cpu, pc, word, f);
    case 0x0D:
        // ORI from r0 also loads a constant, but zero-extended, so imm is passed here where the
        // ADDIU case passes simm.
        if (f.rs == 0 && f.rt != 0 && psx_ws_is_signed_x_bound_site(pc, word))
            return done(cpu, f.rt, psx_ws_screen_x_bound(static_cast<s32>(f.imm), word));
        return WS_INTERP_PLAIN;
    case 0x0F: return exec_lui(cpu, pc, word, f);
    case 0x29: return exec_sh(cpu, pc, f);
    default: return WS_INTERP_PLAIN;
    }
}

// Has to run right after the load, while its value is still pending and not yet in the register.
// Only LW, LH and LHU are considered; the first matching LW site wins, and the clip-edge test
// applies to all three.
void ws_interp_after_load(CPUState *cpu, u32 pc, u32 word)
{
    const Fields f = decode(word);
    if ((f.op != 0x23 && f.op != 0x21 && f.op != 0x25) || f.rt == 0)
        return;
    // The load put its value into the delay slot; a substitution replaces it there.
    if (cpu->pending_load_reg != f.rt || cpu->pending_load_age != 0)
        return;
    u32 &value = cpu->pending_load_value;
    if (f.op == 0x23) {
        if (psx_ws_is_local_viewport_width_site(pc)) {
            value = psx_ws_local_viewport_width(value);
            return;
        }
        if (psx_ws_is_cull_plane_nx_site(pc)) {
            value = psx_ws_plane_nx(value);
            return;
        }
        if (psx_ws_is_cull_xclip_load_site(pc)) {
            value = psx_ws_xclip_bound(value);
            return;
        }
    }
    if (psx_ws_is_cull_clip_edge_x_load_site(pc))
        value = psx_ws_clip_edge_x(value, psx_ws_clip_edge_width());
}

// Zeroing clears kFilled in every entry, which forces each PC to be detected again on its next
// lookup.
void ws_interp_caches_reset(void)
{
    std::memset(s_bltz_cache, 0, sizeof s_bltz_cache);
    std::memset(s_cull_cache, 0, sizeof s_cull_cache);
    std::memset(s_backdrop_cache, 0, sizeof s_backdrop_cache);
}
