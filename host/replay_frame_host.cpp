// The host frame's side of replays. The replay session owns the file format, recording and
// playback; this host decides, from the command line and the environment, when to play, when to
// record and for how long, feeds the session player 1's live input each frame, and ends scripted
// runs with a status a tool can check: 0 success, 3 diverged, 4 not played or failed, 5 not
// recorded.
#include "host/replay_frame_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "config/input_file.h"
#include "core/psx_clock.h"
#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "host/host_frame.h"
#include "host/host_frame_services.h"
#include "host/replay_host.h"
#include "host/sdl_facade.h"
#include "host/session_services.h"
#include "host/start_options.h"
#include "input/host_hotkeys.h"
#include "input/host_input_needs.h"
#include "input/pad_external_input.h"
#include "states/replay_session.h"
#include "states/savestate.h"
#include "ui/host_osd.h"

extern "C" {
// Steps the replay session once per host frame and turns command-line, environment and launcher
// requests into calls on it. replay_frame_host_run reads the requests on its first call, starts
// whatever is due at the current VBlank index, passes player 1's word through the session and then
// reacts to the state that results. s_replay_frame_host carries the requests and the previous
// frame's state, and a change from busy to idle between frames is how the end of a replay is
// noticed. The session's word and sticks land in g_replay_p1_buttons and g_replay_p1_sticks, which
// apply_replay_p1_to_sio hands to the ports.
ReplayFrameHost s_replay_frame_host;
int g_replay_scripted_record = 0;
u16 g_replay_p1_buttons = 0xFFFF;
u32 g_replay_p1_sticks = 0x80808080u;
int g_launcher_record_replay = 0;
char g_launcher_replay_name[128] = {};
}

namespace {

// The numbers replay_session_state() answers with; they must stay equal to the session's own.
// replay_overlay_unpin_if_idle also tests for 0 as idle.
constexpr int kStateIdle = 0;
constexpr int kStateRecordArmed = 1;
constexpr int kStateRecording = 2;
constexpr int kStatePlayWaiting = 3;
constexpr int kStatePlaying = 4;

constexpr int kExitSuccess = 0;
constexpr int kExitDiverged = 3;
constexpr int kExitNotPlayed = 4;
constexpr int kExitNotRecorded = 5;

// Buttons are active-low, so all ones means nothing is pressed; a stick byte of 0x80 is the
// centre.
constexpr u16 kNothingHeld = 0xFFFF;
constexpr u32 kSticksCentred = 0x80808080u;
constexpr size_t kFrameTimesReserve = 65536;
constexpr u32 kNoFreeNameOsdMs = 2600;
constexpr const char *kNoFreeName = "Replay not recorded: no free file name in the replays folder";

// Each sample is packed into two words. `times` holds microseconds above an 8-bit session state,
// `cycles` holds emulated cycles above a PAL bit. The last_* fields are the baseline the next
// sample is measured from.
struct FrameTimes {
    int read = 0; // PSX_REPLAY_FRAME_TIMES has been read
    std::string path;
    std::vector<u64> times, cycles;
    u64 last_time_ns = 0;
    u64 last_cycles = 0;
    bool writer_registered = false;
};

struct TestInput {
    int read = 0; // PSX_REPLAY_TEST_INPUT_SEED has been read
    u32 seed = 0;
    u32 frame = 0;
    u16 word = kNothingHeld;
};

FrameTimes s_frame_times;
int s_rec_mark = -1; // what the OSD was last told; -1 nothing yet
TestInput s_test_input;
// Set through replay_frame_host_set_disc_serial and used for the power-on recording's name;
// replay_host.cpp keeps a separate string of the same name with its own setter.
std::string s_disc_serial;

// Needs exactly "1": "10" or "true" counts as off, unlike begins_with_one in replay_host.cpp.
bool env_is_one(const char *name)
{
    const char *v = std::getenv(name);
    return v && std::strcmp(v, "1") == 0;
}

// The variable's text, or empty when unset.
std::string env_text(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

// A decimal variable; `fallback` when unset, empty or not a whole number.
s64 env_decimal(const char *name, s64 fallback)
{
    const char *v = std::getenv(name);
    if (!v || !v[0]) return fallback;
    char *end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    // The whole text must be consumed, so "12x" gives the fallback and not 12. A negative number
    // is accepted, which lets -1 be written out to mean none.
    return *end == '\0' ? static_cast<s64>(n) : fallback;
}

// Paths longer than the host keeps are refused rather than cut: a cut path names another file.
bool keep_path(char (&buffer)[REPLAY_PATH_BYTES], const std::string &path)
{
    // The terminator needs a byte too, so 1023 characters is the longest path kept.
    if (path.empty() || path.size() >= REPLAY_PATH_BYTES) return false;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

// Runs on the first frame after start or after replay_frame_host_reset, so a variable changed
// later has no effect until then. A path or verdict from the command line wins over its
// environment counterpart.
void read_environment(ReplayFrameHost &h)
{
    h.initialised = 1;
    std::string play = g_replay_cli_path.empty() ? env_text("PSX_REPLAY_FILE") : g_replay_cli_path;
    h.has_play_file = keep_path(h.play_file, play);
    if (!play.empty() && !h.has_play_file)
        std::fprintf(stderr, "quillfern: replay path too long, not played\n");
    const std::string record = env_text("PSX_REPLAY_RECORD_FILE");
    h.has_record_file = keep_path(h.record_file, record);
    if (!record.empty() && !h.has_record_file)
        std::fprintf(stderr, "quillfern: replay record path too long, not recorded\n");
    // The default of -1 means a record file given without PSX_REPLAY_RECORD_AT starts no recording
    // by itself.
    h.record_at = env_decimal("PSX_REPLAY_RECORD_AT", -1);
    h.record_frames = env_decimal("PSX_REPLAY_RECORD_FRAMES", -1);
    // A replay named on the command line is a scripted run: its status tells how it played.
    h.exit_at_end = env_is_one("PSX_REPLAY_EXIT_AT_END") || !g_replay_cli_path.empty();
    const std::string verdict = g_replay_cli_verdict.empty() ? env_text("PSX_REPLAY_VERDICT") : g_replay_cli_verdict;
    if (!verdict.empty()) replay_session_set_verdict_path(verdict.c_str());
    h.fast = g_replay_cli_fast ? 1 : env_is_one("PSX_REPLAY_FAST");
    const bool record_boot = env_is_one("PSX_REPLAY_RECORD_BOOT");
    // Playback wins over a power-on recording: with a kept play file, neither the launcher's
    // request nor PSX_REPLAY_RECORD_BOOT starts one.
    h.record_power_on = !h.has_play_file && (g_launcher_record_replay || record_boot);
    // A launcher recording is not scripted, so the player's real input is recorded and the test
    // input stays off.
    g_replay_scripted_record = !record.empty() || record_boot;
}

// The OSD's REC mark follows the session's blink; told only when it changes.
void follow_rec_mark(int on)
{
    // s_rec_mark starts at -1, which differs from both 0 and 1, so the first frame tells the OSD
    // its state even when the mark is off.
    if (on == s_rec_mark) return;
    s_rec_mark = on;
    host_osd_set_rec(on);
}

void end_run(int status, const char *origin) { host_frame_exit(status, origin); }

// A file exists for reading (never blocks on a FIFO; any kind of file counts).
bool readable(const char *path)
{
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void start_play_file(ReplayFrameHost &h)
{
    if (!h.has_play_file) return;
    // Cleared before the attempt, so a file that fails to play is not tried again on the next
    // frame.
    h.has_play_file = 0;
    if (!replay_session_play_file(h.play_file) && h.exit_at_end) end_run(kExitNotPlayed, "replay_not_played");
}

void start_record_file(ReplayFrameHost &h, u64 index)
{
    // The exact match on the index makes this fire on one frame. record_at must be tested for a
    // negative value first, because the cast would turn -1 into a huge unsigned index.
    if (!h.has_record_file || h.record_at < 0 || index != static_cast<u64>(h.record_at)) return;
    if (!replay_session_record_to(h.record_file) && h.exit_at_end) end_run(kExitNotRecorded, "replay_not_recorded");
}

// The replays folder under the save root comes first; without a root, the save state folder itself
// is used with no subfolder, and the current directory is the last resort.
std::string power_on_folder()
{
    const char *root = savestate_root_dir();
    if (root && root[0]) return std::string(root) + "/replays";
    const char *dir = savestate_dir();
    if (dir && dir[0]) return dir;
    return ".";
}

// The launcher's name wins, then the disc serial, then the plain word "replay".
std::string power_on_name()
{
    if (g_launcher_replay_name[0]) return g_launcher_replay_name;
    if (!s_disc_serial.empty()) return s_disc_serial;
    return "replay";
}

void start_power_on_recording(ReplayFrameHost &h, u64 index)
{
    // Index 0 is the one frame on which replay_host_at_power_on can answer yes, so a later start
    // is not attempted.
    if (!h.record_power_on || index != 0) return;
    std::string folder = power_on_folder();
    if (folder.size() >= REPLAY_PATH_BYTES) folder = ".";
    std::error_code ignored;
    // The error_code overload keeps a file system error from throwing out of the frame.
    std::filesystem::create_directories(folder, ignored);
    char path[REPLAY_PATH_BYTES] = {};
    bool ok = replay_session_boot_path(folder.c_str(), power_on_name().c_str(), static_cast<s64>(std::time(nullptr)),
                                       path, sizeof path) != 0;
    if (!ok) {
        std::printf("replay_osd: %s\n", kNoFreeName);
        std::fflush(stdout);
        host_osd_push(kNoFreeName, kNoFreeNameOsdMs);
    } else {
        ok = replay_session_record_power_on(path) != 0;
        // The path is kept only once recording has started: recording_into_a_file and the exit
        // status both read a non-empty power_on_path as a recording made by this host.
        if (ok) std::memcpy(h.power_on_path, path, sizeof path);
    }
    if (!ok && h.exit_at_end) end_run(kExitNotRecorded, "replay_not_recorded");
}

// Reads the state and lets go of the overlay tier pin once the session is idle. The frame calls it
// before and after the boundary, since the boundary can itself end a replay.
int session_state_releasing_idle_pin()
{
    const int state = replay_session_state();
    if (state == kStateIdle) replay_overlay_unpin_if_idle();
    return state;
}

bool recording_into_a_file(const ReplayFrameHost &h) { return h.has_record_file || h.power_on_path[0]; }

// Offers the live input to the session for this frame. When the session declines, the caller's
// override goes back unchanged and the replay globals are not touched; otherwise the session's
// word is returned, which as a u16 is never negative and so counts as input.
int boundary_word(ReplayFrameHost &h, int input_override, int state)
{
    u32 sticks = kSticksCentred;
    const u16 live = replay_live_p1(input_override, state, &sticks);
    u16 out_word = kNothingHeld;
    u32 out_sticks = kSticksCentred;
    if (!replay_session_boundary(live, &sticks, &out_word, &out_sticks)) return input_override;
    g_replay_p1_buttons = out_word;
    g_replay_p1_sticks = out_sticks;
    // Counts only frames that began in the recording state, not armed ones. With record_frames at
    // 600 the toggle comes on the 600th such frame; the test for equality keeps later frames from
    // toggling recording back on.
    if (recording_into_a_file(h) && state == kStateRecording && h.record_frames > 0 &&
        ++h.recorded_frames == h.record_frames)
        replay_session_toggle_record();
    return out_word;
}

// Saves the player's latch on the first frame of a fast replay and puts it back on the first frame
// that is no longer playing. With the latch at 0, saved_fast_forward goes from -1 to 0 and back to
// -1, while the latch goes to 1 and back to 0.
void follow_fast_replay(ReplayFrameHost &h, int state)
{
    const bool playing = state == kStatePlayWaiting || state == kStatePlaying;
    if (playing && h.fast) {
        // Saved only while the slot is -1: on the second frame the latch already holds the forced
        // 1, and saving that would lose the player's choice.
        if (h.saved_fast_forward < 0) h.saved_fast_forward = g_manual_turbo_latched;
        g_manual_turbo_latched = 1;
    } else if (!playing && h.saved_fast_forward >= 0) {
        g_manual_turbo_latched = h.saved_fast_forward;
        h.saved_fast_forward = -1;
    }
}

void end_at_replay_end(ReplayFrameHost &h, int state)
{
    // Acts only on the step from busy to idle, so a session that never started anything does not
    // end the run.
    if (!h.exit_at_end || h.previous_state == kStateIdle || state != kStateIdle) return;
    int status;
    if (h.previous_state == kStateRecordArmed || h.previous_state == kStateRecording) {
        const char *file = h.has_record_file ? h.record_file : h.power_on_path;
        // A recording counts as made when its file can be opened, so the status reflects what is
        // on disk and not just what the session reported.
        status = file[0] && readable(file) ? kExitSuccess : kExitNotRecorded;
    } else {
        const int result = replay_session_last_result();
        // Session result 1 is a match and 2 a divergence; any other value means no verdict was
        // reached and gives 4.
        status = result == 1 ? kExitSuccess : result == 2 ? kExitDiverged : kExitNotPlayed;
    }
    // The replay is over: the end of the run that follows does not cut it short.
    h.previous_state = state;
    end_run(status, "replay_end");
}

// Makes repeatable pad input from a seed for scripted recordings. *drew tells the caller whether
// the word counts, because a drawn word can also be 0xFFFF. A seed of 0 or an unset variable turns
// it off.
u16 test_input_word(int state, u32 *sticks, bool *drew)
{
    TestInput &t = s_test_input;
    if (!t.read) {
        t.read = 1;
        t.seed = static_cast<u32>(env_decimal("PSX_REPLAY_TEST_INPUT_SEED", 0));
    }
    *drew = false;
    if (!t.seed || !g_replay_scripted_record || state == kStateIdle || state == kStatePlayWaiting ||
        state == kStatePlaying)
        return kNothingHeld;
    *drew = true;
    // A new word is drawn every eighth frame and held in between. When bit 20 of the seed is set,
    // one button from bits 12 to 15 and one from bits 4 to 7 are pressed by clearing them: if seed
    // bits 24-25 hold 2 and bits 28-29 hold 1, bits 14 and 5 are cleared and the word is 0xBFDF.
    if (t.frame % 8 == 0) {
        t.seed = t.seed * 1664525u + 1013904223u;
        t.word = kNothingHeld;
        if (t.seed & (1u << 20)) {
            t.word = static_cast<u16>(t.word & ~(1u << (12 + ((t.seed >> 24) & 3))));
            t.word = static_cast<u16>(t.word & ~(1u << (4 + ((t.seed >> 28) & 3))));
        }
    }
    ++t.frame;
    *sticks = kSticksCentred;
    return t.word;
}

// The first byte goes lowest: 80, 80, FF, 00 packs to 0x00FF8080. apply_replay_p1_to_sio unpacks
// in the same order, so the two must change together.
u32 pack_sticks(const u8 sticks[4])
{
    return static_cast<u32>(sticks[0]) | static_cast<u32>(sticks[1]) << 8 | static_cast<u32>(sticks[2]) << 16 |
           static_cast<u32>(sticks[3]) << 24;
}

} // namespace

extern "C" {

void replay_frame_host_reset(void)
{
    s_replay_frame_host = ReplayFrameHost{};
    // These three need -1, because the zero that ReplayFrameHost{} leaves is a real value: a saved
    // latch that is off, or a recording due at VBlank 0.
    s_replay_frame_host.saved_fast_forward = -1;
    s_replay_frame_host.record_at = -1;
    s_replay_frame_host.record_frames = -1;
    g_replay_scripted_record = 0;
    g_replay_p1_buttons = kNothingHeld;
    g_replay_p1_sticks = kSticksCentred;
    s_rec_mark = -1;
}

// Reads the sources directly and not s_replay_frame_host, because the digest prefetch can ask
// before the first frame has filled that in.
int replay_frame_host_start_asks_for_replay(void)
{
    const bool play = !g_replay_cli_path.empty() || !env_text("PSX_REPLAY_FILE").empty();
    const bool record = !env_text("PSX_REPLAY_RECORD_FILE").empty() || env_is_one("PSX_REPLAY_RECORD_BOOT") ||
                        g_launcher_record_replay;
    return play || record ? 1 : 0;
}

s32 replay_frame_host_manual_turbo(void) { return s_replay_frame_host.saved_fast_forward; }

int replay_frame_host_end_status(int status)
{
    const ReplayFrameHost &h = s_replay_frame_host;
    // previous_state is the last completed frame's state, so a replay that end_at_replay_end has
    // already finished is not mistaken for one cut short.
    if (!h.exit_at_end || (h.previous_state != kStatePlayWaiting && h.previous_state != kStatePlaying)) return status;
    std::fprintf(stderr, "quillfern: the program ended before the replay did: no verdict\n");
    return kExitNotPlayed;
}

void replay_frame_host_set_disc_serial(const char *serial) { s_disc_serial = serial ? serial : ""; }

u16 replay_live_p1(int input_override, int state, u32 *sticks)
{
    *sticks = kSticksCentred;
    bool drew = false;
    const u16 test = test_input_word(state, sticks, &drew);
    if (drew) return test;
    if (input_override >= 0) return static_cast<u16>(input_override & 0xFFFF);
    PsxNetPad pad = psx_net_pad_neutral();
    if (pad_ext_resolve(pad_ext_host_ops(), 0, &pad)) {
        *sticks = pack_sticks(pad.sticks);
        return pad.buttons;
    }
    return kNothingHeld;
}

// The first call only sets the baseline, so sample 0 covers the time between the first and second
// calls. With no path set, later calls return without storing anything.
void replay_frame_times_tick(int state)
{
    FrameTimes &f = s_frame_times;
    const u64 now = psx_monotonic_ns();
    if (!f.read) {
        f.read = 1;
        f.path = env_text("PSX_REPLAY_FRAME_TIMES");
        if (f.path.empty()) return;
        f.times.reserve(kFrameTimesReserve);
        f.cycles.reserve(kFrameTimesReserve);
        if (!f.writer_registered) {
            f.writer_registered = true;
            std::atexit(replay_frame_times_write);
        }
        f.last_time_ns = now;
        f.last_cycles = psx_cycle_count;
        return;
    }
    if (f.path.empty()) return;
    const u64 us = (now - f.last_time_ns) / 1000;
    // 16683 microseconds in state 4 are stored as 16683 * 256 + 4 = 4270852; the writer shifts and
    // masks them apart again.
    f.times.push_back(us << 8 | static_cast<u64>(state & 0xFF));
    f.cycles.push_back((psx_cycle_count - f.last_cycles) << 1 | (psx_video_timing_is_pal() ? 1u : 0u));
    f.last_time_ns = now;
    f.last_cycles = psx_cycle_count;
}

void replay_frame_times_write(void)
{
    const FrameTimes &f = s_frame_times;
    if (f.path.empty()) return;
    FILE *out = std::fopen(f.path.c_str(), "w");
    if (!out) {
        std::fprintf(stderr, "quillfern: cannot write frame times to %s\n", f.path.c_str());
        return;
    }
    std::fprintf(out, "vblank,us,state,cycles,pal\n");
    for (size_t i = 0; i < f.times.size() && i < f.cycles.size(); ++i)
        std::fprintf(out, "%zu,%llu,%u,%llu,%u\n", i, static_cast<unsigned long long>(f.times[i] >> 8),
                     static_cast<unsigned>(f.times[i] & 0xFF), static_cast<unsigned long long>(f.cycles[i] >> 1),
                     static_cast<unsigned>(f.cycles[i] & 1));
    std::fclose(out);
}

u64 replay_frame_times_count(void) { return s_frame_times.times.size(); }

void replay_frame_times_reset(void)
{
    // An exit handler cannot be taken back, so the flag survives the reset; losing it would
    // register the writer twice.
    const bool registered = s_frame_times.writer_registered;
    s_frame_times = FrameTimes{};
    s_frame_times.writer_registered = registered;
}

void replay_test_input_reset(void) { s_test_input = TestInput{}; }

// The order matters: the frame's index is published and the starts are made before the state is
// read, so a replay started now already takes part in this frame's boundary.
int replay_frame_host_run(int input_override)
{
    ReplayFrameHost &h = s_replay_frame_host;
    replay_frame_times_tick(replay_session_state());
    follow_rec_mark(replay_session_rec_visible(psx_sdl_get_ticks()) ? 1 : 0);
    if (!h.initialised) read_environment(h);
    const u64 index = h.vblank_index;
    replay_vblank_set(static_cast<s32>(index));
    ++h.vblank_index;
    start_play_file(h);
    start_record_file(h, index);
    start_power_on_recording(h, index);
    int state = session_state_releasing_idle_pin();
    // Both states must be idle to leave early. If the session went idle since the last frame, the
    // rest still has to run to restore the fast-forward latch and to end a scripted run.
    if (state == kStateIdle && h.previous_state == kStateIdle) return input_override;
    const int word = boundary_word(h, input_override, state);
    state = session_state_releasing_idle_pin();
    follow_fast_replay(h, state);
    end_at_replay_end(h, state);
    // Stored last, since the end check above compares the new state with the previous frame's.
    h.previous_state = state;
    return word;
}

} // extern "C"
