// The lid and the discs behind it, through the ports and the drive's entry points: the lid
// notice and the two-second lid cycle of a disc change, what a change stops before the lid
// opens, the roster of up to eight images, the route tray events with their failure texts,
// netplay refusals, and the tentative mount of a save state's image.
#include "cdrom_read_harness.h"
#include "test_support.h"

namespace {

using namespace cdrom_test;

// The guest clock runs at 33,868,800 cycles a second, and 2 × 33,868,800 = 67,737,600. The tests
// expect this number both as the value of the 'O' trace entry and as the time until the lid
// closes.
constexpr u64 kLidCycle = 67'737'600; // two seconds

class CdromLid : public CdromRead {
protected:
    // Disc `n` (1-based) of a set: a cue disc of n tracks of 100 sectors each, so that its
    // sector and track counts tell the discs apart.
    std::string disc(int n)
    {
        // Each disc number gets its own folder, so the files of two discs in one test cannot
        // overwrite each other. All of them sit under dir(), which TearDown removes.
        const fs::path folder = dir() / ("disc" + std::to_string(n));
        fs::create_directories(folder);
        return make_cue_disc(folder, n).string();
    }

    // Finds the newest trace entry of a kind, or null if the ring holds none. The pointer leads
    // into the ring itself, not to a copy, so read it before the drive runs on.
    static const CdromTraceEntry *last_trace_of(u8 kind)
    {
        const CdromTraceEntry *ring = nullptr;
        const u64 n = cdrom_debug_get_trace(&ring);
        // `n` counts past the ring's size, so the mask folds it into a slot, which needs
        // CDROM_TRACE_ENTRIES to be a power of two. The condition tests `s` before lowering it:
        // the walk starts at n - 1, ends at 0 and is skipped for n = 0.
        for (u64 s = n; s-- > 0;)
            if (ring[s & (CDROM_TRACE_ENTRIES - 1)].kind == kind)
                return &ring[s & (CDROM_TRACE_ENTRIES - 1)];
        return nullptr;
    }

    // The roster of the given paths, none selected.
    static void set_roster(const std::vector<std::string> &paths, int selected = 0)
    {
        // These pointers borrow from `paths`, and the strings of a braced list are gone after the
        // calling statement. Tests that select a disc later depend on the roster no longer needing
        // them.
        std::vector<const char *> raw;
        for (const std::string &p : paths)
            raw.push_back(p.c_str());
        cdrom_disc_roster_set(raw.data(), (int)raw.size(), selected);
    }
};

// ---- The lid cycle ----

TEST_F(CdromLid, AReinsertNoticeWaitsForTheAcknowledgeAndTheLidClosesTwoSecondsLater)
{
    mount(disc(1));
    send(0x01); // a GetStat left unacknowledged
    advance(10'000);
    // The lid's two seconds count from here, not from the moment the notice is delivered, so the
    // cycle is saved before the reinsert.
    const u64 opened = psx_cycle_count;
    debug_force_cd_reinsert();
    EXPECT_EQ(cdrom_has_disc(), 0);
    EXPECT_EQ(last_trace_of('O')->val, kLidCycle);
    advance(50'000);
    EXPECT_EQ(take_reply(), (Reply{3, {0x02}})) << "the GetStat's answer, not the notice";
    // Drops the GetStat's raise, so that the size check below counts the notice alone.
    raises().clear();
    advance(1);
    // The notice shows in two stages: the flag reads 5 at this cycle, but the interrupt line is
    // raised only 5,000 cycles later.
    const u64 set_at = psx_cycle_count;
    EXPECT_EQ(flag(), 5) << "set once the flag was clear";
    advance(5'000);
    ASSERT_EQ(raises().size(), 1u);
    EXPECT_EQ(raises()[0].cycle, set_at + 5'000) << "presented 5,000 cycles after it was set";
    EXPECT_EQ(take_reply(), (Reply{5, {0x11, 0x08}}));

    // 50,000 + 1 + 5,000 = 55,001 cycles have passed since `opened`, so this moves 67,682,598 and
    // stops one cycle short of the close. The single cycle after it pins the exact moment.
    advance(opened + kLidCycle - 1 - psx_cycle_count);
    EXPECT_EQ(cdrom::s_lid.open, 1);
    advance(1);
    EXPECT_EQ(cdrom::s_lid.open, 0);
    // The error bit 0x01 of the notice is dropped, the lid bit 0x10 stays and the motor bit 0x02
    // is set.
    EXPECT_EQ(cdrom::stat_reg, 0x12) << "(0x11 & 0x1E) | 0x12";
    EXPECT_EQ(last_trace_of('w')->val, 1u) << "closed with a disc";
    EXPECT_EQ(cdrom_has_disc(), 1);
    EXPECT_EQ(command(0x01), (Reply{3, {0x12}})) << "the latch keeps 0x10 for one GetStat";
    EXPECT_EQ(command(0x01), (Reply{3, {0x02}}));
}

// Runs four ways of changing the disc through the same checks, so that none of them can skip a
// part of the shutdown.
TEST_F(CdromLid, ADiscChangeStopsReadingAndAudioBeforeTheLidOpens)
{
    struct Case {
        const char *what;
        void (*change)(const std::string &other);
    };
    // Lambdas without captures convert to the plain function pointer in Case. An ASSERT inside one
    // returns from that lambda only, so after a failed change the checks below still run.
    const Case cases[] = {
        {"reinsert", [](const std::string &) { debug_force_cd_reinsert(); }},
        {"replace", [](const std::string &other) { ASSERT_EQ(cdrom_replace_disc(other.c_str()), 1); }},
        {"roster select", [](const std::string &) { ASSERT_EQ(cdrom_disc_select(2), 1); }},
        {"route tray open", [](const std::string &) { ASSERT_EQ(cdrom_route_tray_open(), 1); }},
    };
    const std::string one = disc(1), two = disc(2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Reading, with a data-ready interrupt held back behind an unacknowledged one, CD-DA
        // that was playing and an XA stream in progress.
        mount(one);
        set_roster({one, two}, 1);
        read_at(0x00, 0x02, 0x16);
        run_until_flag();
        run(kSinglePeriod);
        // Proves the setup: without an interrupt held back here, the later check for 0 would pass
        // without testing anything.
        ASSERT_EQ(cdrom::pending_dataready, 1);
        // Set by hand, so that one pass has data reading, CD-DA and XA active together.
        cdrom::cdda_playing = 1;
        cdrom::xa_stream_active = 1;
        // The counters run on across the passes and also include resets made by the setup, so the
        // checks compare against the values just before the change.
        const int resets = audio().resets, resets_open = audio().resets_with_lid_open;
        c.change(two);
        EXPECT_EQ(cdrom::reading, 0);
        EXPECT_EQ(cdrom::pending_dataready, 0);
        EXPECT_EQ(cdrom::cdda_playing, 0);
        EXPECT_EQ(cdrom::xa_stream_active, 0);
        EXPECT_GT(audio().resets, resets) << "the SPU's CD input is emptied";
        // The wrapped reset looks at s_lid.open at the moment of the call. An unchanged second
        // counter therefore proves the order: the input was emptied while the lid was still
        // closed.
        EXPECT_EQ(audio().resets_with_lid_open, resets_open) << "before the lid opens";
        EXPECT_EQ(cdrom::s_lid.open, 1);
        ack();
    }
}

TEST_F(CdromLid, ReplacingADiscMountsTheNewImageOrLeavesTheOldOne)
{
    const std::string one = disc(1), two = disc(2);
    mount(one);
    EXPECT_EQ(cdrom_replace_disc(""), 0);
    EXPECT_EQ(cdrom_replace_disc(nullptr), 0);
    EXPECT_EQ(cdrom_replace_disc((dir() / "missing.cue").c_str()), 0);
    // The path is a good image that mounts further down, so only the netplay answer can cause this
    // refusal.
    netplay_session() = 1;
    EXPECT_EQ(cdrom_replace_disc(two.c_str()), 0) << "refused during netplay";
    netplay_session() = 0;
    EXPECT_EQ(cdrom_mounted_track_count(), 1);
    EXPECT_EQ(cdrom::s_lid.open, 0) << "refusals change nothing";

    ASSERT_EQ(cdrom_replace_disc(two.c_str()), 1);
    EXPECT_EQ(cdrom_mounted_track_count(), 2);
    // Two tracks of 100 sectors. The new image's counts can be read at once, while cdrom_has_disc
    // stays 0 until the lid closes.
    EXPECT_EQ(cdrom_mounted_sector_count(), 200);
    EXPECT_EQ(last_trace_of('W')->addr, 200u);
    EXPECT_EQ(last_trace_of('W')->val, 2u);
    EXPECT_EQ(cdrom_has_disc(), 0) << "the lid is open";
    advance(kLidCycle);
    EXPECT_EQ(cdrom_has_disc(), 1);
}

// ---- The roster ----

TEST_F(CdromLid, TheRosterKeepsEightPathsShorterThan1024Characters)
{
    const std::string long_path(1024, 'x'), longest_kept(1023, 'y');
    std::vector<const char *> paths = {"a", nullptr, long_path.c_str(), longest_kept.c_str(), "b", "c",
                                       "d", "e",     "f",               "g",                  "h"};
    // Of the eleven entries the first eight are "a", null, the two long paths, "b", "c", "d" and
    // "e". Two of them are dropped, which leaves 6; "f" does not move up into a free slot.
    cdrom_disc_roster_set(paths.data(), (int)paths.size(), 2);
    // Only the first eight entries are looked at; the null and the 1,024-character paths take
    // no slot.
    EXPECT_EQ(cdrom_disc_roster_count(), 6);
    EXPECT_STREQ(cdrom_disc_roster_path(1), "a");
    EXPECT_EQ(cdrom_disc_roster_path(2), longest_kept);
    EXPECT_STREQ(cdrom_disc_roster_path(6), "e");
    EXPECT_EQ(cdrom_disc_roster_path(0), nullptr);
    EXPECT_EQ(cdrom_disc_roster_path(7), nullptr);
    EXPECT_EQ(cdrom_disc_selected(), 2);

    const char *nine[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
    cdrom_disc_roster_set(nine, 9, 9);
    EXPECT_EQ(cdrom_disc_roster_count(), 8);
    EXPECT_STREQ(cdrom_disc_roster_path(8), "8");
    EXPECT_EQ(cdrom_disc_selected(), 0) << "a selection beyond the stored paths is none";

    // A null array counts as an empty roster, whatever count and selection come with it.
    cdrom_disc_roster_set(nullptr, 3, 1);
    EXPECT_EQ(cdrom_disc_roster_count(), 0);
    EXPECT_EQ(cdrom_disc_selected(), 0);
}

TEST_F(CdromLid, ASelectOutsideTheRosterChangesNothing)
{
    const std::string one = disc(1), two = disc(2);
    mount(one);
    set_roster({one, two}, 1);
    // An equal handle afterwards shows that the image was not closed and opened again, which the
    // track count alone would not tell.
    iso_handle *const before = cdrom_route_media_handle();
    // One past the two entries, the "none" number and a negative one.
    for (int i : {3, 0, -1}) {
        EXPECT_EQ(cdrom_disc_select(i), 0) << i;
        EXPECT_EQ(cdrom_route_media_handle(), before);
        EXPECT_EQ(cdrom_disc_selected(), 1);
        EXPECT_EQ(cdrom::s_lid.open, 0);
        EXPECT_EQ(cdrom::s_lid_irq_pending, 0);
    }
    // The list was emptied in SetUp, so this also shows that neither the mount nor setting the
    // roster names a scope.
    EXPECT_TRUE(disc_scopes().empty());
}

TEST_F(CdromLid, ASelectMountsTheRosterDiscWithALidCycleAndScopesSaveStates)
{
    const std::string one = disc(1), two = disc(2);
    mount(one);
    set_roster({one, two}, 1);
    // SetLoc to 00:02:30 in BCD, which is 2 × 75 + 30 - 150 = sector 30. It gives the select a
    // pending target to clear, seen as -1 below.
    command(0x02, {0x00, 0x02, 0x30});
    netplay_session() = 1; // a roster select does not ask
    ASSERT_EQ(cdrom_disc_select(2), 1);
    EXPECT_EQ(cdrom_disc_selected(), 2);
    EXPECT_EQ(cdrom_mounted_track_count(), 2);
    EXPECT_EQ(cdrom::s_setloc_lba, -1);
    EXPECT_EQ(cdrom::last_sector_lba, -1);
    EXPECT_EQ(disc_scopes(), std::vector<int>{2});
    EXPECT_EQ(last_trace_of('M')->val, 2u);
    EXPECT_EQ(cdrom::s_lid.open, 1);
    // The SetLoc reply was acknowledged, so the flag is free and the notice is there without any
    // advance.
    EXPECT_EQ(take_reply(), (Reply{5, {0x11, 0x08}}));
    advance(kLidCycle);
    EXPECT_EQ(cdrom_has_disc(), 1);

    // A roster of one disc has no disc number in state names.
    set_roster({two}, 1);
    // Entry 1 is already marked as selected, yet the select still mounts it and sets the scope.
    ASSERT_EQ(cdrom_disc_select(1), 1);
    EXPECT_EQ(disc_scopes(), (std::vector<int>{2, 0}));
}

TEST_F(CdromLid, ASelectWhoseImageFailsLeavesNoDiscAndNoSelection)
{
    const std::string one = disc(1);
    mount(one);
    const std::string missing = (dir() / "gone.cue").string();
    set_roster({one, missing}, 1);
    // Unlike cdrom_replace_disc, which keeps the old disc when the new image fails, a select gives
    // up the old disc too. The lid cycle runs all the same.
    EXPECT_EQ(cdrom_disc_select(2), 0);
    EXPECT_EQ(cdrom_route_media_handle(), nullptr);
    EXPECT_EQ(cdrom_disc_selected(), 0);
    EXPECT_EQ(cdrom_mounted_sector_count(), 0);
    advance(kLidCycle);
    EXPECT_EQ(cdrom_has_disc(), 0);
    EXPECT_EQ(cdrom::stat_reg & 0x10, 0x10) << "the lid closed on no disc";
}

// ---- Route events ----

TEST_F(CdromLid, RouteEventsFailWithTheirTextCutToTheCallersBuffer)
{
    const std::string one = disc(1), two = disc(2);
    mount(one);
    struct Case {
        int type;
        const char *path;
        const char *text;
    };
    // Close (3) and select (4) fail here because the lid is shut. A select with a null or empty
    // path gets the "unsupported" text instead, as the unknown types do.
    const Case cases[] = {
        {3, nullptr, "tray close failed"},
        {4, two.c_str(), "disc select failed"},
        {4, nullptr, "unsupported route event"},
        {4, "", "unsupported route event"},
        {1, two.c_str(), "unsupported route event"},
        {9, nullptr, "unsupported route event"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char error[64];
        std::memset(error, '#', sizeof error);
        EXPECT_EQ(cdrom_route_apply_event(c.type, c.path, error, (int)sizeof error), 0);
        EXPECT_STREQ(error, c.text);
        char small[6];
        std::memset(small, '#', sizeof small);
        EXPECT_EQ(cdrom_route_apply_event(c.type, c.path, small, (int)sizeof small), 0);
        // Six bytes hold five characters and the terminator: "tray close failed" becomes "tray "
        // plus a zero. Comparing all six bytes checks the terminator too, which the '#' fill would
        // otherwise expose.
        EXPECT_EQ(std::string(small, sizeof small), std::string(c.text, 5) + '\0');
        // With no buffer the event still fails in the same way, only without a text.
        EXPECT_EQ(cdrom_route_apply_event(c.type, c.path, nullptr, 0), 0);
        EXPECT_EQ(cdrom::s_lid.open, 0);
        EXPECT_EQ(cdrom_mounted_track_count(), 1);
    }
    // Open (2) can fail only once the tray is open, so it gets its own case after the loop.
    ASSERT_EQ(cdrom_route_tray_open(), 1);
    char error[64] = "";
    EXPECT_EQ(cdrom_route_apply_event(2, nullptr, error, (int)sizeof error), 0);
    EXPECT_STREQ(error, "tray open failed");
}

TEST_F(CdromLid, TheTrayStaysOpenUntilARouteClosesItAndADiscSelectSwapsUnderIt)
{
    const std::string one = disc(1), two = disc(2);
    mount(one);
    char error[64] = "";
    ASSERT_EQ(cdrom_route_apply_event(2, nullptr, error, (int)sizeof error), 1);
    EXPECT_EQ(last_trace_of('O')->val, 0u) << "no timer";
    EXPECT_EQ(take_reply(), (Reply{5, {0x11, 0x08}}));
    // Three times the length of a timed cycle, to show that no timer closes a tray opened by a
    // route.
    advance(3 * kLidCycle);
    CdromRouteObservation seen{};
    cdrom_route_observe(&seen);
    EXPECT_EQ(seen.lid_open, 1);
    EXPECT_EQ(seen.disc_present, 0);
    // The observation still reports the image's size under the open lid; only disc_present drops
    // to 0.
    EXPECT_EQ(seen.sector_count, 100);
    EXPECT_EQ(seen.track_count, 1);

    ASSERT_EQ(cdrom_route_apply_event(4, two.c_str(), error, (int)sizeof error), 1);
    EXPECT_EQ(cdrom::s_lid.open, 1) << "the lid is not touched";
    EXPECT_EQ(cdrom_mounted_track_count(), 2);
    EXPECT_EQ(last_trace_of('W')->val, 2u);

    ASSERT_EQ(cdrom_route_apply_event(3, nullptr, error, (int)sizeof error), 1);
    // A route close takes effect at once, with the same status as a timed close and the same 0x10
    // latch for one GetStat.
    EXPECT_EQ(cdrom::stat_reg, 0x12);
    EXPECT_EQ(last_trace_of('C')->val, 200u);
    cdrom_route_observe(&seen);
    EXPECT_EQ(seen.lid_open, 0);
    EXPECT_EQ(seen.disc_present, 1);
    EXPECT_EQ(seen.sector_count, 200);
    EXPECT_EQ(command(0x01), (Reply{3, {0x12}}));
    EXPECT_EQ(command(0x01), (Reply{3, {0x02}}));
}

TEST_F(CdromLid, RouteEventsAndTentativeMountsAreRefusedDuringNetplay)
{
    const std::string one = disc(1), two = disc(2);
    mount(one);
    netplay_session() = 1;
    EXPECT_EQ(cdrom_route_tray_open(), 0);
    EXPECT_EQ(cdrom_restore_mount_begin(two.c_str()), 0);
    netplay_session() = 0;
    // Select and close need an open tray, so it is opened with netplay off. The refusals that
    // follow then come from netplay and not from the lid.
    ASSERT_EQ(cdrom_route_tray_open(), 1);
    netplay_session() = 1;
    EXPECT_EQ(cdrom_route_disc_select(two.c_str()), 0);
    EXPECT_EQ(cdrom_route_tray_close(), 0);
    EXPECT_EQ(cdrom_mounted_track_count(), 1);
    EXPECT_EQ(cdrom::s_lid.open, 1);
    debug_force_cd_reinsert(); // a reinsert does not ask
    // The route's open left 0 in this trace, so the full cycle here shows that the reinsert went
    // through on a lid already open.
    EXPECT_EQ(last_trace_of('O')->val, kLidCycle);
}

TEST_F(CdromLid, ATrayCloseNeedsAnImage)
{
    mount(disc(1));
    ASSERT_EQ(cdrom_route_tray_open(), 1);
    // Takes the image away under the open lid, leaving the close with nothing to shut on.
    cdrom::close_disc();
    EXPECT_EQ(cdrom_route_tray_close(), 0);
    EXPECT_EQ(cdrom::s_lid.open, 1);
}

// ---- Tentative mounts ----

TEST_F(CdromLid, ATentativeMountRollsBackOrKeepsWithoutTouchingTheLid)
{
    const std::string one = disc(1), two = disc(2);
    mount(one);
    // Kept to check that a rollback brings back this same handle.
    iso_handle *const first = cdrom_route_media_handle();
    ASSERT_EQ(cdrom_restore_mount_begin(two.c_str()), 1);
    EXPECT_EQ(cdrom_mounted_track_count(), 2);
    EXPECT_EQ(cdrom_has_disc(), 1);
    EXPECT_EQ(cdrom_restore_mount_begin(one.c_str()), 0) << "one mount at a time";
    cdrom_restore_mount_end(0);
    EXPECT_EQ(cdrom_route_media_handle(), first);
    EXPECT_EQ(cdrom_has_disc(), 1);
    EXPECT_EQ(cdrom::s_lid.open, 0);

    ASSERT_EQ(cdrom_restore_mount_begin(two.c_str()), 1);
    // Ending with 1 keeps the new image and leaves a 'W' entry with its 200 sectors; ending with 0
    // above restored the old one.
    cdrom_restore_mount_end(1);
    EXPECT_EQ(cdrom_mounted_track_count(), 2);
    EXPECT_EQ(last_trace_of('W')->w, 1);
    EXPECT_EQ(last_trace_of('W')->addr, 200u);
    EXPECT_EQ(cdrom_has_disc(), 1);
    cdrom_restore_mount_end(0); // nothing open: nothing happens
    EXPECT_EQ(cdrom_mounted_track_count(), 2);

    EXPECT_EQ(cdrom_restore_mount_begin(""), 0);
    EXPECT_EQ(cdrom_restore_mount_begin((dir() / "missing.cue").c_str()), 0);
    // A failed begin leaves no mount open, so no matching end call is needed.
    EXPECT_EQ(cdrom::restore_mount_open, 0);
}

} // namespace
