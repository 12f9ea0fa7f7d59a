// PGXP's CPU hooks: the guest code calls them after it has executed a load, store, ALU
// instruction, multiply/divide or COP2 transfer, and they carry the precise shadows of the values
// involved along. They only ever change shadows, never guest state. Outside CPU mode no floating
// point runs: every scalar (double) path sits behind the CPU-mode test.
#include <cmath>
#include <utility>

#include "core/mips_encoding.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_internal.h"

namespace {

using namespace mips;

// HI and LO follow the 32 general registers in the same shadow arrays, so index 32 and 33 reach
// them without a special case.
constexpr u32 kHi = 32;
constexpr u32 kLo = 33;
constexpr u32 kSxy2 = 14;
constexpr u32 kSxyP = 15;

// Depth and projection describe the whole point, so changing either half drops them; the other
// half's precise and rounded flags survive.
constexpr u16 kKeepLowHalfDropped = 0xFFA2;  // clears x, z, projection, x rounded, unclamped
constexpr u16 kKeepHighHalfDropped = 0xFF91; // clears y, z, projection, y rounded, unclamped

struct Insn {
    u32 op, funct, rs, rt, rd, sa;
};

// Splits out the fields of both formats whatever the opcode, and callers read just those that
// apply. 0x00851021 gives op 0, rs 4, rt 5, rd 2 and funct 0x21.
Insn decode(u32 word)
{
    return {word >> 26, word & 0x3Fu, (word >> 21) & 31u, (word >> 16) & 31u, (word >> 11) & 31u, (word >> 6) & 31u};
}

// The register shadows live for the whole process at fixed addresses.
PGXPValue *const s_gpr = pgxp_gpr_shadows();
PgxpScalarValue *const s_gpr_s = pgxp_gpr_scalars();
PGXPValue *const s_gte = pgxp_gte_shadows();
PgxpScalarValue *const s_gte_s = pgxp_gte_scalars();
PGXPValue *const s_gtc = pgxp_gtc_shadows();
PgxpScalarValue *const s_gtc_s = pgxp_gtc_scalars();

// The generation and CPU mode, read once when a hook starts: neither changes while it runs.
u32 s_gen;
bool s_cpu_mode;

// Must run before a hook tests or builds a shadow, because live, plain and set_scalar read s_gen
// instead of asking for the generation again.
void begin_hook()
{
    s_gen = pgxp_generation();
    s_cpu_mode = pgxp_cpu_mode() != 0;
}

u32 lo16(u32 v) { return v & 0xFFFFu; }
u32 hi16(u32 v) { return v >> 16; }
s32 signed_lo(u32 v) { return static_cast<s16>(v & 0xFFFFu); }
s32 signed_hi(u32 v) { return static_cast<s16>(v >> 16); }
s32 as_s32(u32 v) { return static_cast<s32>(v); }
// 16.16 of an integer half, wrapping like the guest's 32-bit arithmetic.
s32 half_to_fixed(s64 half) { return static_cast<s32>(static_cast<u32>(half) << 16); }
// b is 64-bit because a half's change in 16.16 can reach 65535 * 65536, which does not fit in s32;
// the sum is then taken modulo 2^32.
s32 wrap_add(s32 a, s64 b) { return static_cast<s32>(static_cast<u32>(a) + static_cast<u32>(b)); }

bool live(const PGXPValue &v) { return v.gen == s_gen; }
bool valid(const PGXPValue *v) { return v && live(*v); }
// The helpers that take single halves refuse a shadow with this flag; it can only travel on
// through a whole-word copy.
bool unclamped(const PGXPValue &v) { return (v.flags & PGXP_FLAG_UNCLAMPED) != 0; }
// A depth of 0 means none, so the flag alone is not enough.
bool has_depth(const PGXPValue *v) { return valid(v) && (v->flags & PGXP_FLAG_Z) && v->z != 0; }
bool both_halves(const PGXPValue &v) { return (v.flags & 3u) == 3u; }

// A live shadow that knows its word but has no precise half: x and y carry no meaning until their
// flags are set.
PGXPValue plain(u32 value)
{
    PGXPValue v{};
    v.value = as_s32(value);
    v.gen = s_gen;
    return v;
}

// A shadow carried to a register that now holds `value`: what of it still holds, else plain.
PGXPValue carried(PGXPValue *source, u32 value)
{
    // A null source stands for r0 here, so r0 and a shadow of an older generation end the same
    // way.
    if (!valid(source)) return plain(value);
    // This works on the source entry itself, not on the copy, so callers that log the source must
    // save it first.
    pgxp_apply_value_change(source, value);
    return *source;
}

// Relies on 0 not being the current generation.
void invalidate(PgxpScalarValue &s) { s.gen = 0; }

// Comparing the word as well catches a register that changed while its scalar stayed behind.
bool scalar_live(const PgxpScalarValue &s, u32 word) { return s.gen == s_gen && static_cast<u32>(s.word) == word; }

void set_scalar(PgxpScalarValue &s, double value, u32 word)
{
    s.value = value;
    s.word = as_s32(word);
    s.gen = s_gen;
}

bool is_signed16(u32 v) { return static_cast<u32>(signed_lo(v)) == v; }
// Accepts sign- and zero-extended halves: 0xFFFF8000 and 0x00008000 pass, 0x00018000 does not.
bool is_16bit_quantity(u32 v) { return is_signed16(v) || v <= 0xFFFFu; }

// The precise value of a register that holds a 16-bit quantity: its scalar shadow, or one derived
// from an exact coordinate shadow. CPU mode only.
bool register_scalar(const PGXPValue &c, const PgxpScalarValue &s, u32 v, double *out)
{
    if (scalar_live(s, v)) {
        *out = s.value;
        return true;
    }
    // The high half of the shadow must be the bare extension bits, which tells a single quantity
    // from a packed x, y pair. x is signed, so a zero-extended value needs 65536 added: 0x0000FFFE
    // with x at -1.5 gives 65534.5, while 0xFFFFFFFE gives -1.5.
    if (!live(c) || static_cast<u32>(c.value) != v || !both_halves(c) || !is_16bit_quantity(v) ||
        static_cast<u32>(c.y) != (v & 0xFFFF0000u))
        return false;
    *out = c.x / 65536.0 + (v <= 0xFFFFu && (v & 0x8000u) ? 65536.0 : 0.0);
    return true;
}

// A view of the static register arrays, not a copy: writes through a const Regs still reach the
// shared shadows.
struct Regs {
    PGXPValue *gpr = s_gpr;
    PgxpScalarValue *gpr_s = s_gpr_s;

    // r0 has no scalar; its exact zero enters through the integer value in scalar_or_int.
    bool scalar(u32 r, u32 v, double *out) const { return r != 0 && register_scalar(gpr[r], gpr_s[r], v, out); }
    // The register's scalar, or its integer value; whether it was precise.
    bool scalar_or_int(u32 r, u32 v, double *out) const
    {
        if (scalar(r, v, out)) return true;
        *out = as_s32(v);
        return false;
    }
    // Null for r0, which valid() and carried() take as having no shadow.
    PGXPValue *shadow(u32 r) const { return r ? &gpr[r] : nullptr; }
};

// ---- Loads ----

bool reads_whole_word(u32 op, u32 address)
{
    // On the little-endian bus LWL at offset 3 and LWR at offset 0 transfer all four bytes. At
    // other offsets they merge with the old register, and the load hook falls back to a plain
    // shadow.
    return op == OP_LW || (op == OP_LWL && (address & 3u) == 3u) || (op == OP_LWR && (address & 3u) == 0);
}

PGXPValue loaded_word(u32 address, u32 value)
{
    PGXPValue *entry = pgxp_word_entry(address);
    if (!valid(entry)) return plain(value);
    // The word in memory differs from the one the shadow was made for, so the entry is adjusted in
    // place and not just in the register's copy.
    if (static_cast<u32>(entry->value) != value) {
        // The note must come before the change, since the checkpoint needs the old entry to undo
        // it.
        pgxp_checkpoint_note(entry);
        pgxp_apply_value_change(entry, value);
    }
    return *entry;
}

// The exact sign- or zero-extension, with the precise half of the word it came from when that
// half still holds the loaded 16 bits.
PGXPValue loaded_half(u32 address, u32 value)
{
    PGXPValue v = plain(value);
    // The high half is pure extension and so exact: loading 0xFFFE with LH gives 0xFFFFFFFE and y
    // = 0xFFFF0000, or -1.0. This is the form register_scalar recognises.
    v.y = as_s32(value & 0xFFFF0000u);
    v.flags = PGXP_FLAG_Y;
    const PGXPValue *entry = pgxp_word_entry(address);
    if (!valid(entry) || unclamped(*entry)) return v;
    const bool high = (address & 2u) != 0;
    const u32 precise = high ? PGXP_FLAG_Y : PGXP_FLAG_X;
    const u32 bits = high ? hi16(static_cast<u32>(entry->value)) : lo16(static_cast<u32>(entry->value));
    // Only the loaded half has to agree with memory; a change in the other half of the word does
    // not matter here.
    if (!(entry->flags & precise) || bits != lo16(value)) return v;
    const u32 rounded = high ? PGXP_FLAG_Y_ROUNDED : PGXP_FLAG_X_ROUNDED;
    // The loaded half lands in the register's low half whichever half it came from, so a precise y
    // becomes x and its rounded flag moves with it. No depth is carried, as one coordinate is not
    // a point.
    v.x = high ? entry->y : entry->x;
    v.flags = static_cast<u16>(PGXP_FLAG_X | PGXP_FLAG_Y | ((entry->flags & rounded) ? PGXP_FLAG_X_ROUNDED : 0u));
    return v;
}

// ---- Stores ----

void store_byte(PGXPValue *entry, u32 address, u32 value)
{
    // A stale entry stays stale: one byte cannot make its word known.
    if (!live(*entry)) return;
    // At offset 2, storing 0xAB into 0x11223344 shifts by 16 and gives 0x11AB3344; the high half
    // then loses its precision while the low half keeps it.
    const u32 shift = (address & 3u) * 8u;
    const u32 word = (static_cast<u32>(entry->value) & ~(0xFFu << shift)) | ((value & 0xFFu) << shift);
    entry->value = as_s32(word);
    entry->z = 0;
    entry->flags &= (address & 2u) ? kKeepHighHalfDropped : kKeepLowHalfDropped;
}

// The stored half from rt's scalar (CPU mode), rounded to 16.16 from below.
bool half_from_scalar(const Regs &regs, u32 rt, u32 value, s32 *fixed, bool *rounded)
{
    if (rt == 0 || !scalar_live(regs.gpr_s[rt], value)) return false;
    const double s = regs.gpr_s[rt].value;
    const s32 h = signed_lo(value);
    // The integer may differ from the scalar by rounding, so for h = 10 a scalar strictly between
    // 9 and 12 is accepted. A scalar of 65534.5 stored as 0xFFFE fails, since h is -2, and the
    // coordinate shadow is tried instead. For h = 11 and s = 10.75 the floor is 10, so the half is
    // marked rounded.
    if (!(s - h > -1.0 && s - h < 2.0)) return false;
    *fixed = static_cast<s32>(std::floor(s * 65536.0));
    *rounded = std::floor(s) != h;
    return true;
}

bool half_from_coordinate(const PGXPValue *src, u32 value, s32 *fixed, bool *rounded)
{
    // A halfword store writes just the low 16 bits, so the high half of rt's shadow need not
    // match.
    if (!valid(src) || !(src->flags & PGXP_FLAG_X) || unclamped(*src) ||
        lo16(static_cast<u32>(src->value)) != lo16(value))
        return false;
    *fixed = src->x;
    *rounded = (src->flags & PGXP_FLAG_X_ROUNDED) != 0;
    return true;
}

void store_half(const Regs &regs, PGXPValue *entry, u32 rt, u32 address, u32 value)
{
    const bool high = (address & 2u) != 0;
    // A live entry keeps its other half. A stale one starts from zero with no precise half, so its
    // recorded word may not match memory in the half that was not written; a later whole-word load
    // compares the words.
    PGXPValue v = live(*entry) ? *entry : plain(0);
    const u32 shift = high ? 16u : 0u;
    v.value = as_s32((static_cast<u32>(v.value) & ~(0xFFFFu << shift)) | (lo16(value) << shift));
    v.flags &= high ? kKeepHighHalfDropped : kKeepLowHalfDropped;
    v.z = 0;
    s32 fixed = 0;
    bool rounded = false;
    // The scalar is tried first, in CPU mode, and the coordinate shadow is used when there is none
    // that fits. If neither does, the half stays without a precise flag.
    if ((s_cpu_mode && half_from_scalar(regs, rt, value, &fixed, &rounded)) ||
        half_from_coordinate(regs.shadow(rt), value, &fixed, &rounded)) {
        (high ? v.y : v.x) = fixed;
        v.flags |= high ? PGXP_FLAG_Y : PGXP_FLAG_X;
        if (rounded) v.flags |= high ? PGXP_FLAG_Y_ROUNDED : PGXP_FLAG_X_ROUNDED;
    }
    *entry = v;
    pgxp_store_ring_record(41, static_cast<u8>(rt), regs.shadow(rt), address, lo16(value), entry);
}

// A stored 16-bit quantity whose scalar is known becomes an exact word with a precise low half.
bool word_from_scalar(const Regs &regs, u32 rt, u32 value, PGXPValue *out)
{
    // Unlike a halfword store this writes the high half too, so the register must be a proper sign
    // extension; 0x0000FFFE is refused.
    if (rt == 0 || !scalar_live(regs.gpr_s[rt], value) || !is_signed16(value)) return false;
    const double s = regs.gpr_s[rt].value;
    const s32 h = as_s32(value);
    if (!(s - h > -1.0 && s - h < 2.0)) return false;
    *out = plain(value);
    // A value of 5 with scalar 5.5 gives x = 0x58000 and y = 0, not marked rounded because the
    // floor is still 5.
    out->x = static_cast<s32>(std::floor(s * 65536.0));
    out->y = as_s32(value & 0xFFFF0000u);
    out->flags = static_cast<u16>(PGXP_FLAG_X | PGXP_FLAG_Y | (std::floor(s) != h ? PGXP_FLAG_X_ROUNDED : 0u));
    return true;
}

void store_word(const Regs &regs, PGXPValue *entry, u32 rt, u32 address, u32 value)
{
    PGXPValue *src = regs.shadow(rt);
    // Saved before carried() can alter the register's shadow, so the ring records the source as it
    // was.
    const PGXPValue before = src ? *src : PGXPValue{};
    *entry = carried(src, value);
    // On failure the output is untouched and the carried shadow stays in place; on success it
    // replaces that shadow whole, depth included.
    if (s_cpu_mode) word_from_scalar(regs, rt, value, entry);
    pgxp_store_ring_record(43, static_cast<u8>(rt), src ? &before : nullptr, address, value, entry);
}

bool writes_whole_word(u32 op, u32 address)
{
    // At these offsets SWL and SWR write all four bytes just like SW.
    return op == OP_SW || (op == OP_SWL && (address & 3u) == 3u) || (op == OP_SWR && (address & 3u) == 0);
}

// ---- ALU ----

struct AluCase {
    Insn in;
    // The operands follow the instruction's use: for shifts a is the value of rt and b that of rs,
    // for immediates b is the extended immediate.
    u32 result, a, b;
    Regs regs;
    bool cpu;
};

// Copies the other operand's shadow (OR/ADD/SUB with r0, ADDI/ADDIU with 0).
PGXPValue copy_of(const AluCase &c, u32 source) { return carried(c.regs.shadow(source), c.result); }

struct HalfSource {
    const PGXPValue *shadow;
    // The operand as the instruction saw it, which can differ from the word stored in the shadow;
    // the halves are compared one by one.
    u32 operand;
};

// Whether a shadow can stand for one half of its operand after a bitwise operation that left the
// half's low 11 bits alone.
bool bitwise_half_usable(const HalfSource &s, u32 result, bool high)
{
    if (!valid(s.shadow) || unclamped(*s.shadow)) return false;
    const u32 precise = high ? PGXP_FLAG_Y : PGXP_FLAG_X;
    const u32 rounded = high ? PGXP_FLAG_Y_ROUNDED : PGXP_FLAG_X_ROUNDED;
    const u32 mine = static_cast<u32>(s.shadow->value);
    const u32 half = high ? hi16(s.operand) : lo16(s.operand);
    if (!(s.shadow->flags & precise) || (high ? hi16(mine) : lo16(mine)) != half) return false;
    const s32 f = high ? s.shadow->y : s.shadow->x;
    if (!pgxp_half_matches(f, static_cast<s16>(half), (s.shadow->flags & rounded) != 0, pgxp_unsat11_register_half(half)))
        return false;
    // ORI 0x8000 on 0x0064 changes bit 15 alone and keeps the half; ANDI 0xFF on 0x0164 clears bit
    // 8 and loses it.
    return ((result ^ s.operand) & (high ? 0x07FF0000u : 0x7FFu)) == 0;
}

PGXPValue bitwise(const PGXPValue *a_shadow, u32 a, const PGXPValue *b_shadow, u32 b, u32 result)
{
    PGXPValue d = plain(result);
    HalfSource first{a_shadow, a}, second{b_shadow, b};
    // An operand with depth goes first so that, where both could supply a half, the one that is a
    // projected point wins.
    if (!has_depth(first.shadow) && has_depth(second.shadow)) std::swap(first, second);
    const HalfSource *low = bitwise_half_usable(first, result, false)    ? &first
                            : bitwise_half_usable(second, result, false) ? &second
                                                                         : nullptr;
    if (low) {
        // Moves the precise half by as much as the integer half moved: 0x0064 at 100.5 that
        // becomes 0x8064 changes by -32768 and gives -32667.5, keeping the fraction.
        d.x = wrap_add(low->shadow->x, s64{signed_lo(result) - signed_lo(low->operand)} * 65536);
        d.flags |= PGXP_FLAG_X | (low->shadow->flags & PGXP_FLAG_X_ROUNDED);
    } else if (lo16(result) == 0) {
        // A half of the result that is zero is exact even with no usable source; d.x is already 0.
        d.flags |= PGXP_FLAG_X;
    }
    const HalfSource *high = bitwise_half_usable(first, result, true)    ? &first
                             : bitwise_half_usable(second, result, true) ? &second
                                                                         : nullptr;
    if (high) {
        d.y = wrap_add(high->shadow->y, s64{signed_hi(result) - signed_hi(high->operand)} * 65536);
        d.flags |= PGXP_FLAG_Y | (high->shadow->flags & PGXP_FLAG_Y_ROUNDED);
    } else if (result < 0x10000u) {
        d.flags |= PGXP_FLAG_Y;
    }
    // Depth survives only if both halves come from one operand and the other has no depth of its
    // own; otherwise the result is not clearly one projected point.
    if (low && low == high) {
        const HalfSource &other = low == &first ? second : first;
        if (has_depth(low->shadow) && !has_depth(other.shadow)) {
            d.z = low->shadow->z;
            d.flags |= PGXP_FLAG_Z;
        }
    }
    return d;
}

// r0 takes part in a bitwise operation as an exact zero with no precise half.
PGXPValue bitwise_of_registers(const AluCase &c)
{
    const PGXPValue zero_shadow = plain(0);
    const PGXPValue *sa = c.in.rs ? &c.regs.gpr[c.in.rs] : &zero_shadow;
    const PGXPValue *sb = c.in.rt ? &c.regs.gpr[c.in.rt] : &zero_shadow;
    return bitwise(sa, c.a, sb, c.b, c.result);
}

PGXPValue bitwise_immediate(const AluCase &c)
{
    PGXPValue d = bitwise(c.regs.shadow(c.in.rs), c.a, nullptr, 0, c.result);
    // Filling an empty low half, as after LUI, makes it exactly the immediate: LUI 0x1234 then ORI
    // 0x0056 gives x = 0x00560000. The bitwise path refuses this half because its low 11 bits
    // changed.
    if (c.in.op == OP_ORI && !(d.flags & PGXP_FLAG_X) && lo16(c.a) == 0) {
        d.x = half_to_fixed(c.b);
        d.flags |= PGXP_FLAG_X;
    }
    return d;
}

PGXPValue add_immediate(const AluCase &c)
{
    const s32 k = as_s32(c.b);
    // Adding 0 is a register move and is carried outside CPU mode too, so it has to come before
    // the mode test.
    if (k == 0) return copy_of(c, c.in.rs);
    if (!c.cpu) return plain(c.result);
    const u32 v = c.a;
    const PGXPValue *s = c.regs.shadow(c.in.rs);
    // The halves can be treated apart only if the low one neither carries nor borrows. For
    // 0x00050010, adding 0x20 gives 0x30 and x moves by 32.0; adding -0x20 gives -16 and is
    // refused. The scalar path has no such limit.
    const s64 low_sum = s64{lo16(v)} + k;
    if (v + static_cast<u32>(k) != c.result || low_sum < 0 || low_sum > 0xFFFF || !valid(s) || unclamped(*s))
        return plain(c.result);
    const bool low_match = lo16(static_cast<u32>(s->value)) == lo16(v);
    const bool high_match = hi16(static_cast<u32>(s->value)) == hi16(v);
    const bool x_usable = (s->flags & PGXP_FLAG_X) && low_match;
    const bool y_usable = (s->flags & PGXP_FLAG_Y) && high_match;
    if (!x_usable && !y_usable) return plain(c.result);
    PGXPValue d = plain(c.result);
    // A half without a usable shadow takes its integer value, so both halves of the result can be
    // flagged.
    d.x = x_usable ? wrap_add(s->x, s64{k} * 65536) : half_to_fixed(low_sum);
    d.y = y_usable ? s->y : as_s32(v & 0xFFFF0000u);
    d.flags = PGXP_FLAG_X | PGXP_FLAG_Y;
    // 0x11 and 0x22 pair each precise flag with its rounded flag, so a rounded mark counts only
    // beside a precise half.
    if ((s->flags & 0x11u) == 0x11u && low_match) d.flags |= PGXP_FLAG_X_ROUNDED;
    if ((s->flags & 0x22u) == 0x22u && high_match) d.flags |= PGXP_FLAG_Y_ROUNDED;
    // Depth belongs to the whole point, so both halves must be precise and the shadow must match
    // the full register value.
    if (both_halves(*s) && static_cast<u32>(s->value) == v && has_depth(s)) {
        d.z = s->z;
        d.flags |= PGXP_FLAG_Z;
    }
    return d;
}

// One operand's part in an add or subtract: per half its precise value when that half is precise
// and still belongs to the register value, else the integer half in 16.16.
struct AddOperand {
    s32 x, y;
    u16 rounded;
    // Set when at least one half came from the shadow; without it the operand is the plain
    // integer.
    bool precise;
};

AddOperand add_operand(const PGXPValue *s, u32 v)
{
    // Starts from the integer halves, so a null, stale or unclamped shadow still yields usable
    // numbers.
    AddOperand o{half_to_fixed(lo16(v)), as_s32(v & 0xFFFF0000u), 0, false};
    if (!valid(s) || unclamped(*s)) return o;
    const u32 mine = static_cast<u32>(s->value);
    if ((s->flags & PGXP_FLAG_X) && lo16(mine) == lo16(v)) {
        o.x = s->x;
        o.rounded |= s->flags & PGXP_FLAG_X_ROUNDED;
        o.precise = true;
    }
    if ((s->flags & PGXP_FLAG_Y) && hi16(mine) == hi16(v)) {
        o.y = s->y;
        o.rounded |= s->flags & PGXP_FLAG_Y_ROUNDED;
        o.precise = true;
    }
    return o;
}

bool full_shadow_of(const PGXPValue *s, u32 v) { return valid(s) && both_halves(*s) && static_cast<u32>(s->value) == v; }

PGXPValue add_sub(const AluCase &c, bool sub)
{
    if (!c.cpu) return plain(c.result);
    const u32 expected = sub ? c.a - c.b : c.a + c.b;
    // As in add_immediate, a carry or borrow out of the low half would tie the halves together.
    // 0x00020003 + 0x00010004 has none, so x = 3.25 plus 4 gives 7.25 and y = 2.5 plus 1 gives
    // 3.5.
    const s64 low_sum = sub ? s64{lo16(c.a)} - lo16(c.b) : s64{lo16(c.a)} + lo16(c.b);
    if (c.result != expected || low_sum < 0 || low_sum > 0xFFFF) return plain(c.result);
    const PGXPValue *sa = c.regs.shadow(c.in.rs);
    const PGXPValue *sb = c.regs.shadow(c.in.rt);
    const AddOperand oa = add_operand(sa, c.a);
    const AddOperand ob = add_operand(sb, c.b);
    if (!oa.precise && !ob.precise) return plain(c.result);
    PGXPValue d = plain(c.result);
    // The negation is done in 64 bits because the smallest s32 has no positive counterpart.
    d.x = sub ? wrap_add(oa.x, -s64{ob.x}) : wrap_add(oa.x, ob.x);
    d.y = sub ? wrap_add(oa.y, -s64{ob.y}) : wrap_add(oa.y, ob.y);
    d.flags = static_cast<u16>(PGXP_FLAG_X | PGXP_FLAG_Y | oa.rounded | ob.rounded);
    const PGXPValue *depth = nullptr;
    // A point moved by an offset keeps its depth; with depth on both sides neither is chosen. In a
    // subtraction only rs can supply it, and in an addition rt is considered only when rs has no
    // full shadow.
    if (full_shadow_of(sa, c.a))
        depth = has_depth(sa) && !has_depth(sb) ? sa : nullptr;
    else if (!sub && full_shadow_of(sb, c.b))
        depth = has_depth(sb) && !has_depth(sa) ? sb : nullptr;
    if (depth) {
        d.z = depth->z;
        d.flags |= PGXP_FLAG_Z;
    }
    return d;
}

bool is_variable_shift(u32 funct) { return funct == F_SLLV || funct == F_SRLV || funct == F_SRAV; }
// Variable shifts use just the low five bits of the register, as the CPU does: an amount of 48
// shifts by 16.
u32 shift_amount(const AluCase &c) { return is_variable_shift(c.in.funct) ? (c.b & 31u) : c.in.sa; }
bool is_left_shift(u32 funct) { return funct == F_SLL || funct == F_SLLV; }

// A shift by 16 moves one half of an exact coordinate into the other.
PGXPValue shift(const AluCase &c)
{
    PGXPValue d = plain(c.result);
    const PGXPValue *s = c.regs.shadow(c.in.rt);
    // Only a shift by 16 lines up with the halves; other amounts leave a plain shadow here and are
    // followed by shifted_scalar.
    if (!c.cpu || shift_amount(c) != 16 || !valid(s)) return d;
    const u32 mine = static_cast<u32>(s->value);
    if (is_left_shift(c.in.funct)) {
        if (!unclamped(*s) && (s->flags & PGXP_FLAG_X) && lo16(mine) == lo16(c.a)) {
            d.y = s->x;
            d.flags |= PGXP_FLAG_Y | ((s->flags & PGXP_FLAG_X_ROUNDED) ? PGXP_FLAG_Y_ROUNDED : 0u);
        }
        // The zeros shifted in are exact, so the low half is precise even when the high half is
        // not.
        d.x = 0;
        d.flags |= PGXP_FLAG_X;
    } else {
        if (!unclamped(*s) && (s->flags & PGXP_FLAG_Y) && hi16(mine) == hi16(c.a)) {
            d.x = s->y;
            d.flags |= PGXP_FLAG_X | ((s->flags & PGXP_FLAG_Y_ROUNDED) ? PGXP_FLAG_X_ROUNDED : 0u);
        }
        // Taken from the result, so it holds zeros for SRL and sign bits for SRA. 0xFFFE0005
        // shifted by SRA gives 0xFFFFFFFE and y = -1.0, which register_scalar can read as one
        // quantity.
        d.y = as_s32(c.result & 0xFFFF0000u);
        d.flags |= PGXP_FLAG_Y;
    }
    return d;
}

PGXPValue special_shadow(const AluCase &c)
{
    const u32 rs = c.in.rs, rt = c.in.rt;
    switch (c.in.funct) {
    case F_SLL: case F_SRL: case F_SRA: case F_SLLV: case F_SRLV: case F_SRAV: return shift(c);
    case F_MFHI: case F_MFLO: {
        PGXPValue *hl = &c.regs.gpr[c.in.funct == F_MFHI ? kHi : kLo];
        return c.cpu ? carried(hl, c.result) : plain(c.result);
    }
    case F_MTHI: case F_MTLO: return c.cpu ? carried(c.regs.shadow(rs), c.result) : plain(c.result);
    case F_ADD: case F_ADDU:
        // An operand of r0 makes this a move. These tests come before add_sub because copies are
        // carried outside CPU mode too, while real sums are not.
        if (rt == 0) return copy_of(c, rs);
        if (rs == 0) return copy_of(c, rt);
        return add_sub(c, false);
    case F_SUB: case F_SUBU: return rt == 0 ? copy_of(c, rs) : add_sub(c, true);
    case F_OR:
        if (rs == 0) return copy_of(c, rt);
        if (rt == 0) return copy_of(c, rs);
        return bitwise_of_registers(c);
    case F_AND: case F_XOR: case F_NOR: return bitwise_of_registers(c);
    default: return plain(c.result);
    }
}

PGXPValue alu_shadow(const AluCase &c)
{
    switch (c.in.op) {
    case OP_SPECIAL: return special_shadow(c);
    case OP_LUI: {
        PGXPValue d = plain(c.result);
        // LUI clears the low half, so both halves are known exactly; x stays 0.
        d.y = as_s32(c.result & 0xFFFF0000u);
        d.flags = PGXP_FLAG_X | PGXP_FLAG_Y;
        return d;
    }
    case OP_ADDI: case OP_ADDIU: return add_immediate(c);
    case OP_ANDI: case OP_ORI: case OP_XORI: return bitwise_immediate(c);
    default: return plain(c.result); // SLTI, SLTIU, MFC0 and the other coprocessor reads
    }
}

// ---- Scalars of the destination (CPU mode) ----

bool shifted_scalar(const AluCase &c, double *out)
{
    const u32 n = shift_amount(c);
    double s = 0;
    if (!c.regs.scalar(c.in.rt, c.a, &s)) return false;
    switch (c.in.funct) {
    case F_SLL: case F_SLLV:
        // The shifted value must still fit in 32 signed bits: 0x4000 << 2 passes, but 0x40000000
        // << 1 turns negative and is refused.
        if (s64{as_s32(c.a)} * (s64{1} << n) != s64{as_s32(c.result)}) return false;
        *out = std::ldexp(s, static_cast<int>(n));
        return true;
    case F_SRL: case F_SRLV:
        // SRL fills with zeros, so for a negative operand it is not a division by a power of two.
        if (as_s32(c.a) < 0) return false;
        *out = std::ldexp(s, -static_cast<int>(n));
        return true;
    // The scalar keeps the fraction the integer loses: 5 >> 1 is 2, while the scalar becomes 2.5.
    default: // SRA, SRAV
        *out = std::ldexp(s, -static_cast<int>(n));
        return true;
    }
}

bool add_sub_scalar(const AluCase &c, bool sub, double *out)
{
    const s64 sum = sub ? s64{as_s32(c.a)} - as_s32(c.b) : s64{as_s32(c.a)} + as_s32(c.b);
    // The sum taken in 64 bits must equal the result, which rules out signed overflow.
    if (sum != as_s32(c.result)) return false;
    double a = 0, b = 0;
    // Both calls have to run, since each also fills in its operand; joining them with || would
    // leave b at 0 when a is precise.
    const bool pa = c.regs.scalar_or_int(c.in.rs, c.a, &a);
    const bool pb = c.regs.scalar_or_int(c.in.rt, c.b, &b);
    if (!pa && !pb) return false;
    *out = sub ? a - b : a + b;
    return true;
}

bool special_scalar(const AluCase &c, double *out)
{
    const u32 rs = c.in.rs, rt = c.in.rt;
    switch (c.in.funct) {
    case F_SLL: case F_SRL: case F_SRA: case F_SLLV: case F_SRLV: case F_SRAV: return shifted_scalar(c, out);
    case F_ADD: case F_ADDU: return add_sub_scalar(c, false, out);
    case F_SUB: case F_SUBU: return add_sub_scalar(c, true, out);
    case F_OR:
        // OR is followed only as a move, with r0 on at least one side; with r0 on both, scalar()
        // refuses.
        if (rs != 0 && rt != 0) return false;
        return c.regs.scalar(rs ? rs : rt, c.result, out);
    case F_MFHI: case F_MFLO: {
        const PgxpScalarValue &hl = c.regs.gpr_s[c.in.funct == F_MFHI ? kHi : kLo];
        if (!scalar_live(hl, c.result)) return false;
        *out = hl.value;
        return true;
    }
    case F_MTHI: case F_MTLO: return c.regs.scalar(rs, c.result, out);
    default: return false;
    }
}

bool alu_scalar(const AluCase &c, double *out)
{
    if (c.in.op == OP_SPECIAL) return special_scalar(c, out);
    if (c.in.op != OP_ADDI && c.in.op != OP_ADDIU) return false;
    const s32 k = as_s32(c.b);
    double s = 0;
    // The scalar follows only if the 32-bit addition did not overflow.
    if (s64{as_s32(c.a)} + k != s64{as_s32(c.result)} || !c.regs.scalar(c.in.rs, c.a, &s)) return false;
    *out = s + k;
    return true;
}

// MTHI and MTLO map to 32 and 33, so the caller's test for destination 0 discards only results
// written to r0.
u32 alu_destination(const Insn &in)
{
    if (in.op != OP_SPECIAL) return in.rt;
    if (in.funct == F_MTHI) return kHi;
    if (in.funct == F_MTLO) return kLo;
    return in.rd;
}

// ---- Multiply and divide (CPU mode) ----

bool muldiv_scalar(const Regs &regs, const Insn &in, u32 lo, u32 rs_value, u32 rt_value, double *out)
{
    const bool is_unsigned = in.funct == F_MULTU || in.funct == F_DIVU;
    // With the top bit set, the signed reading used here would differ from the unsigned operand.
    if (is_unsigned && (as_s32(rs_value) < 0 || as_s32(rt_value) < 0)) return false;
    double a = 0, b = 0;
    const bool pa = regs.scalar_or_int(in.rs, rs_value, &a);
    const bool pb = regs.scalar_or_int(in.rt, rt_value, &b);
    if (!pa && !pb) return false;
    if (in.funct == F_MULT || in.funct == F_MULTU) {
        // LO must hold the whole signed product; 0x10000 * 0x10000 leaves 0 in LO and is refused.
        if (s64{as_s32(lo)} != s64{as_s32(rs_value)} * as_s32(rt_value)) return false;
        *out = a * b;
        return true;
    }
    // b can be 0.0 although the integer divisor is not, so both are tested; the last case is the
    // quotient that overflows. The scalar quotient is not truncated: 7 / 2 leaves 3 in LO and 3.5
    // here.
    if (rt_value == 0 || b == 0.0 || (rs_value == 0x80000000u && rt_value == 0xFFFFFFFFu)) return false;
    *out = a / b;
    return true;
}

// ---- COP2 transfers ----

// Writing SXY2 or SXYP leaves both shadows alike.
void mirror_sxy(u32 reg)
{
    PGXPValue *gte = s_gte;
    if (reg == kSxy2) gte[kSxyP] = gte[kSxy2];
    if (reg == kSxyP) gte[kSxy2] = gte[kSxyP];
}

void cop2_load(u32 rt, u32 value, u32 address)
{
    // Register 0 is an ordinary GTE data register, so there is no r0 exception here.
    s_gte[rt] = loaded_word(address, value);
    // Memory entries hold no scalars, so the old one would describe the overwritten value.
    invalidate(s_gte_s[rt]);
    mirror_sxy(rt);
}

void cop2_store(u32 rt, u32 value, u32 address)
{
    PGXPValue *entry = pgxp_word_entry(address);
    if (!entry) return;
    pgxp_checkpoint_note(entry);
    PGXPValue *reg = &s_gte[rt];
    // Saved because carried() can change the register's shadow before the ring records it.
    const PGXPValue before = *reg;
    *entry = carried(reg, value);
    pgxp_store_ring_record(58, static_cast<u8>(rt), &before, address, value, entry);
}

// MFC2 and CFC2 in CPU mode: GPR rt takes the GTE register's shadow and its scalar.
void cop2_read(const Regs &regs, PGXPValue *shadows, PgxpScalarValue *scalars, const Insn &in, u32 value)
{
    regs.gpr[in.rt] = carried(&shadows[in.rd], value);
    if (!s_cpu_mode) return;
    // The scalar moves only if it belongs to the very word that was read; otherwise the one left
    // in rt must go.
    if (scalar_live(scalars[in.rd], value))
        regs.gpr_s[in.rt] = scalars[in.rd];
    else
        invalidate(regs.gpr_s[in.rt]);
}

void cop2_move_to_data(const Regs &regs, const Insn &in, u32 value)
{
    PgxpScalarValue &scalar = s_gte_s[in.rd];
    s_gte[in.rd] = carried(regs.shadow(in.rt), value);
    invalidate(scalar);
    // Data registers 8 to 11 are IR0 to IR3, the 16-bit operands for which a scalar is kept on a
    // move to the GTE.
    const bool ir_register = in.rd >= 8 && in.rd <= 11;
    if (s_cpu_mode && ir_register) {
        // The register keeps 16 bits, so a wider value would no longer match its scalar.
        if (in.rt != 0 && scalar_live(regs.gpr_s[in.rt], value) && is_signed16(value)) scalar = regs.gpr_s[in.rt];
        return;
    }
    // Does nothing for registers other than SXY2 and SXYP, so the early return for the IR
    // registers skips nothing.
    mirror_sxy(in.rd);
}

void cop2_move_to_control(const Regs &regs, const Insn &in, u32 value)
{
    PGXPValue &shadow = s_gtc[in.rd];
    PgxpScalarValue &scalar = s_gtc_s[in.rd];
    // Outside CPU mode control registers carry no precision; a move from r0 is an exact integer in
    // either mode.
    if (!s_cpu_mode || in.rt == 0) {
        shadow = plain(value);
        invalidate(scalar);
        return;
    }
    shadow = carried(regs.shadow(in.rt), value);
    if (scalar_live(regs.gpr_s[in.rt], value))
        scalar = regs.gpr_s[in.rt];
    else
        invalidate(scalar);
}

void cop2_transfer(const Insn &in, u32 value)
{
    const Regs regs;
    // For COP2 moves the rs field selects the kind of transfer and names no register.
    switch (in.rs) {
    case CO_MF:
        // A read into r0 is discarded by the CPU, and shadow 0 must not gain a value.
        if (in.rt) cop2_read(regs, s_gte, s_gte_s, in, value);
        return;
    case CO_CF:
        if (!in.rt) return;
        if (s_cpu_mode) {
            cop2_read(regs, s_gtc, s_gtc_s, in, value);
        } else {
            regs.gpr[in.rt] = plain(value);
            invalidate(regs.gpr_s[in.rt]);
        }
        return;
    case CO_MT: cop2_move_to_data(regs, in, value); return;
    case CO_CT: cop2_move_to_control(regs, in, value); return;
    default: return;
    }
}

} // namespace

// ---- The hooks ----

void psx_pgxp_load(CPUState *, u32 instruction, u32 address, u32 value)
{
    if (!g_psx_pgxp_active) return;
    const Insn in = decode(instruction);
    if (in.rt == 0) return;
    begin_hook();
    const Regs regs;
    // The loaded value replaces the register, so its scalar goes in either mode; after LH or LHU
    // one can still be derived from the coordinate shadow.
    invalidate(regs.gpr_s[in.rt]);
    PGXPValue &dest = regs.gpr[in.rt];
    if (reads_whole_word(in.op, address))
        dest = loaded_word(address, value);
    else if (in.op == OP_LH || in.op == OP_LHU)
        dest = loaded_half(address, value);
    else
        dest = plain(value);
}

void psx_pgxp_store(CPUState *, u32 instruction, u32 address, u32 value)
{
    if (!g_psx_pgxp_active) return;
    begin_hook();
    PGXPValue *entry = pgxp_word_entry(address);
    if (!entry) return;
    // Has to precede the store helpers, which overwrite the entry in place.
    pgxp_checkpoint_note(entry);
    const Insn in = decode(instruction);
    const Regs regs;
    // SWL and SWR at offsets that write only part of the word match no case and invalidate the
    // entry.
    if (in.op == OP_SB)
        store_byte(entry, address, value);
    else if (in.op == OP_SH)
        store_half(regs, entry, in.rt, address, value);
    else if (writes_whole_word(in.op, address))
        store_word(regs, entry, in.rt, address, value);
    else
        entry->gen = 0;
}

void psx_pgxp_alu(CPUState *, u32 instruction, u32 result, u32 a, u32 b)
{
    if (!g_psx_pgxp_active) return;
    const Insn in = decode(instruction);
    const u32 d = alu_destination(in);
    if (d == 0) return;
    begin_hook();
    const AluCase c{in, result, a, b, Regs{}, s_cpu_mode};
    // Both shadows come from the sources as they were: the destination may be one of them.
    double scalar = 0;
    // Worked out before the new shadow is written, because register_scalar may derive the scalar
    // from the coordinate shadow of a source that is also the destination.
    const bool has_scalar = c.cpu && alu_scalar(c, &scalar);
    c.regs.gpr[d] = alu_shadow(c);
    if (!c.cpu) return;
    if (has_scalar)
        set_scalar(c.regs.gpr_s[d], scalar, result);
    else
        invalidate(c.regs.gpr_s[d]);
}

void psx_pgxp_muldiv(CPUState *, u32 instruction, u32 hi, u32 lo, u32 rs_value, u32 rt_value)
{
    if (!g_psx_pgxp_active) return;
    begin_hook();
    const Regs regs;
    // Outside CPU mode too, the old HI and LO shadows must be replaced, since both registers have
    // new values.
    regs.gpr[kHi] = plain(hi);
    regs.gpr[kLo] = plain(lo);
    invalidate(regs.gpr_s[kHi]);
    invalidate(regs.gpr_s[kLo]);
    if (!s_cpu_mode) return;
    double scalar = 0;
    // Only LO can gain a scalar, from the product or quotient; HI stays plain.
    if (muldiv_scalar(regs, decode(instruction), lo, rs_value, rt_value, &scalar)) set_scalar(regs.gpr_s[kLo], scalar, lo);
}

void psx_pgxp_cop2(CPUState *, u32 instruction, u32 value, u32 address)
{
    if (!g_psx_pgxp_active) return;
    begin_hook();
    const Insn in = decode(instruction);
    // A COP2 word with bit 25 set is a GTE command and not a move, so it changes nothing here.
    if (in.op == OP_LWC2)
        cop2_load(in.rt, value, address);
    else if (in.op == OP_SWC2)
        cop2_store(in.rt, value, address);
    else if (in.op == OP_COP2 && !(instruction & (1u << 25)))
        cop2_transfer(in, value);
}

