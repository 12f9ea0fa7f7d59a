// PGXP's CPU hooks, one table of cases per hook family. Every case seeds shadows, runs the hooks
// as the interpreter calls them and checks the shadows they leave; every hook call also checks
// that the CPU state and guest RAM are byte-identical afterwards (a hook only ever moves shadows).
//
// Golden values are 16.16 fixed point: 100.5 = 6586368, 50.25 = 3293184, 4 = 262144.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/memory.h"
#include "exec/overlay_slot_owners.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_internal.h"
#include "tests/exec/interp_runner.h"

namespace {

using namespace mips;

// The encoders take operands in assembly order, destination first, and reorder them for r_type,
// which wants rs before rt. The variable shifts therefore name rt, the value, before rs, the
// amount.
constexpr u32 srl(u32 rd, u32 rt, u32 sa) { return r_type(0, rt, rd, sa, 0x02); }
constexpr u32 srlv(u32 rd, u32 rt, u32 rs) { return r_type(rs, rt, rd, 0, 0x06); }
constexpr u32 sllv(u32 rd, u32 rt, u32 rs) { return r_type(rs, rt, rd, 0, 0x04); }
// The trailing underscore is needed because "and" and "or" are reserved operator words in C++.
constexpr u32 and_(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 0x24); }
constexpr u32 or_(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 0x25); }
constexpr u32 subu(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 0x23); }

// kA and kB lie 16 bytes apart, so cases can also use kB + 4 or kA + 4 without one word's entry
// touching another's.
constexpr u32 kA = 0x80100000u; // RAM words the cases use
constexpr u32 kB = 0x80100010u;
constexpr u32 kIo = 0x1F801070u; // I_STAT: no shadow
constexpr u32 kWord = 0x00320064u; // SX 100, SY 50
constexpr s32 kX = 6586368;        // 100.5
constexpr s32 kY = 3293184;        // 50.25
constexpr s32 kStep = 65536;

// Builds a shadow stamped with the current generation. Cases have to call it after the
// invalidation in run_cases, which is why seeding sits in a lambda and not in the table itself.
// The flags used here are 0x01 for a precise x, 0x02 for a precise y, 0x04 for depth, 0x10 and
// 0x20 for a rounded x and y, and 0x40 for unclamped.
PGXPValue live(s32 x, s32 y, u16 z, u16 flags, u32 value)
{
    PGXPValue v{};
    v.x = x;
    v.y = y;
    v.z = z;
    v.flags = flags;
    v.value = static_cast<s32>(value);
    v.gen = pgxp_generation();
    return v;
}

// Returns a reference into the live table, so a case can assign through it to seed and read it
// again to check. Entries 32 and 33 are HI and LO.
PGXPValue &gpr(u32 r) { return pgxp_gpr_shadows()[r]; }
PGXPValue &gte(u32 r) { return pgxp_gte_shadows()[r]; }
PGXPValue &gtc(u32 r) { return pgxp_gtc_shadows()[r]; }
PgxpScalarValue &gpr_s(u32 r) { return pgxp_gpr_scalars()[r]; }
PgxpScalarValue &gte_s(u32 r) { return pgxp_gte_scalars()[r]; }
// The address has to be one with a shadow entry: pgxp_word_entry returns null for I/O such as kIo,
// and this dereferences the result.
PGXPValue &word(u32 address) { return *pgxp_word_entry(address); }

// A scalar is a double kept beside the integer word it belongs to. The word is stored with it so
// that scalar_live can tell when the register has since taken another value.
void seed_scalar(PgxpScalarValue &s, double value, u32 word)
{
    s.value = value;
    s.word = static_cast<s32>(word);
    s.gen = pgxp_generation();
}

// Both tests are needed: the generation rejects scalars from before an invalidation, and the word
// rejects one whose register now holds a different integer.
bool scalar_live(const PgxpScalarValue &s, u32 word)
{
    return s.gen == pgxp_generation() && static_cast<u32>(s.word) == word;
}

// The guest state a hook must leave alone: a CPU state full of a pattern and all of guest RAM.
struct GuestSnapshot {
    // The registers hold a pattern that has nothing to do with a case's operands. Hooks receive
    // their operands as arguments, so an expected shadow can come only from those and the seeded
    // shadows.
    CPUState cpu;
    std::unique_ptr<u8[]> ram{new u8[PSX_RAM_BUFFER_BYTES]};
    GuestSnapshot()
    {
        // Clears the whole struct first, because run compares it as raw bytes, including the
        // fields that are not set below.
        std::memset(&cpu, 0, sizeof cpu);
        // The multiplier is odd, so the 32 values all differ and a write to one register or a swap
        // of two shows up. Even entry 0 is non-zero here, so a hook that cleared r0 would be
        // caught.
        for (u32 i = 0; i < 32; ++i)
            cpu.gpr[i] = 0x9E3779B9u * (i + 1);
        cpu.pc = 0x80012340u;
        cpu.hi = 0x1111u;
        cpu.lo = 0x2222u;
        std::memcpy(ram.get(), memory_get_ram_ptr(), PSX_RAM_BUFFER_BYTES);
    }
};

// Calls one hook through the table compiled code uses and checks that no guest state changed.
struct Hook {
    std::function<void(CPUState *)> call;
    const char *what;
};

// Takes a fresh snapshot for every hook, so a failure names the hook that made the change and not
// a later one. The hook works on a copy of the CPU state but on the real guest RAM, hence the full
// copy of RAM each time.
void run(const Hook &hook)
{
    GuestSnapshot before;
    CPUState cpu = before.cpu;
    hook.call(&cpu);
    EXPECT_EQ(std::memcmp(&cpu, &before.cpu, sizeof cpu), 0) << hook.what << " changed the CPU state";
    EXPECT_EQ(std::memcmp(memory_get_ram_ptr(), before.ram.get(), PSX_RAM_BUFFER_BYTES), 0)
        << hook.what << " changed guest RAM";
}

// The value is what the register ends up with, after extension or merging. The instruction's base
// and offset do not produce the address, which is passed separately. Capturing by copy lets the
// hook outlive this call, since the tables run their hooks later.
Hook load(u32 insn, u32 address, u32 value)
{
    return {[=](CPUState *c) { pgxp_hooks_table.load(c, insn, address, value); }, "load"};
}
// The value is the source register's, not shifted into place: SH of 0x32 to kA + 2 passes 0x32,
// though the word in memory becomes 0x0032xxxx.
Hook store(u32 insn, u32 address, u32 value)
{
    return {[=](CPUState *c) { pgxp_hooks_table.store(c, insn, address, value); }, "store"};
}
// The result is already computed. For immediates, a is the rs value and b the extended immediate,
// so ADDIU of -100 passes 0xFFFFFF9C while ORI of 0x8000 passes 0x8000. For shifts, a is the value
// shifted and b the amount.
Hook alu(u32 insn, u32 result, u32 a, u32 b)
{
    return {[=](CPUState *c) { pgxp_hooks_table.alu(c, insn, result, a, b); }, "alu"};
}
// Takes the finished HI and LO along with both operands, since the hook needs the operands to
// decide whether LO can have a scalar.
Hook muldiv(u32 insn, u32 hi, u32 lo, u32 rs_value, u32 rt_value)
{
    return {[=](CPUState *c) { pgxp_hooks_table.muldiv(c, insn, hi, lo, rs_value, rt_value); }, "muldiv"};
}
// The address matters for LWC2 and SWC2. Register moves and GTE commands pass 0.
Hook cop2(u32 insn, u32 value, u32 address)
{
    return {[=](CPUState *c) { pgxp_hooks_table.cop2(c, insn, value, address); }, "cop2"};
}

void expect_shadow(const PGXPValue &v, s32 x, s32 y, u16 z, u16 flags, u32 value, const std::string &where)
{
    EXPECT_TRUE(pgxp_valid(v)) << where << ": not live";
    EXPECT_EQ(v.flags, flags) << where << ": flags";
    EXPECT_EQ(v.x, x) << where << ": x";
    EXPECT_EQ(v.y, y) << where << ": y";
    EXPECT_EQ(v.z, z) << where << ": z";
    EXPECT_EQ(static_cast<u32>(v.value), value) << where << ": value";
}

// Plain means live but with no precision: the integer word is known, and flags, x, y and z are all
// zero. That differs from a dead shadow, which fails pgxp_valid.
void expect_plain(const PGXPValue &v, u32 value, const std::string &where) { expect_shadow(v, 0, 0, 0, 0, value, where); }

// The seed may be null when a case starts from nothing. The check must be set, because run_cases
// calls it without testing it.
struct HookCase {
    const char *name;
    bool cpu_mode;
    std::function<void()> seed;
    std::vector<Hook> hooks;
    std::function<void()> check;
};

class PgxpCpuHooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        pgxp_test_reset();
        pgxp_set_enabled(1);
    }
    void TearDown() override { pgxp_test_reset(); }

    // The order matters: shadows from the previous case are invalidated first, then the mode is
    // set, and then the case seeds. Seeding any earlier would leave it with dead shadows. Several
    // hooks in one case run in sequence, so a later one sees what the earlier ones left.
    static void run_cases(const std::vector<HookCase> &cases)
    {
        for (const HookCase &c : cases) {
            SCOPED_TRACE(c.name);
            pgxp_invalidate_all();
            pgxp_set_cpu_mode(c.cpu_mode);
            if (c.seed) c.seed();
            for (const Hook &h : c.hooks)
                run(h);
            c.check();
        }
    }
};

// t0..t3 = 8..11
constexpr u32 t0 = 8, t1 = 9, t2 = 10, t3 = 11;

TEST_F(PgxpCpuHooks, Loads)
{
    run_cases({
        {"LW of a word whose high half changed keeps the precise low half", false,
         [] { word(kA) = live(kX, kY, 7, 0x07, kWord); },
         {load(lw(t0, 0, 0), kA, 0x00330064u)},
         [] {
             // The value-change rule: the entry says 0x0032 for the high half but 0x0033 was read,
             // so the y flag goes, and depth with it. The fields x, y and z keep their numbers and
             // only the flags tell which still count, 0x07 becoming 0x01.
             expect_shadow(gpr(t0), kX, kY, 7, 0x01, 0x00330064u, "t0");
             // The rule is applied to the entry in memory as well as to the register's copy.
             expect_shadow(word(kA), kX, kY, 7, 0x01, 0x00330064u, "the word itself");
         }},
        {"LW of a word whose low half changed keeps the precise high half", false,
         [] { word(kA) = live(kX, kY, 7, 0x07, kWord); },
         {load(lw(t0, 0, 0), kA, 0x00320065u)},
         [] { expect_shadow(gpr(t0), kX, kY, 7, 0x02, 0x00320065u, "t0"); }},
        {"LWL at offset 3 and LWR at offset 0 read the whole word", false,
         [] { word(kA) = live(kX, kY, 7, 0x07, kWord); },
         {load(lwl(t0, 3, 0), kA + 3, kWord), load(lwr(t1, 0, 0), kA, kWord)},
         [] {
             // Memory is little-endian, so LWL at byte 3 and LWR at byte 0 each cover all four
             // bytes and act like LW.
             expect_shadow(gpr(t0), kX, kY, 7, 0x07, kWord, "t0");
             expect_shadow(gpr(t1), kX, kY, 7, 0x07, kWord, "t1");
         }},
        {"a partial LWL/LWR makes the register plain", false,
         [] { word(kA) = live(kX, kY, 7, 0x07, kWord); },
         {load(lwl(t0, 1, 0), kA + 1, 0x00640000u), load(lwr(t1, 2, 0), kA + 2, 0x00000032u)},
         [] {
             // LWL at byte 1 brings in two bytes, 0x0064, as the high half, and LWR at byte 2
             // brings 0x0032 as the low half. The rest of the register comes from its old
             // contents, so no single word's shadow describes the result.
             expect_plain(gpr(t0), 0x00640000u, "t0");
             expect_plain(gpr(t1), 0x00000032u, "t1");
         }},
        {"LH of the high half takes its precise y as x, with the rounded flag", false,
         [] { word(kA) = live(kX, kY, 7, 0x07 | 0x20, kWord); },
         {load(lh(t0, 2, 0), kA + 2, 0x00000032u)},
         [] { expect_shadow(gpr(t0), kY, 0, 0, 0x13, 0x00000032u, "t0"); }},
        {"LHU of a half that no longer matches is the exact extension only", false,
         [] { word(kA) = live(kX, kY, 7, 0x07, kWord); },
         {load(lhu(t0, 0, 0), kA, 0x0000FFFFu)},
         [] { expect_shadow(gpr(t0), 0, 0, 0, 0x02, 0x0000FFFFu, "t0"); }},
        {"LB is plain", false, [] { word(kA) = live(kX, kY, 7, 0x07, kWord); },
         {load(lb(t0, 0, 0), kA, 0x64u)}, [] { expect_plain(gpr(t0), 0x64u, "t0"); }},
        {"a word load from I/O is plain; r0 never gets a shadow", false, nullptr,
         {load(lw(t0, 0, 0), kIo, 0x5u), load(lw(0, 0, 0), kA, kWord)},
         [] {
             // I/O has no entry to copy from, yet t0 still needs a shadow for the new word, or its
             // old one could remain.
             expect_plain(gpr(t0), 0x5u, "t0");
             EXPECT_FALSE(pgxp_valid(gpr(0)));
         }},
        {"a load invalidates the register's scalar", true, [] { seed_scalar(gpr_s(t0), 3.5, 3); },
         {load(lw(t0, 0, 0), kA, 3)}, [] { EXPECT_FALSE(scalar_live(gpr_s(t0), 3)); }},
    });
}

TEST_F(PgxpCpuHooks, Stores)
{
    run_cases({
        {"SH of a precise x into the low half: precise, other half kept but not deep", false,
         [] {
             // The old x of 1 is a marker that must disappear. The new x is 200.5 against a stored
             // half of 200 (0xC8). The kept y still counts, but depth belonged to the old pair, so
             // z becomes 0 and the flags 0x03.
             word(kA) = live(1, kY, 9, 0x07, kWord);
             gpr(t1) = live(kX + kStep * 100, 0, 0, 0x01, 0x000000C8u);
         },
         {store(sh(t1, 0, 0), kA, 0x000000C8u)},
         [] { expect_shadow(word(kA), kX + kStep * 100, kY, 0, 0x03, 0x003200C8u, "A"); }},
        {"SH into the high half takes rt's x as y and its rounded flag", false,
         [] {
             // Here y is the marker. The source's x lands in y, so its flags move over too: 0x01
             // becomes 0x02 and rounded 0x10 becomes 0x20, which with the kept x gives 0x23.
             word(kA) = live(kX, 1, 9, 0x07, kWord);
             gpr(t1) = live(kY, 0, 0, 0x11, 0x00000032u);
         },
         {store(sh(t1, 2, 0), kA + 2, 0x00000032u)},
         [] { expect_shadow(word(kA), kX, kY, 0, 0x23, kWord, "A"); }},
        {"SH into a dead word starts from zero", false, [] { gpr(t1) = live(kX, 0, 0, 0x01, 0x00000064u); },
         {store(sh(t1, 2, 0), kA + 2, 0x00000064u)},
         [] { expect_shadow(word(kA), 0, kX, 0, 0x02, 0x00640000u, "A"); }},
        {"SH from the scalar in CPU mode: floor(s * 65536), rounded when floor(s) differs", true,
         [] { seed_scalar(gpr_s(t1), 99.75, 100); },
         {store(sh(t1, 0, 0), kA, 100)},
         [] { expect_shadow(word(kA), 6537216, 0, 0, 0x11, 100, "A"); }},
        {"SB into the low half drops only that half", false, [] { word(kA) = live(kX, kY, 9, 0x07, kWord); },
         {store(sb(t1, 1, 0), kA + 1, 0xABu)},
         [] { expect_shadow(word(kA), kX, kY, 0, 0x02, 0x0032AB64u, "A"); }},
        {"SB into the high half drops only that half", false, [] { word(kA) = live(kX, kY, 9, 0x07, kWord); },
         {store(sb(t1, 3, 0), kA + 3, 0xABu)},
         [] { expect_shadow(word(kA), kX, kY, 0, 0x01, 0xAB320064u, "A"); }},
        {"SW copies rt's shadow after the value-change rule", false,
         [] { gpr(t1) = live(kX, kY, 9, 0x07, kWord); },
         {store(sw(t1, 0, 0), kA, 0x00330064u)},
         [] {
             // The stored word differs from t1's shadow in the high half, so the rule cuts the
             // flags to 0x01 before the copy. The register's own shadow is cut as well, as the
             // next check shows.
             expect_shadow(word(kA), kX, kY, 9, 0x01, 0x00330064u, "A");
             expect_shadow(gpr(t1), kX, kY, 9, 0x01, 0x00330064u, "t1");
         }},
        {"SW of a 16-bit quantity with a scalar in CPU mode is exact", true,
         [] {
             // 0xFFFFFFF6 is -10, a sign-extended 16-bit number. The scalar -8.5 gives x = -8.5 *
             // 65536 = -557056, and the high half 0xFFFF gives y = -1, or -65536. Since
             // floor(-8.5) is -9 and not -10, x is marked rounded: 0x01 + 0x02 + 0x10 = 0x13.
             gpr(t1) = live(0, 0, 0, 0x00, 0xFFFFFFF6u);
             seed_scalar(gpr_s(t1), -8.5, 0xFFFFFFF6u);
         },
         {store(sw(t1, 0, 0), kA, 0xFFFFFFF6u)},
         [] { expect_shadow(word(kA), -557056, -65536, 0, 0x13, 0xFFFFFFF6u, "A"); }},
        {"SW from r0 makes the word plain", false, [] { word(kA) = live(kX, kY, 9, 0x07, kWord); },
         {store(sw(0, 0, 0), kA, 0)}, [] { expect_plain(word(kA), 0, "A"); }},
        {"a partial SWL/SWR invalidates the word; SWL at 3 and SWR at 0 copy", false,
         [] {
             // Each store gets its own word, all seeded precise, so a missing invalidation at kA
             // or kB would leave a live shadow behind.
             word(kA) = live(kX, kY, 9, 0x07, kWord);
             word(kB) = live(kX, kY, 9, 0x07, kWord);
             word(kB + 4) = live(kX, kY, 9, 0x07, kWord);
             gpr(t1) = live(kX, kY, 9, 0x07, kWord);
         },
         {store(swl(t1, 1, 0), kA + 1, kWord), store(swr(t1, 2, 0), kB + 2, kWord),
          store(swl(t1, 3, 0), kB + 7, kWord)},
         [] {
             // A partial store leaves the word dead and not plain, unlike a partial load, which
             // makes its register plain.
             EXPECT_FALSE(pgxp_valid(word(kA)));
             EXPECT_FALSE(pgxp_valid(word(kB)));
             // Address kB + 7 is byte 3 of the word at kB + 4, where SWL writes all four bytes, so
             // the shadow is copied whole, depth included.
             expect_shadow(word(kB + 4), kX, kY, 9, 0x07, kWord, "B + 4");
         }},
        {"a store to I/O leaves every shadow alone", false, [] { gpr(t1) = live(kX, kY, 9, 0x07, kWord); },
         {store(sw(t1, 0, 0), kIo, 0x00330064u)},
         [] {
             // With no entry at the address, the hook stops before the value-change rule. The
             // stored 0x00330064 does not match t1's word, yet t1 keeps all its flags.
             EXPECT_EQ(pgxp_word_entry(kIo), nullptr);
             expect_shadow(gpr(t1), kX, kY, 9, 0x07, kWord, "t1 untouched by the value-change rule");
         }},
    });
}

// Runs its hooks directly and not through run_cases, because the three stores have to follow each
// other in one ring with nothing reset in between.
TEST_F(PgxpCpuHooks, StoreRingRecordsTheSourceAsItWasBeforeTheStore)
{
    gpr(t1) = live(kX, kY, 9, 0x07, kWord);
    gte(14) = live(kX, kY, 9, 0x07, kWord);
    void *ring = nullptr;
    u32 capacity = 0;
    // The return value counts the stores recorded so far, so it is also the index of the next
    // record. It is taken before the hooks run, and the later check expects it to have grown by
    // three.
    const u64 first = pgxp_store_ring(&ring, &capacity);
    ASSERT_NE(ring, nullptr);
    run(store(sh(t1, 0, 0), kA, 0x0064u));
    // This store's value differs in the high half, which cuts t1's shadow to 0x01. The record must
    // still show 0x07 for the source, so it has to be filled in before the rule is applied.
    run(store(sw(t1, 0, 0), kA, 0x00330064u));
    run(cop2(swc2(14, 0, 0), 0x00330064u, kB));
    ASSERT_EQ(pgxp_store_ring(nullptr, nullptr), first + 3);
    const auto *records = static_cast<const PgxpStoreRecord *>(ring);
    struct Want {
        u8 opcode;
        u8 reg;
        u32 address, value;
        u16 dest_flags;
    };
    // Opcodes 41, 43 and 58 are SH, SW and SWC2, and for SWC2 the register number is the GTE's.
    // All three destinations end with just x precise: SH writes one half into a dead word, and the
    // other two lose y because the high half changed.
    const Want wants[] = {{41, t1, kA, 0x0064u, 0x01}, {43, t1, kA, 0x00330064u, 0x01}, {58, 14, kB, 0x00330064u, 0x01}};
    for (u32 i = 0; i < 3; ++i) {
        // The count keeps growing while the slots are reused, so the index is masked. That works
        // only for a capacity that is a power of two.
        const PgxpStoreRecord &r = records[(first + i) & (capacity - 1)];
        SCOPED_TRACE(i);
        EXPECT_EQ(r.opcode, wants[i].opcode);
        EXPECT_EQ(r.reg, wants[i].reg);
        EXPECT_EQ(r.address, wants[i].address);
        EXPECT_EQ(r.value, wants[i].value);
        EXPECT_EQ(r.source_live, 1);
        EXPECT_EQ(r.source_flags, 0x07) << "the source's flags before the value-change rule";
        EXPECT_EQ(r.dest_flags, wants[i].dest_flags);
        EXPECT_EQ(r.dest_x, kX);
    }
}

TEST_F(PgxpCpuHooks, ImmediatesAndMoves)
{
    // Halves are signed, so ORI of 0x8000 gives x = -32768. ADDIU works on x alone: a carry out of
    // the low half, as in 0x0032FFFF + 1, would change the high half too, so the result is plain.
    // When the operand is 0x00320063 but its shadow says 0x00320064, x is unusable and is rebuilt
    // from the result's low half 0x65 as exactly 101. Depth is lost in that case.
    run_cases({
        {"LUI then ORI builds an exact constant", false, nullptr,
         {alu(lui(t0, 0x1234), 0x12340000u, 0, 0), alu(ori(t0, t0, 0x5678), 0x12345678u, 0x12340000u, 0x5678)},
         [] { expect_shadow(gpr(t0), 0x56780000, 0x12340000, 0, 0x03, 0x12345678u, "t0"); }},
        {"LUI then ORI with a negative low half", false, nullptr,
         {alu(lui(t0, 0x0010), 0x00100000u, 0, 0), alu(ori(t0, t0, 0x8000), 0x00108000u, 0x00100000u, 0x8000)},
         [] { expect_shadow(gpr(t0), -32768 * kStep, 0x00100000, 0, 0x03, 0x00108000u, "t0"); }},
        {"ADDIU with a non-zero immediate outside CPU mode is plain", false,
         [] { gpr(t1) = live(kX, kY, 9, 0x07, kWord); },
         {alu(addiu(t2, t1, 4), kWord + 4, kWord, 4)}, [] { expect_plain(gpr(t2), kWord + 4, "t2"); }},
        {"ADDIU in CPU mode: S.x + k * 65536, y and depth carried", true,
         [] { gpr(t1) = live(kX, kY, 9, 0x07, kWord); },
         {alu(addiu(t2, t1, 4), kWord + 4, kWord, 4)},
         [] { expect_shadow(gpr(t2), kX + 4 * kStep, kY, 9, 0x07, kWord + 4, "t2"); }},
        {"ADDIU in CPU mode onto itself, negative immediate, rounded x", true,
         [] { gpr(t1) = live(kX, kY, 0, 0x13, kWord); },
         {alu(addiu(t1, t1, -100), kWord - 100, kWord, static_cast<u32>(-100))},
         [] { expect_shadow(gpr(t1), kX - 100 * kStep, kY, 0, 0x13, kWord - 100, "t1"); }},
        {"ADDIU in CPU mode whose low half overflows is plain", true,
         [] { gpr(t1) = live(kX, kY, 9, 0x07, 0x0032FFFFu); },
         {alu(addiu(t2, t1, 1), 0x00330000u, 0x0032FFFFu, 1)}, [] { expect_plain(gpr(t2), 0x00330000u, "t2"); }},
        {"ADDIU in CPU mode with only y usable rebuilds x from the integer half", true,
         [] { gpr(t1) = live(kX, kY, 9, 0x07, kWord); },
         {alu(addiu(t2, t1, 2), kWord + 1, kWord - 1, 2)},
         [] { expect_shadow(gpr(t2), 0x65 * kStep, kY, 0, 0x03, kWord + 1, "t2"); }},
        {"ADDIU with immediate 0 copies the shadow", false, [] { gpr(t1) = live(kX, kY, 9, 0x07, kWord); },
         {alu(addiu(t2, t1, 0), kWord, kWord, 0)},
         [] { expect_shadow(gpr(t2), kX, kY, 9, 0x07, kWord, "t2"); }},
        {"OR with r0 copies, ADDU with r0 copies", false, [] { gpr(t1) = live(kX, kY, 9, 0x07, kWord); },
         {alu(or_(t2, 0, t1), kWord, 0, kWord), alu(addu(t3, t1, 0), kWord, kWord, 0)},
         [] {
             // Adding or OR-ing zero leaves the word unchanged, so the whole shadow passes, depth
             // included, and this works outside CPU mode too.
             expect_shadow(gpr(t2), kX, kY, 9, 0x07, kWord, "t2");
             expect_shadow(gpr(t3), kX, kY, 9, 0x07, kWord, "t3");
         }},
        {"SLTI, MFC0 and writes to r0 are plain or nothing", false,
         [] { gpr(t1) = live(kX, kY, 9, 0x07, kWord); },
         {alu(slti(t1, t2, 5), 1, 0, 0), alu(mfc0(t2, 12), 0x401u, 0, 0), alu(addiu(0, t1, 0), 0, 0, 0)},
         [] {
             // SLTI replaces the precise shadow t1 had before. Leaving that one in place would
             // describe a word the register no longer holds.
             expect_plain(gpr(t1), 1, "t1");
             expect_plain(gpr(t2), 0x401u, "t2");
             EXPECT_FALSE(pgxp_valid(gpr(0)));
         }},
        {"MTHI then MFHI carry a shadow in CPU mode", true, [] { gpr(t1) = live(kX, kY, 9, 0x07, kWord); },
         {alu(mthi(t1), kWord, kWord, 0), alu(mfhi(t2), kWord, kWord, 0)},
         [] {
             // HI sits in the same table as the registers, at index 32, so the second move reads
             // what the first one wrote.
             expect_shadow(gpr(32), kX, kY, 9, 0x07, kWord, "HI");
             expect_shadow(gpr(t2), kX, kY, 9, 0x07, kWord, "t2");
         }},
        {"MTLO outside CPU mode is plain", false, [] { gpr(t1) = live(kX, kY, 9, 0x07, kWord); },
         {alu(mtlo(t1), kWord, kWord, 0)}, [] { expect_plain(gpr(33), kWord, "LO"); }},
    });
}

TEST_F(PgxpCpuHooks, AddAndSubtractOfTwoRegisters)
{
    run_cases({
        {"ADDU outside CPU mode is plain", false,
         [] {
             // Both operands are precise here, so it is the mode alone that makes the result
             // plain.
             gpr(t0) = live(kX, kY, 9, 0x07, kWord);
             gpr(t1) = live(kStep / 2, 0, 0, 0x03, 1);
         },
         {alu(addu(t2, t0, t1), kWord + 1, kWord, 1)}, [] { expect_plain(gpr(t2), kWord + 1, "t2"); }},
        {"ADDU in CPU mode adds per half, A's depth kept", true,
         [] {
             // The second operand has no precise y (flags 0x11), so its integer high half 1 is
             // used: y = 50.25 + 1. For x, 100.5 + 0.25 = 100.75, and its rounded flag carries
             // over. Only t0 has depth, so z stays 9 and the flags are 0x17.
             gpr(t0) = live(kX, kY, 9, 0x07, kWord);
             gpr(t1) = live(kStep / 4, 0, 0, 0x11, 0x00010001u);
         },
         {alu(addu(t2, t0, t1), kWord + 0x00010001u, kWord, 0x00010001u)},
         [] { expect_shadow(gpr(t2), kX + kStep / 4, kY + kStep, 9, 0x17, kWord + 0x00010001u, "t2"); }},
        {"ADDU in CPU mode: no depth when both carry one", true,
         [] {
             // With depth on both sides neither can stand for the sum, so z is 0 and the flags
             // fall to 0x03.
             gpr(t0) = live(kX, kY, 9, 0x07, kWord);
             gpr(t1) = live(kStep, kStep, 5, 0x07, 0x00010001u);
         },
         {alu(addu(t2, t0, t1), kWord + 0x00010001u, kWord, 0x00010001u)},
         [] { expect_shadow(gpr(t2), kX + kStep, kY + kStep, 0, 0x03, kWord + 0x00010001u, "t2"); }},
        {"SUBU in CPU mode; a low-half borrow is plain", true,
         [] {
             // Flags of 0x00 mean the integer halves serve as exact values. 0x64 - 1 stays within
             // the low half and x becomes 99.5, while 0x64 - 0x65 borrows from the high half and
             // makes the result plain. The second SUBU also writes over its own operand, so the
             // hook must read t3 before replacing it.
             gpr(t0) = live(kX, kY, 9, 0x07, kWord);
             gpr(t1) = live(0, 0, 0, 0x00, 0x00000001u);
             gpr(t3) = live(0, 0, 0, 0x00, 0x00000065u);
         },
         {alu(subu(t2, t0, t1), kWord - 1, kWord, 1), alu(subu(t3, t0, t3), kWord - 0x65, kWord, 0x65)},
         [] {
             expect_shadow(gpr(t2), kX - kStep, kY, 9, 0x07, kWord - 1, "t2");
             expect_plain(gpr(t3), kWord - 0x65, "t3");
         }},
        {"SUBU from r0 in CPU mode negates", true, [] { gpr(t1) = live(-kStep / 2, 0, 0, 0x03, 0x00000000u); },
         {alu(subu(t2, 0, t1), 0, 0, 0)}, [] { expect_shadow(gpr(t2), kStep / 2, 0, 0, 0x03, 0, "t2"); }},
    });
}

TEST_F(PgxpCpuHooks, BitwiseOperations)
{
    run_cases({
        {"AND that changes low bits drops x; y kept", false,
         [] {
             // The mask turns the low half 0x64 into 0x60, so 100.5 no longer belongs to it. The
             // high half 0x0032 comes through unchanged and keeps its y. Depth needs both halves,
             // so it goes as well.
             gpr(t0) = live(kX, kY, 9, 0x07, kWord);
             gpr(t2) = live(0, 0, 0, 0x00, 0xFFFFFFF0u);
         },
         {alu(and_(t1, t0, t2), 0x00320060u, kWord, 0xFFFFFFF0u)},
         [] { expect_shadow(gpr(t1), 0, kY, 0, 0x02, 0x00320060u, "t1"); }},
        {"ANDI 0x7FF keeps a half whose low 11 bits stand; y = 0 for a small result", false,
         [] { gpr(t0) = live(2148 * kStep + kStep / 2, kY, 9, 0x07, 0x00320864u); },
         {alu(andi(t1, t0, 0x07FF), 0x00000064u, 0x00320864u, 0x07FF)},
         [] { expect_shadow(gpr(t1), kX, 0, 0, 0x03, 0x00000064u, "t1"); }},
        {"XORI of bit 0 drops x; x = 0 is exact when the low half becomes 0", false,
         [] {
             // In t1 the low half becomes 0x65, which the old x does not describe, so x is
             // dropped. In t3 it becomes 0, and a zero half is known exactly, so x = 0 counts as
             // precise and the flags are 0x03.
             gpr(t0) = live(kX, kY, 9, 0x07, kWord);
             gpr(t2) = live(kStep, kY, 9, 0x07, 0x00320001u);
         },
         {alu(xori(t1, t0, 1), 0x00320065u, kWord, 1), alu(xori(t3, t2, 1), 0x00320000u, 0x00320001u, 1)},
         [] {
             // The two results both hold x = 0 and differ just in flag 0x01, which tells "unknown"
             // from "exactly zero".
             expect_shadow(gpr(t1), 0, kY, 0, 0x02, 0x00320065u, "t1");
             expect_shadow(gpr(t3), 0, kY, 0, 0x03, 0x00320000u, "t3");
         }},
        {"OR of two registers: both halves from one deep shadow pass its depth", false,
         [] {
             // The zero operand is a live shadow in a real register, not r0, so this goes through
             // the half-by-half path and not the plain copy.
             gpr(t0) = live(kX, kY, 9, 0x07, kWord);
             gpr(t1) = live(0, 0, 0, 0x00, 0);
         },
         {alu(or_(t2, t0, t1), kWord, kWord, 0)},
         [] { expect_shadow(gpr(t2), kX, kY, 9, 0x07, kWord, "t2"); }},
        {"AND: the deep shadow is taken first (swap), its depth passes", false,
         [] {
             // Both shadows match the result, with x at 100.75 and 100.25. The expected x is the
             // 100.25 of t1, the second operand, which shows that depth decides the choice and not
             // operand order.
             gpr(t0) = live(kX + kStep / 4, kY, 0, 0x03, kWord);
             gpr(t1) = live(kX - kStep / 4, kY, 5, 0x07, kWord);
         },
         {alu(and_(t2, t0, t1), kWord, kWord, kWord)},
         [] { expect_shadow(gpr(t2), kX - kStep / 4, kY, 5, 0x07, kWord, "t2"); }},
        {"AND: both deep, no depth passes", false,
         [] {
             // The depths 3 and 5 disagree and nothing favours one over the other, so z is 0 while
             // x and y stay precise.
             gpr(t0) = live(kX, kY, 3, 0x07, kWord);
             gpr(t1) = live(kX, kY, 5, 0x07, kWord);
         },
         {alu(and_(t2, t0, t1), kWord, kWord, kWord)},
         [] { expect_shadow(gpr(t2), kX, kY, 0, 0x03, kWord, "t2"); }},
        {"an unclamped or mismatching shadow gives no half", false,
         [] {
             // Flag 0x40 in 0x47 rules out the whole shadow of t0. In t1, x is 102.5 for a half of
             // 100, too far off to belong to it, but y still fits and is kept. ORI of 0 is checked
             // half by half, unlike ADDIU of 0, which copies.
             gpr(t0) = live(kX, kY, 9, 0x47, kWord);
             gpr(t1) = live(kX + 2 * kStep, kY, 9, 0x07, kWord);
         },
         {alu(ori(t2, t0, 0), kWord, kWord, 0), alu(ori(t3, t1, 0), kWord, kWord, 0)},
         [] {
             expect_plain(gpr(t2), kWord, "t2 (unclamped)");
             expect_shadow(gpr(t3), 0, kY, 0, 0x02, kWord, "t3 (x off by two)");
         }},
    });
}

TEST_F(PgxpCpuHooks, Shifts)
{
    // A shift by 16 moves one half into the other, and its flags move with it: SRL turns 0x27 into
    // 0x13, since the y-rounded 0x20 becomes the x-rounded 0x10. The vacated half is exact, 0 for
    // SRL and SLL. For SRA it is the sign, so 0xFFFD0064 gives x = -3 and y = -1 (-65536).
    run_cases({
        {"CPU mode: SRL by 16 moves y to x", true, [] { gpr(t0) = live(kX, kY, 9, 0x27, kWord); },
         {alu(srl(t1, t0, 16), 0x32u, kWord, 16)}, [] { expect_shadow(gpr(t1), kY, 0, 0, 0x13, 0x32u, "t1"); }},
        {"CPU mode: SRA by 16 of a negative word", true, [] { gpr(t0) = live(kX, -3 * kStep, 9, 0x07, 0xFFFD0064u); },
         {alu(sra(t1, t0, 16), 0xFFFFFFFDu, 0xFFFD0064u, 16)},
         [] { expect_shadow(gpr(t1), -3 * kStep, -65536, 0, 0x03, 0xFFFFFFFDu, "t1"); }},
        {"CPU mode: SLL by 16 moves x to y", true, [] { gpr(t0) = live(kX, kY, 9, 0x17, kWord); },
         {alu(sll(t1, t0, 16), 0x00640000u, kWord, 16)},
         [] { expect_shadow(gpr(t1), 0, kX, 0, 0x23, 0x00640000u, "t1"); }},
        {"CPU mode: SRLV and SLLV by 16 (amount & 31)", true, [] { gpr(t0) = live(kX, kY, 9, 0x07, kWord); },
         {alu(srlv(t1, t0, t2), 0x32u, kWord, 48), alu(sllv(t3, t0, t2), 0x00640000u, kWord, 16)},
         [] {
             // The amount 48 is taken modulo 32 and so counts as 16.
             expect_shadow(gpr(t1), kY, 0, 0, 0x03, 0x32u, "t1");
             expect_shadow(gpr(t3), 0, kX, 0, 0x03, 0x00640000u, "t3");
         }},
        {"CPU mode: other amounts are plain", true, [] { gpr(t0) = live(kX, kY, 9, 0x07, kWord); },
         {alu(srl(t1, t0, 15), kWord >> 15, kWord, 15), alu(sll(t2, t0, 17), kWord << 17, kWord, 17)},
         [] {
             // At 15 or 17 bits the new halves mix bits from both old ones, so neither x nor y
             // fits.
             expect_plain(gpr(t1), kWord >> 15, "t1");
             expect_plain(gpr(t2), kWord << 17, "t2");
         }},
        {"outside CPU mode every shift is plain", false, [] { gpr(t0) = live(kX, kY, 9, 0x07, kWord); },
         {alu(srl(t1, t0, 16), 0x32u, kWord, 16), alu(sll(t2, t0, 16), 0x00640000u, kWord, 16)},
         [] {
             expect_plain(gpr(t1), 0x32u, "t1");
             expect_plain(gpr(t2), 0x00640000u, "t2");
         }},
    });
}

TEST_F(PgxpCpuHooks, RegisterScalarsThroughArithmetic)
{
    run_cases({
        {"ADDIU adds k to the scalar; SLL doubles it; SRA halves it", true,
         [] { seed_scalar(gpr_s(t0), 10.25, 10); },
         {alu(addiu(t1, t0, 5), 15, 10, 5), alu(sll(t2, t1, 1), 30, 15, 1), alu(sra(t3, t2, 2), 7, 30, 2)},
         [] {
             // The fraction runs through the chain unrounded: 10.25 + 5 = 15.25, doubled 30.5, and
             // SRA by 2 divides by 4 to give 7.625 beside the integer 7. These values are exact in
             // binary, so comparing with == is sound.
             ASSERT_TRUE(scalar_live(gpr_s(t1), 15));
             EXPECT_EQ(gpr_s(t1).value, 15.25);
             ASSERT_TRUE(scalar_live(gpr_s(t2), 30));
             EXPECT_EQ(gpr_s(t2).value, 30.5);
             ASSERT_TRUE(scalar_live(gpr_s(t3), 7));
             EXPECT_EQ(gpr_s(t3).value, 7.625);
         }},
        {"a scalar derived from an exact coordinate: +65536 for a zero-extended negative half", true,
         [] { gpr(t0) = live(-kStep / 2, 0, 0, 0x03, 0x0000FFFFu); },
         {alu(addu(t1, t0, 0), 0x0000FFFFu, 0x0000FFFFu, 0)},
         [] {
             // The word 0x0000FFFF reads as 65535, but its low half as a signed coordinate is near
             // -1, with x = -0.5. Adding 65536 brings the scalar back to the word's own range:
             // 65535.5.
             ASSERT_TRUE(scalar_live(gpr_s(t1), 0x0000FFFFu));
             EXPECT_EQ(gpr_s(t1).value, 65535.5);
         }},
        {"ADDU with one precise operand; SRL of a negative value has none", true,
         [] {
             // t2 has no scalar, so its integer 5 is used as it is: 2.5 + 5 = 7.5. SRL treats its
             // operand as unsigned, so halving -1.5 would not match the result 0x7FFFFFFF and no
             // scalar is made.
             seed_scalar(gpr_s(t0), 2.5, 2);
             seed_scalar(gpr_s(t3), -1.5, 0xFFFFFFFFu);
         },
         {alu(addu(t1, t0, t2), 7, 2, 5), alu(srl(t3, t3, 1), 0x7FFFFFFFu, 0xFFFFFFFFu, 1)},
         [] {
             ASSERT_TRUE(scalar_live(gpr_s(t1), 7));
             EXPECT_EQ(gpr_s(t1).value, 7.5);
             EXPECT_FALSE(scalar_live(gpr_s(t3), 0x7FFFFFFFu));
         }},
        {"outside CPU mode no scalar is made", false, [] { seed_scalar(gpr_s(t0), 10.25, 10); },
         {alu(addiu(t1, t0, 5), 15, 10, 5)}, [] { EXPECT_FALSE(scalar_live(gpr_s(t1), 15)); }},
    });
}

TEST_F(PgxpCpuHooks, MultiplyAndDivide)
{
    // rs = t0 holds 2 (scalar 2.5), rt = t1 holds the second operand.
    struct Row {
        const char *name;
        u32 insn, rs_value, rt_value, hi, lo;
        bool lo_scalar;
        double value;
    };
    // The scalar is worked out from the operands and not from LO: 2.5 * 4 = 10 beside an integer
    // product of 8, and 2.5 / 4 = 0.625 beside 0. The rows without one are those where LO is not
    // the true result or the signed and unsigned readings differ: a product that spills past LO,
    // division by zero, 0x80000000 / -1, and unsigned operations with the top bit set.
    const Row rows[] = {
        {"MULT: LO = a * b", mult(t0, t1), 2, 4, 0, 8, true, 10.0},
        {"MULTU of small operands", multu(t0, t1), 2, 4, 0, 8, true, 10.0},
        {"MULTU with an operand at 0x80000000", multu(t0, t1), 2, 0x80000000u, 1, 0, false, 0},
        {"MULT whose product does not fit LO", mult(t0, t1), 2, 0x40000000u, 0, 0x80000000u, false, 0},
        {"DIV: LO = a / b", div_(t0, t1), 2, 4, 2, 0, true, 0.625},
        {"DIV by zero", div_(t0, t1), 2, 0, 2, 0xFFFFFFFFu, false, 0},
        {"DIV 0x80000000 / -1", div_(t0, t1), 0x80000000u, 0xFFFFFFFFu, 0, 0x80000000u, false, 0},
        {"DIVU with a negative operand", divu(t0, t1), 2, 0xFFFFFFFEu, 2, 0, false, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        pgxp_invalidate_all();
        pgxp_set_cpu_mode(1);
        // An rs of 0x80000000 gets its signed reading as the scalar. The operand is then usable in
        // itself, and the row tests the overflow of the division.
        seed_scalar(gpr_s(t0), r.rs_value == 2 ? 2.5 : -2147483648.0, r.rs_value);
        // Plants leftovers that would pass as live: a scalar on HI whose word equals the new HI,
        // and a precise shadow on LO whose word equals the new LO. The checks below hold only if
        // the hook clears both.
        seed_scalar(gpr_s(32), 1.0, r.hi);
        gpr(33) = live(kX, kY, 9, 0x07, r.lo);
        run(muldiv(r.insn, r.hi, r.lo, r.rs_value, r.rt_value));
        expect_plain(gpr(32), r.hi, "HI");
        expect_plain(gpr(33), r.lo, "LO");
        EXPECT_FALSE(scalar_live(gpr_s(32), r.hi)) << "HI never gets a scalar";
        EXPECT_EQ(scalar_live(gpr_s(33), r.lo), r.lo_scalar);
        if (r.lo_scalar) {
            EXPECT_EQ(gpr_s(33).value, r.value);
        }
    }
    pgxp_set_cpu_mode(0);
    // The scalar is seeded again as in the first row, so the mode is what explains the missing LO
    // scalar.
    seed_scalar(gpr_s(t0), 2.5, 2);
    run(muldiv(mult(t0, t1), 0, 8, 2, 4));
    EXPECT_FALSE(scalar_live(gpr_s(33), 8)) << "no scalar outside CPU mode";
}

TEST_F(PgxpCpuHooks, Cop2Transfers)
{
    // The cases split by mode. Data-register moves (MFC2, MTC2, LWC2, SWC2) carry shadows even
    // with CPU mode off, while CFC2 and CTC2 give plain results there. Scalars move only in CPU
    // mode.
    run_cases({
        {"MFC2 copies a live data-register shadow after the value-change rule", false,
         [] { gte(14) = live(kX, kY, 9, 0x07, kWord); },
         {cop2(mfc2(t0, 14), 0x00330064u, 0)},
         [] { expect_shadow(gpr(t0), kX, kY, 9, 0x01, 0x00330064u, "t0"); }},
        {"MFC2 of a dead register is plain; into r0 nothing", false, nullptr,
         {cop2(mfc2(t0, 14), kWord, 0), cop2(mfc2(0, 14), kWord, 0)},
         [] {
             // A dead source still gives t0 a live plain shadow for the word moved.
             expect_plain(gpr(t0), kWord, "t0");
             EXPECT_FALSE(pgxp_valid(gpr(0)));
         }},
        {"MFC2 in CPU mode carries the register's scalar", true, [] { seed_scalar(gte_s(9), 12.5, 12); },
         {cop2(mfc2(t0, 9), 12, 0)},
         [] {
             // Only the scalar was seeded for GTE register 9, so it has to travel without a live
             // shadow beside it.
             ASSERT_TRUE(scalar_live(gpr_s(t0), 12));
             EXPECT_EQ(gpr_s(t0).value, 12.5);
         }},
        {"CFC2 outside CPU mode is plain", false,
         [] {
             // Both seeds match the word being moved: the control shadow would be a valid source
             // in CPU mode, and the old scalar on t0 would still look live. Neither may survive
             // into the result.
             gtc(26) = live(kX, kY, 9, 0x07, kWord);
             seed_scalar(gpr_s(t0), 1.5, kWord);
         },
         {cop2(cfc2(t0, 26), kWord, 0)},
         [] {
             expect_plain(gpr(t0), kWord, "t0");
             EXPECT_FALSE(scalar_live(gpr_s(t0), kWord));
         }},
        {"CFC2 in CPU mode copies the control shadow", true, [] { gtc(26) = live(kX, kY, 9, 0x07, kWord); },
         {cop2(cfc2(t0, 26), kWord, 0)}, [] { expect_shadow(gpr(t0), kX, kY, 9, 0x07, kWord, "t0"); }},
        {"MTC2 to IR1 in CPU mode takes the GPR's scalar", true,
         [] {
             gpr(t0) = live(0, 0, 0, 0, 12);
             seed_scalar(gpr_s(t0), 12.5, 12);
         },
         {cop2(mtc2(t0, 9), 12, 0)},
         [] {
             // The scalar and the shadow travel apart: IR1 receives 12.5 in its scalar while its
             // shadow is plain, just as t0's was.
             ASSERT_TRUE(scalar_live(gte_s(9), 12));
             EXPECT_EQ(gte_s(9).value, 12.5);
             expect_plain(gte(9), 12, "IR1");
         }},
        {"MTC2 to IR1 outside CPU mode leaves no scalar", false, [] { seed_scalar(gpr_s(t0), 12.5, 12); },
         {cop2(mtc2(t0, 9), 12, 0)}, [] { EXPECT_FALSE(scalar_live(gte_s(9), 12)); }},
        {"MTC2 to SXY2 mirrors to SXYP", false, [] { gpr(t0) = live(kX, kY, 9, 0x07, kWord); },
         {cop2(mtc2(t0, 14), kWord, 0)},
         [] {
             // Registers 14 and 15 show the same coordinate, so a write to either has to update
             // both shadows, or a later read through the other would find an old one. The next
             // case checks the opposite direction.
             expect_shadow(gte(14), kX, kY, 9, 0x07, kWord, "SXY2");
             expect_shadow(gte(15), kX, kY, 9, 0x07, kWord, "SXYP");
         }},
        {"LWC2 to SXYP mirrors to SXY2", false, [] { word(kA) = live(kX, kY, 9, 0x07, kWord); },
         {cop2(lwc2(15, 0, 0), kWord, kA)},
         [] {
             expect_shadow(gte(15), kX, kY, 9, 0x07, kWord, "SXYP");
             expect_shadow(gte(14), kX, kY, 9, 0x07, kWord, "SXY2");
         }},
        {"CTC2 outside CPU mode is plain", false, [] { gpr(t0) = live(kX, kY, 9, 0x07, kWord); },
         {cop2(ctc2(t0, 26), kWord, 0)}, [] { expect_plain(gtc(26), kWord, "H"); }},
        {"SWC2 copies the register's shadow to memory", false, [] { gte(14) = live(kX, kY, 9, 0x07, kWord); },
         {cop2(swc2(14, 0, 0), kWord, kA)}, [] { expect_shadow(word(kA), kX, kY, 9, 0x07, kWord, "A"); }},
        {"a GTE command is nothing here", false, [] { gte(14) = live(kX, kY, 9, 0x07, kWord); },
         {cop2(cop2_cmd(0x0180001), 0, 0)}, [] { expect_shadow(gte(14), kX, kY, 9, 0x07, kWord, "SXY2"); }},
    });
}

// Disabled and suppressed, none of the five hooks touches a shadow.
TEST_F(PgxpCpuHooks, InactiveHooksChangeNothing)
{
    // Covers all five table entries, with SWC2 added because it writes memory. Values such as 1, 2
    // and 3 differ from kWord, so a hook that did act would change a shadow. The same list serves
    // both passes.
    const Hook hooks[] = {load(lw(t0, 0, 0), kA, 1),           store(sw(t1, 0, 0), kA, 2),
                          alu(addu(t2, t0, t1), 3, 1, 2),        muldiv(mult(t0, t1), 0, 2, 1, 2),
                          cop2(mtc2(t1, 14), 2, 0),              cop2(swc2(14, 0, 0), 2, kB)};
    for (int suppressed = 0; suppressed < 2; ++suppressed) {
        SCOPED_TRACE(suppressed ? "suppressed" : "disabled");
        pgxp_test_reset();
        pgxp_set_enabled(1);
        // CPU mode is on so that the hooks would have as much as possible to do if they were not
        // held back.
        pgxp_set_cpu_mode(1);
        word(kA) = live(kX, kY, 9, 0x07, kWord);
        word(kB) = live(kX, kY, 9, 0x07, kWord);
        // Starts at 1 because r0 never has a shadow. The range takes in HI and LO, which the MULT
        // hook would otherwise overwrite.
        for (u32 r = 1; r < PGXP_GPR_SHADOWS; ++r)
            gpr(r) = live(kX, kY, 9, 0x07, kWord);
        gte(14) = live(kX, kY, 9, 0x07, kWord);
        // Seeding has to come first: the aim is to show that live shadows survive, and not merely
        // that empty ones stay empty.
        if (suppressed)
            pgxp_suppress_begin();
        else
            pgxp_set_enabled(0);
        // Copies the whole tables, so a change to any entry is seen, including registers that no
        // hook here names.
        std::vector<PGXPValue> regs(pgxp_gpr_shadows(), pgxp_gpr_shadows() + PGXP_GPR_SHADOWS);
        std::vector<PGXPValue> gtes(pgxp_gte_shadows(), pgxp_gte_shadows() + PGXP_GTE_SHADOWS);
        const PGXPValue a = word(kA), b = word(kB);
        // The list holds two stores, SW and SWC2, and neither may add a record.
        const u64 stores = pgxp_store_ring(nullptr, nullptr);
        for (const Hook &h : hooks)
            run(h);
        EXPECT_EQ(std::memcmp(regs.data(), pgxp_gpr_shadows(), sizeof(PGXPValue) * PGXP_GPR_SHADOWS), 0);
        EXPECT_EQ(std::memcmp(gtes.data(), pgxp_gte_shadows(), sizeof(PGXPValue) * PGXP_GTE_SHADOWS), 0);
        EXPECT_EQ(std::memcmp(&a, &word(kA), sizeof a), 0);
        EXPECT_EQ(std::memcmp(&b, &word(kB), sizeof b), 0);
        EXPECT_EQ(pgxp_store_ring(nullptr, nullptr), stores);
    }
}

// A hook's change to a word entry is undone by a checkpoint's rollback.
TEST_F(PgxpCpuHooks, WordChangesAreNotedForCheckpoints)
{
    // Seeded before the checkpoint begins, so this is the state that the rollback has to bring
    // back.
    word(kA) = live(kX, kY, 9, 0x07, kWord);
    const PGXPValue before = word(kA);
    pgxp_checkpoint_begin();
    // SB into the low half takes away the x and depth flags, which is an easily seen change to the
    // entry.
    run(store(sb(t1, 0, 0), kA, 0xFFu));
    run(load(lw(t0, 0, 0), kA + 4, 0));
    // Proves the store did change the entry. Without this, the test would also pass if the hook
    // did nothing.
    EXPECT_NE(word(kA).flags, before.flags);
    pgxp_checkpoint_rollback();
    // Compares raw bytes, so the generation and the stored word must come back along with the
    // flags and coordinates.
    EXPECT_EQ(std::memcmp(&before, &word(kA), sizeof before), 0);
}

} // namespace
