// The drive's save-state section: its layout at the offsets of the format, the five older layouts
// it still reads, the relative deadlines, the checks that refuse a section before anything
// changes, the lid saved open, and a read saved half-way that goes on exactly as if it had never
// stopped.
#include <array>
#include <cstring>

#include "cdrom_read_harness.h"
#include "cdrom_tape_writer.h"
#include "core/state_check.h"

namespace {

using namespace cdrom_test;

constexpr u32 kV0 = 4'935;
constexpr u32 kV5 = 23'770;
// Offsets of the main part.
constexpr u32 kOffIrqPresent = 17;
constexpr u32 kOffParamCount = 37;
constexpr u32 kOffResponseRead = 57;
constexpr u32 kOffResponseCount = 61;
constexpr u32 kOffFifoReadPos = 2'405;
constexpr u32 kOffFifoSize = 2'413;
constexpr u32 kOffLastSize = 4'761;
constexpr u32 kOffLastFrame = 4'781;
constexpr u32 kOffReadDelay = 4'821;
constexpr u32 kOffInstantRate = 4'891;
constexpr u32 kOffPendingRemaining = 4'900;
constexpr u32 kOffDataReady = 4'933;
constexpr u32 kOffCdf2 = kV0;
constexpr u32 kOffPresent = kOffCdf2 + 16;
constexpr u32 kOffSlots = kOffCdf2 + 20;
constexpr u32 kSlotBytes = 2'348;
constexpr u32 kOffCdf6 = kV5 - 9;

using Bytes = std::vector<u8>;

u32 get32(const Bytes &b, u32 at) { return (u32)b[at] | (u32)b[at + 1] << 8 | (u32)b[at + 2] << 16 | (u32)b[at + 3] << 24; }

void put32(Bytes &b, u32 at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + (u32)i] = (u8)(v >> (8 * i));
}

Bytes snapshot()
{
    Bytes b(cdrom_snapshot_bytes());
    cdrom_snapshot_write(b.data());
    return b;
}

int load(const Bytes &b) { return cdrom_snapshot_read(b.data(), (u32)b.size()); }

// The older layouts, cut out of a version-5 section: the main part up to version v's blocks.
Bytes as_version(const Bytes &v5, int v)
{
    static const u32 sizes[6] = {kV0, kV5 - 31, kV5 - 26, kV5 - 21, kV5 - 9, kV5};
    return Bytes(v5.begin(), v5.begin() + sizes[v]);
}

class CdromSnapshot : public CdromRead {
protected:
    // A disc mounted, a single-speed ReadN running at LBA 16 with one sector delivered and its
    // data ready unacknowledged.
    void reading_state()
    {
        mount(make_cue_disc(dir(), 1));
        read_at(0x00, 0x02, 0x16);
        request_data(true);
        run_until_flag();
    }
};

TEST_F(CdromSnapshot, WithoutReferenceModelsTheSectionIsTheVersion5MainPartAtItsOffsets)
{
    reading_state();
    EXPECT_EQ(cdrom_snapshot_bytes(), kV5);
    cdrom::cd_decode_vol[1] = 0x33;
    cdrom::last_sector_frame = 77;
    const Bytes b = snapshot();
    ASSERT_EQ(b.size(), kV5);
    EXPECT_EQ(b[0], cdrom::index_reg);
    EXPECT_EQ(b[1], 0x22) << "status: reading, motor on";
    EXPECT_EQ(b[2], 0x80);
    EXPECT_EQ(b[4], 1) << "data ready set";
    EXPECT_EQ(get32(b, kOffResponseCount), 1u);
    EXPECT_EQ(get32(b, kOffFifoSize), 2'048u);
    EXPECT_EQ(get32(b, kOffLastSize), 2'048u);
    EXPECT_EQ(get32(b, kOffLastFrame), 0u) << "the last-sector frame is written as 0";
    EXPECT_EQ(get32(b, kOffReadDelay), (u32)cdrom::read_delay);
    EXPECT_EQ(get32(b, kOffInstantRate), 32u);
    EXPECT_EQ(std::memcmp(&b[kOffCdf2], "CDF2", 4), 0);
    EXPECT_EQ(std::memcmp(&b[kV5 - 31], "CDF3", 4), 0);
    EXPECT_EQ(std::memcmp(&b[kV5 - 26], "CDF4", 4), 0);
    EXPECT_EQ(b[kV5 - 26 + 4], 1) << "a sector was read";
    EXPECT_EQ(std::memcmp(&b[kV5 - 21], "CDF5", 4), 0);
    EXPECT_EQ(b[kV5 - 21 + 4 + 4 + 1], 0x33) << "the decode matrix follows the pending one";
    EXPECT_EQ(std::memcmp(&b[kOffCdf6], "CDF6", 4), 0);
    EXPECT_EQ(get32(b, kOffCdf6 + 4), 0u) << "no reference model: flag word 0, no source part";
    cdrom_snapshot_write(nullptr); // writes nothing, does not crash
}

TEST_F(CdromSnapshot, ASectionWrittenAndReadBackWritesTheSameBytes)
{
    reading_state();
    const Bytes saved = snapshot();
    const u64 cycle = psx_cycle_count;
    reset_all();
    mount(make_cue_disc(dir(), 1));
    psx_cycle_count = cycle;
    ASSERT_EQ(load(saved), 1);
    EXPECT_EQ(snapshot(), saved);
}

TEST_F(CdromSnapshot, OlderLayoutsLoadByTheirSizeAndAnyOtherSizeIsRefused)
{
    reading_state();
    cdrom::cd_pending_vol[0] = cdrom::cd_decode_vol[3] = 0x40;
    const Bytes v5 = snapshot();
    const u8 unity[4] = {0x80, 0x00, 0x00, 0x80};
    for (int v = 0; v <= 4; ++v) {
        SCOPED_TRACE(v);
        reset_all();
        ASSERT_EQ(load(as_version(v5, v)), 1);
        EXPECT_EQ(std::memcmp(cdrom::cd_decode_vol, unity, 4) == 0, v < 4) << "matrices only from version 4";
        EXPECT_EQ(cdrom::read_has_sector, v >= 3 ? 1 : 0);
        EXPECT_EQ(cdrom::reading, 1);
    }
    reset_all();
    ASSERT_EQ(load(as_version(v5, 0)), 1);
    EXPECT_EQ(std::memcmp(cdrom::cd_pending_vol, unity, 4), 0);
    EXPECT_EQ(cdrom::s_ring_read, 0);
    EXPECT_EQ(cdrom::s_ring_write, 0);
    EXPECT_EQ(cdrom::s_sector_ring[0].size, cdrom::s_data_fifo.size);
    EXPECT_EQ(std::memcmp(cdrom::s_sector_ring[0].data, cdrom::s_data_fifo.data, 2048), 0);
    EXPECT_EQ(cdrom::s_sector_ring[1].size, 0) << "the rest of the ring is empty";
    EXPECT_EQ(cdrom::setloc_pending, 0);
    for (u32 size : {kV5 - 10, kV5 + 1, kV0 - 1, kV0 + 1, 0u}) {
        Bytes wrong = v5;
        wrong.resize(size);
        EXPECT_EQ(cdrom_snapshot_validate(wrong.data(), size), 0) << size;
    }
    EXPECT_EQ(cdrom_snapshot_validate(nullptr, kV5), 0);
}

TEST_F(CdromSnapshot, VersionsBefore5DeriveThePausedFlagFromTheStatus)
{
    mount(make_cue_disc(dir(), 1)); // motor on, not reading
    cdrom::s_source_seek_paused = 0;
    const Bytes v5 = snapshot();
    ASSERT_EQ(load(as_version(v5, 4)), 1);
    EXPECT_EQ(cdrom::s_source_seek_paused, 1);
    ASSERT_EQ(load(v5), 1);
    EXPECT_EQ(cdrom::s_source_seek_paused, 0) << "version 5 takes it from CDF6";
}

TEST_F(CdromSnapshot, DeadlinesAreStoredRelativeToTheClockAndRestoredAgainstIt)
{
    reading_state();
    ack();
    cdrom::pending_dataready = 1;
    cdrom::pending_present_due = psx_cycle_count; // due now
    cdrom::cdrom_irq_present_due = psx_cycle_count - 10;
    cdrom::pending = {0x09, 1, 1, psx_cycle_count + 70'000};
    Bytes b = snapshot();
    EXPECT_EQ(get32(b, kOffPresent), 1u) << "a data ready already due";
    EXPECT_EQ(get32(b, kOffIrqPresent), 0u) << "a presentation already due";
    EXPECT_EQ(get32(b, kOffPendingRemaining), 70'000u);
    EXPECT_EQ(b[kOffDataReady], 1);

    psx_cycle_count += 5'000'000;
    ASSERT_EQ(load(b), 1);
    EXPECT_EQ(cdrom::pending_present_due, psx_cycle_count) << "due at once";
    EXPECT_EQ(cdrom::cdrom_irq_present_due, 0u);
    EXPECT_EQ(cdrom::pending.due, psx_cycle_count + 70'000);
    EXPECT_EQ(cdrom::s_cd_timing_next_due, psx_cycle_count + (u64)cdrom::read_delay);

    cdrom::pending_present_due = 0;
    b = snapshot();
    EXPECT_EQ(get32(b, kOffPresent), 0u) << "none scheduled";
    ASSERT_EQ(load(b), 1);
    EXPECT_EQ(cdrom::pending_present_due, 0u);
}

TEST_F(CdromSnapshot, TheDataReadyPresentationValueIsLimitedTo501WithoutTheSourceClock)
{
    reading_state();
    Bytes b = snapshot();
    put32(b, kOffPresent, 501);
    EXPECT_EQ(load(b), 1);
    EXPECT_EQ(cdrom::pending_present_due, psx_cycle_count + 500);
    put32(b, kOffPresent, 502);
    EXPECT_EQ(cdrom_snapshot_validate(b.data(), (u32)b.size()), 0);
}

struct Tamper {
    const char *what;
    u32 offset;
    u32 value;
};

// Every check refuses before anything is stored: the drive keeps the state it had.
TEST_F(CdromSnapshot, ACraftedSectionIsRefusedWithTheDriveUnchanged)
{
    reading_state();
    const Bytes good = snapshot();
    const Tamper cases[] = {
        {"ring slot size above a sector", kOffSlots + 2'340 + 4, 2'341},
        {"ring slot read position above its size", kOffSlots + 2 * kSlotBytes + 2'340, 5},
        {"ring slot read position negative", kOffSlots + 2'340, 0xFFFFFFFFu},
        {"ring read index", kOffCdf2 + 4, 8},
        {"ring write index", kOffCdf2 + 8, 0xFFFFFFFFu},
        {"pending slot", kOffCdf2 + 12, 9},
        {"CDF2 tag", kOffCdf2, 0x32464443u + 1},
        {"CDF3 byte", kV5 - 31 + 4, 2},
        {"CDF4 byte", kV5 - 26 + 4, 2},
        {"CDF6 flag word", kOffCdf6 + 4, 8},
        {"CDF6 paused byte", kOffCdf6 + 8, 2},
        // Counts that would index the fixed FIFOs out of bounds or divide by zero.
        {"parameter count", kOffParamCount, 17},
        {"parameter count negative", kOffParamCount, 0xFFFFFFFFu},
        {"response count", kOffResponseCount, 17},
        {"response read past the count", kOffResponseRead, 2},
        {"last sector size", kOffLastSize, 2'341},
        {"instant rate 0", kOffInstantRate, 0},
        {"instant rate above 4,096", kOffInstantRate, 4'097},
    };
    cdrom::s_sector_ring[3].size = 0; // the drive's state differs from the section's from here on
    const Bytes before = snapshot();
    for (const Tamper &t : cases) {
        SCOPED_TRACE(t.what);
        Bytes b = good;
        if (std::strstr(t.what, "byte"))
            b[t.offset] = (u8)t.value;
        else
            put32(b, t.offset, t.value);
        EXPECT_EQ(cdrom_snapshot_validate(b.data(), (u32)b.size()), 0);
        EXPECT_EQ(load(b), 0);
        EXPECT_EQ(snapshot(), before);
    }
}

// A data FIFO the drive cannot hold (larger than a sector, or read past its size) is refused with
// the field's name rather than loaded in another form: nothing of the drive changes.
TEST_F(CdromSnapshot, ADataFifoOutOfRangeIsRefusedByName)
{
    reading_state();
    const Bytes before = snapshot();
    Bytes b = before;
    put32(b, kOffFifoSize, 5'000);
    psx_state_refusal_clear();
    EXPECT_EQ(load(b), 0);
    EXPECT_STREQ(psx_state_refusal(), "CD-ROM data FIFO size 5000 is outside 0..2340");
    b = before;
    put32(b, kOffFifoSize, 100);
    put32(b, kOffFifoReadPos, 101);
    EXPECT_EQ(load(b), 0);
    EXPECT_STREQ(psx_state_refusal(), "CD-ROM data FIFO read position 101 is outside 0..100");
    EXPECT_EQ(snapshot(), before);
    put32(b, kOffFifoReadPos, 100);
    ASSERT_EQ(load(b), 1);
    EXPECT_EQ(cdrom::s_data_fifo.size, 100);
    EXPECT_EQ(cdrom::s_data_fifo.read_pos, 100);
}

// A fuzzer's input: a fresh drive's section with byte 4,806 (the top byte of the reading flag) at
// 0xFD and byte 4,809 (in the read minute) at 0xFF. The drive used to take the read position as
// minute 16,711,680 and overflow an int working out its LBA on the next timed sector. The section
// is refused by the first field out of range, and the drive runs on unchanged.
TEST_F(CdromSnapshot, AReadPositionFromAFuzzerIsRefusedByName)
{
    Bytes b = snapshot();
    ASSERT_EQ(b.size(), kV5);
    const Bytes before = b;
    b[4806] = 0xFD;
    b[4809] = 0xFF;
    psx_state_refusal_clear();
    EXPECT_EQ(cdrom_snapshot_validate(b.data(), (u32)b.size()), 0);
    EXPECT_STREQ(psx_state_refusal(), "CD-ROM reading -50331648 is outside 0..1");
    EXPECT_EQ(load(b), 0);
    b[4806] = 0x00;
    EXPECT_EQ(load(b), 0);
    EXPECT_STREQ(psx_state_refusal(), "CD-ROM read minute 16711680 is outside 0..100");
    EXPECT_EQ(snapshot(), before);
    for (int i = 0; i < 16; ++i) {
        psx_cycle_count += 300'000;
        cdrom_advance(300'000);
        cdrom_read(0x1F801800u + (u32)(i & 3));
    }
}

TEST_F(CdromSnapshot, TheExplicitSeekModelAloneWritesNoSourcePartButItsFlagWordMustMatch)
{
    setenv("PSX_CD_EXPLICIT_SEEK_MODEL", "octoshock-2.2.2", 1);
    cdrom_init(nullptr);
    EXPECT_EQ(cdrom_snapshot_bytes(), kV5);
    const Bytes b = snapshot();
    EXPECT_EQ(get32(b, kOffCdf6 + 4), 8u);
    EXPECT_EQ(load(b), 1);
    EXPECT_EQ(load(as_version(b, 4)), 0) << "a configuration with a model reads only version 5";
    unsetenv("PSX_CD_EXPLICIT_SEEK_MODEL");
    cdrom_init(nullptr);
    EXPECT_EQ(cdrom_snapshot_validate(b.data(), (u32)b.size()), 0);
}

TEST_F(CdromSnapshot, ALidSavedOpenOpensAgainForTwoSecondsAndAShellBitAloneKeepsItsLatch)
{
    mount(make_cue_disc(dir(), 1));
    cdrom::stat_reg = 0x11;
    Bytes b = snapshot();
    psx_cycle_count = 1'000;
    ASSERT_EQ(load(b), 1);
    EXPECT_EQ(cdrom::s_lid.open, 1);
    EXPECT_EQ(cdrom::s_lid.latch, 1);
    EXPECT_EQ(cdrom::s_lid.due, 1'000u + 67'737'600u);
    EXPECT_EQ(cdrom_has_disc(), 0);

    cdrom::stat_reg = 0x10;
    b = snapshot();
    ASSERT_EQ(load(b), 1);
    EXPECT_EQ(cdrom::s_lid.open, 0);
    EXPECT_EQ(cdrom::s_lid.latch, 1);
    EXPECT_EQ(cdrom::s_lid.due, 0u);

    reset_all(); // no image: the lid stays as the reset left it
    cdrom::stat_reg = 0x11;
    b = snapshot();
    ASSERT_EQ(load(b), 1);
    EXPECT_EQ(cdrom::s_lid.open, 0);
}

// What a guest sees of a read: each interrupt with its response, and each sector taken by DMA.
struct Seen {
    u64 cycle;
    u8 type;
    Bytes bytes;
    bool operator==(const Seen &) const = default;
};

class CdromSnapshotRoundTrip : public CdromSnapshot {
protected:
    // Takes the interrupt now set and, for a data ready, the sector by DMA.
    void take(std::vector<Seen> &seen)
    {
        const u8 type = flag();
        seen.push_back({psx_cycle_count, type, response_bytes()});
        ack();
        if (type != 1)
            return;
        request_data(true);
        start_cd_dma(0x1000, 512);
        for (int i = 0; i < 100'000 && cd_dma_busy(); ++i)
            run(1 + next_event() % 4'096);
        seen.push_back({psx_cycle_count, 0xFF, Bytes(dma_ram().begin() + 0x1000, dma_ram().begin() + 0x1000 + 2048)});
        request_data(false);
    }

    void take_sectors(int n, std::vector<Seen> &seen)
    {
        for (int i = 0; i < n; ++i) {
            run_until_flag();
            take(seen);
        }
    }

    static std::vector<IrqRaise> raises_since(u64 cycle)
    {
        std::vector<IrqRaise> out;
        for (const IrqRaise &r : raises())
            if (r.cycle >= cycle)
                out.push_back(r);
        return out;
    }
};

TEST_F(CdromSnapshotRoundTrip, AReadSavedHalfWayGoesOnAtTheSameCyclesWithTheSameBytes)
{
    const fs::path disc = make_cue_disc(dir(), 1);
    mount(disc);
    enable_dma();
    read_at(0x00, 0x02, 0x16);
    std::vector<Seen> before;
    take_sectors(3, before);
    run(cdrom::read_delay / 2); // half-way to the next sector
    const u64 saved_at = psx_cycle_count;
    const Bytes saved = snapshot();
    std::array<s32, 8> read_positions{};
    for (std::size_t i = 0; i < read_positions.size(); ++i)
        read_positions[i] = cdrom::s_sector_ring[i].read_pos;
    std::vector<Seen> uninterrupted;
    take_sectors(5, uninterrupted);
    const std::vector<IrqRaise> raised = raises_since(saved_at);
    ASSERT_EQ(uninterrupted.size(), 10u);

    reset_all();
    mount(disc);
    enable_dma();
    psx_cycle_count = saved_at;
    ASSERT_EQ(load(saved), 1);
    for (std::size_t i = 0; i < read_positions.size(); ++i)
        EXPECT_EQ(cdrom::s_sector_ring[i].read_pos, read_positions[i]) << "ring slot " << i;
    std::vector<Seen> resumed;
    take_sectors(5, resumed);
    EXPECT_EQ(resumed, uninterrupted);
    const std::vector<IrqRaise> raised_again = raises_since(saved_at);
    ASSERT_EQ(raised_again.size(), raised.size());
    for (std::size_t i = 0; i < raised.size(); ++i)
        EXPECT_EQ(raised_again[i].cycle, raised[i].cycle) << i;
    EXPECT_EQ(resumed.back().bytes, sector_data(16 + 7));
}

TEST_F(CdromSnapshotRoundTrip, AReadSavedWithItsDataReadyUnacknowledgedGoesOnTheSame)
{
    const fs::path disc = make_cue_disc(dir(), 1);
    mount(disc);
    enable_dma();
    read_at(0x00, 0x02, 0x16);
    std::vector<Seen> before;
    take_sectors(2, before);
    run_until_flag();
    const u64 saved_at = psx_cycle_count;
    const Bytes saved = snapshot();
    std::vector<Seen> uninterrupted;
    take(uninterrupted);
    take_sectors(3, uninterrupted);

    reset_all();
    mount(disc);
    enable_dma();
    psx_cycle_count = saved_at;
    ASSERT_EQ(load(saved), 1);
    std::vector<Seen> resumed;
    take(resumed);
    take_sectors(3, resumed);
    EXPECT_EQ(resumed, uninterrupted);
}

} // namespace
