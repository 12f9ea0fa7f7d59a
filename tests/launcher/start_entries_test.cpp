// START FROM's scan over temporary saves folders whose files are written byte by byte here, the
// build identity read from overlay_codegen_hash.h, and the hand-over through the environment.
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/launcher_model_settings.h"
#include "launcher/launcher_start_entries.h"
#include "launcher_model_support.h"

namespace {

using namespace launcher_test;

constexpr u32 kGame = 0x0000ABCD;
constexpr u32 kThisBuild = 0x1234ABCD;

// Bytes go out lowest first whatever the host's own order, so kThisBuild is written as CD AB 34
// 12. The shift binds tighter than the mask, so each turn picks one byte.
void put32(std::string &out, u32 v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

void put16(std::string &out, u32 v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8 & 0xFF));
}

// A save state's 36-byte header ("BXSP", then eight words; the fifth is the build identity) and a
// little of its body.
std::string state_bytes(u32 build)
{
    std::string out = "BXSP";
    // Four letters and eight words make the 36 bytes. The build is the fourth word of this list
    // but the header's fifth, since the letters count as the first, so it sits at byte 16.
    for (u32 word : {17u, 1u, 0x80030000u, build, 37u, 1u, 0u, 0u}) put32(out, word);
    out += std::string(64, '\x5A');
    return out;
}

// The pixel count is passed apart from the size, so that a case can promise 128 x 96 pixels and
// deliver one byte too few, or more than it promised. The head before the pixels is 12 bytes long.
std::string thumb_bytes(u32 w, u32 h, size_t pixel_bytes)
{
    std::string out = "PSTH";
    put32(out, w);
    put32(out, h);
    return out + std::string(pixel_bytes, '\x11');
}

// One tagged item of a replay's extension area. The payload is held without padding; records_bytes
// adds the length word and the filler.
struct Record {
    u32 tag;
    std::string payload;
};

Record title_record(const std::string &title) { return {0x80000305u, title + std::string(1, '\0')}; }
Record power_on_record() { return {0x306u, std::string(4, '\0')}; }
Record product_record(const std::string &text) { return {0x80000308u, text}; }

// The payload is two 16-bit sizes and then 4 bytes for each pixel, so a 4 x 3 picture takes 4 + 48
// = 52 bytes. With a zero width only the sizes remain.
Record thumb_record(u32 w, u32 h)
{
    std::string payload;
    put16(payload, w);
    put16(payload, h);
    return {0x80000304u, payload + std::string(size_t(w) * h * 4, '\x22')};
}

std::string records_bytes(const std::vector<Record> &records)
{
    std::string out;
    for (const Record &r : records) {
        put32(out, r.tag);
        // The length is written before padding, so a reader has to round it up to a multiple of
        // four itself to find the next record.
        put32(out, static_cast<u32>(r.payload.size()));
        out += r.payload;
        // The outer remainder keeps an aligned payload from gaining four needless bytes: a size of
        // 6 gets 2 bytes of filler, a size of 8 gets none.
        out += std::string((4 - r.payload.size() % 4) % 4, '\0');
    }
    return out;
}

// A "QFRNTI3" replay: the 28-byte header, the extension area and a few 12-byte frame records.
std::string replay_bytes(u32 frames, const std::string &extension, u32 extension_length)
{
    // The explicit length of 8 takes in the literal's closing zero byte. Without it the magic
    // would be 7 bytes long and each later word would be off by one.
    std::string out("QFRNTI3", 8);
    for (u32 word : {3u, 12u, frames, 0u, extension_length}) put32(out, word);
    // The body has four frame records whatever the header's frame count says. The listed replays
    // below claim 60 frames, so the scan takes the count from the header and does not measure the
    // body against it.
    return out + extension + std::string(12 * 4, '\0');
}

// Builds a replay whose stated extension length is the true one. Cases that need a false length
// call the other overload directly.
std::string replay_bytes(u32 frames, const std::vector<Record> &records = {})
{
    const std::string extension = records_bytes(records);
    return replay_bytes(frames, extension, static_cast<u32>(extension.size()));
}

// Gives each test its own root with a program and a saves folder. A test writes files with put,
// which fixes their times, then calls scan, which refills entries_ and info_, and looks at those
// or asks find for one file.
class StartScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/start_scan_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        program_ = root_ / "program";
        saves_ = root_ / "saves";
        // The saves folder is left uncreated on purpose: put makes it on first use, and until then
        // a scan meets a path that does not exist.
        fs::create_directories(program_);
    }
    void TearDown() override
    {
        // The overload with an error code does not throw for a file it cannot remove, so cleaning
        // up cannot end the test with an exception.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void write_codegen(const std::string &text) { write_file(program_ / "overlay_codegen_hash.h", text); }
    void know_this_build()
    {
        write_codegen("#pragma once\n#define PSX_OVERLAY_CODEGEN_HASH 0x1234ABCDu\n");
    }

    // Writes a file under the saves folder, making its parent folders, and returns its full path.
    // The time is set last because writing the bytes would replace it with the present moment, and
    // the order of the list rests on these times.
    fs::path put(const fs::path &relative, const std::string &bytes, time_t mtime)
    {
        const fs::path path = saves_ / relative;
        fs::create_directories(path.parent_path());
        write_file(path, bytes);
        const utimbuf times{mtime, mtime};
        EXPECT_EQ(utime(path.c_str(), &times), 0);
        return path;
    }

    // The slot goes into the name as given, counted from 0, and the program number as eight
    // upper-case hex digits: kGame and 3 give "scph1001/state_0000ABCD_slot03.pst".
    std::string state_name(u32 game, int slot, const char *bios = "scph1001")
    {
        char name[96];
        std::snprintf(name, sizeof name, "%s/state_%08X_slot%02d.pst", bios, game, slot);
        return name;
    }

    int scan()
    {
        // Every field starts at -1, so a field that the scan forgot to fill cannot pass for a true
        // 0.
        info_ = LauncherStartScanInfo{-1, -1, -1, -1};
        // The scan writes through a bare pointer, so the vector needs its full size before the
        // call and is cut to the returned count after it. The cut treats a negative count as 0,
        // which would otherwise turn into a huge size.
        entries_.assign(START_SCAN_MAX_ENTRIES, LauncherStartEntry{});
        count_ = psx_start_scan(saves_.c_str(), program_.c_str(), entries_.data(), START_SCAN_MAX_ENTRIES, &info_);
        entries_.resize(static_cast<size_t>(std::max(count_, 0)));
        return count_;
    }

    // Looks a file up by the last part of its path, so of two equal names in different folders the
    // earlier entry wins. The pointer leads into entries_ and is stale after the next scan.
    const LauncherStartEntry *find(const std::string &file_name) const
    {
        for (const LauncherStartEntry &e : entries_)
            if (fs::path(e.path).filename() == file_name) return &e;
        return nullptr;
    }

    fs::path root_, program_, saves_;
    std::vector<LauncherStartEntry> entries_;
    LauncherStartScanInfo info_{};
    int count_ = 0;
};

TEST_F(StartScan, NoSavesFolderListsNothingAndStillReportsTheBuildIdentity)
{
    know_this_build();
    EXPECT_EQ(scan(), 0);
    EXPECT_EQ(info_.codegen_known, 1);
    EXPECT_EQ(info_.other_count, 0);
    EXPECT_EQ(info_.states_dropped, 0);
    EXPECT_EQ(info_.replays_dropped, 0);

    LauncherStartEntry one{};
    LauncherStartScanInfo info{-1, -1, -1, -1};
    EXPECT_EQ(psx_start_scan(nullptr, program_.c_str(), &one, 1, &info), 0);
    EXPECT_EQ(info.codegen_known, 1) << "an absent saves folder still fills the scan info";
    // From here the folder holds a state that can be listed, so the zeros that follow come from
    // the null buffer and the zero capacity. The last call, given a proper buffer, returns 1.
    put(state_name(kGame, 0), state_bytes(kThisBuild), 1000);
    EXPECT_EQ(psx_start_scan(saves_.c_str(), program_.c_str(), nullptr, 4, &info), 0);
    EXPECT_EQ(psx_start_scan(saves_.c_str(), program_.c_str(), &one, 0, &info), 0);
    EXPECT_EQ(psx_start_scan(saves_.c_str(), program_.c_str(), &one, 1, nullptr), 1) << "the info may be absent";
}

TEST_F(StartScan, BuildIsZeroWithoutTheIdentityFileAndOneOrTwoWithIt)
{
    put(state_name(kGame, 0), state_bytes(kThisBuild), 1000);
    put(state_name(kGame, 1), state_bytes(0xDEADBEEF), 1001);
    put("replays/ours.qfrnpl", replay_bytes(60, {product_record("codegen=1234abcd\n")}), 1002);
    put("replays/theirs.qfrnpl", replay_bytes(60, {product_record("product=x\ncodegen=0x99")}), 1003);
    put("replays/unsaid.qfrnpl", replay_bytes(60, {product_record("x codegen=1234abcd")}), 1004);
    ASSERT_EQ(scan(), 5);
    EXPECT_EQ(info_.codegen_known, 0);
    // With no identity to compare against, even the state and replay that match kThisBuild stay at
    // 0, which stands for unknown; 1 means the same build and 2 another.
    for (const LauncherStartEntry &e : entries_) EXPECT_EQ(e.build, 0) << e.path;

    // The same five files are scanned again, so the changed marks come from the identity file
    // alone.
    know_this_build();
    ASSERT_EQ(scan(), 5);
    EXPECT_EQ(info_.codegen_known, 1);
    // The count of five just asserted means that each file was listed, so these lookups cannot
    // return null.
    EXPECT_EQ(find("state_0000ABCD_slot00.pst")->build, 1);
    EXPECT_EQ(find("state_0000ABCD_slot01.pst")->build, 2);
    EXPECT_EQ(find("ours.qfrnpl")->build, 1);
    EXPECT_EQ(find("theirs.qfrnpl")->build, 2) << "codegen= after a newline counts";
    EXPECT_EQ(find("unsaid.qfrnpl")->build, 0) << "codegen= in the middle of a line is not the identity";
}

// The build stages its identity in the overlay toolchain beside the program; a file beside the
// program itself comes first.
TEST_F(StartScan, TheIdentityIsFoundInTheStagedOverlayToolchain)
{
    put(state_name(kGame, 0), state_bytes(kThisBuild), 1000);
    put(state_name(kGame, 1), state_bytes(0xDEADBEEF), 1001);
    fs::create_directories(program_ / "overlay_toolchain" / "include");
    write_file(program_ / "overlay_toolchain" / "include" / "overlay_codegen_hash.h",
               "#define PSX_OVERLAY_CODEGEN_HASH 0x1234ABCDu\n");
    ASSERT_EQ(scan(), 2);
    EXPECT_EQ(info_.codegen_known, 1);
    EXPECT_EQ(find("state_0000ABCD_slot00.pst")->build, 1);
    EXPECT_EQ(find("state_0000ABCD_slot01.pst")->build, 2) << "a state of another build is marked as such";

    // The nearer file names the other identity, so slot 1's state turns from 2 to 1. That could
    // not happen if the staged file were still the one read.
    write_codegen("#define PSX_OVERLAY_CODEGEN_HASH 0xDEADBEEF\n");
    ASSERT_EQ(scan(), 2);
    EXPECT_EQ(find("state_0000ABCD_slot01.pst")->build, 1) << "the file beside the program wins";
}

TEST_F(StartScan, KeepsTheTwentyFourNewestSaveStatesAndCountsTheRest)
{
    for (int i = 0; i < 30; ++i) {
        char name[96];
        // A disc has slot numbers 0 to 11 only, so thirty files need three discs: i = 11 is disc 1
        // slot 11, i = 12 is disc 2 slot 0 and i = 29 is disc 3 slot 5.
        std::snprintf(name, sizeof name, "scph1001/state_%08X_disc%d_slot%02d.pst", kGame, 1 + i / 12, i % 12);
        put(name, state_bytes(kThisBuild), 5000 + i);
    }
    ASSERT_EQ(scan(), 24);
    EXPECT_EQ(info_.states_dropped, 6);
    EXPECT_EQ(info_.replays_dropped, 0);
    // The kept times run from 5029 down to 5006; the six dropped states are those of 5000 to 5005.
    for (int i = 0; i < 24; ++i) EXPECT_EQ(entries_[i].mtime, 5029 - i) << "newest first";
}

// At the list's edge: 24 save states are all listed, and each one more pushes out the oldest.
TEST_F(StartScan, TheTwentyFifthSaveStatePushesOutTheOldest)
{
    struct Row {
        int saves, listed, dropped;
    };
    const Row rows[] = {{23, 23, 0}, {24, 24, 0}, {25, 24, 1}, {26, 24, 2}};
    // The count is carried over from row to row, so each row adds just the files it lacks to the
    // same folder. The rows therefore have to be in rising order.
    int saved = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.saves);
        for (; saved < row.saves; ++saved) {
            char name[96];
            std::snprintf(name, sizeof name, "scph1001/state_%08X_disc%d_slot%02d.pst", kGame, 1 + saved / 12, saved % 12);
            put(name, state_bytes(kThisBuild), 5000 + saved);
        }
        ASSERT_EQ(scan(), row.listed);
        EXPECT_EQ(info_.states_dropped, row.dropped);
        EXPECT_EQ(entries_.front().mtime, 5000 + row.saves - 1) << "the newest";
        // For 25 saves with 24 listed this gives 5000 + 25 - 24 = 5001: the state of time 5000 is
        // the one pushed out.
        EXPECT_EQ(entries_.back().mtime, 5000 + row.saves - row.listed) << "the oldest listed";
    }
}

TEST_F(StartScan, ListsOnlyTheProgramAndBiosOfTheNewestSaveState)
{
    // This state is the newest of the states and so fixes the program and BIOS folder. The slot
    // replays are newer still, but they have no say while a save state exists.
    put(state_name(kGame, 0), state_bytes(kThisBuild), 2000);
    put(state_name(kGame, 1), state_bytes(kThisBuild), 1500);
    put(state_name(0x1111, 2), state_bytes(kThisBuild), 1900);
    put(state_name(kGame, 3, "openbios"), state_bytes(kThisBuild), 1800);
    put("scph1001/replay_0000ABCD_slot01.qfrnpl", replay_bytes(60), 2500);
    put("scph1001/replay_00001111_slot02.qfrnpl", replay_bytes(60), 2600);
    put("openbios/replay_0000ABCD_slot03.qfrnpl", replay_bytes(60), 2700);
    put("replays/anyone.qfrnpl", replay_bytes(60), 100);
    // The four are two states, one slot replay and one named replay. The named one belongs to no
    // BIOS folder and is listed in spite of its old time.
    ASSERT_EQ(scan(), 4);
    EXPECT_EQ(info_.other_count, 2) << "another program's and the other BIOS folder's save states";
    EXPECT_STREQ(fs::path(entries_[0].path).filename().c_str(), "state_0000ABCD_slot00.pst");
    EXPECT_STREQ(fs::path(entries_[1].path).filename().c_str(), "state_0000ABCD_slot01.pst");
    EXPECT_STREQ(fs::path(entries_[2].path).filename().c_str(), "replay_0000ABCD_slot01.qfrnpl");
    EXPECT_STREQ(fs::path(entries_[3].path).filename().c_str(), "anyone.qfrnpl") << "named replays of any program";
}

TEST_F(StartScan, WithoutSaveStatesTheNewestSlotReplayChoosesTheProgram)
{
    // The newer replay makes openbios and program 1111 the chosen pair, which leaves the scph1001
    // replay out although its folder and program are valid ones.
    put("openbios/replay_00001111_slot01.qfrnpl", replay_bytes(60), 3000);
    put("scph1001/replay_0000ABCD_slot02.qfrnpl", replay_bytes(60), 2000);
    ASSERT_EQ(scan(), 1);
    EXPECT_STREQ(entries_[0].label, "Replay 1");
    EXPECT_EQ(info_.other_count, 0) << "slot replays of others are skipped, not counted";
}

// slot is the stored number counted from 0, and disc is 0 for a name without a disc part. Rows
// that are not listed leave the last three fields unread.
struct NameCase {
    const char *name;
    bool listed;
    s32 slot, disc;
    const char *label;
};

TEST_F(StartScan, SlotNamesGiveSlotDiscAndLabel)
{
    // State names count slots from 0 and replay names from 1, while labels count from 1 for both.
    // So state slot03 is stored as 3 and shown as "Slot 4", and replay slot05 is stored as 4 and
    // shown as "Replay 5". State slot12 and replay slots 00 and 13 fall just outside the range.
    const NameCase cases[] = {
        {"scph1001/state_0000ABCD_slot03.pst", true, 3, 0, "Slot 4"},
        {"scph1001/state_0000abcd_disc2_slot03.pst", true, 3, 2, "Slot 4"},
        {"scph1001/state_0000ABCD_slot11.pst", true, 11, 0, "Slot 12"},
        {"scph1001/state_0000ABCD_disc0_slot03.pst", false, 0, 0, ""},
        {"scph1001/state_0000ABCD_slot12.pst", false, 0, 0, ""},
        {"scph1001/state_0000ABCD_slot003.pst", false, 0, 0, ""},
        {"scph1001/state_0000ABCD_quick.pst", false, 0, 0, ""},
        {"scph1001/state_0000ABCD_mods_0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef_slot03.pst",
         false, 0, 0, ""},
        {"scph1001/state_0000ABCD_slot04.pst.bak", false, 0, 0, ""},
        {"scph1001/replay_0000ABCD_slot00.qfrnpl", false, 0, 0, ""},
        {"scph1001/replay_0000ABCD_slot13.qfrnpl", false, 0, 0, ""},
        {"scph1001/replay_0000ABCD_slot05.qfrnpl", true, 4, 0, "Replay 5"},
        {"scph1001/replay_0000ABCD_disc3_slot12.qfrnpl", true, 11, 3, "Replay 12"},
        {"scph1001/notes.txt", false, 0, 0, ""},
    };
    put(state_name(kGame, 0), state_bytes(kThisBuild), 9000); // the reference: newest
    time_t mtime = 1000;
    // "scph1001/" is nine characters long, so index 9 is the first letter of the file name, and an
    // s there means a save state. The contents are well formed for both kinds, so it is the name
    // that decides whether a file is listed.
    for (const NameCase &c : cases) put(c.name, c.name[9] == 's' ? state_bytes(kThisBuild) : replay_bytes(60), mtime++);
    scan();
    EXPECT_EQ(info_.other_count, 0) << "names outside the grammar are not counted";
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.name);
        const LauncherStartEntry *e = find(fs::path(c.name).filename());
        ASSERT_EQ(e != nullptr, c.listed);
        if (!e) continue;
        EXPECT_EQ(e->slot, c.slot);
        EXPECT_EQ(e->disc, c.disc);
        EXPECT_STREQ(e->label, c.label);
    }
}

TEST_F(StartScan, RefusesEmptyAndForeignSaveStatesAndSortsEqualTimesByPath)
{
    // The refused files carry a later time than the good ones, so one that slipped through would
    // come first in the list as well as raise the count.
    put(state_name(kGame, 0), "", 3000);
    put(state_name(kGame, 1), "PSXB" + state_bytes(kThisBuild).substr(4), 3000);
    // One byte short of the 36-byte header, with the magic still right.
    put(state_name(kGame, 2), state_bytes(kThisBuild).substr(0, 35), 3000);
    // Slots 5, 4 and 3 are written in falling order with one shared time, so neither the order of
    // creation nor the time can yield the expected 3, 4, 5; only the path can.
    put(state_name(kGame, 5), state_bytes(kThisBuild), 2000);
    put(state_name(kGame, 4), state_bytes(kThisBuild), 2000);
    put(state_name(kGame, 3), state_bytes(kThisBuild), 2000);
    fs::create_directories(saves_ / "scph1001" / "state_0000ABCD_slot06.pst");
    // Opening a FIFO for plain reading waits until a writer appears, so a scan that opened before
    // looking at the file type would hang here.
    ASSERT_EQ(mkfifo((saves_ / "scph1001" / "state_0000ABCD_slot07.pst").c_str(), 0600), 0);
    ASSERT_EQ(scan(), 3) << "empty, not BXSP, short, a folder and a FIFO are ignored (without blocking)";
    EXPECT_EQ(entries_[0].slot, 3);
    EXPECT_EQ(entries_[1].slot, 4);
    EXPECT_EQ(entries_[2].slot, 5);
}

TEST_F(StartScan, SaveStateThumbnailNeedsASoundHeadAndEnoughPixels)
{
    // Each row but the last spoils one thing or nothing: slot 1 has 100 bytes to spare and is
    // accepted, slot 2 is one byte short, slot 4 has enough pixels but is 513 wide, and slot 6
    // ends inside the head.
    struct Case {
        int slot;
        std::string thumb;
        s32 w, h; // 0: no picture
    } cases[] = {
        {0, thumb_bytes(128, 96, 128 * 96 * 4), 128, 96},
        {1, thumb_bytes(2, 3, 2 * 3 * 4 + 100), 2, 3},
        {2, thumb_bytes(128, 96, 128 * 96 * 4 - 1), 0, 0},
        {3, thumb_bytes(0, 96, 4096), 0, 0},
        {4, thumb_bytes(513, 1, 513 * 4), 0, 0},
        {5, "PSTX" + thumb_bytes(1, 1, 4).substr(4), 0, 0},
        {6, "PSTH\x01", 0, 0},
        {7, "", 0, 0},
    };
    for (const Case &c : cases) {
        const fs::path state = put(state_name(kGame, c.slot), state_bytes(kThisBuild), 1000 + c.slot);
        // An empty string writes no file at all, so slot 7 is the case of a state without a
        // picture beside it.
        if (!c.thumb.empty()) write_file(fs::path(state).replace_extension(".thumb"), c.thumb);
    }
    scan();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slot);
        const LauncherStartEntry *e = find(fs::path(state_name(kGame, c.slot)).filename());
        // A bad picture costs the entry its picture only; the save state itself has to stay in the
        // list.
        ASSERT_NE(e, nullptr);
        if (c.w) {
            EXPECT_EQ(fs::path(e->thumb_path).filename(), fs::path(state_name(kGame, c.slot)).stem().string() + ".thumb");
            EXPECT_EQ(e->thumb_offset, 12u);
            EXPECT_EQ(e->thumb_w, c.w);
            EXPECT_EQ(e->thumb_h, c.h);
        } else {
            EXPECT_STREQ(e->thumb_path, "");
            EXPECT_EQ(e->thumb_w, 0);
            EXPECT_EQ(e->thumb_h, 0);
        }
    }
}

// A null label stands for the long title cut to 95 characters, and a thumb_offset of 0 for no
// picture.
struct ReplayCase {
    const char *name;
    std::string bytes;
    bool listed;
    const char *label;
    s32 from_power_on;
    u32 thumb_offset;
};

TEST_F(StartScan, ReplaysAreListedOnlyWhenTheirRecordWalkIsSound)
{
    const std::string two_hundred(200, 'T');
    std::string past_end;
    put32(past_end, 0x80000305u);
    put32(past_end, 9); // padded to 12, but only 8 follow
    past_end += std::string(8, 'A');
    std::string huge_length;
    put32(huge_length, 0x999u);
    // The payload would start at byte 36, and 36 + 0xFFFFFFF0 wraps round to 20 in 32 bits, which
    // looks like a place inside the file. The walk has to refuse the length without being misled
    // by that sum.
    put32(huge_length, 0xFFFFFFF0u);
    huge_length += std::string(4, '\0');
    // A broken walk, a wrong magic or a frame count of 0 or 1000001 drops the replay, while a bad
    // picture drops only the picture. In titles, tabs and newlines turn into spaces and the last
    // title wins. The offset of pic is the 28-byte header, the 12-byte power-on record, then 8
    // bytes of record head and 4 of sizes: 52.
    const ReplayCase cases[] = {
        {"plain.qfrnpl", replay_bytes(60, std::string(), 0), true, "plain", 0, 0},
        {"ext6.qfrnpl", replay_bytes(60, std::string(8, '\0'), 6), false, "", 0, 0},
        {"past.qfrnpl", replay_bytes(60, past_end, static_cast<u32>(past_end.size())), false, "", 0, 0},
        {"huge.qfrnpl", replay_bytes(60, huge_length, static_cast<u32>(huge_length.size())), false, "", 0, 0},
        {"cut.qfrnpl", replay_bytes(60, std::string(), 64).substr(0, 40), false, "", 0, 0},
        {"v2.qfrnpl", "QFRNTI2" + replay_bytes(60).substr(7), false, "", 0, 0},
        {"zero.qfrnpl", replay_bytes(0), false, "", 0, 0},
        {"long.qfrnpl", replay_bytes(1000001), false, "", 0, 0},
        {"titled.qfrnpl", replay_bytes(60, {title_record("Boss\trush\nrun"), power_on_record()}), true, "Boss rush run", 1,
         0},
        {"two_titles.qfrnpl", replay_bytes(60, {title_record("first"), title_record("second")}), true, "second", 0, 0},
        {"wide.qfrnpl", replay_bytes(60, {title_record(two_hundred)}), true, nullptr, 0, 0},
        {"pic.qfrnpl", replay_bytes(60, {power_on_record(), thumb_record(4, 3)}), true, "pic", 1, 28 + 12 + 12},
        {"badpic.qfrnpl", replay_bytes(60, {thumb_record(0, 3)}), true, "badpic", 0, 0},
        {"run.partial.qfrnpl", replay_bytes(60), true, "run.partial", 0, 0},
        {"run.qfrnpl.txt", replay_bytes(60), false, "", 0, 0},
        {"empty.qfrnpl", std::string(), false, "", 0, 0},
    };
    time_t mtime = 1000;
    for (const ReplayCase &c : cases) put(fs::path("replays") / c.name, c.bytes, mtime++);
    scan();
    for (const ReplayCase &c : cases) {
        SCOPED_TRACE(c.name);
        const LauncherStartEntry *e = find(c.name);
        ASSERT_EQ(e != nullptr, c.listed);
        if (!e) continue;
        EXPECT_EQ(e->kind, 2);
        EXPECT_EQ(e->slot, -1);
        // The header's count, although the file holds only four frame records.
        EXPECT_EQ(e->frames, 60u);
        EXPECT_EQ(e->from_power_on, c.from_power_on);
        EXPECT_EQ(e->partial, std::strcmp(c.name, "run.partial.qfrnpl") == 0 ? 1 : 0);
        EXPECT_STREQ(e->label, c.label ? c.label : two_hundred.substr(0, 95).c_str());
        EXPECT_EQ(e->thumb_offset, c.thumb_offset);
        if (c.thumb_offset) {
            // A replay carries its picture inside itself, so the picture's path is the replay's
            // own path and the offset leads past the header and records.
            EXPECT_STREQ(e->thumb_path, e->path);
            EXPECT_EQ(e->thumb_w, 4);
            EXPECT_EQ(e->thumb_h, 3);
        } else {
            EXPECT_STREQ(e->thumb_path, "");
        }
    }
}

TEST_F(StartScan, KeepsTheTwentyFourNewestReplaysOfBothFolders)
{
    // The state is older than every replay here and still has to be first, so kind goes before
    // time in the order.
    put(state_name(kGame, 0), state_bytes(kThisBuild), 100);
    // These twenty have even times from 1000 to 1038 and the ten slot replays odd ones from 1003
    // to 1021. The folders interleave, so the limit of 24 and the order have to apply to both
    // together: 30 replays less 6, and one state, make 25.
    for (int i = 0; i < 20; ++i) put("replays/r" + std::to_string(i) + ".qfrnpl", replay_bytes(60), 1000 + 2 * i);
    for (int i = 1; i <= 10; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "scph1001/replay_0000ABCD_slot%02d.qfrnpl", i);
        put(name, replay_bytes(60), 1001 + 2 * i);
    }
    ASSERT_EQ(scan(), 25);
    EXPECT_EQ(info_.replays_dropped, 6);
    EXPECT_EQ(entries_[0].kind, 1) << "save states come first";
    // The comparison starts at 2 because entry 0 is the state, whose time of 100 would break the
    // falling order.
    for (size_t i = 2; i < entries_.size(); ++i) EXPECT_GE(entries_[i - 1].mtime, entries_[i].mtime);
    EXPECT_EQ(entries_[1].mtime, 1038);
}

struct HashCase {
    const char *text;
    int known;
    u32 identity;
};

TEST_F(StartScan, BuildIdentityNeedsANameFollowedByBlankAndNumber)
{
    // The number is read as hex with or without 0x, so "12" is 0x12. A single digit is refused,
    // and of nine digits the low 32 bits remain. A longer name that merely begins with the wanted
    // one is passed over and the search goes on.
    const HashCase cases[] = {
        {"#define PSX_OVERLAY_CODEGEN_HASH 0x1234ABCDu\n", 1, 0x1234ABCD},
        {"#define PSX_OVERLAY_CODEGEN_HASH\t  9fe\n", 1, 0x9FE},
        {"#define PSX_OVERLAY_CODEGEN_HASH 12\n", 1, 0x12},
        {"#define PSX_OVERLAY_CODEGEN_HASH 1\n", 0, 0},
        {"#define PSX_OVERLAY_CODEGEN_HASH 0x123456789\n", 1, 0x23456789},
        {"#define PSX_OVERLAY_CODEGEN_HASH_V 7\n#define PSX_OVERLAY_CODEGEN_HASH 0xABC\n", 1, 0xABC},
        {"#define PSX_OVERLAY_CODEGEN_HASH zz\n", 0, 0},
        {"nothing here\n", 0, 0},
    };
    for (const HashCase &c : cases) {
        SCOPED_TRACE(c.text);
        write_codegen(c.text);
        u32 identity = 0;
        EXPECT_EQ(psx_start_codegen_hash(program_.c_str(), &identity), c.known);
        if (c.known) {
            EXPECT_EQ(identity, c.identity);
        }
    }
    // The name starts at byte 2037, so only 10 of its 24 characters lie within the part that is
    // read.
    write_codegen(std::string(2047 - 10, ' ') + "PSX_OVERLAY_CODEGEN_HASH 0x1234\n");
    u32 identity = 0;
    EXPECT_EQ(psx_start_codegen_hash(program_.c_str(), &identity), 0) << "only the first 2047 bytes are read";
    EXPECT_EQ(psx_start_codegen_hash(nullptr, &identity), 0);
    EXPECT_EQ(psx_start_codegen_hash((root_ / "none").c_str(), &identity), 0);
}

TEST_F(StartScan, LoadInstallsTheEntriesInAnOfferingModel)
{
    // The root serves as the program folder here, so that "saves" lies right beside the program,
    // where the load looks when it is given no folder.
    const fs::path program = saves_.parent_path();
    write_file(program / "overlay_codegen_hash.h", "#define PSX_OVERLAY_CODEGEN_HASH 0x1234ABCD\n");
    put(state_name(kGame, 2), state_bytes(kThisBuild), 1000);
    put(state_name(0x99, 2), state_bytes(kThisBuild), 900);
    TalvikLauncherCGameInfo g = ps1_game();
    Model m = init_model(nullptr, &g);
    ASSERT_TRUE(launcher_model_start_from_available(m.get()));
    // A row is asked for before the load, and -1 is expected after it: freshly installed entries
    // start with Power on chosen.
    launcher_model_select_start(m.get(), 0);
    psx_start_from_load(m.get(), program.c_str(), nullptr);
    ASSERT_EQ(launcher_model_start_count(m.get()), 1) << "the saves folder beside the program";
    EXPECT_EQ(launcher_model_start_entry(m.get(), 0)->slot, 2);
    EXPECT_EQ(launcher_model_start_selected(m.get()), -1);
    EXPECT_EQ(launcher_model_start_entry(m.get(), 0)->build, 1);
    EXPECT_EQ(m->start.start_extra[0], 1);
    EXPECT_EQ(m->start.start_extra[1], 1);

    // A folder that does not exist empties the list; the entry from the load before must not
    // linger.
    psx_start_from_load(m.get(), program.c_str(), (root_ / "elsewhere").c_str());
    EXPECT_EQ(launcher_model_start_count(m.get()), 0);

    TalvikLauncherCGameInfo cart = cart_game();
    Model other = init_model(nullptr, &cart);
    psx_start_from_load(other.get(), program.c_str(), nullptr);
    EXPECT_EQ(other->start.start_count, 0) << "nothing when the model does not offer START FROM";
}

// The session's folder is kept whole until it is set again; null and empty both mean none.
TEST(StartSessionSaves, TheFolderSetIsTheOneAnsweredUntilClearedByNullOrEmpty)
{
    const std::string long_folder = "/" + std::string(2000, 'f');
    psx_start_from_set_session_saves(long_folder.c_str());
    ASSERT_NE(psx_start_from_session_saves(), nullptr);
    EXPECT_EQ(psx_start_from_session_saves(), long_folder);
    psx_start_from_set_session_saves("");
    EXPECT_EQ(psx_start_from_session_saves(), nullptr);
    // A folder is set again first, so that the null has something to clear and the result is not
    // just left over from the empty string.
    psx_start_from_set_session_saves("/games/cobalt");
    psx_start_from_set_session_saves(nullptr);
    EXPECT_EQ(psx_start_from_session_saves(), nullptr);
}

// The environment is the process's: this one test walks the hand-over's whole life.
TEST_F(StartScan, HandOverSetsOnlyWhatItOwnsAndRemovesOnlyThat)
{
    put(state_name(kGame, 7), state_bytes(kThisBuild), 2000);
    put("replays/run.qfrnpl", replay_bytes(60), 1000);
    TalvikLauncherCGameInfo g = ps1_game();
    Model m = init_model(nullptr, &g);
    psx_start_from_load(m.get(), program_.c_str(), saves_.c_str());
    ASSERT_EQ(launcher_model_start_count(m.get()), 2);
    // A copy of the text, kept as the value to expect in the environment through the later steps.
    const std::string replay = launcher_model_start_entry(m.get(), 1)->path;

    PsxStartFromVars vars;
    psx_start_from_vars(m.get(), 0, &vars);
    EXPECT_STREQ(vars.slot_name, "PSX_LOAD_SLOT");
    EXPECT_STREQ(vars.replay_name, "PSX_REPLAY_FILE");
    EXPECT_STREQ(vars.slot_value, "");
    EXPECT_STREQ(vars.replay_value, "") << "Power on hands over nothing";

    // One variable is absent and the other already holds a value from outside, so the next steps
    // can tell what the module set from what it found.
    unsetenv("PSX_REPLAY_FILE");
    setenv("PSX_LOAD_SLOT", "9", 1);
    launcher_model_select_start(m.get(), 1);
    psx_start_from_vars(m.get(), 1, &vars);
    EXPECT_STREQ(vars.replay_value, "") << "clear leaves both values empty";
    psx_start_from_apply(m.get(), 0);
    EXPECT_STREQ(std::getenv("PSX_LOAD_SLOT"), "9") << "set before the program started: left as it was";
    ASSERT_NE(std::getenv("PSX_REPLAY_FILE"), nullptr);
    EXPECT_EQ(std::getenv("PSX_REPLAY_FILE"), replay);
    psx_start_from_apply(m.get(), 1);
    EXPECT_STREQ(std::getenv("PSX_LOAD_SLOT"), "9");
    EXPECT_EQ(std::getenv("PSX_REPLAY_FILE"), nullptr) << "the quit removes what this module set";

    launcher_model_select_start(m.get(), 0);
    psx_start_from_vars(m.get(), 0, &vars);
    // The stored slot is handed over, counted from 0 and without the file name's leading zero, and
    // not the 8 that the label shows.
    EXPECT_STREQ(vars.slot_value, "7");
    psx_start_from_apply(m.get(), 0);
    // A chosen save state does replace the outside value of 9. From then on the variable counts as
    // the module's own, so Power on removes it and does not bring the 9 back.
    EXPECT_STREQ(std::getenv("PSX_LOAD_SLOT"), "7");
    launcher_model_select_start(m.get(), -1);
    psx_start_from_apply(m.get(), 0);
    EXPECT_EQ(std::getenv("PSX_LOAD_SLOT"), nullptr) << "set by us, then Power on: removed";
    // Clearing once more with nothing left to remove has to change nothing.
    psx_start_from_apply(m.get(), 1);
    EXPECT_EQ(std::getenv("PSX_LOAD_SLOT"), nullptr);
}

} // namespace
