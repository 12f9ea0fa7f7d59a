// PGXP's shadow state: allocation, the address map, the rules on a shadow, the generation,
// suppression, checkpoints, capture and restore, the projective scope, counters, rings and the
// test hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "core/mod_arena.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_internal.h"

namespace {

class PgxpState : public ::testing::Test {
protected:
    void SetUp() override { pgxp_test_reset(); }
    // The RAM size and the mod memory lie outside PGXP, so pgxp_test_reset is followed by separate
    // calls that put them back for the next test.
    void TearDown() override
    {
        pgxp_test_reset();
        set_ram_8mb(false);
        psx_mod_memory_reset_session();
    }

    // Requests a size, applies it and then resets the request. The size itself stays in force,
    // which the address map test relies on.
    static void set_ram_8mb(bool on)
    {
        psx_mod_set_main_ram_8mb(on ? 1 : 0);
        psx_ram_apply_size_request();
        psx_ram_reset_size_request();
    }

    // A precise shadow of `word` at the current generation, written as a CPU hook writes it.
    static PGXPValue *write_shadow(u32 address, u32 word, s32 x = 0x10000, s32 y = 0x20000)
    {
        // A RAM address has an entry only after PGXP was enabled once, so tests that have released
        // the buffers may use this for scratchpad addresses alone until then.
        PGXPValue *e = pgxp_word_entry(address);
        // Must come before the write: an open checkpoint saves the entry as it is at this moment.
        // Noted afterwards, the new contents would be saved and a rollback would bring them back.
        pgxp_checkpoint_note(e);
        *e = PGXPValue{};
        e->x = x;
        e->y = y;
        e->z = 9;
        e->flags = PGXP_FLAG_X | PGXP_FLAG_Y | PGXP_FLAG_Z;
        e->value = static_cast<s32>(word);
        // An entry is live only in the generation it carries, so one increment of the counter
        // makes older entries stale.
        e->gen = pgxp_generation();
        return e;
    }

    static bool live_at(u32 address)
    {
        // Starts at -1 so that a read which leaves it unwritten does not count as live.
        int live = -1;
        EXPECT_EQ(pgxp_debug_shadow(0, address, &live, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
        return live == 1;
    }

    // The flag, the function and the test hook are three readings of one state, which must agree
    // after any switch. Enabling, suppressing, rolling back and opening a scope can each change
    // it.
    static void expect_active_invariant()
    {
        const int expected = pgxp_enabled() && pgxp_test_suppress_depth() == 0;
        EXPECT_EQ(g_psx_pgxp_active, expected);
        EXPECT_EQ(pgxp_active(), expected);
        EXPECT_EQ(pgxp_test_active(), expected);
    }
};

// ---- Allocation and enabling ----

TEST_F(PgxpState, FirstEnableAllocatesTheZeroedWordShadowAndTheStoreRing)
{
    // The memory survives a reset, so an earlier test may have allocated it. Releasing it first
    // makes the enable below a true first one.
    ASSERT_EQ(pgxp_test_release_buffers(), 1);
    u32 entries = 1;
    EXPECT_EQ(pgxp_test_word_shadow(&entries), nullptr);
    // The outputs start at values other than null and 0, so the checks below show that the call
    // wrote them.
    void *ring = &entries;
    u32 capacity = 7;
    EXPECT_EQ(pgxp_store_ring(&ring, &capacity), 0u);
    EXPECT_EQ(ring, nullptr);
    EXPECT_EQ(capacity, 0u);

    pgxp_set_enabled(1);
    const PGXPValue *shadow = pgxp_test_word_shadow(&entries);
    ASSERT_NE(shadow, nullptr);
    // The entries cover 8 MB of RAM (0x200000 words), the 8 MB from 0x00800000 (another 0x200000)
    // and 1 MB from 0x1F000000 (0x40000). At 36 bytes an entry they take 0x9900000 bytes.
    EXPECT_EQ(entries, 0x440000u);
    EXPECT_EQ(size_t{entries} * sizeof(PGXPValue), 0x9900000u);
    const PGXPValue zero{};
    // Reads a sample, as the array is about 160 MB. The step is odd, so the samples do not keep
    // falling at the same offset within a memory page. The last entry is checked separately below.
    for (u32 i = 0; i < entries; i += 4093)
        ASSERT_EQ(std::memcmp(&shadow[i], &zero, sizeof zero), 0) << i;
    EXPECT_EQ(std::memcmp(&shadow[entries - 1], &zero, sizeof zero), 0);
    EXPECT_EQ(pgxp_store_ring(&ring, &capacity), 0u);
    EXPECT_NE(ring, nullptr);
    EXPECT_EQ(capacity, 262144u);
    EXPECT_EQ(pgxp_enabled(), 1);
    expect_active_invariant();
}

TEST_F(PgxpState, EnablingTwiceChangesNothingAndReEnablingStartsANewGeneration)
{
    pgxp_set_enabled(1);
    const PGXPValue *shadow = pgxp_test_word_shadow(nullptr);
    write_shadow(0x80001000, 0x00050003);
    const u32 gen = pgxp_test_generation();

    pgxp_set_enabled(1);
    // Enabling again while enabled must not raise the generation, or repeated settings calls would
    // throw away the live shadows.
    EXPECT_EQ(pgxp_test_generation(), gen);
    EXPECT_TRUE(live_at(0x80001000));

    pgxp_set_enabled(0);
    EXPECT_EQ(pgxp_enabled(), 0);
    expect_active_invariant();
    pgxp_set_enabled(1);
    EXPECT_EQ(pgxp_test_word_shadow(nullptr), shadow) << "the memory is kept";
    // While PGXP was off, stores were not followed, so an entry may no longer describe its memory
    // word. A new generation drops the old entries without touching the memory.
    EXPECT_GT(pgxp_test_generation(), gen);
    EXPECT_FALSE(live_at(0x80001000)) << "no old entry is valid";
}

TEST_F(PgxpState, FailedAllocationsAreSilent)
{
    // An injected failure shows only when memory must be allocated, so the buffers are released
    // before each failure is set.
    ASSERT_EQ(pgxp_test_release_buffers(), 1);
    pgxp_test_fail_allocations(PGXP_TEST_ALLOC_WORD_SHADOW);
    pgxp_set_enabled(1);
    EXPECT_EQ(pgxp_enabled(), 0);
    expect_active_invariant();
    PgxpProjectiveScope scope{};
    EXPECT_EQ(pgxp_projective_scope_begin(&scope), 0);
    // The refused scope stays closed, so its owner has nothing to end.
    EXPECT_EQ(scope.open, 0);
    EXPECT_EQ(pgxp_enabled(), 0);

    ASSERT_EQ(pgxp_test_release_buffers(), 1);
    pgxp_test_fail_allocations(PGXP_TEST_ALLOC_STORE_RING);
    pgxp_set_enabled(1);
    EXPECT_EQ(pgxp_enabled(), 1) << "PGXP runs without the store ring";
    u32 capacity = 1;
    EXPECT_EQ(pgxp_store_ring(nullptr, &capacity), 0u);
    EXPECT_EQ(capacity, 0u);
    // Without a ring the record is dropped, and the sequence stays at 0.
    pgxp_store_ring_record(43, 2, nullptr, 0x80001000, 1, nullptr);
    EXPECT_EQ(pgxp_store_ring(nullptr, nullptr), 0u);
}

// ---- Address map ----

TEST_F(PgxpState, AddressMap)
{
    pgxp_set_enabled(1);
    struct Case {
        u32 address;
        bool ram_8mb;
        s64 entry; // index into the word shadow, -1 for none
    };
    // 0x00201000 shows the mirror: with 2 MB of RAM it is the word at 0x1000, entry 0x1000 / 4 =
    // 0x400, and with 8 MB it is a word of its own, entry 0x201000 / 4 = 0x80400. 0x00800010 lies
    // in the second region: 0x200000 + 0x10 / 4 = 0x200004. The top address bits that choose a
    // segment do not change the entry.
    const Case cases[] = {
        {0x80001000, false, 0x400},    {0x00201000, false, 0x400},    {0x80001000, true, 0x400},
        {0x00201000, true, 0x80400},   {0xA07FFFFC, true, 0x1FFFFF},  {0x00800010, false, 0x200004},
        {0x80FFFFFC, false, 0x3FFFFF}, {0x1F000010, false, 0x400004}, {0x9F0FFFFC, false, 0x43FFFF},
        {0x1F801070, false, -1},       {0xBFC00000, false, -1},       {0x1F100000, false, -1},
    };
    for (const Case &c : cases) {
        // Set for each case, because the RAM size decides which addresses are mirrors.
        set_ram_8mb(c.ram_8mb);
        const PGXPValue *e = pgxp_word_entry(c.address);
        if (c.entry < 0) {
            EXPECT_EQ(e, nullptr) << std::hex << c.address;
            continue;
        }
        ASSERT_NE(e, nullptr) << std::hex << c.address;
        EXPECT_EQ(e - pgxp_test_word_shadow(nullptr), c.entry) << std::hex << c.address << " 8MB " << c.ram_8mb;
    }
    set_ram_8mb(false);
    // The scratchpad has an array of its own, so its entries are compared with each other: 0x10 /
    // 4 = 4, and the last word 0x3FC gives 255.
    const PGXPValue *scratch4 = pgxp_word_entry(0x1F800010);
    ASSERT_NE(scratch4, nullptr);
    EXPECT_EQ(scratch4 - pgxp_word_entry(0x1F800000), 4);
    EXPECT_EQ(pgxp_word_entry(0x9F800010), scratch4);
    EXPECT_EQ(pgxp_word_entry(0x1F8003FC) - scratch4, 255 - 4);
    const PGXPValue *shadow = pgxp_test_word_shadow(nullptr);
    EXPECT_FALSE(scratch4 >= shadow && scratch4 < shadow + PGXP_WORD_ENTRIES);
}

// The scratchpad shadows exist without an allocation. Code that asks for a RAM entry has to expect
// null before the first enable.
TEST_F(PgxpState, BeforeTheFirstEnableOnlyTheScratchpadHasShadows)
{
    ASSERT_EQ(pgxp_test_release_buffers(), 1);
    EXPECT_EQ(pgxp_word_entry(0x80001000), nullptr);
    EXPECT_EQ(pgxp_word_entry(0x00800010), nullptr);
    EXPECT_EQ(pgxp_word_entry(0x1F000010), nullptr);
    EXPECT_NE(pgxp_word_entry(0x1F800010), nullptr);
}

// ---- The rules on a shadow ----

TEST_F(PgxpState, ValueChangeRule)
{
    struct Case {
        u16 flags;
        u32 old_word, new_word;
        u16 expected;
    };
    // With 0x7F and a changed low half, the rule clears 0x5D and leaves 0x22. A changed high half
    // clears 0x6E and leaves 0x11. The larger part of the rule applies only if the half was
    // precise, which bit 0x01 says for the low half and 0x02 for the high half: 0x2E lacks 0x01,
    // so it loses just 0x08.
    const Case cases[] = {
        {0x7F, 0x00050003, 0x00050003, 0x7F}, // unchanged word: nothing happens
        {0x7F, 0x00050003, 0x00050004, 0x22}, // low half changed: x, z, projection, rounded x, unclamped go
        {0x7F, 0x00050003, 0x00060003, 0x11}, // high half changed: projection, unclamped, y, z, rounded y go
        {0x7F, 0x00050003, 0x00060004, 0x00}, // both halves changed
        {0x2E, 0x00050003, 0x00050004, 0x26}, // low half changed but not precise: only 0x08 goes
        {0x0D, 0x00050003, 0x00060003, 0x05}, // high half changed but not precise: x and z stay
        {0x83, 0x00050003, 0x00060004, 0x80}, // bits outside the rule are kept
    };
    for (const Case &c : cases) {
        PGXPValue v{};
        v.flags = c.flags;
        v.value = static_cast<s32>(c.old_word);
        pgxp_apply_value_change(&v, c.new_word);
        EXPECT_EQ(v.flags, c.expected) << std::hex << c.flags << " " << c.old_word << "->" << c.new_word;
        // The new word is taken over even when no flag is left, so the next comparison is made
        // against the word now in memory.
        EXPECT_EQ(static_cast<u32>(v.value), c.new_word);
    }
}

TEST_F(PgxpState, UnsaturatedElevenBitValues)
{
    struct RegisterCase {
        u32 half;
        bool expected;
    };
    // The low 13 bits, read as a signed number, must lie strictly between -1024 and 1023, since
    // the two ends are what saturation gives. 0xFC01 is -1023 and passes, and 0x0800 is 2048 and
    // fails. The top three bits do not count: 0xE3FE has the low bits of 1022 and passes.
    for (const RegisterCase c : {RegisterCase{0x0000, true}, {0x03FE, true}, {0x03FF, false}, {0x0400, false},
                                 {0xFC00, false}, {0xFC01, true}, {0xFFFF, true}, {0x0800, false}, {0x1000, false},
                                 {0xE3FE, true}, {0xE7FF, false}})
        EXPECT_EQ(pgxp_unsat11_register_half(c.half), c.expected) << std::hex << c.half;

    struct WordCase {
        s32 h;
        u32 half;
        bool expected;
    };
    // Here the low 13 bits must also equal the value h. 0x1FFB is -5 in 13 bits and matches, while
    // 0x07FB is 2043 and does not. The limits of the register test hold as well, so 1023 fails
    // although both sides agree.
    for (const WordCase c : {WordCase{5, 0x0005, true}, {1022, 0x03FE, true}, {1023, 0x03FF, false},
                             {-1023, 0xFC01, true}, {-1024, 0xFC00, false}, {-5, 0x1FFB, true}, {-5, 0x07FB, false},
                             {-5, 0x0FFB, false}, {5, 0x0805, false}, {5, 0xE005, true}})
        EXPECT_EQ(pgxp_unsat11_word_half(c.h, c.half), c.expected) << c.h << " " << std::hex << c.half;
}

TEST_F(PgxpState, HalfMatchWindows)
{
    struct Case {
        s64 d;
        bool rounded, preserve, unsat;
        bool expected;
    };
    // d is the distance of the 16.16 value from h, and 65536 is one whole unit. A rounded half
    // accepts from just above -1 to just below 2 units. With preserve and an unsaturated half the
    // range is just above -4 to just below 5. Otherwise only the unit that starts at h passes, so
    // -1 fails and 65535 passes. For h = 5 and d = 131071 the value is a little under 7.0 and
    // still matches as rounded.
    const Case cases[] = {
        {-65535, true, false, false, true},   {-65536, true, false, false, false},
        {131071, true, false, false, true},   {131072, true, false, false, false},
        {-262143, false, true, true, true},   {-262144, false, true, true, false},
        {327679, false, true, true, true},    {327680, false, true, true, false},
        {-65535, true, true, true, true},     {131072, true, true, true, false}, // rounded comes first
        {65535, false, true, false, true},    {65536, false, true, false, false},
        {-1, false, true, false, false},      {200000, false, false, true, false},
        {0, false, false, false, true},       {-1, false, false, false, false},
    };
    // A negative h is included because a fixed-point value below zero is where truncation and
    // rounding down differ.
    for (const s32 h : {5, -3, 1000}) {
        for (const Case &c : cases) {
            // Preserve is a global switch and not an argument, so it is set again for each case.
            pgxp_set_preserve_projection(c.preserve);
            const s32 f = static_cast<s32>(static_cast<s64>(h) * 65536 + c.d);
            EXPECT_EQ(pgxp_half_matches(f, h, c.rounded, c.unsat), c.expected)
                << "h " << h << " d " << c.d << " rounded " << c.rounded << " preserve " << c.preserve;
        }
    }
}

TEST_F(PgxpState, ToleranceTest)
{
    struct Case {
        s64 d;
        bool rounded;
        double deviation;
    };
    // A rounded half has no deviation between h and h + 1, because rounding may have moved it by
    // up to one unit: 98304 is 1.5 units above h and deviates by 0.5. A half that was not rounded
    // deviates by its plain distance, here 1.5.
    const Case cases[] = {
        {-32768, true, 0.5}, {0, true, 0.0},     {65536, true, 0.0},    {98304, true, 0.5},  {131072, true, 1.0},
        {-32768, false, 0.5}, {98304, false, 1.5}, {0, false, 0.0},     {-65536, true, 1.0},
    };
    const s32 h = -7;
    for (const Case &c : cases) {
        const s32 f = static_cast<s32>(static_cast<s64>(h) * 65536 + c.d);
        EXPECT_DOUBLE_EQ(pgxp_half_deviation(f, h, c.rounded), c.deviation) << c.d << " " << c.rounded;
    }
    pgxp_set_tolerance(0.5f);
    EXPECT_TRUE(pgxp_half_within_tolerance(h * 65536 + 98304, h, true)) << "a deviation of exactly t passes";
    // One step of 1/65536 beyond the tolerance is enough to fail.
    EXPECT_FALSE(pgxp_half_within_tolerance(h * 65536 + 98305, h, true));
    EXPECT_FALSE(pgxp_half_within_tolerance(h * 65536 - 32769, h, false));
    pgxp_set_tolerance(-1.0f);
    EXPECT_FLOAT_EQ(pgxp_tolerance(), -1.0f) << "stored unchanged";
    EXPECT_TRUE(pgxp_half_within_tolerance(h * 65536 + 0x7FFFFF, h, false)) << "a negative tolerance passes all";
}

// ---- Generation ----

TEST_F(PgxpState, InvalidateAllIsOneIncrement)
{
    pgxp_set_enabled(1);
    // Keeps the pointer, so the entry can be read after it has become stale.
    PGXPValue *e = write_shadow(0x80002000, 0x1234);
    const u32 gen = pgxp_test_generation();
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), gen + 1);
    EXPECT_FALSE(live_at(0x80002000));
    EXPECT_EQ(e->x, 0x10000) << "the entry itself is left alone";
}

// When the counter wraps, stale entries could match the generation again later, so the wrap is the
// one invalidation that has to clear the shadows themselves. It continues at 1, because 0 marks a
// cleared entry.
TEST_F(PgxpState, GenerationWrapClearsEveryShadow)
{
    pgxp_set_enabled(1);
    // Set before the writes, so that the entries carry the last generation before the wrap.
    pgxp_test_set_generation(0xFFFFFFFFu);
    write_shadow(0x80003000, 0x55);
    write_shadow(0x1F800020, 0x66);
    // One entry from each register array and each scalar array, so that an array forgotten by the
    // wrap is found.
    pgxp_gpr_shadows()[33] = *pgxp_word_entry(0x80003000);
    pgxp_gte_shadows()[14] = *pgxp_word_entry(0x80003000);
    pgxp_gtc_shadows()[7] = *pgxp_word_entry(0x80003000);
    pgxp_gpr_scalars()[4] = PgxpScalarValue{1.5, 1, 0xFFFFFFFFu};
    pgxp_gte_scalars()[9] = PgxpScalarValue{2.5, 2, 0xFFFFFFFFu};
    pgxp_gtc_scalars()[1] = PgxpScalarValue{3.5, 3, 0xFFFFFFFFu};

    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), 1u);
    const PGXPValue zero{};
    EXPECT_EQ(std::memcmp(pgxp_word_entry(0x80003000), &zero, sizeof zero), 0);
    EXPECT_EQ(std::memcmp(pgxp_word_entry(0x1F800020), &zero, sizeof zero), 0);
    EXPECT_EQ(std::memcmp(&pgxp_gpr_shadows()[33], &zero, sizeof zero), 0);
    EXPECT_EQ(std::memcmp(&pgxp_gte_shadows()[14], &zero, sizeof zero), 0);
    EXPECT_EQ(std::memcmp(&pgxp_gtc_shadows()[7], &zero, sizeof zero), 0);
    EXPECT_EQ(pgxp_gpr_scalars()[4].gen, 0u);
    EXPECT_EQ(pgxp_gte_scalars()[9].value, 0.0);
    EXPECT_EQ(pgxp_gtc_scalars()[1].word, 0);

    pgxp_checkpoint_begin();
    // Set inside the checkpoint, so the wrap happens there too. The shadows it clears cannot be
    // put back from the log, and the rollback must then give them up.
    pgxp_test_set_generation(0xFFFFFFFFu);
    EXPECT_EQ(pgxp_test_checkpoint_lossy(), 0);
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_checkpoint_lossy(), 1) << "a wrap inside a checkpoint makes it lossy";
    pgxp_checkpoint_rollback();
    EXPECT_EQ(pgxp_test_checkpoint_lossy(), 0);
}

// ---- Suppression and the active flag ----

TEST_F(PgxpState, InvalidationsWhileSuppressedWaitForTheOutermostEnd)
{
    pgxp_set_enabled(1);
    expect_active_invariant();
    const u32 gen = pgxp_test_generation();
    EXPECT_EQ(pgxp_suppress_begin(), 0);
    expect_active_invariant();
    pgxp_invalidate_all();
    // Changing the tracking switch also invalidates. Together with the call above, two
    // invalidations are now waiting.
    pgxp_set_projection_tracking(1);
    EXPECT_EQ(pgxp_projection_tracking(), 1);
    EXPECT_EQ(pgxp_suppress_begin(), 0);
    EXPECT_EQ(pgxp_test_suppress_depth(), 2);
    // Ends the inner of the two suppressions. The depth is now 1, so PGXP stays inactive and the
    // generation does not move.
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_test_generation(), gen);
    expect_active_invariant();
    EXPECT_EQ(pgxp_active(), 0);
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_test_generation(), gen + 1) << "the deferred invalidations are one increment";
    EXPECT_EQ(pgxp_active(), 1);
    // One end too many. A depth below 0 would leave the next suppression without effect.
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_test_suppress_depth(), 0) << "nothing below depth 0";
    EXPECT_EQ(pgxp_test_generation(), gen + 1);

    pgxp_set_projection_tracking(1);
    EXPECT_EQ(pgxp_test_generation(), gen + 1) << "no change, no invalidation";
    pgxp_set_projection_tracking(0);
    EXPECT_EQ(pgxp_test_generation(), gen + 2);
}

TEST_F(PgxpState, ActiveExactlyWhenEnabledAndNotSuppressed)
{
    PgxpProjectiveScope scope{};
    // The order crosses the switches with each other, including a suppression begun inside a
    // checkpoint. The rollback takes that one back: the depth goes from 1 to 0, then to 1 and 0
    // again in the last three steps. If the rollback left it at 1, the scope below could not
    // become active.
    const std::vector<void (*)()> steps = {
        [] { pgxp_set_enabled(1); },   [] { pgxp_suppress_begin(); }, [] { pgxp_set_enabled(0); },
        [] { pgxp_set_enabled(1); },   [] { pgxp_suppress_end(); },   [] { pgxp_suppress_begin(); },
        [] { pgxp_set_enabled(0); },   [] { pgxp_suppress_end(); },   [] { pgxp_checkpoint_begin(); },
        [] { pgxp_set_enabled(1); },   [] { pgxp_suppress_begin(); }, [] { pgxp_checkpoint_rollback(); },
        [] { pgxp_suppress_begin(); }, [] { pgxp_set_enabled(0); },   [] { pgxp_suppress_end(); },
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        steps[i]();
        SCOPED_TRACE(i);
        expect_active_invariant();
    }
    EXPECT_EQ(pgxp_projective_scope_begin(&scope), 1);
    expect_active_invariant();
    EXPECT_EQ(pgxp_active(), 1);
    pgxp_projective_scope_end(&scope);
    expect_active_invariant();
    EXPECT_EQ(pgxp_enabled(), 0);
}

TEST_F(PgxpState, EnableWhileSuppressedWaitsForTheEnd)
{
    pgxp_suppress_begin();
    // Read after the suppression has begun, so the increment expected below is the one that the
    // enable left waiting.
    const u32 gen = pgxp_test_generation();
    pgxp_set_enabled(1);
    EXPECT_EQ(pgxp_enabled(), 1);
    EXPECT_EQ(pgxp_active(), 0);
    EXPECT_EQ(pgxp_test_generation(), gen);
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_active(), 1);
    EXPECT_EQ(pgxp_test_generation(), gen + 1);
}

TEST_F(PgxpState, InvalidateWordOnlyWhileActive)
{
    pgxp_set_enabled(1);
    write_shadow(0x80004000, 1);
    pgxp_suppress_begin();
    // A suppressed section must leave no trace in the shadow, so this call does nothing and the
    // entry is still live afterwards.
    pgxp_invalidate_word(0x80004000);
    pgxp_suppress_end();
    EXPECT_TRUE(live_at(0x80004000)) << "suppressed: left alone";
    pgxp_set_enabled(0);
    pgxp_invalidate_word(0x80004000);
    // The generation field is read directly, because enabling again would make the entry stale in
    // either case and hide a wrong write.
    EXPECT_NE(pgxp_word_entry(0x80004000)->gen, 0u) << "disabled: left alone";
    pgxp_set_enabled(1);
    // Written anew, since enabling started a new generation. The value 0 below is then the work of
    // the invalidation.
    write_shadow(0x80004000, 1);
    pgxp_invalidate_word(0x00004001); // a byte store by DMA through the RAM offset
    EXPECT_EQ(pgxp_word_entry(0x80004000)->gen, 0u);
    pgxp_invalidate_word(0x1F801070);  // no entry: ignored
    pgxp_invalidate_word(0x1F800024);
    EXPECT_EQ(pgxp_word_entry(0x1F800024)->gen, 0u);
}

// ---- Mod request ----

TEST_F(PgxpState, ModRequest)
{
    int cpu = -1, cull = -1;
    EXPECT_EQ(pgxp_mod_requested(&cpu, &cull), 0);
    pgxp_mod_request(1, 1, 0);
    EXPECT_EQ(pgxp_mod_requested(&cpu, &cull), 1);
    EXPECT_EQ(cpu, 1);
    EXPECT_EQ(cull, 0);
    EXPECT_EQ(pgxp_mod_requested(nullptr, nullptr), 1) << "reading keeps the request";
    // Taking reads the request and clears it. Either output may be null.
    EXPECT_EQ(pgxp_mod_request_take(&cpu, nullptr), 1);
    EXPECT_EQ(pgxp_mod_requested(&cpu, &cull), 0);
    EXPECT_EQ(cpu, 0);
    pgxp_mod_request(1, 0, 1);
    // The two wishes are given as 1 on purpose: a request that is off must not leave them behind.
    pgxp_mod_request(0, 1, 1);
    EXPECT_EQ(pgxp_mod_request_take(&cpu, &cull), 0);
    EXPECT_EQ(cpu + cull, 0) << "off clears all three";
}

// ---- Checkpoints ----

TEST_F(PgxpState, CheckpointLogGrowsAndRollbackRestoresEverything)
{
    pgxp_set_enabled(1);
    // More than 65536, so the log has to grow exactly once, to 131072 entries. The words end below
    // the first 2 MB, so no two of them share an entry through a mirror.
    constexpr u32 kWords = 70000;
    auto address = [](u32 i) { return 0x80010000u + 4 * i; };
    // Value and x both depend on i, so an entry restored to the wrong place is noticed.
    for (u32 i = 0; i < kWords; ++i) write_shadow(address(i), i, static_cast<s32>(i) << 8);
    write_shadow(0x1F800010, 0xABCD);
    PGXPValue *gpr = pgxp_gpr_shadows();
    gpr[31] = *pgxp_word_entry(address(3));
    pgxp_gtc_scalars()[20] = PgxpScalarValue{4.25, 17, pgxp_generation()};
    std::vector<u8> registers_before;
    // Copies the six register arrays byte for byte, so that one comparison covers them after the
    // rollback.
    auto snapshot_registers = [] {
        std::vector<u8> bytes;
        auto add = [&bytes](const void *p, size_t n) {
            bytes.insert(bytes.end(), static_cast<const u8 *>(p), static_cast<const u8 *>(p) + n);
        };
        add(pgxp_gpr_shadows(), sizeof(PGXPValue) * PGXP_GPR_SHADOWS);
        add(pgxp_gte_shadows(), sizeof(PGXPValue) * PGXP_GTE_SHADOWS);
        add(pgxp_gtc_shadows(), sizeof(PGXPValue) * PGXP_GTE_SHADOWS);
        add(pgxp_gpr_scalars(), sizeof(PgxpScalarValue) * PGXP_GPR_SHADOWS);
        add(pgxp_gte_scalars(), sizeof(PgxpScalarValue) * PGXP_GTE_SHADOWS);
        add(pgxp_gtc_scalars(), sizeof(PgxpScalarValue) * PGXP_GTE_SHADOWS);
        return bytes;
    };
    // Must be taken before the checkpoint begins, as it is the state that the rollback has to
    // bring back.
    registers_before = snapshot_registers();
    const u32 gen = pgxp_test_generation();

    pgxp_checkpoint_begin();
    // An invalidation also changes the entry, so it is logged like a write. These calls fill the
    // log exactly to its first capacity.
    for (u32 i = 0; i < 65536; ++i) pgxp_invalidate_word(address(i));
    EXPECT_EQ(pgxp_test_checkpoint_log_capacity(), 65536u);
    // The bitmap marks entries that are already logged. A second log record here would be number
    // 65537 and would make the log grow.
    pgxp_invalidate_word(address(0)); // touched twice, logged once
    EXPECT_EQ(pgxp_test_checkpoint_log_capacity(), 65536u);
    for (u32 i = 65536; i < kWords; ++i) write_shadow(address(i), i + 1, 0);
    EXPECT_EQ(pgxp_test_checkpoint_log_capacity(), 131072u);
    pgxp_invalidate_word(0x1F800010);
    u32 bitmap_bytes = 0;
    const u8 *bitmap = pgxp_test_checkpoint_bitmap(&bitmap_bytes);
    ASSERT_NE(bitmap, nullptr);
    // One bit for each of the 0x440000 word entries and the 256 scratchpad entries: 4456704 / 8 =
    // 557088.
    EXPECT_EQ(bitmap_bytes, 557088u);
    EXPECT_EQ(bitmap[(0x440000u + 4) / 8], 1u << 4) << "scratchpad entry k is bit 0x440000 + k";
    // The register shadows are changed directly, without a note. The checkpoint must therefore
    // keep a copy of them and not rely on the log.
    gpr[31].gen = 0;
    pgxp_gte_shadows()[12] = gpr[31];
    pgxp_gtc_scalars()[20].value = -1;
    pgxp_invalidate_all();
    pgxp_checkpoint_rollback();

    // A complete rollback returns to the old generation number. That is why the restored entries
    // are live again without being rewritten.
    EXPECT_EQ(pgxp_test_generation(), gen);
    EXPECT_EQ(pgxp_test_checkpoint_lossy(), 0);
    for (u32 i = 0; i < kWords; ++i) {
        const PGXPValue *e = pgxp_word_entry(address(i));
        ASSERT_EQ(e->gen, gen) << i;
        ASSERT_EQ(e->value, static_cast<s32>(i)) << i;
        ASSERT_EQ(e->x, static_cast<s32>(i) << 8) << i;
    }
    EXPECT_TRUE(live_at(0x1F800010));
    EXPECT_EQ(snapshot_registers(), registers_before);
    // A bit that stayed set would keep the next checkpoint from logging that entry, and its
    // rollback would miss the change.
    for (u32 i = 0; i < bitmap_bytes; ++i) ASSERT_EQ(bitmap[i], 0u) << "bitmap byte " << i;
}

TEST_F(PgxpState, OnlyTheOutermostCheckpointRestores)
{
    pgxp_set_enabled(1);
    write_shadow(0x80005000, 3);
    pgxp_checkpoint_begin();
    // The inner checkpoint only raises the depth. Changes made inside it belong to the outer one.
    pgxp_checkpoint_begin();
    pgxp_invalidate_word(0x80005000);
    pgxp_checkpoint_rollback();
    EXPECT_FALSE(live_at(0x80005000)) << "the inner rollback restores nothing";
    EXPECT_EQ(pgxp_checkpoint_open(), 1);
    pgxp_checkpoint_rollback();
    EXPECT_TRUE(live_at(0x80005000));
    EXPECT_EQ(pgxp_checkpoint_open(), 0);
    pgxp_checkpoint_rollback(); // at depth 0: nothing
    EXPECT_TRUE(live_at(0x80005000));
}

TEST_F(PgxpState, RollbackAfterAFailedLogGrowthInvalidatesEverything)
{
    pgxp_set_enabled(1);
    write_shadow(0x80006000, 1);
    pgxp_test_seed_gte_sxy(0, 0x10, 0x10000, 0, 0, 1);
    const u32 gen = pgxp_test_generation();
    pgxp_checkpoint_begin();
    // Set after the checkpoint has begun, so the failure meets the first note, which needs room in
    // the log.
    pgxp_test_fail_allocations(PGXP_TEST_ALLOC_CHECKPOINT_LOG);
    // The old contents of this entry are not saved. The checkpoint is lossy from here on, and a
    // rollback can no longer restore the words one by one.
    pgxp_invalidate_word(0x80006000);
    EXPECT_EQ(pgxp_test_checkpoint_lossy(), 1);
    pgxp_invalidate_all();
    write_shadow(0x80006004, 2); // unlogged, in the generation after the checkpoint's
    pgxp_checkpoint_rollback();

    EXPECT_EQ(pgxp_test_checkpoint_lossy(), 0);
    // Going back to gen and adding one would give gen + 1, the generation of the unlogged write to
    // 0x80006004. That entry would then be live with contents from inside the checkpoint.
    EXPECT_GT(pgxp_test_generation(), gen + 1) << "beyond every generation used inside the checkpoint";
    EXPECT_FALSE(live_at(0x80006000));
    EXPECT_FALSE(live_at(0x80006004));
    u8 live = 1;
    pgxp_test_get_gte_sxy(0, nullptr, nullptr, nullptr, nullptr, &live);
    EXPECT_EQ(live, 0);
}

TEST_F(PgxpState, RollbackAfterTheWordShadowWasAllocatedInsideInvalidatesEverything)
{
    ASSERT_EQ(pgxp_test_release_buffers(), 1);
    // A scratchpad entry can be written although the buffers are released. It exists before the
    // checkpoint and shows below what a lossy rollback costs: valid older entries are lost too.
    write_shadow(0x1F800030, 5);
    pgxp_checkpoint_begin();
    EXPECT_EQ(pgxp_test_release_buffers(), 0) << "refused while a checkpoint is open";
    // This enable allocates the word shadow inside the checkpoint, which then counts as lossy
    // although no allocation failed.
    pgxp_set_enabled(1);
    const u32 gen_inside = pgxp_test_generation();
    write_shadow(0x80007000, 9);
    EXPECT_EQ(pgxp_test_checkpoint_lossy(), 1);
    pgxp_checkpoint_rollback();
    EXPECT_GT(pgxp_test_generation(), gen_inside);
    EXPECT_FALSE(live_at(0x80007000));
    EXPECT_FALSE(live_at(0x1F800030));
}

TEST_F(PgxpState, CheckpointWithoutBitmapIsLossy)
{
    ASSERT_EQ(pgxp_test_release_buffers(), 1);
    pgxp_test_fail_allocations(PGXP_TEST_ALLOC_CHECKPOINT_BITMAP);
    pgxp_checkpoint_begin();
    // Without the bitmap the checkpoint cannot tell which entries it has logged, so it is lossy
    // from the start.
    EXPECT_EQ(pgxp_test_checkpoint_lossy(), 1);
    EXPECT_EQ(pgxp_test_checkpoint_bitmap(nullptr), nullptr);
    const u32 gen = pgxp_test_generation();
    pgxp_checkpoint_rollback();
    // The lossy rollback is one invalidation, even though nothing was changed inside.
    EXPECT_EQ(pgxp_test_generation(), gen + 1);
}

TEST_F(PgxpState, RollbackWhileSuppressedDefersTheInvalidation)
{
    pgxp_set_enabled(1);
    pgxp_suppress_begin();
    pgxp_checkpoint_begin();
    pgxp_test_fail_allocations(PGXP_TEST_ALLOC_CHECKPOINT_LOG);
    write_shadow(0x80008000, 1);
    const u32 gen = pgxp_test_generation();
    pgxp_checkpoint_rollback();
    // The rollback cannot raise the generation while PGXP is suppressed. The depth of 1 from
    // before the checkpoint is kept, and the waiting invalidation is carried out when that
    // suppression ends.
    EXPECT_EQ(pgxp_test_generation(), gen);
    EXPECT_EQ(pgxp_test_suppress_depth(), 1);
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_test_generation(), gen + 1);
    EXPECT_FALSE(live_at(0x80008000));
}

// ---- Capture and restore ----

TEST_F(PgxpState, CaptureAddresses)
{
    struct Case {
        u32 address;
        int expected;
        u32 normalised;
    };
    // Empties the mod memory, so that 0x80800000 is refused until the allocation further down.
    ASSERT_EQ(psx_mod_memory_reset_session(), 1);
    // The normalised address drops the segment bits and folds RAM mirrors: 0xA0201000 becomes
    // 0x1000 with 2 MB of RAM, and 0x9F800010 becomes 0x1F800010. An address inside a word, I/O
    // registers and ROM are refused.
    const Case before_arena[] = {
        {0x80001000, 1, 0x1000},       {0xA0201000, 1, 0x1000},     {0x1F800010, 1, 0x1F800010},
        {0x9F800010, 1, 0x1F800010},   {0x1F801070, 0, 0},          {0x80001002, 0, 0},
        {0xC0000000, 0, 0},            {0xFFFE0130, 0, 0},          {0x80800000, 0, 0},
        {0x9F000010, 0, 0},            {0xBFC00000, 0, 0},
    };
    pgxp_set_enabled(1);
    PgxpWordCapture cap{};
    for (const Case &c : before_arena) {
        EXPECT_EQ(pgxp_capture_word_shadow(c.address, 7, &cap), c.expected) << std::hex << c.address;
        if (c.expected) {
            EXPECT_EQ(cap.address, c.normalised) << std::hex << c.address;
        }
    }
    EXPECT_EQ(pgxp_capture_word_shadow(0x80001000, 7, nullptr), 0);
    // Allocates 16 bytes, so the last word that can be captured is at offset 0x0C and offset 0x10
    // is already outside.
    ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(16, 0), 0x80800000u);
    EXPECT_EQ(pgxp_capture_word_shadow(0x8080000C, 7, &cap), 1);
    EXPECT_EQ(cap.address, 0x0080000Cu);
    EXPECT_EQ(pgxp_capture_word_shadow(0x80800010, 7, &cap), 0) << "past the arena's used part";
}

TEST_F(PgxpState, CaptureWithoutAnEntryIsNotLive)
{
    ASSERT_EQ(pgxp_test_release_buffers(), 1);
    PgxpWordCapture cap{};
    // A value that a capture does not produce, so the 0 below must have been written.
    cap.live = 5;
    // The result says that the address can be captured, not that a shadow was found. A caller has
    // to look at live for that.
    EXPECT_EQ(pgxp_capture_word_shadow(0x80001000, 0x42, &cap), 1);
    EXPECT_EQ(cap.live, 0u);
    EXPECT_EQ(cap.word, 0x42u);
    EXPECT_EQ(cap.generation, pgxp_test_generation());
    EXPECT_EQ(cap.x, 0);
}

TEST_F(PgxpState, CaptureCopiesALiveShadow)
{
    pgxp_set_enabled(1);
    PGXPValue *e = write_shadow(0x80009000, 0x00200010, 0x101234, 0x205678);
    // Added after write_shadow, which sets only x, y and z, so that the capture has a projection
    // record to copy.
    e->flags |= PGXP_FLAG_PROJECTION;
    e->proj[2] = 3.5f;
    PgxpWordCapture cap{};
    ASSERT_EQ(pgxp_capture_word_shadow(0x80009000, 0x00200010, &cap), 1);
    EXPECT_EQ(cap.live, 1u);
    EXPECT_EQ(cap.x, 0x101234);
    EXPECT_EQ(cap.y, 0x205678);
    EXPECT_EQ(cap.z, 9);
    EXPECT_EQ(cap.flags, PGXP_FLAG_X | PGXP_FLAG_Y | PGXP_FLAG_Z | PGXP_FLAG_PROJECTION);
    EXPECT_EQ(cap.proj[2], 3.5f);
    // The caller passes the word now in memory. If it differs from the shadow's word, the shadow
    // describes older contents, so the capture is not live and its values are zero.
    ASSERT_EQ(pgxp_capture_word_shadow(0x80009000, 0x00200011, &cap), 1);
    EXPECT_EQ(cap.live, 0u) << "another word";
    EXPECT_EQ(cap.x, 0);
    pgxp_set_enabled(0);
    ASSERT_EQ(pgxp_capture_word_shadow(0x80009000, 0x00200010, &cap), 1);
    EXPECT_EQ(cap.live, 0u) << "PGXP disabled";
}

TEST_F(PgxpState, RestoreRules)
{
    pgxp_set_enabled(1);
    write_shadow(0x8000A000, 0x11, 0x50000, 0x60000);
    PgxpWordCapture cap{};
    ASSERT_EQ(pgxp_capture_word_shadow(0x8000A000, 0x11, &cap), 1);
    PGXPValue *e = pgxp_word_entry(0x8000A000);
    // Spoils the entry, so that a refused restore (x stays 0) differs from a successful one (x is
    // 0x50000).
    e->x = 0;

    EXPECT_EQ(pgxp_restore_word_shadow(0x8000A000, 0x11, &cap), 0) << "no checkpoint open";
    EXPECT_EQ(e->x, 0) << "and nothing changed";

    // A restore needs an open checkpoint, so that what it overwrites can be rolled back.
    pgxp_checkpoint_begin();
    EXPECT_EQ(pgxp_restore_word_shadow(0x8000A000, 0x11, nullptr), 0);
    EXPECT_EQ(pgxp_restore_word_shadow(0x8000A000, 0x12, &cap), 0) << "another word";
    EXPECT_EQ(pgxp_restore_word_shadow(0x8000A004, 0x11, &cap), 0) << "another address";
    PgxpWordCapture bad = cap;
    bad.live = 2;
    EXPECT_EQ(pgxp_restore_word_shadow(0x8000A000, 0x11, &bad), 0);
    bad = cap;
    // The normalised form of this address is 0x0000A000. The segment bits alone make the capture
    // invalid.
    bad.address = 0x8000A000;
    EXPECT_EQ(pgxp_restore_word_shadow(0x8000A000, 0x11, &bad), 0) << "not normalised";
    EXPECT_EQ(pgxp_restore_word_shadow(0x1F801070, 0x11, &cap), 0) << "I/O target";
    EXPECT_EQ(e->x, 0);

    EXPECT_EQ(pgxp_restore_word_shadow(0x8000A000, 0x11, &cap), 1);
    EXPECT_EQ(e->x, 0x50000);
    EXPECT_EQ(e->gen, pgxp_generation());
    // For a word that was copied elsewhere: the address of the capture is not compared, but the
    // word must still be given.
    EXPECT_EQ(pgxp_restore_relocated_word_shadow(0x8000A004, 0x11, &cap), 1) << "relocated skips the address";
    EXPECT_EQ(pgxp_word_entry(0x8000A004)->y, 0x60000);
    EXPECT_EQ(pgxp_word_entry(0x8000A004)->value, 0x11);

    PgxpWordCapture dead{};
    // The word 0x99 does not match the shadow, which is how a capture that is not live is obtained
    // here.
    ASSERT_EQ(pgxp_capture_word_shadow(0x8000A000, 0x99, &dead), 1);
    ASSERT_EQ(dead.live, 0u);
    EXPECT_EQ(pgxp_restore_word_shadow(0x8000A000, 0x99, &dead), 1);
    EXPECT_EQ(e->gen, 0u) << "a capture that was not live clears the entry";
    pgxp_checkpoint_rollback();
    // 0 is the value written before the checkpoint began, not the captured 0x50000.
    EXPECT_EQ(pgxp_word_entry(0x8000A000)->x, 0) << "restores are rolled back too";
    EXPECT_FALSE(live_at(0x8000A004));
}

TEST_F(PgxpState, RestoreRefusesOtherGenerationsDisabledAndLossy)
{
    pgxp_set_enabled(1);
    write_shadow(0x8000B000, 0x22);
    PgxpWordCapture cap{};
    ASSERT_EQ(pgxp_capture_word_shadow(0x8000B000, 0x22, &cap), 1);
    // The capture stays as it was, but its generation is now one behind.
    pgxp_invalidate_all();
    pgxp_checkpoint_begin();
    EXPECT_EQ(pgxp_restore_word_shadow(0x8000B000, 0x22, &cap), 0) << "taken in another generation";
    pgxp_checkpoint_rollback();

    // The entry became stale with the invalidation above, so it is written again to get a live
    // capture in the current generation.
    write_shadow(0x8000B000, 0x22);
    pgxp_checkpoint_begin();
    ASSERT_EQ(pgxp_capture_word_shadow(0x8000B000, 0x22, &cap), 1);
    ASSERT_EQ(cap.live, 1u);
    PgxpWordCapture dead{};
    ASSERT_EQ(pgxp_capture_word_shadow(0x80000000, 0, &dead), 1);
    pgxp_set_enabled(0);
    EXPECT_EQ(pgxp_restore_word_shadow(0x8000B000, 0x22, &cap), 0) << "a live capture needs PGXP";
    pgxp_set_enabled(1);
    pgxp_test_fail_allocations(PGXP_TEST_ALLOC_CHECKPOINT_LOG);
    EXPECT_EQ(pgxp_restore_word_shadow(0x80000000, 0, &dead), 0) << "the note made the checkpoint lossy";
    EXPECT_EQ(pgxp_test_checkpoint_lossy(), 1);
    pgxp_test_fail_allocations(0);
    EXPECT_EQ(pgxp_restore_word_shadow(0x80000000, 0, &dead), 0) << "lossy";
    pgxp_checkpoint_rollback();
}

TEST_F(PgxpState, RestoreWithoutAnEntry)
{
    ASSERT_EQ(pgxp_test_release_buffers(), 1);
    PgxpWordCapture dead{};
    ASSERT_EQ(pgxp_capture_word_shadow(0x80000100, 3, &dead), 1);
    pgxp_checkpoint_begin();
    // Counts as done, because a capture that is not live asks for a cleared entry and a missing
    // entry is as good as cleared.
    EXPECT_EQ(pgxp_restore_word_shadow(0x80000100, 3, &dead), 1) << "nothing to restore";
    pgxp_checkpoint_rollback();
}

// ---- Projective scope ----

TEST_F(PgxpState, ProjectiveScope)
{
    PgxpProjectiveScope scope{};
    EXPECT_EQ(pgxp_projective_scope_begin(nullptr), 0);
    EXPECT_EQ(pgxp_projective_scope_begin(&scope), 1);
    EXPECT_EQ(pgxp_enabled(), 1);
    EXPECT_EQ(pgxp_cpu_mode(), 1);
    EXPECT_EQ(pgxp_active(), 1);
    // A scope remembers the state it found. Opening it twice would replace that with its own
    // settings, and closing it could not give back the first state.
    EXPECT_EQ(pgxp_projective_scope_begin(&scope), 0) << "already open";
    pgxp_projective_scope_end(&scope);
    EXPECT_EQ(pgxp_enabled(), 0);
    EXPECT_EQ(pgxp_cpu_mode(), 0);
    EXPECT_EQ(scope.open, 0);
    pgxp_projective_scope_end(&scope); // closed: ignored
    pgxp_projective_scope_end(nullptr);

    // With PGXP already on, the scope changes just the CPU mode, and closing it has to put back
    // only that.
    pgxp_set_enabled(1);
    EXPECT_EQ(pgxp_projective_scope_begin(&scope), 1);
    pgxp_projective_scope_end(&scope);
    EXPECT_EQ(pgxp_enabled(), 1) << "enabled before the scope: stays enabled";
    EXPECT_EQ(pgxp_cpu_mode(), 0);

    pgxp_set_enabled(0);
    // Opening a scope does not end a suppression. PGXP is enabled at once but becomes active when
    // the suppression ends.
    pgxp_suppress_begin();
    EXPECT_EQ(pgxp_projective_scope_begin(&scope), 1);
    EXPECT_EQ(pgxp_active(), 0) << "suppressed";
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_active(), 1);
    pgxp_projective_scope_end(&scope);
}

// ---- Counters, rings and debug reads ----

TEST_F(PgxpState, StatsOrderAndNames)
{
    // "lookups" occurs twice, at 0 and at 21, so a counter must be identified by its index and not
    // by its name.
    const char *const expected[PGXP_STATS_COUNT] = {
        "lookups", "dataflow_hit", "fallback_hit", "native", "value_mismatch", "trunc_reject",
        "tolerance_reject", "depth_only", "w_valid", "produced", "swc2_stores", "ppp_produced",
        "ppp_window_fallback", "tri_precise", "tri_mixed", "tri_native", "rect_bypass", "rect_partial",
        "nclip_precise", "nclip_disagree", "nclip_corrected", "lookups", "hit", "untracked", "mismatch",
        "partial", "no_z"};
    for (u32 i = 0; i < PGXP_STATS_COUNT; ++i) EXPECT_STREQ(pgxp_stats_names[i], expected[i]) << i;

    // The counts differ where they can, so that exchanged counters show: one full bypass and two
    // partial ones, and three NCLIP disagreements of which two were corrected.
    pgxp_note_rect_bypass(1);
    for (int i = 0; i < 2; ++i) pgxp_note_rect_bypass(0);
    pgxp_note_nclip(1, 0);
    for (int i = 0; i < 2; ++i) pgxp_note_nclip(1, 1);
    // The argument is the number of precise vertices. 3 and more count as precise (3, 5, 3), 1 and
    // 2 as mixed (2, 1, 2), and 0 and less as native (0, -1, 0, 0), which gives 3, 3 and 4.
    for (const int n : {3, 5, 3, 2, 1, 2, 0, -1, 0, 0}) pgxp_note_triangle(n);
    u64 counters[PGXP_STATS_COUNT] = {};
    // The statistics are read as a plain row of 64-bit counters, so their order in the struct is
    // the order of the names.
    pgxp_get_stats(reinterpret_cast<PgxpStats *>(counters));
    const u64 want[PGXP_STATS_COUNT] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 4, 1, 2, 0, 3, 2};
    for (u32 i = 0; i < PGXP_STATS_COUNT; ++i) EXPECT_EQ(counters[i], want[i]) << expected[i] << " at " << i;
    pgxp_get_stats(nullptr);
}

TEST_F(PgxpState, TriangleRing)
{
    u8 record[PGXP_TRI_RECORD_BYTES];
    // Each byte holds 0xA0 plus its position, so the checks can tell which bytes the ring
    // overwrites (the sequence at the start and byte 17) and which it copies.
    for (u32 i = 0; i < sizeof record; ++i) record[i] = static_cast<u8>(0xA0 + i);
    pgxp_note_triangle_detail(record);
    pgxp_checkpoint_begin();
    pgxp_note_triangle_detail(record);
    // The ring is a log of what happened: the rollback does not take the second record back, and
    // the count stays 2.
    pgxp_checkpoint_rollback();
    // Ignored without using up a sequence number.
    pgxp_note_triangle_detail(nullptr);
    void *ring = nullptr;
    u32 capacity = 0;
    EXPECT_EQ(pgxp_tri_ring(&ring, &capacity), 2u);
    EXPECT_EQ(capacity, 65536u);
    const u8 *slots = static_cast<const u8 *>(ring);
    u64 seq = 99;
    std::memcpy(&seq, slots + PGXP_TRI_RECORD_BYTES, 8);
    EXPECT_EQ(seq, 1u);
    EXPECT_EQ(slots[17], 0);
    EXPECT_EQ(slots[PGXP_TRI_RECORD_BYTES + 17], 1) << "written inside a checkpoint";
    EXPECT_EQ(slots[16], 0xB0);
    EXPECT_EQ(slots[79], 0xA0 + 79);
    // Continues from record 2 to record 65536. Since 65536 & 0xFFFF is 0, the last one replaces
    // the record in slot 0.
    for (u32 i = 2; i <= 65536; ++i) pgxp_note_triangle_detail(record);
    std::memcpy(&seq, slots, 8);
    EXPECT_EQ(seq, 65536u) << "written at sequence & 0xFFFF";
}

TEST_F(PgxpState, StoreRing)
{
    pgxp_set_enabled(1);
    PGXPValue src{};
    src.flags = 0x13;
    src.gen = pgxp_generation();
    PGXPValue dst = src;
    dst.x = -5;
    dst.y = 6;
    dst.flags = 0x07;
    // Recorded before the trace sources are set, so pc and frame must come out as 0.
    pgxp_store_ring_record(43, 4, &src, 0x80001000, 0x1234, &dst);
    const u32 pc = 0x80012345;
    const s32 frame = 77;
    // The sources are given as pointers, so pc and frame have to outlive the recordings below.
    pgxp_set_trace_sources(&pc, &frame);
    // Makes the destination stale. Its flags and x are still in the struct, but the record must
    // show 0 for them.
    dst.gen = 0;
    pgxp_store_ring_record(41, 5, nullptr, 0x80001004, 0x55, &dst);
    void *ring = nullptr;
    u32 capacity = 0;
    ASSERT_EQ(pgxp_store_ring(&ring, &capacity), 2u);
    const PgxpStoreRecord *records = static_cast<const PgxpStoreRecord *>(ring);
    EXPECT_EQ(records[0].sequence, 0u);
    EXPECT_EQ(records[0].pc, 0u) << "no trace sources";
    EXPECT_EQ(records[0].frame, 0);
    EXPECT_EQ(records[0].opcode, 43);
    EXPECT_EQ(records[0].source_live, 1);
    EXPECT_EQ(records[0].source_flags, 0x13);
    EXPECT_EQ(records[0].dest_flags, 0x07);
    EXPECT_EQ(records[0].dest_x, -5);
    EXPECT_EQ(records[1].sequence, 1u);
    EXPECT_EQ(records[1].pc, pc);
    EXPECT_EQ(records[1].frame, 77);
    EXPECT_EQ(records[1].dest_flags, 0) << "destination not live";
    EXPECT_EQ(records[1].dest_x, 0);
    EXPECT_EQ(records[1].source_live, 0);
    // The last record has number 262144, and 262144 & 0x3FFFF is 0, so it lands in slot 0 while
    // slot 1 keeps its record.
    for (u32 i = 2; i <= 262144; ++i) pgxp_store_ring_record(40, 1, nullptr, i, i, nullptr);
    EXPECT_EQ(records[0].sequence, 262144u) << "written at sequence & 0x3FFFF";
    EXPECT_EQ(records[1].sequence, 1u);
}

TEST_F(PgxpState, WordMissRing)
{
    pgxp_set_enabled(1);
    PGXPValue shadow{};
    shadow.value = 0x77;
    // Nine bits set, of which the record keeps the low eight: 0x1FF becomes 0xFF.
    shadow.flags = 0x1FF;
    shadow.gen = pgxp_generation();
    pgxp_word_miss_record(0x80001000, 0x78, &shadow, 2);
    pgxp_word_miss_record(0x80001004, 0x11, nullptr, 1);
    void *ring = nullptr;
    u32 capacity = 0;
    EXPECT_EQ(pgxp_word_miss_ring(&ring, &capacity), 2u);
    EXPECT_EQ(capacity, 8192u);
    const PgxpWordMiss *misses = static_cast<const PgxpWordMiss *>(ring);
    EXPECT_EQ(misses[0].shadow_word, 0x77);
    EXPECT_EQ(misses[0].expected, 0x78);
    EXPECT_EQ(misses[0].shadow_flags, 0xFF);
    EXPECT_EQ(misses[0].live, 1);
    EXPECT_EQ(misses[1].sequence, 1u);
    EXPECT_EQ(misses[1].reason, 1);
    // Reasons 1 to 4 have names. 0 and 5 lie just outside that range and must give the placeholder
    // instead of reading beyond the table.
    const char *names[] = {"?", "untracked", "mismatch", "partial", "no_z", "?"};
    for (u8 r = 0; r < 6; ++r) EXPECT_STREQ(pgxp_word_miss_reason_name(r), names[r]);
}

TEST_F(PgxpState, DebugShadowKinds)
{
    pgxp_set_enabled(1);
    PGXPValue *e = write_shadow(0x8000C000, 0xBEEF, -0x10000, 0x30000);
    // Reads back as -1 below, because the debug read returns the low 16 bits of z as a signed
    // number.
    e->z = 0xFFFF;
    pgxp_gpr_shadows()[33] = *e;
    pgxp_gte_shadows()[31] = *e;
    struct Case {
        int kind;
        u32 key;
        int result;
    };
    // Kind 0 takes an address, kind 1 a CPU register index up to 33 and kind 2 a GTE index up to
    // 31. The cases try the last valid index and the first one beyond it.
    for (const Case c : {Case{0, 0x8000C000, 1}, {0, 0x1F801070, 0}, {1, 33, 1}, {1, 34, 0}, {2, 31, 1}, {2, 32, 0},
                         {3, 0, 0}}) {
        int live = -1;
        s32 value = 0, flags = 0, x = 0, y = 0;
        s16 z = 0;
        EXPECT_EQ(pgxp_debug_shadow(c.kind, c.key, &live, &value, &flags, &x, &y, &z), c.result)
            << c.kind << " " << c.key;
        // A refused read gives no values to check.
        if (c.result != 1) continue;
        EXPECT_EQ(live, 1);
        EXPECT_EQ(value, 0xBEEF);
        EXPECT_EQ(flags, 7);
        EXPECT_EQ(x, -0x10000);
        EXPECT_EQ(y, 0x30000);
        EXPECT_EQ(z, -1);
    }
    // The outputs are optional one by one, and here none of them is wanted.
    EXPECT_EQ(pgxp_debug_shadow(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(PgxpState, GteSxyTestHooks)
{
    struct Case {
        u32 idx;
        s32 z;
        int live;
        u16 flags;
        u8 live_read;
    };
    // The z flag is set only if the low 16 bits of z are not 0: 5 gives flags 7, while 0x10000 and
    // 0 give 3. The hook's index 0 to 3 stands for the GTE shadows 12 to 15.
    for (const Case c : {Case{0, 5, 1, 7, 1}, {1, 0x10000, 1, 3, 1}, {2, 0, 1, 3, 1}, {3, 9, 0, 7, 0}}) {
        pgxp_test_seed_gte_sxy(c.idx, 0x00400020, 0x200000, 0x400000, c.z, c.live);
        EXPECT_EQ(pgxp_gte_shadows()[12 + c.idx].flags, c.flags) << c.idx;
        s32 word = 0, x = 0, y = 0;
        s16 z = 1;
        u8 live = 9;
        pgxp_test_get_gte_sxy(c.idx, &word, &x, &y, &z, &live);
        EXPECT_EQ(word, 0x00400020);
        EXPECT_EQ(x, 0x200000);
        EXPECT_EQ(y, 0x400000);
        EXPECT_EQ(z, static_cast<s16>(c.z));
        EXPECT_EQ(live, c.live_read) << c.idx;
    }
    // Shadow 16 is where index 4 would land, so it must be unchanged after the refused call.
    const PGXPValue before = pgxp_gte_shadows()[16];
    pgxp_test_seed_gte_sxy(4, 1, 1, 1, 1, 1);
    EXPECT_EQ(std::memcmp(&pgxp_gte_shadows()[16], &before, sizeof before), 0) << "idx 4 is ignored";
    pgxp_test_get_gte_sxy(4, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
