// The disc tray over a fake drive roster: results, the host hook, the rewind history and the
// save-state panel kept in step, the automatic poll and the change log.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/fake_neighbours.h"
#include "ui/psx_disc_tray.h"

namespace {

using ui_test::fakes;
using ui_test::reset_fakes;
using ui_test::set_roster;

// One call of the host hook as a test saw it. The defaulted equality compares the context by
// address and the path by content, so whole vectors of calls can be checked at once.
struct HookCall {
    void *context;
    int disc;
    std::string path;
    bool operator==(const HookCall &) const = default;
};

std::vector<HookCall> s_hook_calls;
// Just its address is used, as a context value the hook must hand back unchanged.
int s_context;

// A null path is written down as "(null)", since building a std::string from a null pointer is
// undefined.
void record_hook(void *context, int disc, const char *path) { s_hook_calls.push_back({context, disc, path ? path : "(null)"}); }

// The fakes, the recorded hook calls and the tray's own state outlive a single test, so they are
// reset on both sides of each one. The log is the exception: its total runs on, and tests measure
// it from a starting value.
class DiscTray : public testing::Test {
protected:
    void SetUp() override
    {
        reset_fakes();
        s_hook_calls.clear();
        // Makes the automatic poll forget the request it last tried; otherwise a test polling for
        // the same disc would get -1.
        psx_disc_tray_reset_session();
        psx_disc_tray_set_host_hook(record_hook, &s_context);
    }
    void TearDown() override
    {
        psx_disc_tray_set_host_hook(nullptr, nullptr);
        psx_disc_tray_reset_session();
        reset_fakes();
    }

    // The newest record of the log.
    static PsxDiscTrayChange last()
    {
        const PsxDiscTrayChange *ring = nullptr;
        const u64 total = psx_disc_tray_log(&ring);
        EXPECT_GT(total, 0u);
        // The total counts records ever written, so the newest sits at total - 1 modulo the ring
        // size: with 32 slots, a total of 33 gives slot 0. The record is returned by value, so
        // later changes don't alter it.
        return ring[(total - 1) % PSX_DISC_TRAY_LOG_SIZE];
    }

    static u64 total() { return psx_disc_tray_log(nullptr); }

    // Compares a record except for its sequence and cycle count, which the tests that care check
    // themselves. Before and after are mounted disc numbers, 0 meaning none.
    static void expect_record(const PsxDiscTrayChange &r, int origin, int requested, int before, int after, int result,
                              int discarded)
    {
        EXPECT_EQ(r.origin, origin);
        EXPECT_EQ(r.requested, requested);
        EXPECT_EQ(r.before, before);
        EXPECT_EQ(r.after, after);
        EXPECT_EQ(r.result, result);
        EXPECT_EQ(r.discarded, discarded);
    }
};

TEST_F(DiscTray, ResultAndOriginNames)
{
    const char *results[] = {"ok", "no_roster", "out_of_range", "netplay", "open_failed"};
    for (int code = 0; code < 5; ++code) EXPECT_STREQ(psx_disc_tray_result_name(code), results[code]);
    for (int code : {-1, 5, 100}) EXPECT_STREQ(psx_disc_tray_result_name(code), "unknown");
    const char *origins[] = {"menu", "hotkey_reinsert", "debug_select", "debug_reinsert", "debug_menu", "auto"};
    // Origins are numbered from 1, unlike results, so code 1 is entry 0 and code 0 is already
    // unknown.
    for (int code = 1; code <= 6; ++code) EXPECT_STREQ(psx_disc_tray_origin_name(code), origins[code - 1]);
    for (int code : {0, -1, 7}) EXPECT_STREQ(psx_disc_tray_origin_name(code), "unknown");
}

TEST_F(DiscTray, RosterQueries)
{
    EXPECT_EQ(psx_disc_tray_disc_count(), 0);
    EXPECT_EQ(psx_disc_tray_mounted_disc(), 0);
    EXPECT_EQ(psx_disc_tray_disc_path(1), nullptr);
    // The drive's selection counts only with a roster.
    fakes().selected = 3;
    EXPECT_EQ(psx_disc_tray_mounted_disc(), 0);
    set_roster({"/d/one.cue", "/d/two.cue"}, 2);
    EXPECT_EQ(psx_disc_tray_disc_count(), 2);
    EXPECT_EQ(psx_disc_tray_mounted_disc(), 2);
    EXPECT_STREQ(psx_disc_tray_disc_path(1), "/d/one.cue");
    // Disc numbers start at 1, so 3 is the first number past a roster of two.
    EXPECT_EQ(psx_disc_tray_disc_path(3), nullptr);
}

// The steps build on each other: the drive, the snapshot count and the counters carry over from
// one to the next, so moving a step changes the numbers expected after it.
TEST_F(DiscTray, ChangesWithARoster)
{
    set_roster({"/d/one.cue", "/d/two.cue", "/d/three.cue"}, 1);
    fakes().failing = {3};
    fakes().cycles = 12345;

    // Another disc: the history goes, the panel rescans, the host hook hears of it once.
    fakes().rewind_snapshots = 7;
    EXPECT_EQ(psx_disc_tray_cycle(2, PSX_DISC_TRAY_FROM_MENU), PSX_DISC_TRAY_OK);
    expect_record(last(), PSX_DISC_TRAY_FROM_MENU, 2, 1, 2, PSX_DISC_TRAY_OK, 7);
    EXPECT_EQ(last().cycles, 12345u);
    EXPECT_EQ(fakes().discards, 1);
    EXPECT_EQ(fakes().slot_notices, 1);
    EXPECT_EQ(s_hook_calls, (std::vector<HookCall>{{&s_context, 2, "/d/two.cue"}}));

    // The mounted disc again: only the panel is told.
    fakes().rewind_snapshots = 4;
    EXPECT_EQ(psx_disc_tray_cycle(2, PSX_DISC_TRAY_FROM_DEBUG_SELECT), PSX_DISC_TRAY_OK);
    expect_record(last(), PSX_DISC_TRAY_FROM_DEBUG_SELECT, 2, 2, 2, PSX_DISC_TRAY_OK, 0);
    EXPECT_EQ(fakes().discards, 1);
    EXPECT_EQ(fakes().slot_notices, 2);
    EXPECT_EQ(s_hook_calls.size(), 1u);

    // Disc 0 reinserts the mounted one.
    EXPECT_EQ(psx_disc_tray_cycle(0, PSX_DISC_TRAY_FROM_HOTKEY_REINSERT), PSX_DISC_TRAY_OK);
    expect_record(last(), PSX_DISC_TRAY_FROM_HOTKEY_REINSERT, 0, 2, 2, PSX_DISC_TRAY_OK, 0);
    // The count covers both reinserts above, of disc 2 by number and of disc 0; together they
    // reach the drive's reinsert call once.
    EXPECT_EQ(fakes().reinserts, 1);

    // Above the roster: refused, nothing touched.
    const std::vector<int> selects = fakes().selects;
    EXPECT_EQ(psx_disc_tray_cycle(4, PSX_DISC_TRAY_FROM_MENU), PSX_DISC_TRAY_OUT_OF_RANGE);
    expect_record(last(), PSX_DISC_TRAY_FROM_MENU, 4, 2, 2, PSX_DISC_TRAY_OUT_OF_RANGE, 0);
    EXPECT_EQ(psx_disc_tray_cycle(-1, PSX_DISC_TRAY_FROM_MENU), PSX_DISC_TRAY_OUT_OF_RANGE);
    EXPECT_EQ(fakes().selects, selects);
    EXPECT_EQ(fakes().discards, 1);

    // An image that does not open: the history goes, the drive is left as it reports (no disc).
    EXPECT_EQ(psx_disc_tray_cycle(3, PSX_DISC_TRAY_FROM_MENU), PSX_DISC_TRAY_OPEN_FAILED);
    // The 4 snapshots were set before the mounted disc was chosen again. Neither the reinserts nor
    // the refusals dropped them, so this failed change is what discards them.
    expect_record(last(), PSX_DISC_TRAY_FROM_MENU, 3, 2, 0, PSX_DISC_TRAY_OPEN_FAILED, 4);
    EXPECT_EQ(fakes().discards, 2);
    // Still 2: the disc 0 reinsert, the refusals and the failed open don't notify the panel.
    EXPECT_EQ(fakes().slot_notices, 2);
    EXPECT_EQ(s_hook_calls.size(), 1u);
}

TEST_F(DiscTray, TwoDiscRosterRefusesDiscThree)
{
    set_roster({"/d/one.cue", "/d/two.cue"}, 1);
    // The literal 2 pins the number of the out-of-range result, not just its constant.
    EXPECT_EQ(psx_disc_tray_cycle(3, PSX_DISC_TRAY_FROM_MENU), 2);
    expect_record(last(), PSX_DISC_TRAY_FROM_MENU, 3, 1, 1, 2, 0);
}

// Discs 2 and 0 pass the range check and are stopped by netplay, while 3 is above the roster of
// two and reports the range error even though netplay is on.
TEST_F(DiscTray, NetplayRefusesChangesAfterTheRangeCheck)
{
    set_roster({"/d/one.cue", "/d/two.cue"}, 1);
    fakes().netplay = 1;
    EXPECT_EQ(psx_disc_tray_cycle(2, PSX_DISC_TRAY_FROM_MENU), PSX_DISC_TRAY_NETPLAY);
    EXPECT_EQ(psx_disc_tray_cycle(0, PSX_DISC_TRAY_FROM_HOTKEY_REINSERT), PSX_DISC_TRAY_NETPLAY);
    EXPECT_EQ(psx_disc_tray_cycle(3, PSX_DISC_TRAY_FROM_MENU), PSX_DISC_TRAY_OUT_OF_RANGE);
    EXPECT_TRUE(fakes().selects.empty());
    EXPECT_EQ(fakes().reinserts, 0);
    EXPECT_TRUE(s_hook_calls.empty());
}

// Disc 2 during netplay gives the roster error, so that check comes before the netplay one. Disc 0
// needs no roster: netplay refuses it, and otherwise it reinserts.
TEST_F(DiscTray, WithoutARoster)
{
    struct Case {
        int disc, netplay, result, reinserts;
    };
    for (const Case c : {Case{1, 0, PSX_DISC_TRAY_NO_ROSTER, 0}, Case{2, 1, PSX_DISC_TRAY_NO_ROSTER, 0},
                         Case{0, 1, PSX_DISC_TRAY_NETPLAY, 0}, Case{0, 0, PSX_DISC_TRAY_OK, 1}}) {
        // Starts the reinsert count at 0 for each case and keeps the roster empty.
        reset_fakes();
        fakes().selected = 5; // whatever the drive says, no roster means no mounted disc
        fakes().netplay = c.netplay;
        EXPECT_EQ(psx_disc_tray_cycle(c.disc, PSX_DISC_TRAY_FROM_DEBUG_REINSERT), c.result) << c.disc;
        expect_record(last(), PSX_DISC_TRAY_FROM_DEBUG_REINSERT, c.disc, 0, 0, c.result, 0);
        EXPECT_EQ(fakes().reinserts, c.reinserts) << c.disc;
        EXPECT_TRUE(fakes().selects.empty());
    }
}

TEST_F(DiscTray, TheHookIsOptionalAndANullHookClearsItsContext)
{
    set_roster({"/d/one.cue", "/d/two.cue"}, 1);
    psx_disc_tray_set_host_hook(nullptr, &s_context);
    EXPECT_EQ(psx_disc_tray_cycle(2, PSX_DISC_TRAY_FROM_MENU), PSX_DISC_TRAY_OK);
    EXPECT_TRUE(s_hook_calls.empty());
    psx_disc_tray_set_host_hook(record_hook, nullptr);
    // Disc 2 is mounted by now, so disc 1 is a real change; choosing 2 again would not call the
    // hook.
    EXPECT_EQ(psx_disc_tray_cycle(1, PSX_DISC_TRAY_FROM_MENU), PSX_DISC_TRAY_OK);
    EXPECT_EQ(s_hook_calls, (std::vector<HookCall>{{nullptr, 1, "/d/one.cue"}}));
}

// The poll takes the requested disc and the on/off switch. It returns -1 when it tries nothing,
// which logs nothing either, and otherwise the result of the change.
TEST_F(DiscTray, TheAutomaticPollTriesEachRequestOnce)
{
    set_roster({"/d/one.cue", "/d/two.cue", "/d/three.cue"}, 1);
    fakes().failing = {3};
    const u64 start = total();

    // Nothing to do: switched off, no request, or the requested disc is mounted.
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 0), -1);
    EXPECT_EQ(psx_disc_tray_auto_poll(0, 1), -1);
    EXPECT_EQ(psx_disc_tray_auto_poll(-2, 1), -1);
    EXPECT_EQ(psx_disc_tray_auto_poll(1, 1), -1);
    EXPECT_EQ(total(), start);

    // A failing disc is tried once.
    fakes().rewind_snapshots = 3;
    EXPECT_EQ(psx_disc_tray_auto_poll(3, 1), PSX_DISC_TRAY_OPEN_FAILED);
    expect_record(last(), PSX_DISC_TRAY_FROM_AUTO, 3, 1, 0, PSX_DISC_TRAY_OPEN_FAILED, 3);
    // The failed open left no disc mounted, so request 3 still differs from the drive; it is the
    // remembered request that prevents another try.
    EXPECT_EQ(psx_disc_tray_auto_poll(3, 1), -1);
    EXPECT_EQ(psx_disc_tray_auto_poll(3, 1), -1);
    EXPECT_EQ(fakes().selects, (std::vector<int>{3}));

    // ... until the game asks for another disc (and then this one again) ...
    EXPECT_EQ(psx_disc_tray_auto_poll(0, 1), -1);
    EXPECT_EQ(psx_disc_tray_auto_poll(3, 1), PSX_DISC_TRAY_OPEN_FAILED);
    // ... or the session is reset.
    psx_disc_tray_reset_session();
    EXPECT_EQ(psx_disc_tray_auto_poll(3, 1), PSX_DISC_TRAY_OPEN_FAILED);
    EXPECT_EQ(fakes().selects, (std::vector<int>{3, 3, 3}));

    // A good disc goes in with the hook; the mounted disc is then nothing to do.
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), PSX_DISC_TRAY_OK);
    // Before is 0 because the failed opens emptied the drive, and nothing is discarded because the
    // first of them already dropped the 3 snapshots.
    expect_record(last(), PSX_DISC_TRAY_FROM_AUTO, 2, 0, 2, PSX_DISC_TRAY_OK, 0);
    EXPECT_EQ(s_hook_calls, (std::vector<HookCall>{{&s_context, 2, "/d/two.cue"}}));
    psx_disc_tray_reset_session();
    // After the reset no request is remembered, so this -1 comes from disc 2 being mounted.
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), -1);

    // Above the roster and during netplay, tried once each.
    EXPECT_EQ(psx_disc_tray_auto_poll(4, 1), PSX_DISC_TRAY_OUT_OF_RANGE);
    EXPECT_EQ(psx_disc_tray_auto_poll(4, 1), -1);
    fakes().netplay = 1;
    EXPECT_EQ(psx_disc_tray_auto_poll(1, 1), PSX_DISC_TRAY_NETPLAY);
    EXPECT_EQ(psx_disc_tray_auto_poll(1, 1), -1);
    // Six tries were logged: three for disc 3 and one each for discs 2, 4 and 1.
    EXPECT_EQ(total(), start + 6);
}

// The drive reports disc 2 as selected, but without a roster that counts as no disc, so the
// request is tried once instead of being taken as already met.
TEST_F(DiscTray, TheAutomaticPollWithoutARoster)
{
    fakes().selected = 2;
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), PSX_DISC_TRAY_NO_ROSTER);
    expect_record(last(), PSX_DISC_TRAY_FROM_AUTO, 2, 0, 0, PSX_DISC_TRAY_NO_ROSTER, 0);
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), -1);
}

TEST_F(DiscTray, TheLogKeepsTheLast32Records)
{
    set_roster({"/d/one.cue"}, 1);
    // Earlier tests in the same process may have logged records, so slots and sequences are
    // reckoned from here.
    const u64 start = total();
    for (int n = 0; n < 40; ++n) {
        fakes().cycles = 1000 + static_cast<u64>(n);
        // Odd rounds ask for disc 5 of a one-disc roster and are refused; even rounds reinsert.
        // With the rising cycle count, a record in the wrong slot shows up.
        psx_disc_tray_cycle(n % 2 ? 5 : 0, PSX_DISC_TRAY_FROM_DEBUG_SELECT);
    }
    const PsxDiscTrayChange *ring = nullptr;
    EXPECT_EQ(psx_disc_tray_log(&ring), start + 40);
    ASSERT_NE(ring, nullptr);
    // Records 8 to 39 of this run; record n in slot n mod 32, its sequence the total before it.
    for (u64 n = 8; n < 40; ++n) {
        // For example, with a start of 10, record 30 has sequence 40 and lies in slot 8 of 32.
        const PsxDiscTrayChange &r = ring[(start + n) % PSX_DISC_TRAY_LOG_SIZE];
        EXPECT_EQ(r.seq, start + n);
        EXPECT_EQ(r.cycles, 1000 + n);
        EXPECT_EQ(r.requested, n % 2 ? 5 : 0);
        EXPECT_EQ(r.result, n % 2 ? PSX_DISC_TRAY_OUT_OF_RANGE : PSX_DISC_TRAY_OK);
    }
}

TEST_F(DiscTray, TheLogWithoutAnOutPointerOnlyCounts)
{
    const PsxDiscTrayChange *ring = nullptr;
    const u64 before = psx_disc_tray_log(&ring);
    const PsxDiscTrayChange *kept = ring;
    // Refused for want of a roster, yet still logged, hence the one extra record.
    psx_disc_tray_cycle(1, PSX_DISC_TRAY_FROM_MENU);
    // Cleared so the last check proves the call sets the pointer again, to the same ring as
    // before.
    ring = nullptr;
    EXPECT_EQ(psx_disc_tray_log(nullptr), before + 1);
    EXPECT_EQ(psx_disc_tray_log(&ring), before + 1);
    EXPECT_EQ(ring, kept);
}

} // namespace
