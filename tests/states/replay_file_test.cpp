// Replay files: the writer's bytes, its failures and read-back, the reader's replay rules, the
// partial copy, the verdict file and the text helpers.
#include "states/replay_file.h"

#include "platform/standin_calls.h"
#include "tests/states/replay_io_fault.h"
#include "tests/states/replay_samples.h"
#include "tests/support/scratch_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace replay_test;
using route_test::Entry;
using route_test::V3Route;

namespace {

// A file that cannot be opened gives an empty string, so the caller's comparison fails and nothing
// is thrown.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// bytes are written before the caller goes on.
void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// What the reader hands back, with room as its callers give it.
struct ReadResult {
    // Null after a good read, otherwise the reader's reason.
    const char *why = nullptr;
    InputRouteMeta meta{};
    ReplayFileInfo info{};
    // The arrays are sized to the format's limits because the reader receives bare pointers
    // without their lengths.
    std::vector<InputRouteDualShockStep> steps = std::vector<InputRouteDualShockStep>(REPLAY_MAX_STEPS);
    std::vector<InputRouteMarker> markers = std::vector<InputRouteMarker>(INPUT_ROUTE_MAX_MARKERS);
    std::vector<InputRouteCheckpoint> checkpoints = std::vector<InputRouteCheckpoint>(INPUT_ROUTE_MAX_CHECKPOINTS);
};

// Takes over the stream and closes it whatever the outcome, so a caller must not use it again.
std::unique_ptr<ReadResult> read_stream(FILE *file)
{
    auto r = std::make_unique<ReadResult>();
    r->why = input_route_v3_read_impl_capacity(file, &r->meta, r->steps.data(), r->markers.data(),
                                               r->checkpoints.data(), &r->info);
    std::fclose(file);
    return r;
}

// Reads a file held in a string; the faults make chosen reads or seeks of that stream fail.
std::unique_ptr<ReadResult> read_bytes(const std::string &bytes, const route_test::StreamFaults &faults = {})
{
    return read_stream(route_test::open_stream(bytes, faults));
}

std::unique_ptr<ReadResult> read_path(const std::string &path)
{
    FILE *file = input_route_open(path.c_str());
    EXPECT_NE(file, nullptr) << path;
    // Callers look into the result at once, so a missing file gives a result with its own reason
    // instead of a null pointer.
    if (!file) {
        auto r = std::make_unique<ReadResult>();
        r->why = "cannot open";
        return r;
    }
    return read_stream(file);
}

// The offset of the first extension entry with this tag in a file.
long long entry_offset(const std::string &file, u32 tag)
{
    // Entries start behind the 28-byte header, and the length of their area is at byte 24. Three
    // of its bytes are read, enough for an area below 16 MiB.
    std::size_t at = 28;
    const u32 end = 28 + (u32)(u8)file[24] + ((u32)(u8)file[25] << 8) + ((u32)(u8)file[26] << 16);
    while (at < end) {
        // Each byte goes through u8 first; as a signed char, a byte of 0x80 or more would spread
        // its sign over the upper bits.
        auto word = [&](std::size_t p) {
            return (u32)(u8)file[p] | (u32)(u8)file[p + 1] << 8 | (u32)(u8)file[p + 2] << 16 |
                   (u32)(u8)file[p + 3] << 24;
        };
        if (word(at) == tag)
            return (long long)at;
        // Eight bytes of tag and length, then the payload rounded up to four: a payload of 5 takes
        // 8, so the next entry is 16 bytes on.
        at += 8 + ((word(at + 4) + 3) & ~3u);
    }
    return -1;
}

// The name the writer builds for a recording of a few frames: the title SetUp provides, a UTF-8
// middle dot, the length in minutes and seconds, another dot and the start time.
const char kName[] = "Game \xC2\xB7 0:00 \xC2\xB7 2026-12-14 20:30";

// Every case works in a folder of its own, in UTC, with the host stand-ins' answers cleared and
// no recording left behind.
class ReplayFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::enter_private_dir();
        const char *tz = std::getenv("TZ");
        // Remembered apart from the text, since an unset TZ and an empty one must be restored
        // differently.
        had_tz_ = tz != nullptr;
        // Copied before the setenv below, which may invalidate the pointer getenv returned.
        old_tz_ = tz ? tz : "";
        // The display name holds a local time, so the expected names are right in one zone only.
        // tzset makes the C library take up the change.
        setenv("TZ", "UTC", 1);
        tzset();
        standin_calls_reset();
        standin_answer_set("replay_host_game_title", "Game");
        // The playback record outlives a case; zeroing it here lets the verdict cases set just the
        // fields they need.
        std::memset(replay_playback(), 0, sizeof *replay_playback());
    }
    void TearDown() override
    {
        // The sample recording owns heap buffers that would otherwise reach the next case.
        free_recording();
        std::memset(replay_playback(), 0, sizeof *replay_playback());
        standin_calls_reset();
        if (had_tz_)
            setenv("TZ", old_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_tz_ = false;
    std::string old_tz_;
};

// --- Writer: golden bytes ------------------------------------------------------------------------

TEST_F(ReplayFileTest, AnchoredRecordingIsWrittenByteForByte)
{
    fill_anchored(3);
    ASSERT_EQ(write_recording("a.qfrnpl"), nullptr);
    // The expected bytes are put together from entries by the sample helpers, not by the writer
    // under test.
    const std::string expected = expected_file(anchored_entries(3, kName), 3);
    const std::string file = read_file("a.qfrnpl");
    ASSERT_EQ(file.size(), expected.size());
    // Compared as a plain bool, so a mismatch prints one offset and not two binary files. The size
    // assertion above is needed first, as std::mismatch walks the second string without knowing
    // its end.
    EXPECT_TRUE(file == expected) << "first difference at byte "
                                  << std::mismatch(file.begin(), file.end(), expected.begin()).first - file.begin();
    // The header as the format fixes it: record size 12, flags 0.
    EXPECT_EQ(file.substr(8, 16), route_test::le32(3) + route_test::le32(12) + route_test::le32(3) + route_test::le32(0));
    EXPECT_EQ(entry_offset(file, 0x80000308), -1) << "no product text in an anchored file";

    struct stat st {};
    ASSERT_EQ(::stat("a.qfrnpl", &st), 0);
    // Mask 0022 picks the write bits of group and others; a stricter umask still passes.
    EXPECT_EQ(st.st_mode & 0022, 0u) << "created 0644 (less the umask)";
}

TEST_F(ReplayFileTest, PowerOnRecordingIsWrittenByteForByte)
{
    // Two frames with card mask 1, which stores the image of card 1 alone.
    fill_power_on(2, 1);
    ASSERT_EQ(write_recording("p.qfrnpl"), nullptr);
    const std::string file = read_file("p.qfrnpl");
    const std::string expected = expected_file(power_on_entries(2, 1, kName), 2);
    ASSERT_EQ(file.size(), expected.size());
    EXPECT_TRUE(file == expected) << "first difference at byte "
                                  << std::mismatch(file.begin(), file.end(), expected.begin()).first - file.begin();
    EXPECT_EQ(entry_offset(file, 0x80000304), -1) << "no thumbnail in a power-on file";
}

TEST_F(ReplayFileTest, WrittenFileReadsBackWithOffsetsOfItsPayloads)
{
    fill_anchored(3);
    ASSERT_EQ(write_recording("a.qfrnpl"), nullptr);
    const std::string file = read_file("a.qfrnpl");
    const auto r = read_path("a.qfrnpl");
    ASSERT_EQ(r->why, nullptr);
    EXPECT_EQ(r->meta.frame_count, 3u);
    EXPECT_EQ(r->meta.step_count, 3u);
    EXPECT_EQ(r->meta.identity.present, 1u);
    EXPECT_EQ(r->info.anchor_present, 1u);
    // The offset leads straight to the payload, past the entry's tag and length, so a caller can
    // seek there and read anchor_length bytes.
    EXPECT_EQ(file.substr(r->info.anchor_offset, r->info.anchor_length), "ANCHR");
    EXPECT_STREQ(r->info.settings, kSettings);
    EXPECT_EQ(r->info.settings_length, std::strlen(kSettings));
    EXPECT_EQ(r->info.digest_count, 2u);
    // A count of 4 bytes and two digests of 20 bytes each make 44.
    EXPECT_EQ(r->info.digests_length, 44u);
    // The digest offset, in contrast, still includes the count: first the 2, then frame 0 of the
    // first digest.
    EXPECT_EQ(file.substr(r->info.digests_offset, 8), route_test::le32(2) + route_test::le32(0));
    EXPECT_EQ(r->info.thumb_width, 128u);
    EXPECT_EQ(r->info.thumb_height, 96u);
    // The thumbnail's offset lies past its width and height, so 4 bytes on is the second pixel.
    EXPECT_EQ(file.substr(r->info.thumb_offset + 4, 4), route_test::le32(sample_pixel(1)));
    EXPECT_STREQ(r->info.name, kName);
    EXPECT_EQ(r->info.power_on, 0u);
    EXPECT_STREQ(r->info.product, "");
    // The file's stick bytes are pair-swapped: the step holds s1, s0, s3, s2 of frame 1.
    EXPECT_EQ(r->steps[0].sticks[0], 0x20);
    EXPECT_EQ(r->steps[0].sticks[1], 0x10);
    EXPECT_EQ(r->steps[0].analog, 0);
}

TEST_F(ReplayFileTest, OneFrameRecordingCarriesItsEndAtFrameOne)
{
    fill_anchored(1);
    replay_recording()->digest_count = 1;
    ASSERT_EQ(write_recording("one.qfrnpl"), nullptr);
    const auto r = read_path("one.qfrnpl");
    ASSERT_EQ(r->why, nullptr);
    EXPECT_EQ(r->meta.frame_count, 1u);
    EXPECT_EQ(r->meta.step_count, 1u);
    EXPECT_EQ(r->steps[0].frames, 1u);
    ASSERT_EQ(r->meta.marker_count, 1u);
    // The END marker sits at the frame count itself, here 1, and has kind 3. The END checkpoint
    // below stands at the same frame.
    EXPECT_EQ(r->markers[0].frame, 1u);
    EXPECT_EQ(r->markers[0].kind, 3u);
    ASSERT_EQ(r->meta.checkpoint_count, 1u);
    EXPECT_EQ(r->checkpoints[0].frame, 1u);
    EXPECT_EQ(r->checkpoints[0].cycle, kCycle);
    const std::string file = read_file("one.qfrnpl");
    // The last match must begin exactly 12 bytes before the end, so one record closes the file and
    // its sequence number counts from 1.
    EXPECT_EQ(file.size() - 12, file.rfind(route_test::le32(1) + "\xFF\xFF")) << "one record, sequence 1";
}

TEST_F(ReplayFileTest, DigestAtTheLastFrameOfAMultipleOf60IsAccepted)
{
    ReplayRecording &rec = fill_anchored(120);
    // The recording owns its digests, so the sample's are freed before they are replaced. copy_out
    // gives a heap copy that free_recording can release later.
    std::free(rec.digests);
    const ReplayDigest digests[3] = {{0, 1, 2, 3, 4}, {60, 5, 6, 7, 8}, {120, 9, 10, 11, 12}};
    rec.digests = copy_out(digests, 3);
    rec.digest_count = 3; // 120 / 60 + 1
    ASSERT_EQ(write_recording("d.qfrnpl"), nullptr);
    EXPECT_EQ(read_path("d.qfrnpl")->info.digest_count, 3u);
}

TEST_F(ReplayFileTest, CardMaskDecidesWhichImagesAreStored)
{
    struct Row {
        u32 mask;
        u32 payload;
    };
    // The payload is the 4-byte mask plus 131,072 bytes for each set bit: 4 for mask 0, 131,076
    // for mask 2 and 262,148 for mask 3.
    for (const Row row : {Row{2, 131076}, Row{0, 4}, Row{3, 262148}}) {
        SCOPED_TRACE(row.mask);
        fill_power_on(2, row.mask);
        const std::string path = "c" + std::to_string(row.mask) + ".qfrnpl";
        ASSERT_EQ(write_recording(path.c_str()), nullptr);
        const std::string file = read_file(path);
        const long long at = entry_offset(file, 0x307);
        ASSERT_GE(at, 0);
        EXPECT_EQ(file.substr(at + 4, 4), route_test::le32(row.payload));
        // Tag and length fill the first 8 bytes of the entry, so the mask is at 8 and the first
        // image at 12.
        EXPECT_EQ(file.substr(at + 8, 4), route_test::le32(row.mask));
        // There is no gap for the card left out: with mask 2 the image of card 2 follows the mask
        // directly.
        if (row.mask == 2) {
            EXPECT_EQ((u8)file[at + 12 + 5], sample_card_byte(1, 5)) << "card 2's image, not card 1's";
        }
        const auto r = read_path(path);
        ASSERT_EQ(r->why, nullptr);
        EXPECT_EQ(r->info.cards_mask, row.mask);
        EXPECT_EQ(r->info.cards_offset, (u64)at + 12);
    }
}

// --- Writer: the display name ---------------------------------------------------------------------

TEST_F(ReplayFileTest, DisplayNameFollowsTitleRateAndStartTime)
{
    struct Row {
        const char *title; // nullptr: the host has none
        const char *rate;  // nullptr: no answer (0)
        u32 frames;
        const char *name;
    };
    // 3,000 frames last 60 seconds at 50 per second and 50 seconds at 60. A missing, zero or
    // negative rate counts as 60, so 4,260 frames give 71 seconds, or 1:11. Part seconds are
    // dropped: 60 frames at 50 per second give 0:01. A missing or empty title becomes "Replay".
    const Row rows[] = {
        {"Cobalt", "50", 3000, "Cobalt \xC2\xB7 1:00 \xC2\xB7 2026-12-14 20:30"},
        {"Cobalt", "60", 3000, "Cobalt \xC2\xB7 0:50 \xC2\xB7 2026-12-14 20:30"},
        {"Cobalt", "0", 3000, "Cobalt \xC2\xB7 0:50 \xC2\xB7 2026-12-14 20:30"},
        {"Cobalt", "-5", 4260, "Cobalt \xC2\xB7 1:11 \xC2\xB7 2026-12-14 20:30"},
        {nullptr, nullptr, 60, "Replay \xC2\xB7 0:01 \xC2\xB7 2026-12-14 20:30"},
        {"", "50", 60, "Replay \xC2\xB7 0:01 \xC2\xB7 2026-12-14 20:30"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the answers of the row before, so that the null entries really mean a host
        // without an answer.
        standin_calls_reset();
        if (row.title)
            standin_answer_set("replay_host_game_title", row.title);
        if (row.rate)
            standin_answer_set("replay_host_frame_rate", row.rate);
        fill_anchored(row.frames);
        ::unlink("n.qfrnpl");
        // The file of the row before had to go first, because the writer refuses a path that
        // exists.
        ASSERT_EQ(write_recording("n.qfrnpl"), nullptr);
        EXPECT_STREQ(read_path("n.qfrnpl")->info.name, row.name);
    }
}

TEST_F(ReplayFileTest, LongMultiByteTitleIsCutOnACharacterStart)
{
    // 1 + 66 * 3 + 1 = 200 bytes, well over the space for a name, with characters that do not line
    // up with the cut.
    std::string title = "a";
    for (int i = 0; i < 66; ++i)
        title += "\xE2\x82\xAC"; // the euro sign, 3 bytes
    title += "b";
    ASSERT_EQ(title.size(), 200u);
    standin_answer_set("replay_host_game_title", title);
    fill_anchored(3);
    ASSERT_EQ(write_recording("t.qfrnpl"), nullptr);
    // The suffix takes 28 bytes, leaving 68 for the title; byte 68 is inside the 23rd euro sign,
    // so the title keeps "a" and 22 of them (67 bytes).
    std::string expected = "a";
    for (int i = 0; i < 22; ++i)
        expected += "\xE2\x82\xAC";
    expected += " \xC2\xB7 0:00 \xC2\xB7 2026-12-14 20:30";
    const auto r = read_path("t.qfrnpl");
    ASSERT_EQ(r->why, nullptr);
    EXPECT_EQ(std::string(r->info.name), expected);
    // 67 bytes of title and 28 of suffix make 95: one byte stays unused, since no whole character
    // fits in it.
    EXPECT_LE(std::strlen(r->info.name), 96u);
}

// --- Writer: refusals and failures ---------------------------------------------------------------

TEST_F(ReplayFileTest, ExistingFileIsNeverReplaced)
{
    // The old contents are read again after the refusal, which shows that the file was not even
    // truncated.
    write_file("old.qfrnpl", "old contents");
    fill_anchored(3);
    EXPECT_STREQ(write_recording("old.qfrnpl"), "the file already exists or cannot be created");
    EXPECT_EQ(read_file("old.qfrnpl"), "old contents");
    // An empty path cannot be created and gets the same message as an existing file.
    EXPECT_STREQ(write_recording(""), "the file already exists or cannot be created");
}

TEST_F(ReplayFileTest, InvalidRecordingsAreRefusedAndLeaveNoFile)
{
    struct Row {
        const char *why;
        // Runs on a fresh anchored recording of three frames and breaks one rule, or replaces it
        // with a power-on recording first.
        std::function<void()> edit;
    };
    const Row rows[] = {
        {"frame count", [] { replay_recording()->frames = 0; }},
        {"frame count", [] { replay_recording()->frames = 1000001; }},
        {"marker capacity", [] { replay_recording()->meta.marker_count = 257; }},
        {"marker capacity", [] { replay_recording()->meta.checkpoint_count = 257; }},
        {"record layout",
         [] {
             // Freed before the pointer is nulled, since free_recording could no longer find the
             // buffer.
             std::free(replay_recording()->words);
             replay_recording()->words = nullptr;
         }},
        {"replay anchor and power-on",
         [] {
             // A power-on recording that is also given an anchor has two starting points, and the
             // format admits one.
             ReplayRecording &rec = fill_power_on(3, 1);
             rec.anchor = copy_out((const u8 *)"A", 1);
             rec.anchor_size = 1;
         }},
        {"replay cards", [] { fill_power_on(3, 4); }},
        {"replay cards",
         [] {
             // The mask promises the image of card 1 while there is no buffer to take it from.
             std::free(replay_recording()->cards);
             replay_recording()->cards = nullptr;
             replay_recording()->cards_mask = 1;
         }},
        {"replay product byte",
         [] {
             // Newlines separate the product's lines and are accepted; the tab is the byte refused
             // here.
             fill_power_on(3, 0);
             std::snprintf(replay_recording()->product, 16, "a=\tb\n");
         }},
        {"replay product length",
         [] {
             ReplayRecording &rec = fill_power_on(3, 0);
             std::memset(rec.product, 'x', sizeof rec.product); // no terminating zero within 1,024
         }},
        {"replay name", [] { standin_answer_set("replay_host_game_title", "bad\x7Fname"); }},
        {"extension size",
         [] {
             ReplayRecording &rec = *replay_recording();
             std::free(rec.anchor);
             // The anchor alone is as large as the whole extension area may be, so its entry head
             // and the other entries push the total over the limit.
             rec.anchor_size = INPUT_ROUTE_MAX_EXTENSION_BYTES;
             rec.anchor = (u8 *)std::calloc(rec.anchor_size, 1);
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        // One row sets a title with a bad byte, and the answer would stay in force for the rows
        // after it.
        standin_answer_set("replay_host_game_title", "Game");
        fill_anchored(3);
        row.edit();
        EXPECT_STREQ(write_recording("r.qfrnpl"), row.why);
        EXPECT_FALSE(fs::exists("r.qfrnpl"));
    }
}

TEST_F(ReplayFileTest, EachFailingWriteStepNamesItselfAndLeavesNoFile)
{
    // These two images of complete files serve to look up where each payload begins; a power-on
    // file has entries that an anchored one lacks.
    fill_anchored(3);
    const std::string anchored = expected_file(anchored_entries(3, kName), 3);
    fill_power_on(2, 1);
    const std::string power_on = expected_file(power_on_entries(2, 1, kName), 2);
    struct Row {
        const char *why;
        bool from_power_on;
        long long offset; // the byte whose write fails
    };
    // Skips the tag and the length, so the fault hits the first byte of the payload.
    auto at = [](const std::string &file, u32 tag) { return entry_offset(file, tag) + 8; };
    // One row for each part the writer names in its errors, from the first byte of the file to the
    // last byte of the last record. The cards and the checkpoint fail further inside their
    // payload.
    const Row rows[] = {
        {"write header", false, 0},
        {"write identity", false, at(anchored, 0x80000103)},
        {"write replay anchor", false, at(anchored, 0x301)},
        {"write replay power-on", true, at(power_on, 0x306)},
        {"write replay cards", true, at(power_on, 0x307) + 1000},
        {"write replay product", true, at(power_on, 0x80000308)},
        {"write replay settings", false, at(anchored, 0x302)},
        {"write replay digests", false, at(anchored, 0x303)},
        {"write replay thumbnail", false, at(anchored, 0x80000304)},
        {"write replay name", false, at(anchored, 0x80000305)},
        {"write marker", false, at(anchored, 0x80000110)},
        {"write checkpoint", false, at(anchored, 0x80000111) + 100},
        {"write record", false, (long long)anchored.size() - 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        if (row.from_power_on)
            fill_power_on(2, 1);
        else
            fill_anchored(3);
        WriteFaults faults;
        faults.fail_at = row.offset;
        // The faults apply while this object lives. Being local to the loop body, it is gone
        // before the next row fills its recording.
        InjectWriteFaults inject(faults);
        EXPECT_STREQ(write_recording("w.qfrnpl"), row.why);
        EXPECT_FALSE(fs::exists("w.qfrnpl"));
    }
}

TEST_F(ReplayFileTest, FlushAndCloseFailuresLeaveNoFile)
{
    // Each pass injects one of the two faults, so the message shows which step failed.
    for (const bool flush : {true, false}) {
        fill_anchored(3);
        WriteFaults faults;
        faults.fail_flush = flush;
        faults.fail_close = !flush;
        InjectWriteFaults inject(faults);
        EXPECT_STREQ(write_recording("f.qfrnpl"), flush ? "write error" : "close error");
        EXPECT_FALSE(fs::exists("f.qfrnpl"));
    }
}

TEST_F(ReplayFileTest, FileThatReadsBackDifferentlyIsRemoved)
{
    fill_anchored(3);
    const std::string anchored = expected_file(anchored_entries(3, kName), 3);
    // The digests' tag becomes the optional 0x80000303, which the reader passes over: the file
    // reads cleanly but carries no digests.
    WriteFaults faults;
    // The tag 0x303 is stored as 03 03 00 00, and its fourth byte is the highest. Changing that to
    // 0x80 gives 0x80000303 and leaves the sizes in the file correct.
    faults.patch_at = entry_offset(anchored, 0x303) + 3;
    faults.patch_value = 0x80;
    {
        // The inner block ends the fault, so the write further down meets a file system without
        // faults.
        InjectWriteFaults inject(faults);
        EXPECT_STREQ(write_recording("b.qfrnpl"), "the replay does not read back identically");
    }
    EXPECT_FALSE(fs::exists("b.qfrnpl"));

    // A reader error is returned as it is: a tab in the settings.
    fill_anchored(3);
    // The writer itself does not object to the tab; it comes out when the finished file is read
    // back, and the file is removed for that as well.
    std::snprintf(replay_recording()->settings, 16, "a=\t\n");
    EXPECT_STREQ(write_recording("b.qfrnpl"), "replay settings byte");
    EXPECT_FALSE(fs::exists("b.qfrnpl"));
}

// --- Reader ---------------------------------------------------------------------------------------

constexpr u32 kFrames = 4;

// A valid anchored replay of four frames, built by hand.
V3Route anchored_route()
{
    // The entry order matters to the helpers below: five identity entries at 0 to 4, the anchor at
    // 5, then the END marker and the END checkpoint as the last two.
    V3Route r;
    r.record_size = 12;
    r.frames = kFrames;
    for (const Entry &e : route_test::identity_entries())
        r.entries.push_back(e);
    r.entries.push_back({0x301, "ANCHR", ""});
    r.entries.push_back(route_test::marker(kFrames, 3));
    r.entries.push_back(route_test::checkpoint(kFrames));
    // The same input in each frame; a row that needs changing input or another record size
    // replaces this function.
    r.record = [](u32 f) {
        static const u8 centre[4] = {0x80, 0x80, 0x80, 0x80};
        return route_test::dualshock_record(f, 0xFFFF, centre);
    };
    return r;
}

// The mask and the number of images are separate arguments so that a row can make them disagree,
// as in mask 3 with one image.
Entry cards_entry(u32 mask, u32 images)
{
    return {0x307, route_test::le32(mask) + std::string((std::size_t)images * REPLAY_CARD_BYTES, '\x5A'), ""};
}

// The anchor entry swapped for a power-on start with card 1.
void make_power_on(V3Route &r)
{
    // Index 5 is the anchor of anchored_route. The cards land at index 6, where one of the
    // accepted rows replaces them, so this works on an otherwise unchanged route.
    r.entries[5] = {0x306, route_test::le32(0), ""};
    r.entries.insert(r.entries.begin() + 6, cards_entry(1, 1));
}

// Removes the first entry with the tag and leaves later ones; a tag that is not there changes
// nothing.
void erase_tag(V3Route &r, u32 tag)
{
    for (auto it = r.entries.begin(); it != r.entries.end(); ++it)
        if (it->tag == tag) {
            r.entries.erase(it);
            return;
        }
}

// Inserts an entry before the END marker.
void add(V3Route &r, const Entry &e) { r.entries.insert(r.entries.end() - 2, e); }

// Without pixel_bytes the payload gets the 4 * width * height bytes its size calls for. A given
// number makes it wrong on purpose: 2 by 2 with 12 bytes where 16 belong.
std::string thumb_payload(u32 width, u32 height, long long pixel_bytes = -1)
{
    std::string p;
    route_test::put16(p, width);
    route_test::put16(p, height);
    return p + std::string(pixel_bytes >= 0 ? (std::size_t)pixel_bytes : (std::size_t)4 * width * height, '\x01');
}

// Used for the name limit: a 2-byte character 48 times is exactly 96 bytes.
std::string repeat(const std::string &piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// A count and 20 bytes per digest; entries breaks the agreement between the two. Count 0x40000000
// with no entries is the overflow case: times 20 it is 0 in 32 bits, so a narrow length check
// would take the 4-byte payload as correct.
std::string digests_payload(u32 count, long long entries = -1)
{
    return route_test::le32(count) + std::string((std::size_t)(entries >= 0 ? entries : count) * 20, '\x02');
}

TEST_F(ReplayFileTest, HandBuiltReplaysThatAreAccepted)
{
    struct Row {
        const char *what;
        std::function<void(V3Route &)> edit;
    };
    // Several rows sit right at a limit that ReaderRefusals oversteps: 4,096 bytes of settings, 5
    // digests for 4 frames, a thumbnail of 256 by 256 and a name of 96 bytes.
    const Row rows[] = {
        {"anchored", [](V3Route &) {}},
        {"power-on", make_power_on},
        {"power-on without cards in the mask", [](V3Route &r) {
             // A power-on start needs a cards entry even when no card was in: mask 0 with no image
             // is valid, while leaving the entry out is refused.
             make_power_on(r);
             r.entries[6] = cards_entry(0, 0);
         }},
        {"settings of 4,096 bytes", [](V3Route &r) { add(r, {0x302, std::string(4095, 'k') + "\n", ""}); }},
        {"digests up to frame count + 1", [](V3Route &r) { add(r, {0x303, digests_payload(kFrames + 1), ""}); }},
        {"largest thumbnail", [](V3Route &r) { add(r, {0x80000304, thumb_payload(256, 256), ""}); }},
        {"name of 96 UTF-8 bytes", [](V3Route &r) { add(r, {0x80000305, repeat("\xC3\xA9", 48), ""}); }},
        {"product with newlines", [](V3Route &r) { add(r, {0x80000308, "a=1\nb=2\n", ""}); }},
        {"an unknown optional tag", [](V3Route &r) { add(r, {0x80000399, "xyz", ""}); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        V3Route r = anchored_route();
        row.edit(r);
        const auto result = read_bytes(r.bytes());
        // The reason is streamed only if the expectation fails, and then it is not null.
        EXPECT_EQ(result->why, nullptr) << result->why;
    }
}

TEST_F(ReplayFileTest, ReaderRefusals)
{
    struct Row {
        const char *why;
        std::function<void(V3Route &)> edit;
    };
    // Each edit starts from a route the reader accepts, so the reason given belongs to the edit
    // alone. Where an edit breaks several rules, the row also fixes which check comes first.
    const Row rows[] = {
        // The start.
        {"replay has an anchor and a power-on start", [](V3Route &r) { add(r, {0x306, route_test::le32(0), ""}); }},
        {"replay anchor missing", [](V3Route &r) { erase_tag(r, 0x301); }},
        {"replay cards missing", [](V3Route &r) { make_power_on(r); erase_tag(r, 0x307); }},
        // Records and the whole.
        {"digital records not admitted",
         [](V3Route &r) {
             // The record function changes together with the size, so the 8-byte records are well
             // formed and are refused for their kind.
             r.record_size = 8;
             r.record = [](u32 f) { return route_test::digital_record(f, 0xFFFF); };
         }},
        {"replay identity missing",
         [](V3Route &r) {
             // With all five identity entries gone the identity is missing; the next row drops a
             // single one, and that counts as partial.
             for (u32 tag : {0x80000101u, 0x80000102u, 0x80000103u, 0x80000104u, 0x80000105u})
                 erase_tag(r, tag);
         }},
        {"partial identity", [](V3Route &r) { erase_tag(r, 0x80000105); }},
        // The replay checks come in their order: start, identity, END marker, END checkpoint.
        {"replay anchor missing",
         [](V3Route &r) {
             for (u32 tag : {0x301u, 0x80000101u, 0x80000102u, 0x80000103u, 0x80000104u, 0x80000105u, 0x80000110u,
                             0x80000111u})
                 erase_tag(r, tag);
         }},
        {"replay identity missing",
         [](V3Route &r) {
             for (u32 tag : {0x80000101u, 0x80000102u, 0x80000103u, 0x80000104u, 0x80000105u, 0x80000110u, 0x80000111u})
                 erase_tag(r, tag);
         }},
        {"replay END marker missing",
         [](V3Route &r) {
             erase_tag(r, 0x80000110);
             erase_tag(r, 0x80000111);
         }},
        {"replay END marker missing", [](V3Route &r) { r.entry(0x80000110) = route_test::marker(kFrames, 2); }},
        {"replay END checkpoint missing", [](V3Route &r) { erase_tag(r, 0x80000111); }},
        {"replay END checkpoint missing",
         [](V3Route &r) {
             // The checkpoint moves to frame 2 and gets a marker there, so what is left to refuse
             // is the absence of one at frame 4. The new marker goes in before the END marker,
             // which keeps the frames in order.
             r.entry(0x80000111) = route_test::checkpoint(2);
             r.entries.insert(r.entries.end() - 2, route_test::marker(2, 1));
         }},
        // The tag rules.
        {"duplicate replay anchor", [](V3Route &r) { add(r, {0x301, "B", ""}); }},
        {"replay anchor length", [](V3Route &r) { r.entry(0x301).payload.clear(); }},
        {"duplicate replay settings",
         [](V3Route &r) {
             // Both copies are valid in themselves, so the refusal can come only from the
             // repetition.
             add(r, {0x302, "a=1\n", ""});
             add(r, {0x302, "a=1\n", ""});
         }},
        {"replay settings length", [](V3Route &r) { add(r, {0x302, "", ""}); }},
        {"replay settings length", [](V3Route &r) { add(r, {0x302, std::string(4097, 'k'), ""}); }},
        {"replay settings byte", [](V3Route &r) { add(r, {0x302, "a=\t1\n", ""}); }},
        {"replay settings byte", [](V3Route &r) { add(r, {0x302, "a=\x7F\n", ""}); }},
        {"duplicate replay digests",
         [](V3Route &r) {
             add(r, {0x303, digests_payload(1), ""});
             add(r, {0x303, digests_payload(1), ""});
         }},
        {"replay digests length", [](V3Route &r) { add(r, {0x303, "abc", ""}); }},
        {"replay digests length", [](V3Route &r) { add(r, {0x303, digests_payload(2, 1), ""}); }},
        {"replay digests length", [](V3Route &r) { add(r, {0x303, digests_payload(kFrames + 2), ""}); }},
        {"replay digests length", [](V3Route &r) { add(r, {0x303, digests_payload(0x40000000, 0), ""}); }},
        {"duplicate replay thumbnail",
         [](V3Route &r) {
             add(r, {0x80000304, thumb_payload(1, 1), ""});
             add(r, {0x80000304, thumb_payload(1, 1), ""});
         }},
        {"replay thumbnail length", [](V3Route &r) { add(r, {0x80000304, "ab", ""}); }},
        {"replay thumbnail length", [](V3Route &r) { add(r, {0x80000304, thumb_payload(0, 4), ""}); }},
        {"replay thumbnail length", [](V3Route &r) { add(r, {0x80000304, thumb_payload(4, 0), ""}); }},
        {"replay thumbnail length", [](V3Route &r) { add(r, {0x80000304, thumb_payload(257, 256), ""}); }},
        {"replay thumbnail length", [](V3Route &r) { add(r, {0x80000304, thumb_payload(2, 2, 12), ""}); }},
        {"duplicate replay name",
         [](V3Route &r) {
             add(r, {0x80000305, "a", ""});
             add(r, {0x80000305, "b", ""});
         }},
        {"replay name length", [](V3Route &r) { add(r, {0x80000305, "", ""}); }},
        {"replay name length", [](V3Route &r) { add(r, {0x80000305, std::string(97, 'n'), ""}); }},
        {"replay name byte", [](V3Route &r) { add(r, {0x80000305, "a\x1F", ""}); }},
        {"replay name byte", [](V3Route &r) { add(r, {0x80000305, "a\x7F", ""}); }},
        {"duplicate replay power-on",
         [](V3Route &r) {
             // The power-on start is complete before the second entry is added; otherwise the
             // missing cards could be what is refused.
             make_power_on(r);
             add(r, {0x306, route_test::le32(0), ""});
         }},
        {"replay power-on length", [](V3Route &r) { make_power_on(r); r.entry(0x306).payload = "abc"; }},
        {"replay power-on length", [](V3Route &r) { make_power_on(r); r.entry(0x306).payload += "abcd"; }},
        {"replay power-on vblank", [](V3Route &r) { make_power_on(r); r.entry(0x306).payload = route_test::le32(1); }},
        {"duplicate replay cards", [](V3Route &r) { make_power_on(r); add(r, cards_entry(0, 0)); }},
        {"replay cards length", [](V3Route &r) { make_power_on(r); r.entry(0x307).payload = "abc"; }},
        {"replay cards length", [](V3Route &r) { make_power_on(r); r.entry(0x307) = cards_entry(4, 0); }},
        {"replay cards length", [](V3Route &r) { make_power_on(r); r.entry(0x307) = cards_entry(3, 1); }},
        {"replay cards length", [](V3Route &r) { make_power_on(r); r.entry(0x307) = cards_entry(0, 1); }},
        {"duplicate replay product",
         [](V3Route &r) {
             add(r, {0x80000308, "a=1\n", ""});
             add(r, {0x80000308, "a=1\n", ""});
         }},
        {"replay product length", [](V3Route &r) { add(r, {0x80000308, "", ""}); }},
        {"replay product length", [](V3Route &r) { add(r, {0x80000308, std::string(1025, 'p'), ""}); }},
        {"replay product byte", [](V3Route &r) { add(r, {0x80000308, "a=\t\n", ""}); }},
        // Without bit 31 the optional replay tags are unknown mandatory tags.
        {"unsupported mandatory extension tag", [](V3Route &r) { add(r, {0x304, thumb_payload(1, 1), ""}); }},
        {"unsupported mandatory extension tag", [](V3Route &r) { add(r, {0x305, "n", ""}); }},
        {"unsupported mandatory extension tag", [](V3Route &r) { add(r, {0x308, "a=1\n", ""}); }},
        {"unsupported identity/marker tag", [](V3Route &r) { add(r, {0x80000106, "x", ""}); }},
        {"extension padding",
         [](V3Route &r) {
             // Three bytes of name need one byte of padding, and that byte must be zero.
             Entry e{0x80000305, "abc", "\x01"};
             add(r, e);
         }},
        {"marker kind", [](V3Route &r) { r.entry(0x80000110) = route_test::marker(kFrames, 4); }},
        {"step capacity",
         [](V3Route &r) {
             // Steps join neighbouring frames with equal input, so many frames alone would not
             // fill the table. Here the pad word changes at each frame, which makes 65,537 steps.
             r.frames = 65537;
             r.record = [](u32 f) {
                 static const u8 centre[4] = {0x80, 0x80, 0x80, 0x80};
                 return route_test::dualshock_record(f, f % 2 ? 0xFFFF : 0xFFFE, centre);
             };
             // The END marker and the END checkpoint move with the new frame count, so they cannot
             // cause the refusal.
             r.entry(0x80000110) = route_test::marker(65537, 3);
             r.entry(0x80000111) = route_test::checkpoint(65537);
             r.entries.insert(r.entries.begin(), route_test::capacity_admission());
         }},
        {"file size", [](V3Route &r) { r.trailing = "x"; }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        V3Route r = anchored_route();
        row.edit(r);
        const auto result = read_bytes(r.bytes());
        EXPECT_STREQ(result->why, row.why);
        // Besides the reason, a refused file must leave the caller's structures empty, even when
        // entries were read before the bad one.
        EXPECT_EQ(result->info.name[0], '\0') << "nothing is handed over on a refusal";
        EXPECT_EQ(result->meta.frame_count, 0u);
    }
}

TEST_F(ReplayFileTest, ACutReplayFailsOnItsSizeFirst)
{
    // The cuts fall one byte before the end, two bytes into the anchor's payload and two bytes
    // behind the header. All three give the same reason, so the size is checked before the entries
    // are looked at.
    const std::string whole = anchored_route().bytes();
    for (std::size_t keep : {whole.size() - 1, (std::size_t)entry_offset(whole, 0x301) + 10, (std::size_t)30})
        EXPECT_STREQ(read_bytes(whole.substr(0, keep))->why, "file size") << keep;
}

// Behind the container's exact size check, a payload can only come up short through a failing
// read or seek.
TEST_F(ReplayFileTest, FailingReadOrSeekInsideAReplayPayload)
{
    struct Row {
        const char *why;
        std::function<void(V3Route &)> edit;
        u32 tag;             // the entry whose payload fails
        long long into;      // bytes into the payload where reads fail; -1: the forward seek fails
    };
    // Payloads the reader takes in fail through a read error; those it passes over, such as the
    // anchor or the card images, fail through the seek.
    const Row rows[] = {
        {"short replay anchor", [](V3Route &) {}, 0x301, -1},
        {"short replay settings", [](V3Route &r) { add(r, {0x302, "a=1\n", ""}); }, 0x302, 2},
        {"short replay digests", [](V3Route &r) { add(r, {0x303, digests_payload(1), ""}); }, 0x303, 2},
        {"short replay digests",
         [](V3Route &r) {
             // The seek fault strikes the first forward seek. An anchor or a card image would meet
             // it before the digests do, so this route has a power-on start and cards without
             // images.
             make_power_on(r);
             r.entry(0x307) = cards_entry(0, 0);
             add(r, {0x303, digests_payload(1), ""});
         },
         0x303, -1},
        {"short replay thumbnail", [](V3Route &r) { add(r, {0x80000304, thumb_payload(1, 1), ""}); }, 0x80000304, 3},
        {"short replay thumbnail",
         [](V3Route &r) {
             // Arranged like the digests above, so that the first forward seek is the one past the
             // pixels.
             make_power_on(r);
             r.entry(0x307) = cards_entry(0, 0);
             add(r, {0x80000304, thumb_payload(1, 1), ""});
         },
         0x80000304, -1},
        {"short replay cards", make_power_on, 0x307, 1},
        {"short replay cards", make_power_on, 0x307, -1},
        {"replay name length", [](V3Route &r) { add(r, {0x80000305, "name", ""}); }, 0x80000305, 2},
        {"replay power-on length", make_power_on, 0x306, 2},
        {"replay product length", [](V3Route &r) { add(r, {0x80000308, "a=1\n", ""}); }, 0x80000308, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        V3Route r = anchored_route();
        row.edit(r);
        const std::string bytes = r.bytes();
        route_test::StreamFaults faults;
        // The failing byte is the entry's offset, plus 8 for tag and length, plus the distance
        // into the payload.
        if (row.into >= 0)
            faults.read_error_at = entry_offset(bytes, row.tag) + 8 + row.into;
        else
            faults.fail_seek_forward = true;
        EXPECT_STREQ(read_bytes(bytes, faults)->why, row.why);
    }
}

TEST_F(ReplayFileTest, RouteReaderStillRefusesTheEndMarkerKind)
{
    // Marker kind 3 belongs to replays: the route reader refuses it.
    V3Route r = anchored_route();
    // With the anchor taken out, the END marker is the part of this file that belongs to replays
    // alone, and so the one the route reader has to stop at.
    erase_tag(r, 0x301);
    FILE *file = route_test::open_stream(r.bytes());
    InputRouteMeta meta;
    std::vector<InputRouteMarker> markers(INPUT_ROUTE_MAX_MARKERS);
    std::vector<InputRouteCheckpoint> checkpoints(INPUT_ROUTE_MAX_CHECKPOINTS);
    EXPECT_STREQ(input_route_v3_read_head(file, &meta, markers.data(), checkpoints.data(), 0), "marker kind");
    std::fclose(file);
}

// --- Slots -----------------------------------------------------------------------------------------

TEST_F(ReplayFileTest, SlotReplayIsReadFromTheHostsSlotFolder)
{
    // Slots are counted from 0 in calls and from 1 in file names: slot 2 is the file that ends in
    // slot03.
    fs::create_directory("slots");
    fill_anchored(3);
    ASSERT_EQ(write_recording("slots/replay_game_slot03.qfrnpl"), nullptr);
    write_file("slots/replay_game_slot04.qfrnpl", "not a replay");
    ReplayFileInfo info{};
    char path[REPLAY_PATH_MAX];
    // The file is there already, but the host has not named a folder yet, so the slot cannot be
    // found.
    EXPECT_EQ(read_slot_replay(2, &info, path, sizeof path), 0) << "no slot folder";
    standin_answer_set("replay_host_slot_base", "slots\nreplay_game");
    ASSERT_EQ(read_slot_replay(2, &info, path, sizeof path), 1);
    EXPECT_STREQ(path, "slots/replay_game_slot03.qfrnpl");
    EXPECT_STREQ(info.name, kName);
    // Slot 3 is the file slot04 with text in it: a file the reader refuses counts as no replay.
    EXPECT_EQ(read_slot_replay(3, &info, path, sizeof path), 0) << "a file that does not read";
    EXPECT_EQ(read_slot_replay(0, &info, path, sizeof path), 0) << "no file";
    // Numbers beyond either end of the slots answer 0 just as an empty slot does.
    EXPECT_EQ(read_slot_replay(12, &info, path, sizeof path), 0);
    EXPECT_EQ(read_slot_replay(-1, &info, path, sizeof path), 0);
    // A directory can carry a slot's name too, and the answer must still be 0.
    fs::create_directory("slots/replay_game_slot05.qfrnpl");
    EXPECT_EQ(read_slot_replay(4, &info, path, sizeof path), 0) << "not a regular file";
    // 1,020 characters of folder, a slash and the 15 of "b_slot01.qfrnpl" make 1,036, more than
    // the buffer holds.
    standin_answer_set("replay_host_slot_base", std::string(1020, 'd') + "\nb");
    EXPECT_EQ(read_slot_replay(0, &info, path, sizeof path), 0) << "a path of 1,024 characters or more";
}

// --- Partial copy --------------------------------------------------------------------------------

struct Output {
    std::string out;
    std::string err;
};

// Points the recording at the path, then makes the partial copy while both output streams are
// captured, because success is reported on stdout and failure on stderr.
Output partial_of(const std::string &path)
{
    std::snprintf(replay_recording()->path, REPLAY_PATH_MAX, "%s", path.c_str());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    write_partial();
    Output o;
    o.err = ::testing::internal::GetCapturedStderr();
    o.out = ::testing::internal::GetCapturedStdout();
    return o;
}

TEST_F(ReplayFileTest, PartialCopyPaths)
{
    struct Row {
        const char *path;
        const char *partial;
    };
    // A ".qfrnpl" at the very end is replaced; otherwise the new ending is added to the whole
    // name. So "qfrnpl" without its dot and a name with the ending in the middle both keep their
    // text.
    const Row rows[] = {{"x.qfrnpl", "x.partial.qfrnpl"},
                        {"run", "run.partial.qfrnpl"},
                        {".qfrnpl", ".partial.qfrnpl"},
                        {"qfrnpl", "qfrnpl.partial.qfrnpl"},
                        {"y.qfrnpl.bak", "y.qfrnpl.bak.partial.qfrnpl"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        fill_power_on(1800, 1);
        const Output o = partial_of(row.path);
        EXPECT_EQ(o.out, "replay_partial: path=" + std::string(row.partial) + " frames=1800\n");
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(read_path(row.partial)->meta.frame_count, 1800u);
        // The copy is written under the .tmp name and then moved into place, so nothing may be
        // left under that name.
        EXPECT_FALSE(fs::exists(std::string(row.partial) + ".tmp"));
    }
}

TEST_F(ReplayFileTest, PartialCopyReplacesTheOldOneAndItsTemporaryFile)
{
    write_file("r.partial.qfrnpl", "older partial copy");
    // The writer refuses a path that exists, so this leftover would block the copy if it were not
    // removed first.
    write_file("r.partial.qfrnpl.tmp", "left by a crash");
    fill_power_on(3600, 1);
    const Output o = partial_of("r.qfrnpl");
    EXPECT_EQ(o.out, "replay_partial: path=r.partial.qfrnpl frames=3600\n");
    EXPECT_EQ(read_path("r.partial.qfrnpl")->meta.frame_count, 3600u);
    EXPECT_FALSE(fs::exists("r.partial.qfrnpl.tmp"));
}

TEST_F(ReplayFileTest, PartialCopyFailuresAreReportedAndLeaveNothing)
{
    fill_power_on(3, 1);
    // Makes the writer refuse the recording; its reason must appear unchanged in the message,
    // together with the path of the partial copy and not that of the temporary file.
    replay_recording()->frames = 0;
    Output o = partial_of("z.qfrnpl");
    EXPECT_EQ(o.err, "replay: partial copy not written: frame count (z.partial.qfrnpl)\n");
    EXPECT_EQ(o.out, "");
    EXPECT_FALSE(fs::exists("z.partial.qfrnpl.tmp"));

    // A folder in the partial copy's place: the move fails.
    fill_power_on(3, 1);
    // Here the temporary file is written in full and the failure comes at the last step, so this
    // part checks that the finished .tmp is removed as well.
    fs::create_directories("d.partial.qfrnpl/inside");
    o = partial_of("d.qfrnpl");
    EXPECT_EQ(o.err, "replay: partial copy not written: rename failed (d.partial.qfrnpl)\n");
    EXPECT_FALSE(fs::exists("d.partial.qfrnpl.tmp"));
    EXPECT_TRUE(fs::is_directory("d.partial.qfrnpl"));
}

TEST_F(ReplayFileTest, PartialCopyOfAnOverlongPathOrNoPathWritesNothing)
{
    fill_power_on(3, 1);
    // ".partial.qfrnpl" is 15 characters: a 1,008-character stem makes 1,023 (tried, and failing
    // since the folder does not exist), 1,009 makes 1,024 (nothing at all).
    const std::string stem = "missing/" + std::string(1000, 's');
    Output o = partial_of(stem + ".qfrnpl");
    // Looks for the beginning of the message only, since the long path follows it. That the
    // writer's reason appears at all shows that the path was still accepted.
    EXPECT_NE(o.err.find("replay: partial copy not written: the file already exists or cannot be created"),
              std::string::npos);
    // One character more and the copy is dropped without a word on either stream.
    o = partial_of(stem + "s.qfrnpl");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "");
    o = partial_of("");
    EXPECT_EQ(o.err + o.out, "");
}

// --- Verdict ---------------------------------------------------------------------------------------

void fill_playback(bool end_reached)
{
    // Sets the fields that the verdict texts below expect. diverged, div_frame and div_parts are
    // left to the cases and are zero from SetUp.
    ReplayPlayback &pb = *replay_playback();
    std::snprintf(pb.verdict_path, sizeof pb.verdict_path, "verdict.json");
    std::snprintf(pb.play_path, sizeof pb.play_path, "slots/r.qfrnpl");
    pb.frames_played = 120;
    pb.frames_total = 300;
    pb.digests_checked = 3;
    pb.end_reached = end_reached;
    // Both cycle counts are above 4,294,967,295, so a verdict that printed them in 32 bits would
    // fail the comparison.
    pb.end_cycle = 5000000000ull;
    pb.end_recorded_cycle = 4999999999ull;
    pb.end_pages = 7;
    std::snprintf(pb.rec_pin, sizeof pb.rec_pin, "aaaa");
    std::snprintf(pb.player_pin, sizeof pb.player_pin, "bbbb");
    std::snprintf(pb.rec_exe, sizeof pb.rec_exe, "e1");
    std::snprintf(pb.player_exe, sizeof pb.player_exe, "e2");
    std::snprintf(pb.rec_platform, sizeof pb.rec_platform, "linux-x86_64");
    std::snprintf(pb.player_platform, sizeof pb.player_platform, "linux-x86_64");
    std::snprintf(pb.rec_codegen, sizeof pb.rec_codegen, "7");
    // Differs from the recorded codegen, as do the build and the exe hash, so a recorded value
    // printed under the player's key would show.
    std::snprintf(pb.player_codegen, sizeof pb.player_codegen, "8");
    pb.cross_platform = 0;
    pb.play_power_on = 1;
}

TEST_F(ReplayFileTest, VerdictWithTheEndReached)
{
    fill_playback(true);
    replay_playback()->diverged = 1;
    replay_playback()->div_frame = 60;
    // Bit 0 is core, bit 1 av, bit 2 aux and bit 3 ext: 0xB is 1 + 2 + 8 and leaves out aux.
    replay_playback()->div_parts = 0xB; // core, av, ext
    write_verdict(REPLAY_RESULT_DIVERGED, "Replay finished (out of sync: 7 RAM pages, cycle +1)");
    EXPECT_EQ(read_file("verdict.json"),
              "{\n"
              "  \"schema\": \"quillfern-replay-verdict/1\",\n"
              "  \"result\": \"diverged\",\n"
              "  \"frames_played\": 120,\n"
              "  \"frames_total\": 300,\n"
              "  \"first_divergence_frame\": 60,\n"
              "  \"divergence_parts\": \"core,av,ext\",\n"
              "  \"digests_checked\": 3,\n"
              "  \"end_cycle\": 5000000000,\n"
              "  \"recorded_end_cycle\": 4999999999,\n"
              "  \"differing_ram_pages\": 7,\n"
              "  \"recorded_build\": \"aaaa\",\n"
              "  \"player_build\": \"bbbb\",\n"
              "  \"recorded_exe_sha256\": \"e1\",\n"
              "  \"player_exe_sha256\": \"e2\",\n"
              "  \"recorded_platform\": \"linux-x86_64\",\n"
              "  \"player_platform\": \"linux-x86_64\",\n"
              "  \"recorded_codegen\": \"7\",\n"
              "  \"player_codegen\": \"8\",\n"
              "  \"cross_platform\": false,\n"
              "  \"power_on\": true,\n"
              "  \"replay\": \"slots/r.qfrnpl\",\n"
              "  \"reason\": \"Replay finished (out of sync: 7 RAM pages, cycle +1)\"\n"
              "}\n");
}

TEST_F(ReplayFileTest, VerdictBeforeTheEndHasNullDivergenceAndNoEndKeys)
{
    struct Row {
        u32 result;
        const char *name;
    };
    // The row named "diverged" prints null divergence fields too: they follow the record's own
    // diverged flag, zero here, and not the result passed in.
    const Row rows[] = {{0, "incomplete"}, {1, "in_sync"}, {2, "diverged"}, {3, "stopped_by_input"}, {4, "failed"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        fill_playback(false);
        // Both flags are the reverse of the case above, so each is seen as true once and as false
        // once.
        replay_playback()->cross_platform = 1;
        replay_playback()->play_power_on = 0;
        // A null reason must come out as an empty string, not as null. Each pass also replaces the
        // verdict file of the pass before.
        write_verdict(row.result, nullptr);
        EXPECT_EQ(read_file("verdict.json"),
                  "{\n"
                  "  \"schema\": \"quillfern-replay-verdict/1\",\n"
                  "  \"result\": \"" + std::string(row.name) + "\",\n"
                  "  \"frames_played\": 120,\n"
                  "  \"frames_total\": 300,\n"
                  "  \"first_divergence_frame\": null,\n"
                  "  \"divergence_parts\": null,\n"
                  "  \"digests_checked\": 3,\n"
                  "  \"recorded_build\": \"aaaa\",\n"
                  "  \"player_build\": \"bbbb\",\n"
                  "  \"recorded_exe_sha256\": \"e1\",\n"
                  "  \"player_exe_sha256\": \"e2\",\n"
                  "  \"recorded_platform\": \"linux-x86_64\",\n"
                  "  \"player_platform\": \"linux-x86_64\",\n"
                  "  \"recorded_codegen\": \"7\",\n"
                  "  \"player_codegen\": \"8\",\n"
                  "  \"cross_platform\": true,\n"
                  "  \"power_on\": false,\n"
                  "  \"replay\": \"slots/r.qfrnpl\",\n"
                  "  \"reason\": \"\"\n"
                  "}\n");
    }
}

TEST_F(ReplayFileTest, VerdictPartsAndEscapes)
{
    fill_playback(false);
    replay_playback()->diverged = 1;
    // A divergence without any part set reads "none", which is distinct from the null of a replay
    // that did not diverge; frame 0 is printed as a number for the same reason.
    replay_playback()->div_parts = 0;
    write_verdict(REPLAY_RESULT_DIVERGED, "say \"hi\"\\ then\nend\x01");
    const std::string json = read_file("verdict.json");
    EXPECT_NE(json.find("  \"divergence_parts\": \"none\",\n"), std::string::npos);
    EXPECT_NE(json.find("  \"first_divergence_frame\": 0,\n"), std::string::npos);
    EXPECT_NE(json.find("  \"reason\": \"say \\\"hi\\\"\\\\ then\\u000aend\\u0001\"\n"), std::string::npos) << json;

    // Bits 1 and 2, so together with 0xB above each of the four names has been printed.
    replay_playback()->div_parts = 0x6;
    write_verdict(REPLAY_RESULT_DIVERGED, nullptr);
    EXPECT_NE(read_file("verdict.json").find("  \"divergence_parts\": \"av,aux\",\n"), std::string::npos);
}

TEST_F(ReplayFileTest, NoVerdictPathOrAnUnwritableOneLeavesNoFile)
{
    fill_playback(false);
    // An empty path means that no verdict is wanted. The case runs in a private folder, so the
    // folder being empty proves that nothing was written under some other name.
    replay_playback()->verdict_path[0] = '\0';
    write_verdict(REPLAY_RESULT_FAILED, "x");
    EXPECT_TRUE(fs::is_empty(fs::current_path()));
    // The writer does not create the missing folder; the call just returns without a file.
    std::snprintf(replay_playback()->verdict_path, REPLAY_PATH_MAX, "missing/verdict.json");
    write_verdict(REPLAY_RESULT_FAILED, "x");
    EXPECT_TRUE(fs::is_empty(fs::current_path()));
}

// --- Text helpers and freeing ------------------------------------------------------------------------

TEST(ReplayLineValue, FirstMatchingLineCutToSize)
{
    // size is the whole output buffer, terminator included: with 4, the value 123456789 is cut to
    // "123".
    struct Row {
        const char *text;
        const char *key;
        std::size_t size;
        const char *value;
    };
    const Row rows[] = {
        {"exe_sha256=abc\nplatform=linux\n", "platform", 64, "linux"},
        {"exe_sha256=abc\nplatform=linux\n", "exe_sha256", 64, "abc"},
        {"platform=linux", "platform", 64, "linux"},                  // last line without a newline
        {"platform=\nplatform=mac\n", "platform", 64, "mac"},         // an empty value is skipped
        {"platforms=x\nplatform=a\nplatform=b\n", "platform", 64, "a"}, // first whole-key match
        {"xplatform=a\n", "platform", 64, ""},                        // the line must begin with the key
        {"platform linux\n", "platform", 64, ""},
        {"codegen=123456789\n", "codegen", 4, "123"},
        {"", "codegen", 8, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.text) + " / " + row.key);
        // Filled with question marks, so a missing terminator or an output left untouched when the
        // key is absent would show in the comparison.
        std::vector<char> out(row.size, '?');
        line_value(row.text, row.key, out.data(), out.size());
        EXPECT_STREQ(out.data(), row.value);
    }
}

TEST_F(ReplayFileTest, FreeRecordingReleasesEverything)
{
    // The reference stays usable after the release, since free_recording clears the shared record
    // in place and frees just the buffers it points to.
    ReplayRecording &rec = fill_power_on(3, 3);
    // A power-on recording has no anchor of its own; one is added so that each owned buffer is
    // present to be freed.
    rec.anchor = copy_out((const u8 *)"A", 1);
    rec.anchor_size = 1;
    // Set by hand to something other than zero, so the checks below see them being cleared and not
    // merely untouched.
    rec.steps = 2;
    rec.stop_requested = 1;
    free_recording();
    EXPECT_EQ(rec.words, nullptr);
    EXPECT_EQ(rec.last_ram, nullptr);
    EXPECT_EQ(rec.thumb, nullptr);
    EXPECT_EQ(rec.digests, nullptr);
    EXPECT_EQ(rec.anchor, nullptr);
    EXPECT_EQ(rec.cards, nullptr);
    EXPECT_EQ(rec.product[0], '\0');
    // Added up into one check: a single counter left over makes the sum differ from zero.
    EXPECT_EQ(rec.cards_mask + rec.power_on + rec.steps + rec.frames + rec.stop_requested + rec.have_thumb +
                  rec.digest_count,
              0u);
    EXPECT_EQ(rec.anchor_size, 0u);
}

} // namespace
