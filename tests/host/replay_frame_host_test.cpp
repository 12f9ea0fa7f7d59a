// The replay and test hooks of the host frame against a scripted replay session (the link wraps the
// session's entry points, the input route's boundary and the frame's exit helper; see
// CMakeLists.txt): scripted starts and endings with their statuses, the recorded-frame count,
// fast replays, frame-time samples, the seed-driven test input and the input route's end.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/psx_cycles.h"
#include "debug/crash_trace.h"
#include "host/host_frame.h"
#include "host/replay_frame_host.h"
#include "host/run_modes.h"
#include "host/start_options.h"
#include "input/host_hotkeys.h"
#include "platform/standin_calls.h"
#include "tests/support/scratch_dir.h"

namespace {

// Runs the host frame body step by step and checks how it starts, feeds and ends replays. The
// frame's calls land in `__wrap_` functions that share one static FakeReplay: a test scripts the
// answers there, runs some frames, then reads the logged paths and counters. A frame that asks to
// exit throws a ScriptedExit instead, which the fixture's `run` catches and returns, so one
// process can see many endings. Environment variables, host globals and the fake outlive a case,
// so `reset` has to come before the next one is set up.
struct ScriptedExit {
    int status;
    std::string origin;
};

// The replay session as the host frame sees it: playback lasts `play_frames` boundaries; recording
// supplies player 1 until the host toggles it off, when the file is written (unless told not to).
struct FakeReplay {
    // The fakes set 2 while recording and 4 while playing, and go back to 0 when either ends.
    // Tests also write other values directly to see how the host treats them.
    int state = 0;
    // Zero means refusal: the start call still logs its path, then returns 0 and leaves `state`
    // alone. Refusal is the default, so a test has to opt in to a start that works.
    int play_ok = 0, record_ok = 0, power_on_ok = 0;
    std::string free_name; // empty: no free file name
    int last_result = 0;
    // Counted down by the boundary wrap. With 3, the third boundary still supplies a word but
    // already leaves `state` at 0.
    int play_frames = 3;
    bool write_on_stop = true;
    // A negative value lets the frames go on. Zero or more ends the run with that value as its
    // status, so 0 is an ending too.
    int route_status = -1;
    // Makes the exit wrap call the real helper. The death tests set it inside the EXPECT_EXIT
    // statement, so the change stays in the child process.
    bool real_exit = false;
    // Set by both ways of starting a recording and used by the toggle as the file to write.
    std::string recording_path;
    std::vector<std::string> played, recorded_to, power_on, boot_names, verdicts;
    std::vector<std::pair<std::string, u32>> osd;
    std::vector<u16> live_words;
    std::vector<s32> vblanks;
    std::vector<int> rec_marks; // every host_osd_set_rec
    // `recorded` counts boundaries passed in state 2, `toggles` counts calls even when nothing was
    // recording, and `replay_applied` counts the frames that got as far as sending replay input to
    // the pads.
    int recorded = 0, toggles = 0, replay_applied = 0;
};

// One instance serves the wraps and the tests. `reset` assigns over it in place, so a reference to
// it stays valid.
FakeReplay &fake()
{
    static FakeReplay f;
    return f;
}

} // namespace

extern "C" {

// With the linker's wrap option, calls to `host_frame_exit` go to the `__wrap_` name and this name
// reaches the real function.
void __real_host_frame_exit(int status, const char *origin);

// The throw leaves the frame at the exit call, so the rest of that frame does not run. Tests that
// count what a final frame did depend on this.
void __wrap_host_frame_exit(int status, const char *origin)
{
    // The real helper is expected to end the process; the throw below is reached only if it comes
    // back.
    if (fake().real_exit) __real_host_frame_exit(status, origin);
    // A std::string cannot be built from a null pointer, so a null origin is stored as empty text.
    throw ScriptedExit{status, origin ? origin : ""};
}

int __wrap_input_route_session_boundary(void) { return fake().route_status; }
int __wrap_replay_session_state(void) { return fake().state; }
// Has to agree with the boundary wrap, which supplies player 1's word in these same two states.
int __wrap_replay_session_owns_p1(void) { return fake().state == 2 || fake().state == 4; }
void __wrap_apply_replay_p1_to_sio(void) { ++fake().replay_applied; }

int __wrap_replay_session_play_file(const char *path)
{
    // Logged before the refusal check, so a test can also count attempts that failed.
    fake().played.push_back(path);
    if (!fake().play_ok) return 0;
    fake().state = 4;
    return 1;
}

int __wrap_replay_session_record_to(const char *path)
{
    fake().recorded_to.push_back(path);
    if (!fake().record_ok) return 0;
    fake().state = 2;
    // Kept because the toggle gets no path of its own when it later writes the file.
    fake().recording_path = path;
    return 1;
}

int __wrap_replay_session_record_power_on(const char *path)
{
    fake().power_on.push_back(path);
    if (!fake().power_on_ok) return 0;
    fake().state = 2;
    fake().recording_path = path;
    return 1;
}

int __wrap_replay_session_boot_path(const char *folder, const char *name, s64, char *out, size_t size)
{
    // Folder and name are joined with a bar so a test can check the name by its suffix without
    // knowing the folder.
    fake().boot_names.push_back(std::string(folder) + "|" + name);
    if (fake().free_name.empty()) return 0;
    // snprintf cuts the name to the caller's buffer and ends it with a zero.
    std::snprintf(out, size, "%s", fake().free_name.c_str());
    return 1;
}

void __wrap_replay_session_set_verdict_path(const char *path) { fake().verdicts.push_back(path); }
int __wrap_replay_session_last_result(void) { return fake().last_result; }
int __wrap_replay_session_rec_visible(u64) { return fake().state == 2; }

int __wrap_replay_session_boundary(u16 word, u32 *, u16 *out_word, u32 *out_sticks)
{
    FakeReplay &f = fake();
    // Logged before the state is looked at, so idle frames leave their word here as well.
    f.live_words.push_back(word);
    if (f.state == 4) {
        *out_word = 0xBFFF;
        *out_sticks = 0x80808080u;
        // Counted after the outputs are filled: the last playback frame returns 1 with a valid
        // word although `state` is already 0.
        if (--f.play_frames <= 0) f.state = 0;
        return 1;
    }
    if (f.state == 2) {
        // One count per recording boundary, which is what lets a test compare the length of a
        // recording with the frames it asked for.
        ++f.recorded;
        *out_word = word;
        *out_sticks = 0x80808080u;
        return 1;
    }
    // Returning 0 leaves both outputs as the caller set them.
    return 0;
}

// Can stop a recording but not start one. Outside state 2 it returns 0, with the call still
// counted.
int __wrap_replay_session_toggle_record(void)
{
    FakeReplay &f = fake();
    ++f.toggles;
    if (f.state != 2) return 0;
    f.state = 0;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the host can look for it.
    if (f.write_on_stop) std::ofstream(f.recording_path) << "replay";
    return 1;
}

void __wrap_replay_vblank_set(s32 vblank) { fake().vblanks.push_back(vblank); }

void __wrap_host_osd_push(const char *text, int ms) { fake().osd.emplace_back(text ? text : "", static_cast<u32>(ms)); }
void __wrap_host_osd_set_rec(int visible) { fake().rec_marks.push_back(visible); }
}

namespace {

// `reset` clears exactly these. A test that sets a further variable has to add it here, or its
// value leaks into the cases that follow.
const char *const kReplayVariables[] = {
    "PSX_REPLAY_FILE",       "PSX_REPLAY_RECORD_FILE", "PSX_REPLAY_RECORD_AT",      "PSX_REPLAY_RECORD_FRAMES",
    "PSX_REPLAY_EXIT_AT_END", "PSX_REPLAY_VERDICT",    "PSX_REPLAY_FAST",           "PSX_REPLAY_RECORD_BOOT",
    "PSX_REPLAY_FRAME_TIMES", "PSX_REPLAY_TEST_INPUT_SEED"};

class ReplayFrameHostTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    // Resetting afterwards as well keeps variables and globals from reaching other suites in the
    // same process.
    void TearDown() override { reset(); }
    // Tests that loop over cases call this themselves at the top of each round, because SetUp runs
    // once per test and not once per case.
    static void reset()
    {
        for (const char *name : kReplayVariables) unsetenv(name);
        fake() = FakeReplay{};
        host_frame_reset();
        replay_frame_times_reset();
        replay_test_input_reset();
        replay_frame_host_set_disc_serial("");
        // The launcher and command line choices are plain globals that outrank or join the
        // environment, so leftovers would change which replay a later case starts.
        g_launcher_record_replay = 0;
        g_launcher_replay_name[0] = '\0';
        g_replay_cli_path.clear();
        g_replay_cli_verdict.clear();
        g_replay_cli_fast = 0;
        g_manual_turbo_latched = 0;
        g_headless = 1;
    }

    // Runs up to `frames` host frames; the scripted exit, when one happened.
    static std::optional<ScriptedExit> run(int frames)
    {
        try {
            // One call is one host frame. An exit thrown inside it ends the loop, and the frames
            // left over are not run.
            for (int i = 0; i < frames; ++i) sdl_vblank_present_body();
        } catch (const ScriptedExit &e) {
            return e;
        }
        // An empty result means that all the frames ran without an exit request.
        return std::nullopt;
    }
};

TEST_F(ReplayFrameHostTest, RecordsExactlyTheAskedFramesThenExitsOnceTheFileExists)
{
    // The fake writes `run.rpl` under a relative name, so the test needs a folder of its own.
    testsupport::enter_private_dir();
    setenv("PSX_REPLAY_RECORD_FILE", "run.rpl", 1);
    setenv("PSX_REPLAY_RECORD_AT", "0", 1);
    setenv("PSX_REPLAY_RECORD_FRAMES", "600", 1);
    setenv("PSX_REPLAY_EXIT_AT_END", "1", 1);
    fake().record_ok = 1;
    // The run should end after 600 frames. The 400 spare ones turn an ending that does not come
    // into a failed check instead of an endless loop.
    const std::optional<ScriptedExit> end = run(1000);
    ASSERT_TRUE(end.has_value()) << "never ended";
    EXPECT_EQ(end->status, 0);
    EXPECT_EQ(end->origin, "replay_end");
    EXPECT_EQ(fake().recorded, 600);
    EXPECT_EQ(fake().toggles, 1);
    EXPECT_EQ(fake().recorded_to, (std::vector<std::string>{"run.rpl"}));
    EXPECT_EQ(s_frame_count, 600u) << "ends in the frame that stopped the recording";
    EXPECT_EQ(g_replay_scripted_record, 1);
    std::remove("run.rpl");
}

// The toggle reports success but leaves no file, so the status has to come from looking for the
// file. Index 3 is the first recorded frame and index 12 the tenth, which leaves the frame count
// at 13.
TEST_F(ReplayFrameHostTest, ARecordingThatLeftNoFileExitsFive)
{
    testsupport::enter_private_dir();
    setenv("PSX_REPLAY_RECORD_FILE", "lost.rpl", 1);
    setenv("PSX_REPLAY_RECORD_AT", "3", 1);
    setenv("PSX_REPLAY_RECORD_FRAMES", "10", 1);
    setenv("PSX_REPLAY_EXIT_AT_END", "1", 1);
    fake().record_ok = 1;
    fake().write_on_stop = false;
    const std::optional<ScriptedExit> end = run(100);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->status, 5);
    EXPECT_EQ(end->origin, "replay_end");
    EXPECT_EQ(fake().recorded, 10);
    EXPECT_EQ(s_frame_count, 13u) << "recording starts at VBlank index 3 (the fourth frame)";
}

TEST_F(ReplayFrameHostTest, ExitAtEndIsExactlyOne)
{
    // "01" would pass a numeric test and the empty text a test for being set, so these values pin
    // an exact comparison with "1".
    for (const char *value : {"true", "yes", "01", ""}) {
        reset();
        setenv("PSX_REPLAY_FILE", "missing.rpl", 1);
        setenv("PSX_REPLAY_EXIT_AT_END", value, 1);
        // Playback is refused here because `play_ok` is 0. Without the exit switch the frames
        // carry on, and the single logged path shows that the start is not tried again.
        EXPECT_FALSE(run(5).has_value()) << "'" << value << "'";
        EXPECT_EQ(fake().played, (std::vector<std::string>{"missing.rpl"})) << "played once";
    }
}

// After `reset` the fake refuses all three starts, the boot recording because it has no free name.
// A playback that cannot start gives 4, a recording that cannot start gives 5.
TEST_F(ReplayFrameHostTest, ScriptedStartFailures)
{
    struct Case {
        const char *variable, *value;
        int status;
        const char *origin;
    } cases[] = {
        {"PSX_REPLAY_FILE", "missing.rpl", 4, "replay_not_played"},
        {"PSX_REPLAY_RECORD_FILE", "/no/such/folder/x.rpl", 5, "replay_not_recorded"},
        {"PSX_REPLAY_RECORD_BOOT", "1", 5, "replay_not_recorded"},
    };
    for (const Case &c : cases) {
        reset();
        setenv(c.variable, c.value, 1);
        // Start index 0 puts the file recording's attempt in the first frame, where the other two
        // cases also fail.
        setenv("PSX_REPLAY_RECORD_AT", "0", 1);
        setenv("PSX_REPLAY_EXIT_AT_END", "1", 1);
        const std::optional<ScriptedExit> end = run(3);
        ASSERT_TRUE(end.has_value()) << c.variable;
        EXPECT_EQ(end->status, c.status) << c.variable;
        EXPECT_EQ(end->origin, c.origin) << c.variable;
        EXPECT_EQ(s_frame_count, 1u) << c.variable << ": on the first frame";
    }
}

TEST_F(ReplayFrameHostTest, PlaybackEndStatusFollowsTheVerdict)
{
    struct Case {
        // Result 1 gives status 0 and result 2 gives 3. Both 0 and the out-of-range 7 fall to 4,
        // so an unknown result does not pass as success.
        int result, status;
    } cases[] = {{1, 0}, {2, 3}, {0, 4}, {7, 4}};
    for (const Case &c : cases) {
        reset();
        setenv("PSX_REPLAY_FILE", "ok.rpl", 1);
        setenv("PSX_REPLAY_EXIT_AT_END", "1", 1);
        setenv("PSX_REPLAY_VERDICT", "verdict.json", 1);
        fake().play_ok = 1;
        fake().last_result = c.result;
        // Playback lasts the default three boundaries. The exit comes in the third frame before
        // its input is applied, hence two applications for three frames.
        const std::optional<ScriptedExit> end = run(20);
        ASSERT_TRUE(end.has_value()) << c.result;
        EXPECT_EQ(end->status, c.status) << c.result;
        EXPECT_EQ(end->origin, "replay_end");
        EXPECT_EQ(s_frame_count, 3u) << "three frames of playback";
        EXPECT_EQ(fake().verdicts, (std::vector<std::string>{"verdict.json"}));
        EXPECT_EQ(fake().replay_applied, 2) << "the replay drives player 1 while it plays (the third frame ends the run)";
    }
}

// The program's own end cuts a scripted playback short: no verdict, and a status that says so. A
// replay named on the command line is scripted without PSX_REPLAY_EXIT_AT_END.
TEST_F(ReplayFrameHostTest, AProgramThatEndsBeforeItsReplayEndsTheRunWithFour)
{
    enum Source { kNone, kEnvironment, kCommandLine };
    struct Case {
        const char *name;
        Source replay;
        bool exit_at_end;
        int status;
    } cases[] = {
        {"a scripted playback still going", kEnvironment, true, 4},
        {"a playback that is not scripted", kEnvironment, false, 7},
        {"a scripted run without a replay", kNone, true, 7},
        {"a playback of the command line still going", kCommandLine, false, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        if (c.replay == kEnvironment) setenv("PSX_REPLAY_FILE", "ok.rpl", 1);
        if (c.replay == kCommandLine) g_replay_cli_path = "ok.rpl";
        if (c.exit_at_end) setenv("PSX_REPLAY_EXIT_AT_END", "1", 1);
        fake().play_ok = 1;
        // Four of ten boundaries are used below, so six remain and the playback is still going
        // when the status is asked for.
        fake().play_frames = 10;
        ASSERT_FALSE(run(4).has_value());
        // Capturing starts after the frames, so the text compared below comes from the status call
        // alone.
        testing::internal::CaptureStderr();
        // 7 is the program's own status. It comes back unchanged unless a scripted replay is still
        // playing, when 4 replaces it.
        EXPECT_EQ(replay_frame_host_end_status(7), c.status);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  c.status == 4 ? "quillfern: the program ended before the replay did: no verdict\n" : "");
    }
}

// "--replay FILE" alone: the run ends with the replay, its status the verdict's.
TEST_F(ReplayFrameHostTest, AReplayOfTheCommandLineEndsTheRunWithItsVerdict)
{
    struct Case {
        int result, status;
    } cases[] = {{1, 0}, {2, 3}, {0, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.result);
        reset();
        // No exit variable is set: naming the replay here is enough to make the run end with it.
        g_replay_cli_path = "cli.rpl";
        fake().play_ok = 1;
        fake().last_result = c.result;
        const std::optional<ScriptedExit> end = run(20);
        ASSERT_TRUE(end.has_value());
        EXPECT_EQ(end->status, c.status);
        EXPECT_EQ(end->origin, "replay_end");
        EXPECT_EQ(fake().played, (std::vector<std::string>{"cli.rpl"}));
    }
}

TEST_F(ReplayFrameHostTest, CommandLineWinsOverTheEnvironment)
{
    setenv("PSX_REPLAY_FILE", "env.rpl", 1);
    setenv("PSX_REPLAY_VERDICT", "env.json", 1);
    g_replay_cli_path = "cli.rpl";
    g_replay_cli_verdict = "cli.json";
    fake().play_ok = 1; // a replay of the command line that cannot be played ends the run
    // Two of the three playback boundaries pass, so the replay is still going and no exit is due.
    ASSERT_FALSE(run(2).has_value());
    EXPECT_EQ(fake().played, (std::vector<std::string>{"cli.rpl"}));
    EXPECT_EQ(fake().verdicts, (std::vector<std::string>{"cli.json"}));
    EXPECT_EQ(fake().vblanks, (std::vector<s32>{0, 1})) << "the index before its increment";
}

TEST_F(ReplayFrameHostTest, FastReplayLatchesFastForwardAndRestoresThePlayersLatch)
{
    setenv("PSX_REPLAY_FILE", "fast.rpl", 1);
    setenv("PSX_REPLAY_FAST", "1", 1);
    fake().play_ok = 1;
    // The calls below use one boundary, then one, then the last two of the four, with one frame to
    // spare after playback has ended.
    fake().play_frames = 4;
    g_manual_turbo_latched = 0;
    run(1);
    EXPECT_EQ(g_manual_turbo_latched, 1);
    EXPECT_EQ(replay_frame_host_manual_turbo(), 0) << "the player's latch is kept";
    g_manual_turbo_latched = 0; // the player cannot turn it off while it plays
    run(1);
    EXPECT_EQ(g_manual_turbo_latched, 1);
    EXPECT_EQ(replay_frame_host_manual_turbo(), 0) << "saved once";
    run(3);
    EXPECT_EQ(g_manual_turbo_latched, 0) << "restored when playback ends";
    // -1 says that no latch of the player's is being held any more; 0 or 1 would be the held
    // value.
    EXPECT_EQ(replay_frame_host_manual_turbo(), -1);

    reset();
    setenv("PSX_REPLAY_FILE", "slow.rpl", 1);
    setenv("PSX_REPLAY_FAST", "true", 1);
    fake().play_ok = 1;
    run(1);
    EXPECT_EQ(g_manual_turbo_latched, 0) << "\"true\" is not \"1\"";
}

TEST_F(ReplayFrameHostTest, PowerOnRecordingNamesItsFileOrSaysWhyNot)
{
    testing::internal::CaptureStdout();
    setenv("PSX_REPLAY_RECORD_BOOT", "1", 1);
    // The second frame shows that the refused recording is not tried again after index 0.
    run(2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "replay_osd: Replay not recorded: no free file name in the replays folder\n");
    ASSERT_EQ(fake().osd.size(), 1u);
    EXPECT_EQ(fake().osd[0].first, "Replay not recorded: no free file name in the replays folder");
    EXPECT_EQ(fake().osd[0].second, 2600u);
    ASSERT_EQ(fake().boot_names.size(), 1u) << "only at index 0";
    EXPECT_TRUE(fake().boot_names[0].ends_with("|replay")) << fake().boot_names[0];

    struct Case {
        // The launcher's name comes first, then the disc serial, and "replay" when both are empty.
        const char *launcher, *serial, *name;
    } cases[] = {{"My Game", "SLUS-01234", "My Game"}, {"", "SLUS-01234", "SLUS-01234"}, {"", "", "replay"}};
    for (const Case &c : cases) {
        reset();
        setenv("PSX_REPLAY_RECORD_BOOT", "1", 1);
        std::snprintf(g_launcher_replay_name, sizeof g_launcher_replay_name, "%s", c.launcher);
        replay_frame_host_set_disc_serial(c.serial);
        fake().free_name = "replays/free.rpl";
        fake().power_on_ok = 1;
        run(1);
        ASSERT_EQ(fake().boot_names.size(), 1u);
        EXPECT_TRUE(fake().boot_names[0].ends_with(std::string("|") + c.name)) << fake().boot_names[0];
        EXPECT_EQ(fake().power_on, (std::vector<std::string>{"replays/free.rpl"}));
        EXPECT_STREQ(s_replay_frame_host.power_on_path, "replays/free.rpl");
    }

    reset();
    g_launcher_record_replay = 1;
    // Both are asked for at once. Even though the fake refuses this playback, the host does not
    // fall back to a power-on recording.
    setenv("PSX_REPLAY_FILE", "play.rpl", 1);
    run(1);
    EXPECT_TRUE(fake().boot_names.empty()) << "a replay to play wins over recording";
}

TEST_F(ReplayFrameHostTest, SeedOneTestInputDrawsAPairEveryEighthFrameOnlyWhileRecording)
{
    setenv("PSX_REPLAY_TEST_INPUT_SEED", "1", 1);
    setenv("PSX_REPLAY_RECORD_FILE", "seed.rpl", 1);
    run(1); // reads the environment: a scripted recording
    ASSERT_EQ(g_replay_scripted_record, 1);
    // Puts the generator back to its seed, so the calls below begin with the first draw whatever
    // the frame above used.
    replay_test_input_reset();
    // seed x 1664525 + 1013904223: 0x3C88596C and 0x5E8885DB have bit 20 clear (no buttons);
    // 0x8116017E presses bits 13 and 4; 0xB4733AC5 bits 12 and 7.
    const u16 want[] = {0xFFFF, 0xFFFF, 0xDFEF, 0xEF7F};
    std::vector<u16> words;
    for (int frame = 0; frame < 32; ++frame) {
        u32 sticks = 0;
        words.push_back(replay_live_p1(-1, 2, &sticks));
        EXPECT_EQ(sticks, 0x80808080u);
    }
    // Buttons are active low: a pressed one clears its bit. Bits 13 and 4 turn 0xFFFF into 0xDFEF,
    // and `frame / 8` maps frames 16 to 23 to that third draw.
    for (int frame = 0; frame < 32; ++frame) EXPECT_EQ(words[frame], want[frame / 8]) << "frame " << frame;

    for (const int state : {0, 3, 4}) {
        u32 sticks = 0;
        EXPECT_EQ(replay_live_p1(0x7FFF, state, &sticks), 0x7FFF) << "state " << state << ": the override";
        EXPECT_EQ(replay_live_p1(-1, state, &sticks), 0xFFFF) << "state " << state << ": nothing held";
    }
    u32 sticks = 0;
    // State 1 takes test input just as state 2 does. Clearing bits 12 and 4 of 0xFFFF gives
    // 0xEFEF.
    EXPECT_EQ(replay_live_p1(-1, 1, &sticks), 0xEFEF)
        << "the fifth draw (0x0CF06D60: bits 12 and 4): playback did not advance the frame counter";

    reset();
    setenv("PSX_REPLAY_TEST_INPUT_SEED", "1", 1);
    run(1);
    EXPECT_EQ(g_replay_scripted_record, 0);
    EXPECT_EQ(replay_live_p1(0x1234, 2, &sticks), 0x1234) << "no test input without a scripted recording";
}

TEST_F(ReplayFrameHostTest, FrameTimesSampleEachFrameAndWriteTheirCsv)
{
    testsupport::enter_private_dir();
    setenv("PSX_REPLAY_FRAME_TIMES", "times.csv", 1);
    // In state 1 the boundary wrap returns 0, so the samples are taken without a replay feeding
    // input. The state column below repeats this value.
    fake().state = 1;
    run(1); // arms
    for (int i = 0; i < 3; ++i) {
        // The counter is a running total while the file holds the cycles of one frame, so each row
        // should show just this step. The first frame only sets the starting point, and three more
        // give three rows.
        psx_cycle_count += 564480;
        run(1);
    }
    EXPECT_EQ(replay_frame_times_count(), 3u);
    replay_frame_times_write();
    std::ifstream in("times.csv");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "vblank,us,state,cycles,pal");
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(std::getline(in, line));
        std::istringstream fields(line);
        std::string index, us, state, cycles, pal;
        std::getline(fields, index, ',');
        // Read only to get past it: the time taken differs from run to run, so its value is not
        // checked.
        std::getline(fields, us, ',');
        std::getline(fields, state, ',');
        std::getline(fields, cycles, ',');
        std::getline(fields, pal, ',');
        EXPECT_EQ(index, std::to_string(i));
        EXPECT_EQ(state, "1");
        EXPECT_EQ(cycles, "564480");
        EXPECT_EQ(pal, "0");
    }
    EXPECT_FALSE(std::getline(in, line));
    replay_frame_times_reset();
    std::remove("times.csv");
}

TEST_F(ReplayFrameHostTest, NoFrameTimesWithoutThePath)
{
    run(4);
    EXPECT_EQ(replay_frame_times_count(), 0u);
}

TEST_F(ReplayFrameHostTest, TheRecMarkFollowsTheSessionsBlink)
{
    // Drops marks the reset may have caused, so the list holds those of the seven frames below.
    fake().rec_marks.clear();
    run(2);
    fake().state = 2; // recording: the fake's mark is lit
    run(3);
    fake().state = 0;
    run(2);
    EXPECT_EQ(fake().rec_marks, (std::vector<int>{0, 1, 0})) << "told on each change only";
}

TEST_F(ReplayFrameHostTest, InputRouteEndStatusPassesThroughUnchanged)
{
    // 0 is among them because a status of 0 must still end the run and not be taken for no ending.
    for (const int status : {0, 2, 7, 255}) {
        reset();
        fake().route_status = status;
        const std::optional<ScriptedExit> end = run(1);
        ASSERT_TRUE(end.has_value());
        EXPECT_EQ(end->status, status);
        EXPECT_EQ(end->origin, "input_route_markers_complete");
    }
}

using ReplayFrameHostDeathTest = ReplayFrameHostTest;

// The real ending: the process exits with the status and has recorded the origin.
TEST_F(ReplayFrameHostDeathTest, AnUnplayableReplayEndsTheProcessWithFour)
{
    setenv("PSX_REPLAY_FILE", "missing.rpl", 1);
    setenv("PSX_REPLAY_EXIT_AT_END", "1", 1);
    // The statement runs in a child process. The exit handler prints the origin on the way out,
    // which shows both that the process left through a normal exit and what was recorded. If the
    // run came back, the abort would end the child by a signal and the exit code check would fail.
    EXPECT_EXIT(
        {
            fake().real_exit = true;
            std::atexit([] { std::fprintf(stderr, "origin=%s\n", psx_crash_trace_exit_origin()); });
            run(2);
            std::fprintf(stderr, "still running\n");
            std::abort();
        },
        testing::ExitedWithCode(4), "origin=replay_not_played\n");
}

// The process really ends: with the verdict once the replay is over, with 4 when the window closes
// while it still plays.
TEST_F(ReplayFrameHostDeathTest, AScriptedReplayEndsTheProcessWithItsStatus)
{
    g_replay_cli_path = "cli.rpl";
    fake().play_ok = 1;
    fake().last_result = 1;
    EXPECT_EXIT(
        {
            fake().real_exit = true;
            run(20);
            std::abort();
        },
        testing::ExitedWithCode(0), "");
    // The first child used up its own copy of the fake, so this one still had three frames. Ten
    // keep the replay going past the two frames run below.
    fake().play_frames = 10;
    // The window close asks for status 0, but the unfinished replay turns it into 4.
    EXPECT_EXIT(
        {
            fake().real_exit = true;
            run(2);
            host_frame_exit(0, "sdl_window_close");
        },
        testing::ExitedWithCode(4), "the program ended before the replay did: no verdict\n");
}

} // namespace
