// The replay session against the fake host (replay_fake_host.h): recordings anchored and from
// power-on played back in sync, a flipped record that diverges, refusals, takeover, the record
// hotkey, the length limits, slots with export and rename, and the boot-recording path.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "replay_fake_host.h"
#include "states/replay_file.h"
#include "states/replay_session.h"

namespace fs = std::filesystem;
using replay_fake::frame;
using replay_fake::host;
using replay_fake::osd_lines;

namespace {

// Four stick axes packed as one byte apiece, all at 0x80 (128), the centre. The takeover test
// below counts 80 to 176 as rest, so this value sits in the middle of that band and cannot trigger
// a takeover.
constexpr u32 kRest = 0x80808080u;

// Binary mode keeps the bytes exact, so offsets into a replay match the file. A file that cannot
// be opened yields an empty string rather than an error, and the mistake then shows up in the
// find() or size checks of the caller.
std::string read(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates whatever was there, which lets a test overwrite a recording with a cut or altered
// copy. The stream closes on return, so the bytes are flushed before the session opens the same
// path.
void write(const fs::path &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Reads a little-endian u32 without a bounds check: the caller must know that four bytes exist at
// `at`.
u32 le32(const std::string &b, size_t at)
{
    // The u8 casts stop a char of 0x80 or more from being sign-extended over the higher bytes. The
    // top byte is widened to u32 before its shift, because as a promoted int a value such as 0x80
    // << 24 would not fit.
    return static_cast<u8>(b[at]) | static_cast<u8>(b[at + 1]) << 8 | static_cast<u8>(b[at + 2]) << 16 |
           static_cast<u32>(static_cast<u8>(b[at + 3])) << 24;
}

// A scripted player: the word changes every 37 frames.
u16 scripted(u32 i)
{
    // 0xFFFF is the idle pad, and the other words clear one bit each, as a pressed button does.
    // Neighbouring words differ, so each change starts a new run: 400 frames give 400 / 37 = 10
    // full runs and a short eleventh, the steps=11 that the first test expects.
    static const u16 words[] = {0xFFFF, 0xBFFF, 0xFFEF, 0xFF7F, 0xDFFF};
    return words[(i / 37) % 5];
}

// Reads a replay file's description and info with the replay reader.
struct Read {
    // Empty when the file was read, otherwise the reader's text or "no file". Tests should check
    // it before trusting the other two fields, which stay at their zero defaults if the file could
    // not be opened.
    std::string error;
    InputRouteMeta meta{};
    ReplayFileInfo info{};
};

Read read_replay(const fs::path &path)
{
    Read r;
    // The reader receives bare pointers with no sizes, so the buffers hold the maximum number of
    // entries. Sizing them by what a test expects would let a longer file write past the end.
    std::vector<InputRouteDualShockStep> steps(REPLAY_MAX_STEPS);
    std::vector<InputRouteMarker> markers(INPUT_ROUTE_MAX_MARKERS);
    std::vector<InputRouteCheckpoint> checkpoints(INPUT_ROUTE_MAX_CHECKPOINTS);
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        r.error = "no file";
        return r;
    }
    const char *why = input_route_v3_read_impl_capacity(file, &r.meta, steps.data(), markers.data(), checkpoints.data(), &r.info);
    std::fclose(file);
    // The reader reports success as null. Turning that into an empty string lets tests compare
    // with "" and print the reason when the comparison fails.
    r.error = why ? why : "";
    return r;
}

// Gives a test an empty folder, a reset fake host and a verdict file of its own. The session is
// global state reached through free functions, so anything a test leaves running or configured has
// to be undone in TearDown or it would leak into the next test.
class ReplaySession : public ::testing::Test {
protected:
    fs::path dir;
    fs::path verdict;
    void SetUp() override
    {
        dir = fs::current_path() / "session";
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The folder is set before reset(), so reset() has to leave it in place: the slot tests
        // look for the session's files in `dir`.
        host().folder = dir.string();
        replay_fake::reset();
        // The first argument limits frames and the second limits runs of equal input. Zero means
        // no test limit for that one, as the limit test shows by setting one at a time.
        replay_session_set_limits_for_tests(0, 0);
        verdict = dir / "verdict.json";
        // `verdict` is a fixture member, so the string behind this pointer lives until TearDown
        // clears the path, whether or not the session keeps a copy.
        replay_session_set_verdict_path(verdict.c_str());
    }
    void TearDown() override
    {
        // Shutdown comes first because it can still save a running recording and write a verdict.
        // The folder and the verdict path must exist until it returns.
        replay_session_shutdown();
        replay_session_set_verdict_path(nullptr);
        replay_session_set_limits_for_tests(0, 0);
        fs::remove_all(dir);
    }

    // Runs frames with the player at rest until the session goes idle (at most `limit`).
    static int run_until_idle(u32 limit)
    {
        // The return value counts the frames stepped, including the one whose boundary made the
        // session idle. The limit keeps a playback that does not end from hanging the test;
        // callers see that as a count equal to the limit.
        u32 i = 0;
        for (; replay_session_state() != REPLAY_STATE_IDLE && i < limit; ++i) frame(0xFFFF);
        return static_cast<int>(i);
    }

    // An anchored recording of 400 frames after 10 idle ones.
    fs::path record_anchored(const char *name = "a.qfrnpl")
    {
        // These idle frames move the machine away from frame 0, so replay frame n is machine frame
        // 10 + n. Tests that reach into the fake host by machine frame depend on this offset.
        for (u32 i = 0; i < 10; ++i) frame(0xFFFF);
        const fs::path path = dir / name;
        // EXPECT is used throughout because this helper returns a value, and the fatal ASSERT
        // macros only compile in functions returning void.
        EXPECT_EQ(replay_session_record_to(path.c_str()), 1);
        EXPECT_EQ(replay_session_state(), REPLAY_STATE_ARMED);
        // The first of these calls takes the anchor and records its own frame at the same
        // boundary, so 400 calls give exactly 400 frames. frame() returns 1 while the session
        // takes part in the frame.
        for (u32 i = 0; i < 400; ++i) EXPECT_EQ(frame(scripted(i)), 1) << i;
        // The toggle only requests the stop. The next boundary carries it out, saves the file and
        // returns 0, so that extra frame is not part of the recording.
        EXPECT_EQ(replay_session_toggle_record(), 1);
        EXPECT_EQ(frame(0xFFFF), 0);
        EXPECT_EQ(replay_session_state(), REPLAY_STATE_IDLE);
        return path;
    }

    // Plays the file from a disturbed machine until the end; the verdict's text.
    std::string play(const fs::path &path)
    {
        // Moves the machine far from the recorded state with unrelated input. Without this, a
        // playback that failed to load its anchor might still look in sync.
        for (u32 i = 0; i < 50; ++i) frame(0x0F0F);
        // Drops the messages of the recording, so osd_lines() afterwards holds what the playback
        // showed.
        host().osd.clear();
        EXPECT_EQ(replay_session_play_file(path.c_str()), 1);
        // 400 recorded frames need one more boundary for the judgement, so the longest recording
        // used here ends well before the helper's limit of 1000. A count above 402 means that the
        // playback overran its recording.
        EXPECT_LE(run_until_idle(1000), 402);
        return read(verdict);
    }
};

// ---- Record, then play back ----

TEST_F(ReplaySession, AnAnchoredRecordingPlaysBackInSync)
{
    testing::internal::CaptureStdout();
    const fs::path path = record_anchored();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("replay_recording: path=" + path.string() + "\n"), std::string::npos);
    EXPECT_NE(out.find("replay_recorded: path=" + path.string() + " frames=400 steps=11\n"), std::string::npos) << out;
    EXPECT_EQ(osd_lines(), (std::vector<std::string>{"Recording replay|1200", "Replay saved: a|2200"}));
    const Read r = read_replay(path);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.meta.frame_count, 400u);
    // Digests fall on every 60th frame starting with frame 0: 0, 60, 120, 180, 240, 300 and 360
    // make seven for 400 frames.
    EXPECT_EQ(r.info.digest_count, 7u);
    EXPECT_EQ(std::string(r.info.settings), host().settings);

    testing::internal::CaptureStdout();
    const std::string json = play(path);
    const std::string played = testing::internal::GetCapturedStdout();
    EXPECT_NE(json.find("\"result\": \"in_sync\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"digests_checked\": 7"), std::string::npos);
    EXPECT_NE(json.find("\"first_divergence_frame\": null"), std::string::npos);
    EXPECT_NE(played.find("replay_end: frames=400 result=in_sync "), std::string::npos) << played;
    EXPECT_NE(played.find("replay_playing: path=" + path.string() + " frames=400 other_build=0 power_on=0 cross_platform=0\n"),
              std::string::npos);
    EXPECT_EQ(osd_lines(), (std::vector<std::string>{"Replay playing|1200", "Replay finished (in sync)|2400"}));
    EXPECT_EQ(replay_session_last_result(), REPLAY_RESULT_IN_SYNC);
    EXPECT_EQ(replay_session_digests_checked(), 7u);
    // The recorded settings are applied once and the player's own are restored once. An anchored
    // replay leaves the memory cards alone, hence no card restore.
    EXPECT_EQ(host().applied_settings, std::vector<std::string>{host().settings});
    EXPECT_EQ(host().settings_restores, 1);
    EXPECT_EQ(host().cards_restores, 0);
}

TEST_F(ReplaySession, APowerOnRecordingCarriesTheCardsAndPlaysBackInSync)
{
    // A recording from power-on is accepted only while the host says it is at boot. It needs no
    // anchor, so the state goes straight to RECORDING instead of ARMED.
    host().at_power_on = true;
    const fs::path path = dir / "p.qfrnpl";
    testing::internal::CaptureStdout();
    ASSERT_EQ(replay_session_record_power_on(path.c_str()), 1);
    EXPECT_EQ(replay_session_state(), REPLAY_STATE_RECORDING);
    for (u32 i = 0; i < 400; ++i) frame(scripted(i));
    replay_session_toggle_record();
    frame(0xFFFF);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("replay_recording: path=" + path.string() + " power_on=1 cards=3\n"), std::string::npos) << out;
    EXPECT_EQ(osd_lines(), (std::vector<std::string>{"Recording replay from power-on|1600", "Replay saved: p|2200"}));
    EXPECT_EQ(host().power_on_pins, 1);

    // The file holds no anchor to load, so the machine itself must be put back to its initial
    // state. Playing on the machine left by the recording would start 400 frames too late.
    replay_fake::Machine fresh;
    host().machine = fresh;
    host().at_power_on = true;
    host().osd.clear();
    ASSERT_EQ(replay_session_play_file(path.c_str()), 1);
    EXPECT_EQ(replay_session_state(), REPLAY_STATE_PLAYING) << "a power-on replay plays at once";
    EXPECT_EQ(host().installed_cards, host().cards);
    // Bits 0 and 1 are both set, the same mask that the recording printed as cards=3.
    EXPECT_EQ(host().installed_mask, 3u);
    run_until_idle(1000);
    const std::string json = read(verdict);
    EXPECT_NE(json.find("\"result\": \"in_sync\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"power_on\": true"), std::string::npos);
    EXPECT_NE(json.find("\"digests_checked\": 7"), std::string::npos);
    EXPECT_EQ(host().settings_restores, 1);
    // The recorded cards replaced the player's for the playback, so unlike in the anchored case
    // they have to be put back at the end.
    EXPECT_EQ(host().cards_restores, 1);
}

TEST_F(ReplaySession, AFlippedButtonInRecord131DivergesAtFrame180)
{
    const fs::path path = record_anchored();
    // A copy, because the host's log is cleared below and refilled by the playback. Both logs are
    // keyed by machine frame, which the anchor sets back, so the same key finds the recorded and
    // the replayed digest.
    std::map<u32, std::vector<u32>> recorded = host().digest_log;
    std::string bytes = read(path);
    // The header takes 28 bytes and holds the size of the extension area at offset 24. Records of
    // 12 bytes follow that area, one per frame and numbered from 1, so skipping 130 of them lands
    // on record 131, which is replay frame 130.
    const size_t record = 28 + le32(bytes, 24) + 130 * 12;
    ASSERT_EQ(le32(bytes, record), 131u);
    const u8 before = static_cast<u8>(bytes[record + 4]);
    // Changes one bit of the button word, which starts 4 bytes into the record. The digest at
    // frame 120 is already past, so the first one that can notice a change in frame 130 is the one
    // at 180.
    bytes[record + 4] = static_cast<char>(before ^ 0x10);
    write(path, bytes);
    host().digest_log.clear();

    testing::internal::CaptureStdout();
    const std::string json = play(path);
    const std::string out = testing::internal::GetCapturedStdout();
    const u32 machine_frame = 10 + 180; // the anchor was taken after 10 frames
    const std::vector<u32> live = host().digest_log.at(machine_frame), want = recorded.at(machine_frame);
    char line[200];
    // The expected line is built from the two logs instead of fixed hashes, so it holds however
    // the fake machine computes them. Each pair is live first, recorded second, in the order core,
    // av, aux, ext.
    std::snprintf(line, sizeof line,
                  "replay_diverged: frame=180 parts=core,av core=%08x/%08x av=%08x/%08x aux=%08x/%08x ext=%08x/%08x\n",
                  live[0], want[0], live[1], want[1], live[2], want[2], live[3], want[3]);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_NE(json.find("\"result\": \"diverged\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"first_divergence_frame\": 180"), std::string::npos);
    EXPECT_NE(json.find("\"divergence_parts\": \"core,av\""), std::string::npos);
    EXPECT_NE(json.find("\"differing_ram_pages\": 1"), std::string::npos);
    // The fake machine's cycle count follows the input byte, so the flipped bit shows up as the
    // same difference at the end. Frame 130 plays 0xFF7F, where bit 0x10 is set, and clearing it
    // gives a cycle difference of -16.
    const int cycle_delta = static_cast<int>(static_cast<u8>(before ^ 0x10)) - static_cast<int>(before);
    char shown[96];
    std::snprintf(shown, sizeof shown, "Replay finished (out of sync: 1 RAM pages, cycle %+d)|2400", cycle_delta);
    EXPECT_EQ(osd_lines().back(), shown);
    EXPECT_EQ(replay_session_last_result(), REPLAY_RESULT_DIVERGED);
    u32 at = 0, parts = 0;
    ASSERT_EQ(replay_session_first_divergence(&at, &parts), 1);
    EXPECT_EQ(at, 180u);
    // A bit mask of the parts that differed: core and av together make 3, matching the
    // parts=core,av text above.
    EXPECT_EQ(parts, 3u);
}

TEST_F(ReplaySession, AnAvOnlyMismatchWithEqualRamAndCycleEndsInSync)
{
    const fs::path path = record_anchored();
    // Machine frame 130 is replay frame 120, which carries a digest. Noise on a frame between two
    // digests would go unseen.
    host().av_noise_frame = 10 + 120;
    const std::string json = play(path);
    EXPECT_NE(json.find("\"result\": \"in_sync\""), std::string::npos) << json;
    // The divergence is still reported, but the result rests on the RAM and cycle count at the
    // end. A frame number here therefore does not by itself mean that the replay failed.
    EXPECT_NE(json.find("\"first_divergence_frame\": 120"), std::string::npos);
    EXPECT_NE(json.find("\"divergence_parts\": \"av\""), std::string::npos);
    EXPECT_EQ(osd_lines().back(), "Replay finished (in sync)|2400");
}

// The END checkpoint holds the RAM and the cycle count: RAM alike with the cycle count off by one
// (the last frame took one cycle more, after the last digest) is out of sync.
TEST_F(ReplaySession, AnEndWithEqualRamAndAnotherCycleIsOutOfSync)
{
    const fs::path path = record_anchored();
    // Replay frames run from 0 to 399, so this is the last one. The final digest was at 360, which
    // leaves the END checkpoint as the only thing able to catch the extra cycle.
    host().cycle_nudge_frame = 10 + 399;
    testing::internal::CaptureStdout();
    const std::string json = play(path);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(json.find("\"result\": \"diverged\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"differing_ram_pages\": 0"), std::string::npos) << json;
    EXPECT_NE(json.find("\"first_divergence_frame\": null"), std::string::npos) << "no digest saw it";
    EXPECT_NE(out.find("replay_end: frames=400 result=out_of_sync "), std::string::npos) << out;
    EXPECT_EQ(osd_lines().back(), "Replay finished (out of sync: 0 RAM pages, cycle +1)|2400");
}

TEST_F(ReplaySession, AHostWithoutDigestsChecksNone)
{
    const fs::path path = record_anchored();
    // With no digests to compare, the END checkpoint alone decides, so the result can still be
    // in_sync with zero digests checked.
    host().digests = false;
    const std::string json = play(path);
    EXPECT_NE(json.find("\"result\": \"in_sync\""), std::string::npos);
    EXPECT_NE(json.find("\"digests_checked\": 0"), std::string::npos);
}

// ---- Refusals ----

TEST_F(ReplaySession, ACutFileIsRefusedWithTheReadersText)
{
    const fs::path path = record_anchored();
    const std::string bytes = read(path);
    // Keeping 28 bytes leaves a whole header with nothing of the promised content behind it, while
    // 20 bytes end inside the header. The two lengths reach different checks in the reader.
    const struct {
        size_t keep;
        const char *text;
    } cases[] = {{28, "Replay not played: file size"}, {20, "Replay not played: short header"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Cuts from the copy in memory, not from the file, since the first case has already
        // shortened the file on disk.
        write(path, bytes.substr(0, c.keep));
        host().osd.clear();
        testing::internal::CaptureStderr();
        EXPECT_EQ(replay_session_play_file(path.c_str()), 0);
        // The same sentence must reach stderr, the screen and the verdict, and the checks below
        // compare all three against the one text of the case.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("replay: ") + c.text + "\n");
        EXPECT_EQ(osd_lines(), std::vector<std::string>{std::string(c.text) + "|2600"});
        const std::string json = read(verdict);
        EXPECT_NE(json.find("\"result\": \"failed\""), std::string::npos);
        EXPECT_NE(json.find(std::string("\"reason\": \"") + c.text + "\""), std::string::npos) << json;
        EXPECT_EQ(replay_session_last_result(), REPLAY_RESULT_FAILED);
        EXPECT_EQ(replay_session_state(), REPLAY_STATE_IDLE);
    }
}

TEST_F(ReplaySession, AnotherGameBiosOrBootModeIsRefused)
{
    const fs::path anchored = record_anchored();
    // The second file is needed because the BIOS check differs between the two: the stem decides
    // for the anchored file, the bios_crc32 line of the product text for the power-on one.
    host().at_power_on = true;
    const fs::path power_on = dir / "p.qfrnpl";
    ASSERT_EQ(replay_session_record_power_on(power_on.c_str()), 1);
    for (u32 i = 0; i < 10; ++i) frame(scripted(i));
    replay_session_toggle_record();
    frame(0xFFFF);
    const ReplayIdentity kept = host().identity;
    const std::string kept_product = host().product;
    // Each case changes one thing on the host and names the file to try. Stems and CRCs match
    // regardless of letter case, so scph1001 and ABCD1234 are accepted.
    const struct {
        const char *name;
        std::function<void()> change;
        const fs::path *file;
        const char *reason; // null: accepted
    } cases[] = {
        {"other serial", [] { std::snprintf(host().identity.disc_serial, 128, "SLUS-00002"); }, &anchored,
         "it was recorded on a different game or disc image"},
        {"other digest", [] { host().identity.disc_digest[5] ^= 1; }, &anchored, "it was recorded on a different game or disc image"},
        {"other digest kind", [] { host().identity.disc_digest_kind = 1; }, &anchored, "it was recorded on a different game or disc image"},
        {"stem in other case", [] { std::snprintf(host().identity.bios_stem, 128, "scph1001"); }, &anchored, nullptr},
        {"other stem", [] { std::snprintf(host().identity.bios_stem, 128, "SCPH5501"); }, &anchored, "it was recorded with a different BIOS"},
        {"crc in other case", [] { host().product = "bios_crc32=ABCD1234\nplatform=linux-x64\n"; }, &power_on, nullptr},
        {"crc wins over stems", [] {
             // The CRC agrees while the stem does not, and the replay is accepted: where a CRC can
             // be compared, the name of the BIOS file does not matter.
             host().product = "bios_crc32=abcd1234\nplatform=linux-x64\n";
             std::snprintf(host().identity.bios_stem, 128, "SCPH5501");
         }, &power_on, nullptr},
        {"other crc", [] { host().product = "bios_crc32=abcd1235\nplatform=linux-x64\n"; }, &power_on,
         "it was recorded with a different BIOS"},
        {"other boot mode", [] { std::snprintf(host().identity.boot_mode, 128, "lle"); }, &anchored,
         "it was recorded with a different boot mode"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous case before applying the next one. Otherwise a refusal could come
        // from an earlier change and the case would prove nothing.
        host().identity = kept;
        host().product = kept_product;
        // Keeps the power-on file from being refused for starting late, which would hide the BIOS
        // check under test. The anchored file can be played in either situation.
        host().at_power_on = true;
        host().osd.clear();
        c.change();
        testing::internal::CaptureStderr();
        const int started = replay_session_play_file(c.file->c_str());
        testing::internal::GetCapturedStderr();
        if (!c.reason) {
            EXPECT_EQ(started, 1);
            // An accepted case leaves a playback running. It has to end here, or the next case
            // would be refused because the session is busy.
            replay_session_shutdown();
            continue;
        }
        EXPECT_EQ(started, 0);
        EXPECT_EQ(osd_lines(), std::vector<std::string>{std::string("Replay not played: ") + c.reason + "|2600"});
    }
}

TEST_F(ReplaySession, BusyEmptySlotAndLatePowerOnAreRefused)
{
    const fs::path anchored = record_anchored();
    host().at_power_on = true;
    const fs::path power_on = dir / "p.qfrnpl";
    ASSERT_EQ(replay_session_record_power_on(power_on.c_str()), 1);
    // One recorded frame is enough for the later stop to write the file. Without it the session
    // would save nothing, and the late-start check below would have no file to open.
    frame(0xFFFF);
    host().osd.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(replay_session_play_file(anchored.c_str()), 0);
    EXPECT_EQ(osd_lines(), std::vector<std::string>{"Replay not played: a replay is already recording or playing|2600"});
    // A refused playback must not disturb the recording that caused the refusal.
    EXPECT_EQ(replay_session_state(), REPLAY_STATE_RECORDING) << "the recording goes on";
    replay_session_toggle_record();
    frame(0xFFFF);

    host().osd.clear();
    // Slot numbers are zero-based in these calls, so 5 is the sixth slot. Nothing has been saved
    // to a slot in this test.
    EXPECT_EQ(replay_session_play_slot(5), 0);
    EXPECT_EQ(osd_lines(), std::vector<std::string>{"Replay not played: that slot is empty|2600"});

    host().osd.clear();
    // The same file is acceptable at boot, so the refusal below comes from the moment of the call
    // and not from the content.
    host().at_power_on = false;
    EXPECT_EQ(replay_session_play_file(power_on.c_str()), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(osd_lines(),
              std::vector<std::string>{"Replay not played: it starts at power-on: play it from startup (--replay FILE)|2600"});
}

TEST_F(ReplaySession, AStartThatCannotLoadOrInsertEndsFailedWithSettingsRestored)
{
    const fs::path path = record_anchored();
    // The host refuses the load before anything is scheduled, so the call itself returns 0. The
    // recorded settings were already applied by then, which is why one restore is expected.
    host().load_grant = false;
    host().osd.clear();
    EXPECT_EQ(replay_session_play_file(path.c_str()), 0);
    EXPECT_EQ(osd_lines(), std::vector<std::string>{"Replay not played: the anchor state cannot be loaded|2400"});
    EXPECT_EQ(host().settings_restores, 1);
    EXPECT_EQ(replay_session_last_result(), REPLAY_RESULT_FAILED);

    host().load_grant = true;
    // Now the load is granted but fails when it is carried out. The start succeeds and the failure
    // appears at the first boundary, where frame() returns 0 and the player's settings are
    // restored a second time.
    host().load_result = -1;
    host().osd.clear();
    ASSERT_EQ(replay_session_play_file(path.c_str()), 1);
    EXPECT_EQ(frame(0xFFFF), 0);
    EXPECT_EQ(osd_lines().back(), "Replay not played: its anchor state does not load in this build|2400");
    EXPECT_EQ(host().settings_restores, 2);
    EXPECT_NE(read(verdict).find("\"result\": \"failed\""), std::string::npos);
}

// ---- Takeover ----

TEST_F(ReplaySession, ReleasingEverythingArmsTakeoverAndTheNextInputStopsPlayback)
{
    const fs::path path = record_anchored();
    host().osd.clear();
    ASSERT_EQ(replay_session_play_file(path.c_str()), 1);
    // Takeover is not armed until the player has been at rest once. Otherwise the button or key
    // used to start the replay would stop it at once.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(frame(0xBFFF), 1) << "a button held from the start does not stop it";
    EXPECT_EQ(frame(0xFFFF, kRest), 1);
    // The rest band is 128 plus or minus 48, both ends included: 0x50 is 80 and 0xB0 is 176. The
    // next step, 0xB1 or 177 on a single axis, is enough to count as input.
    EXPECT_EQ(frame(0xFFFF, 0x50505050u), 1) << "80 is at rest";
    EXPECT_EQ(frame(0xFFFF, 0xB0B0B0B0u), 1) << "176 is at rest";
    EXPECT_EQ(frame(0xFFFF, 0x80B18080u), 0) << "177 takes over, and this frame uses the live input";
    EXPECT_EQ(replay_session_state(), REPLAY_STATE_IDLE);
    EXPECT_EQ(replay_session_last_result(), REPLAY_RESULT_STOPPED_BY_INPUT);
    EXPECT_EQ(osd_lines().back(), "Playback stopped: you have control|2400");
    EXPECT_NE(read(verdict).find("\"result\": \"stopped_by_input\""), std::string::npos);
    EXPECT_EQ(host().settings_restores, 1);

    ASSERT_EQ(replay_session_play_file(path.c_str()), 1);
    // 0x4F is 79, one below the band, so this frame neither arms the takeover nor stops the
    // replay. The rest frame after it arms, and the button in 0xFFFD then takes control.
    EXPECT_EQ(frame(0xFFFF, 0x4F808080u), 1) << "79 is not at rest: nothing armed yet";
    EXPECT_EQ(frame(0xFFFF, kRest), 1);
    EXPECT_EQ(frame(0xFFFD, kRest), 0);
}

TEST_F(ReplaySession, PlaybackFeedsTheRecordedSticksInLiveOrder)
{
    for (u32 i = 0; i < 3; ++i) frame(0xFFFF);
    const fs::path path = dir / "s.qfrnpl";
    ASSERT_EQ(replay_session_record_to(path.c_str()), 1);
    // Four different bytes make any swap visible. The live word holds 11 22 33 44 from its low
    // byte up, and the file stores 22 11 44 33, exchanging the two bytes within each pair.
    frame(0xFFFF, 0x44332211u);
    replay_session_toggle_record();
    frame(0xFFFF);
    const std::string bytes = read(path);
    // No records are skipped here because the recording is one frame long. The sticks follow the
    // 4-byte frame number and the 2-byte button word, hence the offset of 6.
    const size_t record = 28 + le32(bytes, 24);
    EXPECT_EQ(bytes.substr(record + 6, 4), "\x22\x11\x44\x33") << "stored pair-swapped";
    ASSERT_EQ(replay_session_play_file(path.c_str()), 1);
    u32 sticks = kRest, out_sticks = 0;
    u16 out_word = 0;
    // Calls the boundary directly to see what it hands to the game. The live button differs from
    // the recorded word, so returning 0xFFFF proves that the recording was used, and a button held
    // from the start does not take over.
    ASSERT_EQ(replay_session_boundary(0xBFFF, &sticks, &out_word, &out_sticks), 1);
    EXPECT_EQ(out_word, 0xFFFF);
    EXPECT_EQ(out_sticks, 0x44332211u);
}

// ---- The record hotkey and the end of a recording ----

TEST_F(ReplaySession, TheHotkeyTwiceBeforeTheAnchorCancels)
{
    // The anchor becomes ready one boundary later than usual, which opens a gap in which the
    // second press can arrive.
    host().anchor_delay = 1;
    EXPECT_EQ(replay_session_toggle_record(), 1);
    EXPECT_EQ(replay_session_state(), REPLAY_STATE_ARMED);
    // The two values are neighbours on purpose: the record mark still shows at 1499 and is gone at
    // 1500.
    EXPECT_EQ(replay_session_rec_visible(1499), 1);
    EXPECT_EQ(replay_session_rec_visible(1500), 0);
    EXPECT_EQ(replay_session_toggle_record(), 1);
    // The cancel waits for the pending anchor, so the state stays ARMED through this boundary.
    // Only the next one, when the anchor is there, drops it and returns to idle without writing a
    // file.
    EXPECT_EQ(frame(0xFFFF), 0);
    EXPECT_EQ(replay_session_state(), REPLAY_STATE_ARMED);
    EXPECT_EQ(frame(0xFFFF), 0);
    EXPECT_EQ(replay_session_state(), REPLAY_STATE_IDLE);
    EXPECT_EQ(osd_lines(), std::vector<std::string>{"Replay cancelled|1200"});
    EXPECT_FALSE(fs::exists(dir / "replay_test_slot01.qfrnpl"));
}

TEST_F(ReplaySession, AStopRightAfterTheAnchorSavesOneFrameIntoTheSlot)
{
    // No path is given, so the hotkey takes the first free slot, which is saved as
    // replay_test_slot01.
    EXPECT_EQ(replay_session_toggle_record(), 1);
    EXPECT_EQ(frame(0xFFFF), 1) << "the anchor's boundary records the first frame";
    EXPECT_EQ(replay_session_toggle_record(), 1);
    EXPECT_EQ(frame(0xFFFF), 0);
    EXPECT_EQ(osd_lines(), (std::vector<std::string>{"Recording replay|1200", "Replay saved: slot 1|2200"}));
    const Read r = read_replay(dir / "replay_test_slot01.qfrnpl");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.meta.frame_count, 1u);
    EXPECT_EQ(r.info.thumb_width, 128u);
    // Index 1 is the second slot: the recording now occupies index 0, shown to the player as slot
    // 1.
    EXPECT_EQ(replay_session_next_free_slot(), 1);
}

TEST_F(ReplaySession, APowerOnStopWithNoFrameSavesNothing)
{
    host().at_power_on = true;
    ASSERT_EQ(replay_session_record_power_on((dir / "p.qfrnpl").c_str()), 1);
    // No boundary has passed since the start, so there is no frame to keep. An anchored recording
    // differs, as its first frame is recorded at the boundary that takes the anchor.
    replay_session_toggle_record();
    EXPECT_EQ(frame(0xFFFF), 0);
    EXPECT_EQ(osd_lines().back(), "Replay not saved: nothing was recorded|2000");
    EXPECT_FALSE(fs::exists(dir / "p.qfrnpl"));
}

TEST_F(ReplaySession, RecordingRefusalsAndAFailedAnchorLeaveTheSessionIdle)
{
    const struct {
        const char *name;
        std::function<void()> set;
        bool power_on;
        const char *shown;
    } cases[] = {
        {"host refuses", [] { host().can_record_refusal = "netplay is active"; }, false,
         "Replay not recorded: netplay is active|2200"},
        {"no identity", [] { host().identity_refusal = "no disc is mounted"; }, false,
         "Replay not recorded: no disc is mounted|2200"},
        {"not at boot", [] { host().at_power_on = false; }, true,
         "Replay not recorded: a replay from power-on must start at boot|2200"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the refusal and the messages left by the previous case, so exactly one message is
        // expected for each.
        replay_fake::reset();
        c.set();
        const fs::path path = dir / "r.qfrnpl";
        EXPECT_EQ(c.power_on ? replay_session_record_power_on(path.c_str()) : replay_session_record_to(path.c_str()), 0);
        EXPECT_EQ(osd_lines(), std::vector<std::string>{c.shown});
        EXPECT_EQ(replay_session_state(), REPLAY_STATE_IDLE);
    }
    replay_fake::reset();
    // Starting is accepted, since the anchor is only saved at the next boundary. The failure is
    // reported there, and the session has to fall back to idle by itself.
    host().anchor_result = -1;
    ASSERT_EQ(replay_session_record_to((dir / "r.qfrnpl").c_str()), 1);
    EXPECT_EQ(frame(0xFFFF), 0);
    EXPECT_EQ(osd_lines(), std::vector<std::string>{"Replay not recorded: the anchor state could not be saved|2400"});
    EXPECT_EQ(replay_session_state(), REPLAY_STATE_IDLE);
    // The content does not matter: a file of this name is enough to refuse the recording.
    write(dir / "exists.qfrnpl", "x");
    EXPECT_EQ(replay_session_record_to((dir / "exists.qfrnpl").c_str()), 0) << "an existing file is never replaced";
    EXPECT_EQ(replay_session_record_to(""), 0);
}

TEST_F(ReplaySession, TheHotkeyWhilePlayingOrWithoutFreeSlotsOnlyTellsWhy)
{
    const fs::path path = record_anchored();
    ASSERT_EQ(replay_session_play_file(path.c_str()), 1);
    host().osd.clear();
    EXPECT_EQ(replay_session_toggle_record(), 0);
    EXPECT_EQ(osd_lines(), std::vector<std::string>{"Replay playing: take over to record|1800"});
    replay_session_shutdown();
    // Fills all twelve slots with files that are no valid replays. Occupancy goes by the file's
    // presence, so a damaged recording still holds its slot and is not overwritten.
    for (int slot = 1; slot <= 12; ++slot) {
        char name[64];
        std::snprintf(name, sizeof name, "replay_test_slot%02d.qfrnpl", slot);
        write(dir / name, "x");
    }
    host().osd.clear();
    EXPECT_EQ(replay_session_next_free_slot(), -1);
    EXPECT_EQ(replay_session_toggle_record(), 0);
    EXPECT_EQ(osd_lines(), std::vector<std::string>{"No free replay slots|2200"});
    // Without a folder there is nowhere to put a slot file, and this reason is shown instead of
    // the one about full slots.
    host().folder.clear();
    host().osd.clear();
    EXPECT_EQ(replay_session_toggle_record(), 0);
    EXPECT_EQ(osd_lines(), std::vector<std::string>{"Replay not recorded: save states are not available|2200"});
}

TEST_F(ReplaySession, APowerOnRecordingKeepsAPartialCopyThatTheSavedFileRemoves)
{
    host().at_power_on = true;
    const fs::path path = dir / "long.qfrnpl";
    const fs::path partial = dir / "long.partial.qfrnpl";
    ASSERT_EQ(replay_session_record_power_on(path.c_str()), 1);
    testing::internal::CaptureStdout();
    // Frames 0 to 1799 make 1800, but the last of them is only complete at the following boundary.
    // The partial copy therefore appears with the next call and not within this loop.
    for (u32 i = 0; i < 1800; ++i) frame(scripted(i));
    EXPECT_FALSE(fs::exists(partial));
    frame(scripted(1800));
    EXPECT_EQ(read_replay(partial).meta.frame_count, 1800u);
    // Another 1800 calls, the last of which is the boundary where 3600 frames are complete. The
    // copy is then written again under the same name with the longer recording.
    for (u32 i = 1801; i <= 3600; ++i) frame(scripted(i));
    EXPECT_EQ(read_replay(partial).meta.frame_count, 3600u);
    frame(scripted(3601));
    // Frames 0 to 3601 have been recorded by now, so the final file has 3602, including the two
    // after the last partial copy.
    replay_session_toggle_record();
    frame(0xFFFF);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("replay_partial: path=" + partial.string() + " frames=1800\n"), std::string::npos) << out;
    EXPECT_NE(out.find("replay_partial: path=" + partial.string() + " frames=3600\n"), std::string::npos);
    EXPECT_EQ(read_replay(path).meta.frame_count, 3602u);
    EXPECT_FALSE(fs::exists(partial)) << "the saved recording removes its partial copy";
}

// A recording the program's own end (or the window's close) ends between two boundaries keeps the
// frames up to its last boundary: the frame begun after it never finished. Its END checkpoint is
// that boundary's machine, and a playback is judged right there.
TEST_F(ReplaySession, ARecordingEndedBetweenBoundariesEndsAtTheLastOneAndIsJudgedThere)
{
    for (u32 i = 0; i < 3; ++i) frame(0xFFFF);
    const fs::path path = dir / "e.qfrnpl";
    ASSERT_EQ(replay_session_record_to(path.c_str()), 1);
    // Of these 130 frames, number 129 has begun but has no boundary after it, so frames 0 to 128
    // are kept and the count is 129.
    for (u32 i = 0; i < 130; ++i) frame(scripted(i + 40));
    replay_session_shutdown();
    const Read r = read_replay(path);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.meta.frame_count, 129u);
    EXPECT_EQ(r.info.digest_count, 3u) << "frames 0, 60 and 120";

    const std::string json = play(path);
    EXPECT_NE(json.find("\"result\": \"in_sync\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"digests_checked\": 3"), std::string::npos) << json;
    EXPECT_EQ(replay_session_last_result(), REPLAY_RESULT_IN_SYNC);

    // Machine frame 131 is replay frame 128, the last one kept. The extra cycle comes after the
    // digest at 120, so only a check made exactly at the shortened end can find it.
    host().cycle_nudge_frame = 3 + 128; // the anchor was taken after 3 frames; the last frame played
    const std::string late = play(path);
    EXPECT_NE(late.find("\"result\": \"diverged\""), std::string::npos) << "the same end, another cycle: " << late;
}

TEST_F(ReplaySession, ShutdownSavesARecordingAndEndsAPlaybackIncomplete)
{
    for (u32 i = 0; i < 3; ++i) frame(0xFFFF);
    const fs::path path = dir / "s.qfrnpl";
    ASSERT_EQ(replay_session_record_to(path.c_str()), 1);
    // The fifth frame is still unfinished when shutdown arrives, so four are saved.
    for (u32 i = 0; i < 5; ++i) frame(scripted(i));
    replay_session_shutdown();
    EXPECT_EQ(read_replay(path).meta.frame_count, 4u);
    ASSERT_EQ(replay_session_play_file(path.c_str()), 1);
    // One played frame is far from the end and the player gave no input, so the playback is
    // neither judged nor taken over. The result is incomplete with an empty reason, and the
    // settings are still restored.
    frame(0xFFFF);
    replay_session_shutdown();
    EXPECT_EQ(replay_session_state(), REPLAY_STATE_IDLE);
    EXPECT_EQ(replay_session_last_result(), REPLAY_RESULT_INCOMPLETE);
    const std::string json = read(verdict);
    EXPECT_NE(json.find("\"result\": \"incomplete\""), std::string::npos);
    EXPECT_NE(json.find("\"reason\": \"\""), std::string::npos);
    EXPECT_EQ(host().settings_restores, 1);
}

// ---- Length limits ----

TEST_F(ReplaySession, TheFrameAfterTheLimitEndsTheRecordingAndKeepsTheFramesBeforeIt)
{
    replay_session_set_limits_for_tests(100, 0);
    for (u32 i = 0; i < 3; ++i) frame(0xFFFF);
    const fs::path path = dir / "f.qfrnpl";
    ASSERT_EQ(replay_session_record_to(path.c_str()), 1);
    for (u32 i = 0; i < 100; ++i) EXPECT_EQ(frame(0xFFFF), 1);
    // The hundredth frame still fits. The limit acts at the boundary where frame 101 would begin,
    // which stops and saves the recording without a press of the hotkey.
    EXPECT_EQ(frame(0xFFFF), 0);
    EXPECT_EQ(replay_session_state(), REPLAY_STATE_IDLE);
    EXPECT_EQ(osd_lines(), (std::vector<std::string>{"Recording replay|1200", "Replay stopped: length limit reached|2200",
                                                     "Replay saved: f|2200"}));
    EXPECT_EQ(read_replay(path).meta.frame_count, 100u);

    replay_session_set_limits_for_tests(0, 10);
    const fs::path runs = dir / "r.qfrnpl";
    ASSERT_EQ(replay_session_record_to(runs.c_str()), 1);
    // The low bits change with i, so each frame begins a new run and ten frames use up the ten
    // runs allowed. 0xFF0A differs again and would need an eleventh.
    for (u32 i = 0; i < 10; ++i) EXPECT_EQ(frame(static_cast<u16>(0xFF00 | i)), 1);
    EXPECT_EQ(frame(0xFF0A), 0) << "the eleventh run cannot begin";
    const Read r = read_replay(runs);
    EXPECT_EQ(r.meta.frame_count, 10u);
    EXPECT_EQ(r.meta.step_count, 10u);
}

// ---- Slots: info, delete, export, rename ----

class ReplaySlots : public ReplaySession {
protected:
    // Records 30 frames into the first free slot, so calling it twice fills indices 0 and 1. The
    // last frame() is needed because the stop, and with it the saving, happens at a boundary. A
    // failed ASSERT here leaves only the helper, not the test.
    void fill_slot()
    {
        ASSERT_EQ(replay_session_toggle_record(), 1);
        for (u32 i = 0; i < 30; ++i) frame(scripted(i));
        replay_session_toggle_record();
        frame(0xFFFF);
    }
};

TEST_F(ReplaySlots, InfoDeleteAndTheSlotPath)
{
    fill_slot();
    char path[1024];
    ASSERT_EQ(replay_session_slot_path(0, path, sizeof path), 1);
    EXPECT_EQ(std::string(path), (dir / "replay_test_slot01.qfrnpl").string());
    // Valid indices are 0 to 11, which makes 12 the first one past the end.
    EXPECT_EQ(replay_session_slot_path(12, path, sizeof path), 0);
    char name[128] = {};
    // Room for the whole 128 by 96 thumbnail; the call takes no size for this buffer, so it must
    // not be smaller.
    std::vector<u32> thumb(128 * 96);
    ASSERT_EQ(replay_session_slot_info(0, name, sizeof name, thumb.data()), 1);
    // The default name joins the title, the length and more text with a UTF-8 middle dot. Thirty
    // frames last less than a second, hence 0:00.
    EXPECT_TRUE(std::string(name).starts_with("Game \xC2\xB7 0:00 \xC2\xB7 ")) << name;
    EXPECT_EQ(thumb[0], 0xFF112233u);
    // The pixels count up from the first, so comparing both ends shows that the whole image came
    // through in order: the last index is 128 * 96 - 1 = 12287.
    EXPECT_EQ(thumb[128 * 96 - 1], 0xFF112233u + 128 * 96 - 1);
    EXPECT_EQ(replay_session_slot_info(1, name, sizeof name, thumb.data()), 0);
    EXPECT_EQ(replay_session_slot_exists(0), 1);
    EXPECT_EQ(replay_session_delete_slot(0), 1);
    EXPECT_EQ(replay_session_slot_exists(0), 0);
    // Deleting an empty slot returns 0, so a caller can tell that nothing was removed.
    EXPECT_EQ(replay_session_delete_slot(0), 0);
}

TEST_F(ReplaySlots, ExportNamesFromTheDisplayNameAndNeverReplaces)
{
    fill_slot();
    fill_slot();
    // The literal is split before the 1 because a hex escape takes in all the hex digits that
    // follow, and \xB71 would be read as one escape.
    const char *display = "Run\xC2\xB7" "1 \xC3\xA9 <>:\"/\\|?* end. .";
    ASSERT_EQ(replay_session_rename_slot(0, display), 1);
    ASSERT_EQ(replay_session_rename_slot(1, display), 1);
    char first[1024], second[1024];
    ASSERT_EQ(replay_session_export_slot(0, first, sizeof first), 1);
    ASSERT_EQ(replay_session_export_slot(1, second, sizeof second), 1);
    // The middle dot becomes a dash, the two-byte letter one underscore and the nine reserved
    // characters nine underscores. The dots and spaces at the end are dropped.
    EXPECT_EQ(std::string(first), (dir / "replays" / "Run-1 _ _________ end.qfrnpl").string());
    // Both slots carry the same display name, so the second export gets -1 instead of replacing
    // the first.
    EXPECT_EQ(std::string(second), (dir / "replays" / "Run-1 _ _________ end-1.qfrnpl").string());
    EXPECT_EQ(read(first), read(dir / "replay_test_slot01.qfrnpl"));

    // Nothing of this name survives the trimming of dots and spaces, so the file name falls back
    // to the disc serial with a date and time. The pattern leaves the clock open.
    ASSERT_EQ(replay_session_rename_slot(0, ". . ."), 1);
    char fallback[1024];
    ASSERT_EQ(replay_session_export_slot(0, fallback, sizeof fallback), 1);
    EXPECT_TRUE(std::regex_match(fs::path(fallback).filename().string(),
                                 std::regex("SLUS-00001-[0-9]{8}-[0-9]{6}\\.qfrnpl")))
        << fallback;
    EXPECT_EQ(replay_session_export_slot(7, fallback, sizeof fallback), 0) << "an empty slot has nothing to copy";
}

TEST_F(ReplaySlots, TheExportNameRule)
{
    // A character outside ASCII counts once however many bytes it has: the three-byte snowman and
    // the two-byte letter both give a single underscore. A name made only of dots and spaces gives
    // an empty result, which the caller has to replace.
    const struct {
        const char *name;
        const char *file;
    } cases[] = {
        {"A\xC2\xB7" "B", "A-B"},       {"\xE2\x98\x83 snow", "_ snow"}, {"tab\there", "tab_here"},
        {"a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j"}, {"dots... ", "dots"}, {". . .", ""},
        {"caf\xC3\xA9", "caf_"},
    };
    for (const auto &c : cases) {
        char out[128];
        replay_session_export_file_name(c.name, out, sizeof out);
        EXPECT_STREQ(out, c.file) << c.name;
    }
}

// The extension entries of a replay file in order: (tag, payload bytes).
std::vector<std::pair<u32, std::string>> entries(const std::string &bytes)
{
    std::vector<std::pair<u32, std::string>> out;
    // The extension area starts right after the 28-byte header. The walk trusts the lengths it
    // finds, so it suits only files that the session wrote itself.
    const u32 size = le32(bytes, 24);
    size_t at = 28;
    while (at < 28 + size) {
        const u32 length = le32(bytes, at + 4);
        out.emplace_back(le32(bytes, at), bytes.substr(at + 8, length));
        // Advances over the 8 bytes of tag and length and over the payload padded to a multiple of
        // 4. A 10-byte name such as "A new name" takes 12 bytes, so the next entry starts 20 bytes
        // further on.
        at += 8 + ((length + 3) & ~3u);
    }
    return out;
}

TEST_F(ReplaySlots, RenameKeepsEveryOtherEntryAndTheRecordsAndPutsTheNameLast)
{
    fill_slot();
    const fs::path slot = dir / "replay_test_slot01.qfrnpl";
    const std::string before = read(slot);
    ASSERT_EQ(replay_session_rename_slot(0, "A new name"), 1);
    const std::string after = read(slot);
    auto old_entries = entries(before), new_entries = entries(after);
    std::vector<std::pair<u32, std::string>> kept;
    // Leaves out the old name wherever it stood, since the rename moves it to the end. The other
    // entries must match in content and order.
    for (const auto &e : old_entries)
        if (e.first != REPLAY_TAG_NAME) kept.push_back(e);
    ASSERT_FALSE(new_entries.empty());
    EXPECT_EQ(new_entries.back(), (std::pair<u32, std::string>{REPLAY_TAG_NAME, "A new name"}));
    new_entries.pop_back();
    EXPECT_EQ(new_entries, kept);
    // The area's size changes with the name, so each file's records are located by its own size
    // field. That field, at offset 24, is also why only the first 24 header bytes are compared
    // below.
    EXPECT_EQ(after.substr(28 + le32(after, 24)), before.substr(28 + le32(before, 24))) << "records unchanged";
    EXPECT_EQ(after.substr(0, 24), before.substr(0, 24));
    // The temporary copy used for the rename must not stay behind in the folder.
    EXPECT_FALSE(fs::exists(dir / "replay_test_slot01.qfrnpl.rename"));
    char name[128];
    // A null thumbnail pointer is allowed for callers that want only the name.
    ASSERT_EQ(replay_session_slot_info(0, name, sizeof name, nullptr), 1);
    EXPECT_STREQ(name, "A new name");
}

TEST_F(ReplaySlots, RenameIsRefusedWhileASessionRunsAndForBadNames)
{
    fill_slot();
    const fs::path slot = dir / "replay_test_slot01.qfrnpl";
    const std::string before = read(slot);
    // One character over the limit; the last line of this test shows that 96 are accepted. Control
    // characters, 0x7F among them, and an empty name are refused too.
    EXPECT_EQ(replay_session_rename_slot(0, std::string(97, 'n').c_str()), 0);
    EXPECT_EQ(replay_session_rename_slot(0, "bad\x01name"), 0);
    EXPECT_EQ(replay_session_rename_slot(0, "bad\x7Fname"), 0);
    EXPECT_EQ(replay_session_rename_slot(0, ""), 0);
    EXPECT_EQ(replay_session_rename_slot(3, "no such slot"), 0);
    // The recording goes to the next free slot, not to slot 0, yet the rename is refused: any
    // running session blocks it.
    ASSERT_EQ(replay_session_toggle_record(), 1);
    EXPECT_EQ(replay_session_rename_slot(0, "while recording"), 0);
    replay_session_shutdown();
    // Compares the whole file after all the refusals, so a refused rename that had already touched
    // the slot would be caught.
    EXPECT_EQ(read(slot), before);
    EXPECT_EQ(replay_session_rename_slot(0, std::string(96, 'n').c_str()), 1);
}

// ---- Paths ----

TEST_F(ReplaySession, TheBootPathSanitisesTheNameInUtcAndSkipsTakenNames)
{
    char out[1024];
    // A run of other characters becomes one underscore, and underscores and dots are cut from both
    // ends. "My Game: Part 2!" thus gives My_Game_Part_2, while inner dots and dashes stay. If
    // nothing is left, the name is "replay".
    const struct {
        const char *name;
        const char *file;
    } cases[] = {
        {"My Game: Part 2!", "My_Game_Part_2"}, {"", "replay"},      {"!!!", "replay"},
        {".hidden", "hidden"},                  {"a..b.", "a..b"},   {"__x__y__", "x_y"},
        {"v1.2-final", "v1.2-final"},
    };
    for (const auto &c : cases) {
        // One day plus 3723 seconds, which is 1 hour, 2 minutes and 3 seconds, gives
        // 19700102T010203Z. A fixed time also reveals any use of the local time zone.
        ASSERT_EQ(replay_session_boot_path(dir.c_str(), c.name, 86400 + 3723, out, sizeof out), 1) << c.name;
        EXPECT_EQ(std::string(out), (dir / (std::string(c.file) + "-boot-19700102T010203Z.qfrnpl")).string()) << c.name;
    }
    // The name part is cut to 48 characters, before the suffix and the time are added.
    ASSERT_EQ(replay_session_boot_path(dir.c_str(), std::string(60, 'L').c_str(), 0, out, sizeof out), 1);
    EXPECT_EQ(std::string(out), (dir / (std::string(48, 'L') + "-boot-19700101T000000Z.qfrnpl")).string());

    write(dir / "g-boot-19700101T000000Z.qfrnpl", "x");
    ASSERT_EQ(replay_session_boot_path(dir.c_str(), "g", 0, out, sizeof out), 1);
    EXPECT_EQ(std::string(out), (dir / "g-boot-19700101T000000Z-2.qfrnpl").string());
    // Only the partial copy exists here, and the name still counts as taken. A new recording would
    // otherwise overwrite what an interrupted one left behind.
    write(dir / "h-boot-19700101T000000Z.partial.qfrnpl", "x");
    ASSERT_EQ(replay_session_boot_path(dir.c_str(), "h", 0, out, sizeof out), 1);
    EXPECT_EQ(std::string(out), (dir / "h-boot-19700101T000000Z-2.qfrnpl").string());
    EXPECT_EQ(replay_session_boot_path("", "g", 0, out, sizeof out), 0);
    EXPECT_EQ(replay_session_boot_path(nullptr, "g", 0, out, sizeof out), 0);
    EXPECT_EQ(replay_session_boot_path(dir.c_str(), "g", 0, out, 10), 0) << "a candidate that does not fit";
}

TEST_F(ReplaySession, ThePartialPathReplacesTheExtension)
{
    char out[1024];
    ASSERT_EQ(replay_session_partial_path("x.qfrnpl", out, sizeof out), 1);
    EXPECT_STREQ(out, "x.partial.qfrnpl");
    // Only the replay extension is replaced. Any other ending is kept and the suffix is added
    // after it.
    ASSERT_EQ(replay_session_partial_path("x.bin", out, sizeof out), 1);
    EXPECT_STREQ(out, "x.bin.partial.qfrnpl");
    // The suffix adds 15 characters, so 1010 becomes 1025 and cannot fit in the 1024-byte buffer.
    // The call returns 0 instead of giving a shortened path.
    EXPECT_EQ(replay_session_partial_path(std::string(1010, 'p').c_str(), out, sizeof out), 0);
}

} // namespace
