// Native dispatch: miss reasons and their cache, validation by page generations and CRC, the
// restore resync, the native-execution switch and the block list, self-modifying native code, bad
// entries, the cycle-flush hand-over around nested calls, range dispatch and the load limit.
#include <cstring>

#include "debug/debug_server.h"
#include "exec/exec_phase.h"
#include "overlay_loader_fixture.h"

namespace {

using namespace overlaytest;

// The fixture only places the library; SetUp does not start the loader. Each test can therefore
// set an environment switch or replace the manifest first, and then either call start_and_load or
// start the loader alone and let a dispatch find the library. Expected counter values are
// absolute, so an extra dispatch added to a test shifts every later expectation.
class Dispatch : public LoaderTest {
protected:
    // One library with the four routines, admitted through the region loader by a first dispatch.
    void SetUp() override
    {
        LoaderTest::SetUp();
        lib = place(OVERLAY_NATIVE_NOPAIR_SO, gcc("80100000_00000001.so"),
                    {routine(kChecksum), routine(kSelfMod), routine(kBadEntry), routine(kNested)});
    }
    // Admits all four entries directly, without a dispatch, so the dispatch counters are still
    // zero when the test begins its own calls. The function has to return void because ASSERT_EQ
    // leaves it with a plain return; a failure here ends this helper, not the calling test.
    void start_and_load()
    {
        start_loader();
        ASSERT_EQ(load_one_dll_impl(lib.c_str(), nullptr), 4);
    }
    // Clears the PC first, so a value found there afterwards was written during the call. The
    // bad-entry test needs its own PC and calls overlay_loader_dispatch itself.
    int dispatch(u32 target)
    {
        cpu.pc = 0;
        return overlay_loader_dispatch(&cpu, target);
    }
    // Reads a counter kept inside the library, which shows whether the compiled code really ran,
    // independently of the loader's own statistics.
    int checksum_calls() { return *symbol_of<int>(lib, "test_checksum_calls"); }

    std::string lib;
};

TEST_F(Dispatch, NothingHappensBeforeStartUp)
{
    EXPECT_EQ(dispatch(kChecksum), 0);
    EXPECT_EQ(overlay_loader_call_native(&cpu, kChecksum), 0);
    EXPECT_EQ(overlay_loader_is_candidate(kChecksum & 0x1FFFFFFFu), 0);
    EXPECT_EQ(overlay_find_by_range(0x80000000u, 0x100004u), -1);
    // A refusal before start-up is not recorded as a miss either.
    EXPECT_EQ(reason_misses(1), 0);
}

TEST_F(Dispatch, UndispatchableSegmentIsReasonThreeInTheMissTable)
{
    start_and_load();
    EXPECT_EQ(dispatch(0x20001000u), 0);
    EXPECT_EQ(overlay_loader_last_miss_reason(), 3);
    // The second argument of reason_misses picks the kernel-window count, so the same miss shows
    // up under true and not under false.
    EXPECT_EQ(reason_misses(3, true), 1); // physical 0x1000 lies in the kernel window
    EXPECT_EQ(reason_misses(3, false), 0);
    EXPECT_EQ(stats().segment_alias_interp, 1u);
    EXPECT_EQ(stats().native_dispatches, 0u);
}

TEST_F(Dispatch, ValidCandidateRunsNativelyAndFirstMissLoadsItsLibrary)
{
    // The loader is started without loading the library, so the first dispatch has to find and
    // admit it. That one miss registers all four entries, not just the one asked for.
    start_loader();
    const u32 data = 0x80180000u;
    for (u32 i = 0; i < 3; ++i)
        psx_write_word(data + 4 * i, 0x10u << i);
    // Register 4 carries the data address and register 5 the word count; the sum comes back in
    // register 2. Each word is XORed with its index before it is added: 0x10 + 0x21 + 0x42 = 0x73.
    cpu.gpr[4] = data;
    cpu.gpr[5] = 3;
    EXPECT_EQ(dispatch(kChecksum), 1); // loaded on the miss, then run
    EXPECT_EQ(cpu.gpr[2], (0x10u ^ 0) + (0x20u ^ 1) + (0x40u ^ 2));
    EXPECT_EQ(checksum_calls(), 1);
    EXPECT_EQ(stats().native_dispatches, 1u);
    EXPECT_EQ(stats().native_calls_total, 1u);
    EXPECT_EQ(overlay_loader_registered_count(), 4u);
    OverlayNativeCall record;
    overlay_loader_native_ring_at(0, &record);
    EXPECT_EQ(record.address, kChecksum & 0x1FFFFFFFu);
    EXPECT_EQ(record.sequence, 1u);
    EXPECT_EQ(record.returned, 1u);
    EXPECT_EQ(overlay_loader_native_inprogress(), 0u);
}

TEST_F(Dispatch, StoreElsewhereInThePageRehashesOnceAndStaysValid)
{
    start_and_load();
    ASSERT_EQ(dispatch(kChecksum), 1);
    EXPECT_EQ(stats().rehashes, 0u);
    // Nothing was stored in the page since the load, so the page generation alone proves the code
    // valid and no hash is needed.
    EXPECT_EQ(stats().pagegen_fast, 1u);
    // The store lands beside the routine but in the same page. It moves the page generation, so
    // the next dispatch must hash; the code still matches, the new generation is accepted, and the
    // third dispatch is fast again. That leaves one rehash for three native runs.
    psx_write_word(kChecksum + 0x800, 0xDEADBEEFu);
    EXPECT_EQ(dispatch(kChecksum), 1);
    EXPECT_EQ(stats().rehashes, 1u);
    EXPECT_EQ(stats().rehash_misses, 0u);
    EXPECT_EQ(overlay_loader_candidate_state(0), 0);
    EXPECT_EQ(dispatch(kChecksum), 1);
    EXPECT_EQ(stats().rehashes, 1u);
    EXPECT_EQ(stats().native_dispatches, 3u);
}

TEST_F(Dispatch, ChangedCodeIsStaleThenAnsweredFromTheMissCacheUntilItMatchesAgain)
{
    start_and_load();
    const u32 word = psx_read_word(kChecksum + 8);
    // One flipped bit is enough to break the CRC. The first dispatch hashes, marks the candidate
    // stale (state 1) and drops the registered count from 4 to 3. The second finds the cached miss
    // and reports reason 0, so reasons 2 and 0 are counted once each.
    psx_write_byte(kChecksum + 8, (word & 0xFF) ^ 0x01);
    EXPECT_EQ(dispatch(kChecksum), 0);
    EXPECT_EQ(overlay_loader_last_miss_reason(), 2);
    EXPECT_EQ(overlay_loader_candidate_state(0), 1);
    EXPECT_EQ(stats().invalidations, 1u);
    EXPECT_EQ(overlay_loader_registered_count(), 3u);
    EXPECT_EQ(dispatch(kChecksum), 0);
    EXPECT_EQ(overlay_loader_last_miss_reason(), 0);
    EXPECT_EQ(reason_misses(2), 1);
    EXPECT_EQ(reason_misses(0), 1);

    psx_write_byte(kChecksum + 8, word & 0xFF); // the code matches its manifest again
    // No explicit clearing of the miss cache is needed here: the store that put the byte back is
    // enough to have the candidate checked and registered again.
    EXPECT_EQ(dispatch(kChecksum), 1);
    EXPECT_EQ(stats().revalidations, 1u);
    EXPECT_EQ(overlay_loader_registered_count(), 4u);
}

// The shortened manifest replaces the one SetUp wrote and names a single function, hence a load
// count of 1 instead of 4. The candidate is already stale on loading, although its bytes match.
// The later store forces a hash, and the matching CRC must not bring the candidate back to life.
TEST_F(Dispatch, ACandidateEndingInABranchStaysStaleWhenAStoreHasItsPageHashedAgain)
{
    // The manifest stops at the routine's "jr ra", leaving its delay slot out; the CRC matches.
    tree.file(gcc("80100000_00000001.ranges"), manifest_text({Function{kChecksum, {{kChecksum, kRoutineBytes - 4}}}}, ""));
    start_loader();
    ASSERT_EQ(load_one_dll_impl(lib.c_str(), nullptr), 1);
    EXPECT_EQ(overlay_loader_candidate_state(0), 1);
    psx_write_word(kChecksum + 0x800, 0xDEADBEEFu);
    EXPECT_EQ(dispatch(kChecksum), 0);
    EXPECT_EQ(stats().rehashes, 1u);
    EXPECT_EQ(overlay_loader_candidate_state(0), 1);
    EXPECT_EQ(stats().native_dispatches, 0u);
}

TEST_F(Dispatch, AfterARamRestoreEveryCandidateIsHashedAgain)
{
    start_and_load();
    ASSERT_EQ(dispatch(kChecksum), 1);
    // No store took place, so without the resync the second dispatch would pass on the page
    // generation alone; the single rehash shows that it did not.
    overlay_loader_resync_validation_after_restore();
    EXPECT_EQ(dispatch(kChecksum), 1);
    EXPECT_EQ(stats().rehashes, 1u);
    // The RAM a restore brought back is checked, not trusted.
    overlay_loader_resync_validation_after_restore();
    // Writes through the raw RAM pointer, as a restore would, so no page generation moves and only
    // the resync before it makes the change visible. The mask turns the address into an offset
    // within 2 MB of RAM.
    memory_get_ram_ptr()[(kChecksum & 0x1FFFFF) + 4] ^= 0x10;
    EXPECT_EQ(dispatch(kChecksum), 0);
    EXPECT_EQ(overlay_loader_last_miss_reason(), 2);
}

TEST_F(Dispatch, NativeExecutionOffAndBlockedEntriesAreReasonFive)
{
    start_and_load();
    overlay_loader_set_native_exec(0);
    EXPECT_EQ(dispatch(kChecksum), 0);
    EXPECT_EQ(overlay_loader_last_miss_reason(), 5);
    // would_run counts dispatches that had a valid candidate but were kept from running it. A
    // blocked entry counts too, which is why the figure reaches 2 further down.
    EXPECT_EQ(stats().would_run, 1u);
    EXPECT_EQ(overlay_loader_call_native(&cpu, kChecksum), 0); // counts nothing when off
    EXPECT_EQ(stats().would_run, 1u);
    overlay_loader_set_native_exec(1);

    // The entry is given with another segment than the one dispatched, yet it blocks the routine:
    // block entries are compared by physical address, here 0x00100000.
    EXPECT_EQ(overlay_loader_native_block_add(0xA0100000u), 1);
    EXPECT_EQ(dispatch(kChecksum), 0);
    EXPECT_EQ(overlay_loader_last_miss_reason(), 5);
    EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
    EXPECT_EQ(stats().would_run, 2u);
    EXPECT_EQ(checksum_calls(), 0);
    overlay_loader_native_block_clear();
    // A reason 5 refusal does not linger in the miss cache; the entry runs on the first dispatch
    // after the list is cleared.
    EXPECT_EQ(dispatch(kChecksum), 1);
}

TEST_F(Dispatch, NativeStoreIntoItsOwnCodeBlacklistsIt)
{
    start_and_load();
    // Stands in for the PC of the storing instruction, which the loader copies into its
    // self-modification record. Register 4 holds the word the routine writes over its own code.
    g_debug_last_store_pc = 0x80100108u;
    cpu.gpr[4] = 0x24420001u;
    EXPECT_EQ(dispatch(kSelfMod), 1); // it ran; its store is caught while it runs
    EXPECT_STREQ(overlay_loader_last_msg(), "blacklist self-mod entry 0x00100100 (write 0x00100104)");
    // State 2 is final, unlike the stale state 1, which a matching hash can undo.
    EXPECT_EQ(overlay_loader_candidate_state(1), 2);
    EXPECT_EQ(stats().self_mod_blacklisted, 1u);
    EXPECT_EQ(stats().self_mod_address, 0x00100104u);
    EXPECT_EQ(stats().self_mod_size, 4u);
    EXPECT_EQ(stats().self_mod_pc, 0x80100108u);
    EXPECT_EQ(overlay_loader_registered_count(), 3u);

    // Interpreted from then on, even once the bytes match again.
    put_routine(kSelfMod);
    // Without this the refusal could come from a cached miss. Clearing the cache makes the loader
    // look at the candidate again, so the refusal comes from the blacklist.
    overlay_loader_clear_lazy_miss();
    EXPECT_EQ(dispatch(kSelfMod), 0);
    EXPECT_EQ(dispatch(kSelfMod), 0);
    EXPECT_EQ(stats().native_dispatches, 1u);
}

TEST_F(Dispatch, BadEntryIsReasonEightAndUndoesTheDispatchCount)
{
    start_and_load();
    ASSERT_EQ(dispatch(kChecksum), 1);
    // A PC that is not zero is what this case needs, so the dispatch helper, which clears it, is
    // bypassed.
    cpu.pc = 0x80100208u;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kBadEntry), 0);
    EXPECT_EQ(overlay_loader_last_miss_reason(), 8);
    EXPECT_EQ(stats().native_dispatches, 1u);
    // Only the dispatch count is taken back. The total of native calls keeps the attempt: 1 good
    // call + 1 bad entry = 2, while native_dispatches stays at 1.
    EXPECT_EQ(stats().native_calls_total, 2u);
    EXPECT_EQ(reason_misses(8), 1);
    EXPECT_EQ(g_native_bad_entry, 0);
    u32 owner = 0, pc = 0;
    overlay_loader_bad_entry_stats(&owner, &pc, nullptr);
    EXPECT_EQ(owner, kBadEntry);
}

TEST_F(Dispatch, NativeBlockSwitchSeedsOneMaskedEntry)
{
    // Covers the parser in one string: comma, space and tab all separate, the repeated address is
    // stored once, and the zero is dropped. The switch is read while the loader starts, so it can
    // be unset right afterwards.
    setenv("PSX_NATIVE_BLOCK", "0x80100000, 0x80100000\t0", 1);
    start_and_load();
    unsetenv("PSX_NATIVE_BLOCK");
    u32 list[4] = {};
    EXPECT_EQ(overlay_loader_native_block_list(list, 4), 1);
    EXPECT_EQ(list[0], 0x00100000u);
    EXPECT_EQ(dispatch(kChecksum), 0);
    EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
}

TEST_F(Dispatch, NativeBlockSwitchLogsWhatItSeeded)
{
    setenv("PSX_NATIVE_BLOCK", "0x80100000,010", 1);
    start_loader();
    unsetenv("PSX_NATIVE_BLOCK");
    EXPECT_STREQ(overlay_loader_last_msg(), "PSX_NATIVE_BLOCK seeded 2 native-block entries from '0x80100000,010'");
    u32 list[2] = {};
    ASSERT_EQ(overlay_loader_native_block_list(list, 2), 2);
    EXPECT_EQ(list[1], 8u); // a leading 0 reads as octal
}

TEST_F(Dispatch, NativeOffSwitchAtStartUp)
{
    setenv("PSX_OVERLAY_NATIVE_OFF", "1", 1);
    start_and_load();
    unsetenv("PSX_OVERLAY_NATIVE_OFF");
    // The variable is already unset here, so the answer comes from what start-up stored and not
    // from the environment.
    EXPECT_EQ(overlay_loader_get_native_exec(), 0);
    EXPECT_EQ(dispatch(kChecksum), 0);
    EXPECT_EQ(overlay_loader_last_miss_reason(), 5);
}

int g_outer_flush_calls;
void outer_flush() { ++g_outer_flush_calls; }

// The library's hook is a plain function pointer and cannot carry a context, so what nested_call
// sees goes into this global, and the test checks it after the outer dispatch has returned.
struct NestedSeen {
    u32 inprogress = 0, depth = 0, phase = 0;
    void (*flush)(void) = nullptr;
    int ran = 0;
    u32 inner_inprogress_after = 0;
} g_nested;

// Runs inside the outer native routine and dispatches a second one from there. The in-progress
// address is read on both sides of the inner call, to show that the inner call puts the outer
// one's address back.
void nested_call(CPUState *cpu)
{
    g_nested.inprogress = overlay_loader_native_inprogress();
    overlay_loader_native_nesting(&g_nested.depth, nullptr);
    g_nested.phase = g_exec_phase;
    g_nested.flush = g_overlay_flush_pending_cycles;
    g_nested.ran = overlay_loader_dispatch(cpu, kChecksum);
    g_nested.inner_inprogress_after = overlay_loader_native_inprogress();
}

TEST_F(Dispatch, NestedNativeCallsHandTheCycleFlushOverAndBack)
{
    start_and_load();
    auto **hook = symbol_of<void (*)(CPUState *)>(lib, "test_nested_hook");
    auto *flushes = symbol_of<int>(lib, "test_flush_calls");
    ASSERT_NE(hook, nullptr);
    *hook = nested_call;
    g_outer_flush_calls = 0;
    g_nested = NestedSeen{};
    // Both globals get recognisable values before the call: the flush pointer must be replaced
    // during native code and restored afterwards, and the phase must go from 1 to 2 and back to 1.
    g_overlay_flush_pending_cycles = outer_flush;
    g_exec_phase = 1;

    EXPECT_EQ(dispatch(kNested), 1);
    EXPECT_EQ(g_nested.ran, 1);
    EXPECT_EQ(g_nested.inprogress, kNested & 0x1FFFFFFFu);
    EXPECT_EQ(g_nested.depth, 1u);
    EXPECT_EQ(g_nested.phase, 2u);
    EXPECT_NE(g_nested.flush, nullptr);
    // Neither null nor the outer function: while the routine runs, the flush pointer belongs to
    // the library.
    EXPECT_NE(g_nested.flush, &outer_flush);
    EXPECT_EQ(g_nested.inner_inprogress_after, kNested & 0x1FFFFFFFu);
    // The outer code's pending cycles are flushed once before the native call; the library's
    // flush runs before the inner call (by the inner hand-over), after it, and after the outer one.
    EXPECT_EQ(g_outer_flush_calls, 1);
    EXPECT_EQ(*flushes, 3);
    EXPECT_EQ(*symbol_of<int>(lib, "test_flush_calls_at_nested"), 0);
    EXPECT_EQ(g_overlay_flush_pending_cycles, &outer_flush);
    EXPECT_EQ(g_exec_phase, 1u);
    // Starts from a value that cannot be right, so the zero below proves the function wrote it.
    u32 depth = 9;
    overlay_loader_native_nesting(&depth, nullptr);
    EXPECT_EQ(depth, 0u);
    EXPECT_EQ(overlay_loader_native_inprogress(), 0u);
    *hook = nullptr;
    g_overlay_flush_pending_cycles = nullptr;
}

TEST_F(Dispatch, RangeModeEntersACompiledFunctionInsideItsCode)
{
    start_and_load();
    // The first argument is the segment base, the second a physical address. Offset 0x10 is inside
    // the routine, the same place in another segment is not found, and kRoutineBytes itself is
    // already outside because the end is exclusive.
    EXPECT_EQ(overlay_find_by_range(0x80000000u, (kChecksum & 0x1FFFFFFFu) + 0x10), 0);
    EXPECT_EQ(overlay_find_by_range(0xA0000000u, (kChecksum & 0x1FFFFFFFu) + 0x10), -1);
    EXPECT_EQ(overlay_find_by_range(0x80000000u, (kChecksum & 0x1FFFFFFFu) + kRoutineBytes), -1);
    EXPECT_EQ(dispatch(kChecksum + 0x10), 0); // off: interior targets are not entered
    EXPECT_EQ(overlay_loader_last_miss_reason(), 1);
    g_psx_cps_mode = 1;
    EXPECT_EQ(dispatch(kChecksum + 0x10), 0); // the miss stays cached until something changes
    EXPECT_EQ(overlay_loader_last_miss_reason(), 0);
    overlay_loader_clear_lazy_miss();
    EXPECT_EQ(dispatch(kChecksum + 0x10), 1);
    // The helper cleared the PC, so the interior target found here was set during the dispatch.
    EXPECT_EQ(cpu.pc, kChecksum + 0x10);
    OverlayNativeCall record;
    overlay_loader_native_ring_at(0, &record);
    // A range entry is recorded with its segment bits, whereas an exact entry is recorded by
    // physical address.
    EXPECT_EQ(record.address, kChecksum + 0x10);
}

// Game text below the overlay floor whose compiled code keeps being changed and put back.
class ModifiedText : public Dispatch {
protected:
    // The order matters: the image is copied after the base SetUp, so it holds the routines as the
    // tracker should expect them. Raising the floor to 0x200000 then puts the routines at 0x100000
    // below it, which makes them game text.
    void SetUp() override
    {
        Dispatch::SetUp();
        std::memcpy(s_image, memory_get_ram_ptr() + kImageLo, sizeof s_image);
        dirty_ram_register_text_image(kImageLo, s_image, sizeof s_image);
        g_overlay_region_floor = 0x200000;
    }
    void TearDown() override
    {
        // The text tracker keeps the image pointer: leave it a harmless one.
        static u8 spare[4];
        dirty_ram_register_text_image(0x1FFFFC, spare, sizeof spare);
        g_overlay_region_floor = 0;
        Dispatch::TearDown();
    }
    static constexpr u32 kImageLo = 0x100000;
    // Static because the tracker keeps the pointer, while each test has its own fixture object
    // that is destroyed at the end.
    static inline u8 s_image[0x1000];
};

TEST_F(ModifiedText, CodeThatKeepsChangingIsBackedOffToTheInterpreter)
{
    start_and_load();
    const u32 word = psx_read_word(kChecksum + 8);
    // Each round takes the code out once and brings it back once, so 31 rounds stop just short of
    // the back-off at 32.
    for (int round = 0; round < 31; ++round) {
        psx_write_word(kChecksum + 8, word ^ 0x10);
        ASSERT_EQ(dispatch(kChecksum), 0) << round;
        ASSERT_EQ(overlay_loader_last_miss_reason(), 2) << round; // text modified, a manifest names it
        psx_write_word(kChecksum + 8, word);
        ASSERT_EQ(dispatch(kChecksum), 1) << round;
    }
    EXPECT_EQ(stats().modtext_pages_backed_off, 0u);
    // The 32nd take-out backs the page off: out of the lazy window at once, and refused even once
    // the code matches its manifest again.
    psx_write_word(kChecksum + 8, word ^ 0x10);
    EXPECT_EQ(dispatch(kChecksum), 0);
    // The reason changes with the state of the code: 3 while it is modified, because the page has
    // left the lazy window, and 9 once it matches again but is still refused.
    EXPECT_EQ(overlay_loader_last_miss_reason(), 3);
    EXPECT_EQ(stats().modtext_taken_out, 32u);
    EXPECT_EQ(stats().modtext_pages_backed_off, 1u);
    psx_write_word(kChecksum + 8, word);
    EXPECT_EQ(dispatch(kChecksum), 0);
    EXPECT_EQ(overlay_loader_last_miss_reason(), 9);
    EXPECT_EQ(lazy_load_window_contains(kChecksum), 0);
    // Other pages are not affected.
    EXPECT_EQ(dispatch(kChecksum + 0x1000), 0);
    EXPECT_NE(overlay_loader_last_miss_reason(), 9);
}

TEST_F(Dispatch, ModifiedTextLoadLimitReadsOneToTwoHundredFiftyFive)
{
    const struct {
        const char *value;
        // Values outside 1 to 255 fall back to the default of 8 and are not clamped: 256 gives 8,
        // not 255.
        u32 limit;
    } cases[] = {{nullptr, 8}, {"", 8}, {"0", 8}, {"-3", 8}, {"256", 8}, {"1", 1}, {"255", 255}, {"12", 12}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        if (c.value != nullptr)
            setenv("PSX_OVERLAY_MODTEXT_LOAD_LIMIT", c.value, 1);
        else
            unsetenv("PSX_OVERLAY_MODTEXT_LOAD_LIMIT");
        // The limit is read again after a reset; without this call a case would not see its own
        // value.
        overlay_loader_reset_all();
        EXPECT_EQ(overlay_loader_modtext_load_limit(), c.limit);
    }
    unsetenv("PSX_OVERLAY_MODTEXT_LOAD_LIMIT");
}

TEST_F(Dispatch, InterpreterCallsRunOnlyExactEntries)
{
    start_and_load();
    EXPECT_EQ(overlay_loader_call_native(&cpu, kChecksum + 4), 0);
    // Shares its physical address with the checksum routine, but a candidate belongs to one
    // segment, so it is not run.
    EXPECT_EQ(overlay_loader_call_native(&cpu, 0xA0100000u), 0); // no candidate of that segment
    // A failed call from the interpreter is not a dispatch miss and must leave the miss counts
    // alone.
    EXPECT_EQ(stats().misses[1] + stats().misses[3], 0u);
    EXPECT_EQ(overlay_loader_call_native(&cpu, kChecksum), 1);
    EXPECT_EQ(overlay_loader_call_unit_depth(), 0u);
    EXPECT_EQ(stats().native_dispatches, 1u);
}

} // namespace
