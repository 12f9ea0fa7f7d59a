// Faster loading that the guest cannot tell apart: warm routes (matching Setloc targets and the
// pace of the reads they cover), resident reads that a mod finishes from host memory, and the
// boost that cuts the drive's long waits after a save state is loaded.
#include <cstring>
#include <string>

#include "cdrom_read_harness.h"

namespace {

using namespace cdrom_test;

using Bytes = std::vector<u8>;

// Packs a two-digit number into one BCD byte: 42 gives 4 << 4 | 2 = 0x42. The value must stay
// below 100, because a third digit does not fit.
u8 bcd(u32 v) { return (u8)((v / 10) << 4 | (v % 10)); }

class CdromFastLoad : public CdromRead {
protected:
    void TearDown() override
    {
        // The probe variable belongs to the process, so it is cleared here, even after a failed
        // assertion, to keep it out of later tests.
        unsetenv("PSX_POST_LOAD_PROBE");
        CdromRead::TearDown();
    }

    static Reply setloc(s32 lba)
    {
        // Disc addresses start two seconds (150 frames) before LBA 0, at 75 frames a second and
        // 4,500 a minute. LBA 20 becomes frame 170, sent as 00:02:20 in BCD.
        const u32 f = (u32)(lba + 150);
        return command(0x02, {bcd(f / 4500), bcd(f / 75 % 60), bcd(f % 75)});
    }

    static Bytes snapshot()
    {
        Bytes b(cdrom_snapshot_bytes());
        cdrom_snapshot_write(b.data());
        return b;
    }

    static std::string stats()
    {
        char buffer[512];
        cdrom_warm_route_stats_json(buffer, sizeof buffer);
        return buffer;
    }
};

// ---- Warm routes ----

class CdromWarmRoute : public CdromFastLoad {
protected:
    static void register_route(s32 rate = 8)
    {
        // LBA 10 arms the route; the three targets must then follow in this order. The tests read
        // the position as an index into this array.
        const s32 lbas[3] = {20, 30, 40};
        cdrom_register_warm_route(10, lbas, 3, rate);
    }
};

TEST_F(CdromWarmRoute, SetlocsAlongARouteArmItActivateItAndAdvanceIt)
{
    register_route();
    setloc(10);
    EXPECT_EQ(cdrom::s_warm_route_armed, 1);
    EXPECT_EQ(cdrom::s_warm_route_armed_lba, 10);
    setloc(20);
    EXPECT_EQ(cdrom::s_warm_route_armed, 0);
    EXPECT_EQ(cdrom::s_warm_route_active, 1);
    EXPECT_EQ(cdrom::s_warm_route_matches, 1u);
    EXPECT_EQ(cdrom::s_warm_route_next, 1);
    setloc(30);
    EXPECT_EQ(cdrom::s_warm_route_next, 2);
    setloc(30); // the same target again
    // Index 2 still points at LBA 40: a repeated Setloc neither advances the route nor counts as a
    // mismatch.
    EXPECT_EQ(cdrom::s_warm_route_next, 2);
    EXPECT_EQ(cdrom::s_warm_route_active, 1);
    EXPECT_EQ(cdrom::s_warm_route_mismatches, 0u);
    // The text is compared whole, so key names, their order and the missing outer braces all
    // matter. "matches" is 1 although three Setlocs fitted the route, since it counts activations
    // and not targets.
    EXPECT_EQ(stats(), "\"configured\":1,\"enabled\":1,\"armed\":0,\"active\":1,\"routes\":1,\"active_route\":0,"
                       "\"arm_lba\":10,\"route_entries\":3,\"next_entry\":2,\"rate\":8,\"matches\":1,"
                       "\"mismatches\":0,\"sectors\":0,\"consumer_waits\":0,\"consumer_wait_cycles\":0");
}

TEST_F(CdromWarmRoute, AnArmLbaReArmsAnActiveRouteAndAnUnknownFirstTargetDisarms)
{
    register_route();
    setloc(10);
    setloc(20);
    // The active route expects 30 next, but its arm LBA is accepted at this point too, and the
    // route starts over.
    setloc(10);
    EXPECT_EQ(cdrom::s_warm_route_active, 0);
    EXPECT_EQ(cdrom::s_warm_route_armed, 1);
    EXPECT_EQ(cdrom::s_warm_route_mismatches, 0u) << "re-arming is no mismatch";
    setloc(99);
    EXPECT_EQ(cdrom::s_warm_route_armed, 0);
    EXPECT_EQ(cdrom::s_warm_route_mismatches, 1u);
    setloc(10);
    setloc(20);
    // The route was active and expected 30. This is the second mismatch, after the one counted
    // while merely armed.
    setloc(50); // off the active route
    EXPECT_EQ(cdrom::s_warm_route_active, 0);
    EXPECT_EQ(cdrom::s_warm_route_mismatches, 2u);
    EXPECT_EQ(cdrom::s_warm_route_last_lba, -1);
}

TEST_F(CdromWarmRoute, SwitchedOffRoutesDropTheirStateAndMatchNothing)
{
    register_route();
    setloc(10);
    setloc(20);
    cdrom_warm_route_set_enabled(0);
    EXPECT_EQ(cdrom::s_warm_route_active, 0);
    setloc(10);
    EXPECT_EQ(cdrom::s_warm_route_armed, 0);
    cdrom_warm_route_set_enabled(1);
    // Nothing is registered again, so arming here shows that switching off drops the progress but
    // keeps the routes.
    setloc(10);
    EXPECT_EQ(cdrom::s_warm_route_armed, 1);
}

TEST_F(CdromWarmRoute, RegistrationIgnoresBadRoutesAndTheSeventeenth)
{
    // A route holds 1 to 64 targets. The array has 65 so that the count of 65 is backed by real
    // elements and is refused for its length.
    const s32 lbas[65] = {};
    cdrom_register_warm_route(10, lbas, 0, 8);
    cdrom_register_warm_route(10, lbas, 65, 8);
    cdrom_register_warm_route(10, nullptr, 3, 8);
    cdrom_register_warm_route(-1, lbas, 3, 8);
    EXPECT_EQ(cdrom::s_warm_routes_count, 0);
    EXPECT_EQ(stats(), "\"configured\":0,\"enabled\":0,\"armed\":0,\"active\":0,\"routes\":0,\"active_route\":-1,"
                       "\"arm_lba\":-1,\"route_entries\":0,\"next_entry\":0,\"rate\":0,\"matches\":0,"
                       "\"mismatches\":0,\"sectors\":0,\"consumer_waits\":0,\"consumer_wait_cycles\":0");
    for (int i = 0; i < 17; ++i)
        cdrom_register_warm_route(i, lbas, 64, 8);
    EXPECT_EQ(cdrom::s_warm_routes_count, 16);
    // Room for 11 characters and the terminator: the output is cut to fit and still ends in a zero
    // byte.
    char small[12];
    cdrom_warm_route_stats_json(small, sizeof small);
    EXPECT_STREQ(small, "\"configured");
    cdrom_warm_route_stats_json(nullptr, 100); // nothing written, no crash
}

// The period is one sixtieth of a second, 564,480 CPU cycles, divided by the stored rate: 564,480
// / 8 = 70,560. At 4,096 the division would give 137, so the expected 500 is the lower limit.
struct RateCase {
    s32 given;
    s32 stored;
    u32 period;
};

TEST_F(CdromWarmRoute, AnActiveRoutePacesPlainReadsAtItsRateWithinItsLimits)
{
    const RateCase cases[] = {{0, 1, 564'480}, {8, 8, 70'560}, {10'000, 4'096, 500}};
    for (const RateCase &c : cases) {
        SCOPED_TRACE(c.given);
        // Registrations add up, so without the reset slot 0 would still hold the first case's
        // route.
        reset_all();
        mount(make_cue_disc(dir(), 1));
        register_route(c.given);
        EXPECT_EQ(cdrom::s_warm_routes[0].sectors_per_frame, c.stored);
        setloc(10);
        setloc(20);
        command(0x06);
        // Takes the first sector. The period checked next is thus the gap between two sectors,
        // free of the initial seek, and the count ends at 2.
        next_reply();
        EXPECT_TRUE(flag_set_after(c.period));
        take_reply();
        EXPECT_EQ(cdrom::s_warm_route_sectors, 2u);
    }
}

TEST_F(CdromWarmRoute, XaAndFilteredReadsKeepTheDrivesOwnPeriod)
{
    // Bit 6 of the mode turns on XA-ADPCM and bit 3 the XA filter. The route's rate of 4,096 would
    // deliver after 500 cycles, so a route wrongly applied shows up clearly against the
    // single-speed period.
    for (u8 mode : {0x40, 0x08}) {
        SCOPED_TRACE(mode);
        reset_all();
        mount(make_cue_disc(dir(), 1));
        register_route(4'096);
        command(0x0E, {mode});
        setloc(10);
        setloc(20);
        command(0x06);
        next_reply();
        EXPECT_TRUE(flag_set_after(kSinglePeriod));
    }
}

TEST_F(CdromWarmRoute, TheReadWaitsForTheGuestToTakeItsSector)
{
    mount(make_cue_disc(dir(), 1));
    register_route(8);
    setloc(10);
    setloc(20);
    command(0x06);
    run_until_flag();
    advance(1'000'000); // the data ready stays unacknowledged
    EXPECT_GT(cdrom::s_warm_route_consumer_waits, 0u);
    // The whole stretch counts as waiting, including the first 70,560 cycles in which no further
    // sector would have been due.
    EXPECT_EQ(cdrom::s_warm_route_consumer_wait_cycles, 1'000'000u);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu) << "no read event while the guest is behind";
    take_reply();
    // The period starts afresh when the guest acknowledges; the sectors that could have come
    // during the wait do not arrive in a burst.
    EXPECT_TRUE(flag_set_after(70'560));
}

// ---- Resident reads ----

class CdromResident : public CdromFastLoad {
protected:
    void SetUp() override
    {
        CdromFastLoad::SetUp();
        mount(make_cue_disc(dir(), 1));
        enable_dma();
    }

    // A double-speed ReadN at `lba`, acknowledged, before its first sector.
    static void start_read(s32 lba, u8 mode = 0x80)
    {
        // Mode bit 7 selects double speed. Adding bit 5, as in 0xA0, makes the drive deliver
        // 2,340-byte sectors instead of 2,048.
        command(0x0E, {mode});
        setloc(lba);
        command(0x06);
    }

    // Context handed through the resident read to copy_sectors: the range to copy, a call counter,
    // and a switch that makes the callback report failure without writing to RAM.
    struct Copy {
        s32 start;
        u32 count;
        int calls = 0;
        bool ok = true;
    };

    // Places the sectors in guest RAM at 0x1000 as the mod's DMA would.
    static int copy_sectors(void *context)
    {
        Copy &c = *static_cast<Copy *>(context);
        ++c.calls;
        Bytes all;
        for (u32 i = 0; i < c.count; ++i) {
            const Bytes s = sector_data((u32)c.start + i);
            all.insert(all.end(), s.begin(), s.end());
        }
        return c.ok && dma_host_cdrom_write(0x1000, all.data(), (u32)all.size(), c.start);
    }

    static int complete(Copy &c, const Bytes &last)
    {
        // The caller passes its own copy of the last sector, which is compared with the disc
        // before the callback runs.
        return cdrom_resident_complete_read((u32)c.start, c.count, last.data(), copy_sectors, &c);
    }
};

TEST_F(CdromResident, ACompletedReadLeavesTheDriveAsAfterItsLastSectorWithoutAnInterrupt)
{
    start_read(20);
    // Drops the interrupts of the setup commands, so the empty list checked further down covers
    // the completed read alone.
    raises().clear();
    Copy c{20, 9};
    ASSERT_EQ(complete(c, sector_data(28)), 1);
    EXPECT_EQ(c.calls, 1);
    EXPECT_EQ(Bytes(dma_ram().begin() + 0x1000 + 8 * 2048, dma_ram().begin() + 0x1000 + 9 * 2048), sector_data(28));
    // The ring has eight slots, so nine sectors end in slot 1 and, in the second half of this
    // test, eight end in slot 0.
    EXPECT_EQ(cdrom::s_ring_read, 1);
    EXPECT_EQ(cdrom::s_ring_write, 1);
    EXPECT_EQ(cdrom::s_data_fifo.size, 2048);
    // Read position equal to size means a drained FIFO, as if the guest had taken the last sector
    // itself.
    EXPECT_EQ(cdrom::s_data_fifo.read_pos, 2048);
    EXPECT_EQ(cdrom::request_reg & 0x80, 0x80);
    EXPECT_EQ(cdrom::reading, 0);
    EXPECT_EQ(cdrom::read_has_sector, 1);
    EXPECT_EQ(cdrom::read_position_lba(), 29);
    EXPECT_EQ(cdrom::last_sector_lba, 28);
    EXPECT_EQ(cdrom::last_sector_have_raw, 1);
    EXPECT_EQ(cdrom::stat_reg, 0x02);
    // About 44 sectors' time at double speed, long enough for a leftover read or data ready to
    // show itself.
    advance(10'000'000);
    EXPECT_EQ(flag(), 0);
    EXPECT_TRUE(raises().empty());

    reset_all();
    mount(make_cue_disc(dir(), 1));
    enable_dma();
    start_read(20);
    Copy eight{20, 8};
    ASSERT_EQ(complete(eight, sector_data(27)), 1);
    EXPECT_EQ(cdrom::s_ring_read, 0);
    EXPECT_EQ(cdrom::s_ring_write, 0);
}

TEST_F(CdromResident, InWholeSectorModeTheFifoIsLeftAtItsDataEndAndTheNextSectorCanBeFed)
{
    start_read(20, 0xA0);
    Copy c{20, 4};
    ASSERT_EQ(complete(c, sector_data(23)), 1);
    EXPECT_EQ(cdrom::s_data_fifo.size, 2340);
    // The 12 header and subheader bytes plus 2,048 of data make 2,060; the last 280 of the 2,340
    // bytes stay unread.
    EXPECT_EQ(cdrom::s_data_fifo.read_pos, 2060);
    EXPECT_EQ(Bytes(cdrom::s_data_fifo.data + 12, cdrom::s_data_fifo.data + 12 + 2048), sector_data(23));
    command(0x06); // goes on from LBA 24
    EXPECT_EQ(cdrom_resident_feed_sector(24, sector_data(24).data()), 1);
    EXPECT_EQ(take_reply(), (Reply{1, {0x22}}));
    request_data(true);
    EXPECT_EQ(port_bytes(2060).size(), 2060u); // a guest taking header, subheader and data
    EXPECT_EQ(cdrom::s_data_fifo.read_pos, 2060);
    EXPECT_EQ(cdrom_resident_feed_sector(25, sector_data(25).data()), 1) << "the state a whole-sector guest leaves";
    EXPECT_EQ(flag(), 1);
    EXPECT_EQ(cdrom::read_delay, (s32)kDoublePeriod);
}

TEST_F(CdromResident, AFedSectorArrivesAtOnceWithItsDataReady)
{
    start_read(20);
    raises().clear();
    ASSERT_EQ(cdrom_resident_feed_sector(20, sector_data(20).data()), 1);
    EXPECT_EQ(take_reply(), (Reply{1, {0x42}})) << "the status of the drive still seeking";
    EXPECT_EQ(raises().size(), 1u);
    request_data(true);
    // Asking for twice a sector's size also shows that nothing follows the 2,048 bytes.
    EXPECT_EQ(port_bytes(4096), sector_data(20));
    EXPECT_EQ(cdrom::read_position_lba(), 21);
    EXPECT_TRUE(flag_set_after(kDoublePeriod)) << "the drive goes on one period later";
}

TEST_F(CdromResident, BytesThatDifferFromTheDiscOrADriveNotIdleChangeNothing)
{
    start_read(20);
    // The drive's whole saved state is compared after the refusals below, so a partly applied call
    // would be noticed even where no single field is checked.
    const Bytes before = snapshot();
    Bytes wrong = sector_data(20);
    wrong[1000] ^= 1;
    EXPECT_EQ(cdrom_resident_feed_sector(20, wrong.data()), 0);
    EXPECT_EQ(cdrom_resident_feed_sector(21, sector_data(21).data()), 0) << "not the read position";
    Copy c{20, 3};
    wrong = sector_data(22);
    wrong[0] ^= 1;
    EXPECT_EQ(complete(c, wrong), 0);
    EXPECT_EQ(c.calls, 0) << "nothing copied for a last sector that differs";
    // The last sector is now right, so the callback does run; its failure must make the call
    // return 0 and leave the drive as it was.
    c.ok = false;
    EXPECT_EQ(complete(c, sector_data(22)), 0);
    Copy past_end{95, 10};
    EXPECT_EQ(complete(past_end, sector_data(0)), 0);
    EXPECT_EQ(snapshot(), before);

    send(0x01); // a response not yet taken
    EXPECT_EQ(cdrom_resident_feed_sector(20, sector_data(20).data()), 0);
    take_reply();
    command(0x0E, {0x00}); // single speed
    EXPECT_EQ(cdrom_resident_feed_sector(20, sector_data(20).data()), 0);
}

// ---- Post-load boost ----

class CdromBoost : public CdromFastLoad {};

TEST_F(CdromBoost, AStateSavedLongBeforeTheNextSectorDeliversItSoonAfterLoading)
{
    const fs::path disc = make_cue_disc(dir(), 1);
    mount(disc);
    command(0x02, {0x00, 0x02, 0x16});
    command(0x06);
    // Leaves exactly 1,000,000 cycles before the sector, far above the 4,096 allowed after
    // loading, so the cut is unmistakable.
    advance((u64)cdrom::read_delay - 1'000'000);
    ASSERT_EQ(cdrom::read_delay, 1'000'000);
    const Bytes saved = snapshot();
    const u64 at = psx_cycle_count;
    reset_all();
    mount(disc);
    psx_cycle_count = at;
    ASSERT_EQ(cdrom_snapshot_read(saved.data(), (u32)saved.size()), 1);
    cdrom_accelerate_after_savestate();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 1);
    EXPECT_TRUE(flag_set_after(4'096));
    EXPECT_EQ(take_reply(), (Reply{1, {0x22}}));
}

TEST_F(CdromBoost, TheBoostCapsWaitsEachVBlankFor180VBlanksAndThenNoMore)
{
    mount(make_cue_disc(dir(), 1));
    cdrom_accelerate_after_savestate();
    for (int i = 0; i < 179; ++i)
        cdrom_savestate_boost_vblank();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 1);
    setloc(60);
    command(0x15); // a far seek: its second response comes well over 4,096 cycles later
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 1);
    cdrom::cdrom_irq_present_due = psx_cycle_count + 100'000;
    // The 180th VBlank still caps both waits before the count reaches 0; ending the boost first
    // would leave them long.
    cdrom_savestate_boost_vblank();
    EXPECT_EQ(cdrom::pending.due, psx_cycle_count + 4'096);
    EXPECT_EQ(cdrom::cdrom_irq_present_due, psx_cycle_count + 4'096);
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0);
    next_reply();
    setloc(5);
    command(0x15);
    const u64 due = cdrom::pending.due;
    // Without a wait above the cap, the unchanged deadline below would prove nothing.
    ASSERT_GT(due, psx_cycle_count + 4'096);
    cdrom_savestate_boost_vblank();
    EXPECT_EQ(cdrom::pending.due, due) << "no longer capped";
}

TEST_F(CdromBoost, ThePostLoadProbeLogsEachCutAndTheBoost)
{
    mount(make_cue_disc(dir(), 1));
    command(0x02, {0x00, 0x02, 0x16});
    command(0x06);
    // Planted by hand so that one call finds both a waiting command response and a read delay to
    // cut.
    cdrom::pending = {0x09, 1, 1, psx_cycle_count + 1'000'000};
    // Read before the call, which overwrites it; the log must show the old value.
    const s32 delay = cdrom::read_delay;
    setenv("PSX_POST_LOAD_PROBE", "1", 1);
    ::testing::internal::CaptureStderr();
    cdrom_accelerate_after_savestate();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "cdrom: savestate clamped pending cmd=0x09 delay 1000000 -> 4096\n"
              "cdrom: savestate clamped read_delay " +
                  std::to_string(delay) +
                  " -> 4096\n"
                  "cdrom: savestate boost armed for 180 vblanks (delay cap 4096)\n");
    EXPECT_EQ(cdrom::s_cd_timing_next_due, psx_cycle_count + 4'096);
    // The value 0 counts as off and takes effect on the next call, so the variable is not
    // remembered from the first one.
    setenv("PSX_POST_LOAD_PROBE", "0", 1);
    ::testing::internal::CaptureStderr();
    cdrom_accelerate_after_savestate();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

} // namespace
