// The debug server's pad words: frame-limited overrides, a route file preloaded before the first
// frame with its refusals, DualShock and two-pad routes, seeking, the update poll and the histogram
// switches. The binary wraps fclose so that the close of one chosen file can fail.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/frame_count.h"
#include "debug/debug_input_histogram.h"
#include "debug/debug_input_route.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "debug/debug_update_clock.h"
#include "input/sio.h"
#include "states/input_route_session.h"

namespace {
// The file whose close fails (empty: none), known by its device and inode.
std::string s_failing_close;

// Compares identity rather than name, because a FILE carries no path: the chosen path and the open
// descriptor must agree in both device and inode. With no file chosen, or when either lookup
// fails, the close counts as an ordinary one.
bool is_failing_close(FILE *file)
{
    struct stat chosen, closing;
    return !s_failing_close.empty() && stat(s_failing_close.c_str(), &chosen) == 0 &&
           fstat(fileno(file), &closing) == 0 && chosen.st_dev == closing.st_dev && chosen.st_ino == closing.st_ino;
}
} // namespace

extern "C" {
// Under the linker's --wrap, calls to fclose go to the __wrap_ function below, and this name
// reaches the C library's own fclose.
int __real_fclose(FILE *file);
// The stream is closed either way; the chosen file's close reports a failure.
int __wrap_fclose(FILE *file)
{
    // The identity check has to come before the real close, since fileno needs a stream that is
    // still open.
    const bool fail = file && is_failing_close(file);
    const int closed = __real_fclose(file);
    return fail ? EOF : closed;
}
}

namespace {

// Pad words are active low, so a set bit is a released button and 0xFFBF holds just the button of
// bit 6. This word is distinct from the getters' -1, which means that no override applies.
constexpr u16 kNothingHeld = 0xFFFF;

// One QFRNTI2 record. It is serialised field by field in dualshock(), so the padding of this
// struct does not reach the file.
struct Record {
    u32 frame;
    u16 buttons;
    u8 axes[4];
    u8 mode_button;
};

void put32(std::string &out, u32 v)
{
    // Least significant byte first, whatever the host order: 0x201 becomes 01 02 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put16(std::string &out, u16 v)
{
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
}

// Builds the 24 bytes that precede the records: 8 of magic, then version, record size, frame count
// and a zero word. Tests that cut or patch a file rely on records starting at offset 24.
std::string header(const char *magic, u32 version, u32 size, u32 frames)
{
    // The explicit length takes in the literal's terminator: seven characters and a zero byte make
    // up the eight.
    std::string out(magic, 8);
    put32(out, version);
    put32(out, size);
    put32(out, frames);
    put32(out, 0);
    return out;
}

// Each record takes 8 bytes: a frame number counted from 1, the pad word and a zero half-word.
std::string digital(const std::vector<u16> &words)
{
    std::string out = header("QFRNTI1", 1, 8, static_cast<u32>(words.size()));
    for (size_t i = 0; i < words.size(); ++i) {
        put32(out, static_cast<u32>(i + 1));
        put16(out, words[i]);
        put16(out, 0);
    }
    return out;
}

std::string dualshock(const std::vector<Record> &records)
{
    std::string out = header("QFRNTI2", 2, 12, static_cast<u32>(records.size()));
    for (const Record &r : records) {
        put32(out, r.frame);
        put16(out, r.buttons);
        out.append(reinterpret_cast<const char *>(r.axes), 4);
        out.push_back(static_cast<char>(r.mode_button));
        // The closing zero byte brings the record to the 12 bytes announced in the header: 4 + 2 +
        // 4 + 1 + 1.
        out.push_back(0);
    }
    return out;
}

// A version-3 route of two digital pads: one {port 1, port 2} word pair per frame.
std::string two_pad(const std::vector<std::pair<u16, u16>> &frames)
{
    std::string out("QFRNTI3", 8);
    put32(out, 3);
    // The record size: a frame number and two ports of word plus zero half-word, 4 + 4 + 4.
    put32(out, 12);
    put32(out, static_cast<u32>(frames.size()));
    put32(out, 0);
    put32(out, 16); // the port layout entry
    put32(out, 0x201);
    put32(out, 6);
    // The length is given because the literal holds zero bytes; without it the string would end
    // after its first byte.
    out += std::string("\x02\0\0\0\x01\x01\0\0", 8);
    for (size_t i = 0; i < frames.size(); ++i) {
        put32(out, static_cast<u32>(i + 1));
        put16(out, frames[i].first);
        put16(out, 0);
        put16(out, frames[i].second);
        put16(out, 0);
    }
    return out;
}

// Cleared before and after each test of the fixture, so that neither the caller's environment nor
// an earlier test decides a result. A test that sets a switch not listed here has to unset it
// itself.
const char *const kSwitches[] = {"PSX_INPUT_UPDATE_CLOCK", "PSX_INPUT_UPDATE_DECISIONS", "PSX_INPUT_ROUTE_MODE_MODEL", "PSX_INPUT_ROUTE_PAD_ACK_MODEL",
                                 "PSX_INPUT_ROUTE_AXIS_MODEL", "PSX_INPUT_HISTOGRAM_RANGE", "PSX_INPUT_HISTOGRAM_SITES",
                                 "PSX_INPUT_ROUTE_CAPTURE_DIR", "PSX_INPUT_ROUTE_PORT2"};

// Gives each test an unloaded route, a frame count of zero and a temporary route file. The
// process-wide pad overrides are saved first and put back at the end, because tests edit them in
// place.
class DebugInputRoute : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *name : kSwitches) unsetenv(name);
        saved_pad_ = *debug_pad_overrides();
        debug_input_route_reset();
        // A preload is admitted only while the frame count is zero.
        s_frame_count = 0;
        char name[] = "/tmp/db-input-route-XXXXXX";
        // mkstemp fills in the X characters and creates the file; the descriptor is not needed,
        // since write() and the preload both open the file by path.
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = name;
    }
    void TearDown() override
    {
        std::remove(path_.c_str());
        // The reset comes before the saved overrides are copied back, so the saved values are the
        // ones that remain.
        debug_input_route_reset();
        *debug_pad_overrides_edit() = saved_pad_;
        s_frame_count = 0;
        for (const char *name : kSwitches) unsetenv(name);
    }
    void write(const std::string &bytes)
    {
        // Truncates, so a test can write several routes in turn to the same path. A failed ASSERT
        // here records the failure but returns only from this helper, not from the test.
        FILE *f = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        ASSERT_EQ(std::fclose(f), 0);
    }
    // The preload's answer with what it printed on standard output and standard error.
    int preload(std::string *out = nullptr, std::string *err = nullptr)
    {
        // Both streams are captured on every call, and the text is dropped when the caller passes
        // no string for it. Output printed after the preload, such as a replay failure in a child,
        // goes to the real streams again.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int answer = debug_server_preload_input_route(path_.c_str());
        const std::string o = testing::internal::GetCapturedStdout();
        const std::string e = testing::internal::GetCapturedStderr();
        if (out) *out = o;
        if (err) *err = e;
        return answer;
    }
    // A frame as the host runs it: the counter moves, then the word is taken.
    int frame()
    {
        // Incrementing first makes the first call frame 1, the number carried by a route's first
        // record.
        ++s_frame_count;
        return debug_server_get_input_override();
    }

    PsxDebugPadOverrides saved_pad_{};
    std::string path_;
};

// A frame count of 3 serves three calls and the fourth answers -1, while a count of 0 sets no
// limit. Writing -1 as the word ends an unlimited override.
TEST_F(DebugInputRoute, AFrameLimitedOverrideEndsAfterItsFramesAndAnUnlimitedOneHolds)
{
    PsxDebugPadOverrides &pad = *debug_pad_overrides_edit();
    pad.input_override = 0xFFBF;
    pad.input_frames = 3;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(frame(), 0xFFBF) << i;
    EXPECT_EQ(frame(), -1);
    pad.input_override = 0xFFEF;
    pad.input_frames = 0;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(frame(), 0xFFEF) << i;
    pad.input_override = -1;
    EXPECT_EQ(frame(), -1);

    pad.input_override_p2 = 0xFFFE;
    pad.input_frames_p2 = 1;
    // The frame counter does not move between these two calls, so the port-2 limit is used up by
    // calls of the getter.
    EXPECT_EQ(debug_server_get_input_override_port2(), 0xFFFE);
    EXPECT_EQ(debug_server_get_input_override_port2(), -1);
}

TEST_F(DebugInputRoute, ConnectionOverridesExistForTheTwoPortsOnly)
{
    PsxDebugPadOverrides &pad = *debug_pad_overrides_edit();
    pad.connected[0] = 0;
    pad.connected[1] = 1;
    EXPECT_EQ(debug_server_get_pad_connected_override(0), 0);
    EXPECT_EQ(debug_server_get_pad_connected_override(1), 1);
    // Indexes on either side of the two-entry array get the "no override" answer.
    EXPECT_EQ(debug_server_get_pad_connected_override(2), -1);
    EXPECT_EQ(debug_server_get_pad_connected_override(-1), -1);
}

// Equal neighbouring words are merged into one step, hence frames=5 but steps=1. Once its words
// run out, the route goes on answering with nothing held instead of -1, and the consumed count
// keeps growing: 5 played and 3 past the end give 8.
TEST_F(DebugInputRoute, FiveEqualRecordsAreOneStepExhaustedAfterFrameFive)
{
    write(digital({0xFFBF, 0xFFBF, 0xFFBF, 0xFFBF, 0xFFBF}));
    PsxDebugPadOverrides &pad = *debug_pad_overrides_edit();
    // Any word other than -1 would do here; it shows that a successful preload removes an override
    // already in place.
    pad.input_override = 0x1234;
    std::string out;
    ASSERT_EQ(preload(&out), 1);
    EXPECT_EQ(out, "input_route_preloaded: start_frame=0 frames=5 steps=1\n");
    EXPECT_EQ(pad.input_override, -1) << "the route clears the port-1 override";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(frame(), 0xFFBF) << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(frame(), kNothingHeld) << i;
    EXPECT_EQ(debug_server_input_route_consumed(), 8u);
    EXPECT_EQ(debug_server_get_input_override_port2(), -1) << "a single-pad route leaves port 2 alone";
}

TEST_F(DebugInputRoute, PreloadAfterTheFirstFrameChangesNothing)
{
    write(digital({0xFFBF}));
    PsxDebugPadOverrides &pad = *debug_pad_overrides_edit();
    pad.input_override = 0xFFEF;
    // A count of 1 alone is enough for refusal. The override set above then survives and the next
    // frame() still answers with it.
    s_frame_count = 1;
    EXPECT_EQ(preload(), 0);
    EXPECT_EQ(frame(), 0xFFEF);
    EXPECT_EQ(debug_server_input_route_consumed(), 0u);
    s_frame_count = 0;
    ASSERT_EQ(preload(), 1);
    // The count is still zero at this point, so it is the route already loaded that causes this
    // refusal.
    EXPECT_EQ(preload(), 0) << "one route per process";
}

// One route that must be refused: the file's bytes, the environment set for this case alone, and
// the exact reason expected after the "input route rejected: " prefix.
struct Refusal {
    const char *name;
    std::string bytes;
    std::vector<std::pair<const char *, const char *>> env;
    const char *why;
};

std::string with_bad_sequence()
{
    std::string bytes = digital({0xFFFF, 0xFFFE, 0xFFFD});
    // Offset 24 is the end of the header and 8 the length of the first record, so this is the low
    // byte of the second frame number. The records then count 1, 3, 3.
    bytes[24 + 8] = 3; // the second record says frame 3
    return bytes;
}

std::string too_many_steps()
{
    // Alternating words prevent any merging, so each of the 65537 frames needs a step of its own,
    // one more than 65536.
    std::vector<u16> words(65537);
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<u16>(i & 1 ? 0xFFFE : 0xFFFF);
    return digital(words);
}

const Record kCentred = {1, 0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0};
// Numbered as frame 2, so it fits only straight after kCentred. It differs from that record in the
// mode byte, not in buttons or sticks.
const Record kAnalogPress = {2, 0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1};

std::vector<Refusal> refusals()
{
    const std::string one = digital({0xFFFF});
    // Each entry isolates one check. "short header" keeps 20 of 24 bytes, and "short record" one
    // and a half records. The last entry cuts its file at byte 30, inside the first record, yet
    // expects the ACK reason: that check has to come before the records are read.
    return {
        {"sequence", with_bad_sequence(), {}, "record sequence/reserved"},
        {"trailing", one + std::string(1, '\0'), {}, "trailing bytes/read error"},
        {"short header", one.substr(0, 20), {}, "short header"},
        {"version", header("QFRNTI1", 2, 8, 1) + one.substr(24), {}, "header identity"},
        {"other magic", header("QFRNTX1", 1, 8, 1) + one.substr(24), {}, "header identity"},
        {"no frames", header("QFRNTI1", 1, 8, 0), {}, "frame count"},
        {"short record", digital({0xFFFF, 0xFFFF}).substr(0, 24 + 12), {}, "short record"},
        {"steps", too_many_steps(), {}, "step capacity"},
        {"DualShock retimed", dualshock({kCentred}), {{"PSX_INPUT_UPDATE_CLOCK", "1"}},
         "DualShock does not admit input retiming"},
        {"Analog press", dualshock({kCentred, kAnalogPress}), {}, "physical Analog press is not qualified"},
        {"digital ACK", dualshock({kCentred}), {{"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "octoshock-2.2.2-digital"}},
         "digital Octoshock ACK profile cannot qualify a Nymashock DualShock"},
        {"gamepad ACK", dualshock({kCentred}), {{"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "nymashock-2.8-gamepad"}},
         "2.8 plain-gamepad ACK profile cannot qualify a DualShock route"},
        {"ACK before the read", dualshock({kCentred}).substr(0, 30),
         {{"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "nymashock-2.8-gamepad"}},
         "2.8 plain-gamepad ACK profile cannot qualify a DualShock route"},
    };
}

TEST_F(DebugInputRoute, RefusedRoutesSayWhyAndStayUnloaded)
{
    for (const Refusal &c : refusals()) {
        SCOPED_TRACE(c.name);
        // Each case needs the reset, since an earlier route would otherwise be a reason of its own
        // to refuse.
        debug_input_route_reset();
        for (const auto &[name, value] : c.env) setenv(name, value, 1);
        write(c.bytes);
        std::string err;
        EXPECT_EQ(preload(nullptr, &err), 0);
        EXPECT_EQ(err, std::string("input route rejected: ") + c.why + "\n");
        for (const auto &[name, value] : c.env) unsetenv(name);
        // With the override cleared, an answer of -1 from frame() can only mean that no route is
        // playing.
        debug_pad_overrides_edit()->input_override = -1;
        EXPECT_EQ(frame(), -1) << "no route plays";
        EXPECT_EQ(debug_server_input_route_consumed(), 0u);
        // frame() moved the counter to 1. Left there, the next case would be refused for its frame
        // count instead of its own defect.
        s_frame_count = 0;
    }
}

TEST_F(DebugInputRoute, ARouteFileWhoseCloseFailsIsRefused)
{
    // Both record formats are tried, as each must check the result of its close.
    for (const std::string &bytes : {digital({0xFFBF, 0xFFBF}), dualshock({kCentred})}) {
        SCOPED_TRACE(bytes.substr(0, 7));
        debug_input_route_reset();
        s_frame_count = 0;
        write(bytes);
        // Chosen only after write() has finished, because that helper closes the same file and
        // asserts success.
        s_failing_close = path_;
        std::string out, err;
        const int answer = preload(&out, &err);
        // Cleared before the checks, so no later close of this file is made to fail.
        s_failing_close.clear();
        EXPECT_EQ(answer, 0);
        // The file's content is valid, so an empty output shows that the success line waits for
        // the close.
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "input route rejected: close error\n");
        EXPECT_EQ(frame(), -1) << "no route plays";
        EXPECT_EQ(debug_server_input_route_consumed(), 0u);
    }
}

// The same bytes are refused as "Analog press" in refusals(); the mode model alone turns the
// answer round. The two records make two steps although buttons and sticks are equal, because
// their mode bytes differ.
TEST_F(DebugInputRoute, AQualifiedAnalogPressIsAdmitted)
{
    setenv("PSX_INPUT_ROUTE_MODE_MODEL", "nymashock-1.29.0", 1);
    write(dualshock({kCentred, kAnalogPress}));
    std::string out;
    EXPECT_EQ(preload(&out), 1);
    EXPECT_EQ(out, "input_route_preloaded: start_frame=0 frames=2 steps=2 format=QFRNTI2 "
                   "physical_analog=neutral_only\n");
}

// The route stores the sticks swapped in pairs; each byte is scaled from the 16-bit axis range
// unless the axis model keeps bytes.
TEST_F(DebugInputRoute, DualShockSticksReachPortOneSwappedAndScaled)
{
    struct Case {
        const char *axis_model;
        u8 expected[4];
    };
    // The file's {10, 20, 255, 0} is swapped within each pair to {20, 10, 0, 255}. Scaling then
    // shows only in the last value, 254 against 255 for the byte model; "octoshock" gives the same
    // result as no model.
    const Case cases[] = {{nullptr, {20, 10, 0, 254}}, {"octoshock-byte", {20, 10, 0, 255}}, {"octoshock", {20, 10, 0, 254}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.axis_model ? c.axis_model : "(unset)");
        debug_input_route_reset();
        s_frame_count = 0;
        if (c.axis_model) setenv("PSX_INPUT_ROUTE_AXIS_MODEL", c.axis_model, 1);
        write(dualshock({{1, 0xFFBF, {10, 20, 255, 0}, 0}, {2, 0xFFFF, {128, 128, 128, 128}, 0}}));
        ASSERT_EQ(preload(), 1);
        const int word = frame();
        EXPECT_EQ(word, 0xFFBF);
        // The word taken by frame() is handed on here, which puts both the buttons and the current
        // record's sticks on port 1.
        ASSERT_EQ(debug_server_apply_dualshock_input(static_cast<u16>(word)), 1);
        u8 sticks[4];
        sio_get_pad_sticks(0, sticks);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(sticks[i], c.expected[i]) << i;
        EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFBF);
        unsetenv("PSX_INPUT_ROUTE_AXIS_MODEL");
    }
    // Without a loaded route the call answers 0.
    debug_input_route_reset();
    EXPECT_EQ(debug_server_apply_dualshock_input(0xFFFF), 0) << "only in DualShock route mode";
}

// Positions count frames, not steps: the four words form three steps, and seeking to 2 lands on
// the third word, 0xFFFD. The frame counter is only 1 when that word is taken, so it is the seek
// that sets the place.
TEST_F(DebugInputRoute, SeekingPastTheEndLeavesTheRouteInactive)
{
    write(digital({0xFFFE, 0xFFFE, 0xFFFD, 0xFFFC}));
    ASSERT_EQ(preload(), 1);
    ASSERT_EQ(debug_server_seek_input_route(2), 1);
    EXPECT_EQ(debug_server_input_route_consumed(), 2u);
    EXPECT_EQ(frame(), 0xFFFD);
    // A target past the end is accepted and moves the index to the step count with the route
    // inactive. frame() then answers nothing held, and a seek back is refused.
    ASSERT_EQ(debug_server_seek_input_route(99), 1);
    const PsxDebugCommandRoute &route = *debug_command_route_edit();
    EXPECT_EQ(route.active, 0);
    EXPECT_EQ(route.index, route.count);
    EXPECT_EQ(frame(), kNothingHeld);
    EXPECT_EQ(debug_server_seek_input_route(1), 0) << "no active route";
}

// With no update clock configured, the poll hands back the word it was given, for both ports and
// both mode values.
TEST_F(DebugInputRoute, WithTheModeOffEveryPollGetsThePadsOwnWord)
{
    for (int port : {0, 1})
        for (u8 mode : {0, 1}) EXPECT_EQ(debug_server_update_poll(port, 0xBEEF, mode), 0xBEEF) << port << mode;
}

TEST_F(DebugInputRoute, HistogramSwitchesOutsideTheirFormFailTheConfiguration)
{
    struct Case {
        const char *range;
        const char *sites;
        int ok;
    };
    // A range is inclusive and spans at most eight frames: 10 to 17 passes, 10 to 18 is nine. Its
    // end may be 60000 but not 60001. Sites need a range, and each is eight hexadecimal digits of
    // either case, a multiple of four and listed once. A trailing comma fails either list.
    const Case cases[] = {
        {nullptr, nullptr, 1},      {nullptr, "80010000", 0},   {"10,18", nullptr, 0},
        {"10,17", nullptr, 1},      {"17,10", nullptr, 0},      {"10,17,", nullptr, 0},
        {"59999,60001", nullptr, 0}, {"59993,60000", nullptr, 1}, {"10", nullptr, 0},
        {"10,17", "80010000", 1},   {"10,17", "8001000", 0},    {"10,17", "80010002", 0},
        {"10,17", "80010000,80010000", 0}, {"10,17", "8001000C,8001abc0", 1}, {"10,17", "80010000,", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.range ? c.range : "-") + " " + (c.sites ? c.sites : "-"));
        // Settings outlast an iteration, so a case without a value has to unset the variable.
        if (c.range) setenv("PSX_INPUT_HISTOGRAM_RANGE", c.range, 1);
        else unsetenv("PSX_INPUT_HISTOGRAM_RANGE");
        if (c.sites) setenv("PSX_INPUT_HISTOGRAM_SITES", c.sites, 1);
        else unsetenv("PSX_INPUT_HISTOGRAM_SITES");
        EXPECT_EQ(debug_input_histogram_configure(), c.ok);
        // Drops what an accepted case configured before the next one is tried.
        debug_input_histogram_reset();
    }
    std::string sites = "80010000";
    for (int i = 1; i < 17; ++i) sites += ",8001" + std::to_string(1000 + i) + "0";
    setenv("PSX_INPUT_HISTOGRAM_SITES", sites.c_str(), 1);
    EXPECT_EQ(debug_input_histogram_configure(), 0) << "seventeen sites";
}

std::string slurp(const std::string &path)
{
    // A file that cannot be opened gives an empty string.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs body in a forked child (standard error into err) and answers its exit status, 128 + signal
// when it was killed; a child still running after ten seconds is killed.
int in_child(const std::string &err, const std::function<void()> &body)
{
    // Buffered output would otherwise be copied by the fork and written by both processes.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // _exit leaves without running the exit handlers inherited from the test program.
        if (!std::freopen(err.c_str(), "w", stderr)) _exit(99);
        // The alarm's default action kills the child, which the parent reports as 128 + 14 = 142.
        alarm(10);
        body();
        // std::exit runs the exit handlers and flushes streams, which the test of a partial
        // histogram needs. It also makes 0 the status of a body that returns, so a replay that
        // should end the process is told apart by its 4. Failed expectations inside a child do not
        // reach the parent; bodies report through exit codes instead.
        std::exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A two-pad route is a version-3 route that admission read before (the preload reads it again and
// takes its port count from admission), and a process admits one route: each case runs in a child.
int admit_route(const std::string &path)
{
    testing::internal::CaptureStdout();
    const int admitted = input_route_session_admit(path.c_str());
    testing::internal::GetCapturedStdout();
    return admitted;
}

// The child writes what it observed to a report file, and the parent compares the whole text.
// Equal pairs merge as single words do, so three frames make two steps.
TEST_F(DebugInputRoute, AnAdmittedTwoPadRoutePlaysBothPortsAndCannotBeSought)
{
    write(two_pad({{0xFFBF, 0xFFFE}, {0xFFBF, 0xFFFE}, {0xFFFF, 0xFFFD}}));
    const std::string report = path_ + "-report";
    const int status = in_child(path_ + "-err", [&] {
        if (admit_route(path_) != 1) std::exit(20);
        std::string out;
        if (preload(&out) != 1) std::exit(21);
        // The stream is local to the body, so it is closed before the child exits and the parent
        // reads a complete report.
        std::ofstream r(report);
        r << out << std::hex;
        // One round more than the route has frames: the fourth shows both ports with nothing held
        // while two-pad mode still answers 1.
        for (int i = 0; i < 4; ++i) {
            u16 port2 = 0;
            const int word = frame();
            const int in_mode = debug_server_route_port2(&port2);
            r << word << ' ' << debug_server_get_input_override_port2() << ' ' << in_mode << ' ' << port2 << '\n';
            // The refused seek must not move the route either; the next line of the report still
            // shows frame 2's pair.
            if (i == 0) r << "seek " << debug_server_seek_input_route(2) << '\n';
        }
        r << "consumed " << debug_server_input_route_consumed() << '\n';
    });
    ASSERT_EQ(status, 0) << slurp(path_ + "-err");
    EXPECT_EQ(slurp(report), "input_route_preloaded: start_frame=0 frames=3 steps=2 format=QFRNTI3 ports=two-digital\n"
                             "ffbf fffe 1 fffe\n"
                             "seek 0\n"
                             "ffbf fffe 1 fffe\n"
                             "ffff fffd 1 fffd\n"
                             "ffff ffff 1 ffff\n"
                             "consumed 4\n");
    std::remove(report.c_str());
    std::remove((path_ + "-err").c_str());
}

TEST_F(DebugInputRoute, RefusedTwoPadRoutesSayWhyAndStayUnloaded)
{
    struct Case {
        const char *name;
        // Runs between admission and preload. Both read the file, so the fault has to be
        // introduced after admission has succeeded.
        void (*after_admission)(const std::string &path);
        const char *why;
    };
    const Case cases[] = {
        {"retimed", [](const std::string &) { setenv("PSX_INPUT_UPDATE_CLOCK", "0,0,0,0x100,0,0,0,100,50,0,0,0", 1); },
         "two-pad routes do not admit input retiming"},
        {"close", [](const std::string &path) { s_failing_close = path; }, "close error"},
    };
    write(two_pad({{0xFFBF, 0xFFFE}, {0xFFFF, 0xFFFD}}));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int status = in_child(path_ + "-err", [&] {
            if (admit_route(path_) != 1) std::exit(20);
            // The environment change or the chosen close stays in the child, so the next case
            // starts without it.
            c.after_admission(path_);
            std::string out, err;
            if (preload(&out, &err) != 0) std::exit(21);
            s_failing_close.clear();
            if (!out.empty() || err != std::string("input route rejected: ") + c.why + "\n") std::exit(22);
            // Three separate views must agree that nothing plays: the port-1 word, the port-2 word
            // and two-pad mode.
            if (frame() != -1 || debug_server_get_input_override_port2() != -1 || debug_server_route_port2(nullptr))
                std::exit(23);
        });
        EXPECT_EQ(status, 0) << slurp(path_ + "-err");
    }
    std::remove((path_ + "-err").c_str());
}

// The observer checks each delivered word on a connected digital pad.
void digital_pad_on_port_one()
{
    sio_set_pad_connected(0, 1);
    sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
    sio_set_pad_state_slot(0, kNothingHeld);
}

// Adds a capture directory for the files written during a replay. Files named with a "-err" or
// similar suffix lie beside that directory, not in it, so each test removes its own.
class DebugInputRouteFiles : public DebugInputRoute {
protected:
    void SetUp() override
    {
        // The base set-up has to come first: it creates path_, and it unsets the capture variable
        // that is set below.
        DebugInputRoute::SetUp();
        dir_ = path_ + ".capture";
        std::filesystem::create_directory(dir_);
        setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", dir_.c_str(), 1);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(dir_);
        DebugInputRoute::TearDown();
    }
    std::string dir_;
};

TEST_F(DebugInputRouteFiles, APollWithARecordedDecisionAlsoLogsTheMeasuredOne)
{
    write(digital({0xFFFF, 0xFFFF, 0xFFBF}));
    const std::string decisions = dir_ + "-decisions";
    // The one entry gives frame 3 the decision 1. Frame 4 has none, and its poll therefore logs no
    // measured_decision line.
    std::ofstream(decisions) << "PSX-UPDATE-DECISIONS1\n3 1\n";
    setenv("PSX_INPUT_UPDATE_CLOCK", "0,0,0,0x100,0,0,0,100,50,0,0,0", 1);
    setenv("PSX_INPUT_UPDATE_DECISIONS", decisions.c_str(), 1);
    const int status = in_child(dir_ + "-err", [this] {
        if (preload() != 1) std::exit(20);
        s_frame_count = 3;
        // The poll answers with the route's word, not the 0x1234 offered by the pad.
        if (debug_server_update_poll(0, 0x1234, 0) != kNothingHeld) std::exit(21);
        s_frame_count = 4;
        debug_server_update_poll(0, 0x1234, 0);
        // Port 2 keeps its own word and leaves no line in the log.
        if (debug_server_update_poll(1, 0x1234, 0) != 0x1234) std::exit(22);
    });
    std::remove(decisions.c_str());
    ASSERT_EQ(status, 0) << slurp(dir_ + "-err");
    EXPECT_EQ(slurp(dir_ + "/update-clock.jsonl"),
              "{\"kind\":\"poll\",\"frame\":3,\"accepted\":0,\"gate\":0,\"word\":65535}\n"
              "{\"kind\":\"measured_decision\",\"frame\":3,\"open\":1}\n"
              "{\"kind\":\"poll\",\"frame\":4,\"accepted\":0,\"gate\":0,\"word\":65535}\n");
    std::remove((dir_ + "-err").c_str());
}

// A mode of 0x41 on port 1 ends the process from inside the poll. If the poll returned, the child
// would exit with 0.
TEST_F(DebugInputRouteFiles, ANonDigitalPollEndsTheReplayWithStatusFour)
{
    write(digital({0xFFFF, 0xFFFF, 0xFFBF}));
    setenv("PSX_INPUT_UPDATE_CLOCK", "0,0,0,0x100,0,0,0,100,50,0,0,0", 1);
    const int status = in_child(dir_ + "-err", [this] {
        if (preload() != 1) std::exit(20);
        s_frame_count = 2;
        debug_server_update_poll(0, 0xFFFF, 0x41);
    });
    EXPECT_EQ(status, 4);
    EXPECT_EQ(slurp(dir_ + "-err"), "accepted-update replay failed: non-digital P1 poll\n");
    EXPECT_EQ(slurp(dir_ + "/update-clock.jsonl"),
              "{\"kind\":\"failure\",\"frame\":2,\"accepted\":0,\"reason\":\"non-digital P1 poll\"}\n");
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/update-failure-access.jsonl"));
    std::remove((dir_ + "-err").c_str());
}

TEST_F(DebugInputRouteFiles, UpdateClockSettingsOutOfFormRefuseTheRouteSilently)
{
    write(digital({0xFFFF, 0xFFFF, 0xFFBF}));
    // Each string departs in one respect from "0,0,0,0x100,0,0,0,100,50,0,0,0", which other tests
    // use successfully. The first has eleven fields instead of twelve, the sixth ends in a comma,
    // and the others change one value, such as a ninth field of 101 against an eighth of 100.
    const char *const clocks[] = {"0,0,0,0x100,0,0,0,100,50,0,0",   "0,0,0,0x101,0,0,0,100,50,0,0,0",
                                  "0,0,0,0x100,0,0,0,100,101,0,0,0", "0,0,0,0x100,0,0,0,60001,50,0,0,0",
                                  "0,0,0,0x100,0,0,0,100,50,32,0,0", "0,0,0,0x100,0,0,0,100,50,0,0,0,",
                                  "0,0,0,0x200000,0,0,0,100,50,0,0,0", "0,0,0,0x100,0,0,0x10000,100,50,0,0,0"};
    for (const char *clock : clocks) {
        SCOPED_TRACE(clock);
        setenv("PSX_INPUT_UPDATE_CLOCK", clock, 1);
        const int status = in_child(dir_ + "-err", [this] { std::exit(preload() == 0 ? 0 : 20); });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(slurp(dir_ + "-err"), "");
    }
    std::remove((dir_ + "-err").c_str());
}

// A frame's file appears during the following frame() call. In the first run all of 10 to 17 are
// therefore complete after 20 frames; in the second, which stops at 12, frame 11 is complete and
// frame 12 is written as partial at exit.
TEST_F(DebugInputRouteFiles, TheHistogramWritesEachMeasuredFrameAtTheNextAndAPartialOneAtExit)
{
    write(digital(std::vector<u16>(30, 0xFFFF)));
    setenv("PSX_INPUT_HISTOGRAM_RANGE", "10,17", 1);
    const int status = in_child(dir_ + "-err", [this] {
        digital_pad_on_port_one();
        if (preload() != 1) std::exit(20);
        for (int i = 0; i < 20; ++i) {
            frame();
            // The delivered word is put on the pad as a host would do; all words of this route are
            // 0xFFFF.
            sio_set_pad_state_slot(0, kNothingHeld);
        }
    });
    ASSERT_EQ(status, 0) << slurp(dir_ + "-err");
    // Goes one frame beyond the range at each end, so files for 9 and 18 would be noticed.
    for (u32 f = 9; f <= 18; ++f) {
        char name[64];
        std::snprintf(name, sizeof name, "/instructions-%06u.tsv", f);
        EXPECT_EQ(std::filesystem::exists(dir_ + name), f >= 10 && f <= 17) << f;
    }
    // Only the start of the file is compared, since rfind with position 0 matches nowhere else;
    // the cycle number after it is left open.
    EXPECT_EQ(slurp(dir_ + "/instructions-000010.tsv").rfind("# retained=0 dropped=0 start_cycle=", 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/dma-at-000017.json"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/instruction-sites-000010.tsv")) << "no sites configured";

    // The second run needs an empty directory, because files of an earlier run are not written
    // over.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    const int partial = in_child(dir_ + "-err", [this] {
        digital_pad_on_port_one();
        if (preload() != 1) std::exit(20);
        for (int i = 0; i < 12; ++i) {
            frame();
            sio_set_pad_state_slot(0, kNothingHeld);
        }
    });
    ASSERT_EQ(partial, 0) << slurp(dir_ + "-err");
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/partial-instructions-000012.tsv"));
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/instructions-000011.tsv"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/instructions-000012.tsv"));
    std::remove((dir_ + "-err").c_str());
}

TEST_F(DebugInputRouteFiles, WordsLeftPastTheFrameLimitEndTheReplayAtTheFramesCall)
{
    write(digital({0xFFFF, 0xFFFF, 0xFFBF}));
    // The ninth field is 2 here, so two frames pass and the third call of frame() ends the process
    // with words still not accepted.
    setenv("PSX_INPUT_UPDATE_CLOCK", "0,0,0,0x100,0,0,0,100,2,0,0,0", 1);
    const int status = in_child(dir_ + "-err", [this] {
        digital_pad_on_port_one();
        if (preload() != 1) std::exit(20);
        for (int i = 0; i < 2; ++i) {
            if (frame() != kNothingHeld) std::exit(21);
            sio_set_pad_state_slot(0, kNothingHeld);
        }
        frame();
    });
    EXPECT_EQ(status, 4);
    EXPECT_EQ(slurp(dir_ + "-err"), "accepted-update replay failed: accepted-update watchdog\n");
    std::remove((dir_ + "-err").c_str());
}

// The answer depends on accepted words, not on the frame number: frames 3 and 4 both get 0xFFFF,
// and 0xFFBF comes at frame 5, when the log shows one accepted word.
TEST_F(DebugInputRouteFiles, AcceptedWordsMoveTheAnswerOnAndASecondPollInTheFrameIsAMismatch)
{
    write(digital({0xFFFF, 0xFFFF, 0xFFBF, 0xFFBF}));
    setenv("PSX_INPUT_UPDATE_CLOCK", "0,0,0,0x100,0,0,0,100,50,0,0,0", 1);
    const int status = in_child(dir_ + "-err", [this] {
        if (preload() != 1) std::exit(20);
        // The gate word is 0, so every poll finds the gate open.
        const u16 expected[] = {kNothingHeld, kNothingHeld, 0xFFBF};
        for (u32 f = 3; f <= 5; ++f) {
            s_frame_count = f;
            // Exit codes 23 to 25 name the frame whose answer was wrong.
            if (debug_server_update_poll(0, 0x1234, 0) != expected[f - 3]) std::exit(static_cast<int>(20 + f));
            debug_server_update_accept();
        }
        // A second poll while the count is still 5. It has to end the process, so the 30 below
        // would mean that it returned.
        debug_server_update_poll(0, 0x1234, 0);
        std::exit(30);
    });
    EXPECT_EQ(status, 4);
    EXPECT_EQ(slurp(dir_ + "-err"), "accepted-update replay failed: poll/acceptance phase mismatch\n");
    EXPECT_EQ(slurp(dir_ + "/update-clock.jsonl"),
              "{\"kind\":\"poll\",\"frame\":3,\"accepted\":0,\"gate\":0,\"word\":65535}\n"
              "{\"kind\":\"poll\",\"frame\":4,\"accepted\":0,\"gate\":0,\"word\":65535}\n"
              "{\"kind\":\"poll\",\"frame\":5,\"accepted\":1,\"gate\":0,\"word\":65471}\n"
              "{\"kind\":\"failure\",\"frame\":5,\"accepted\":2,\"reason\":\"poll/acceptance phase mismatch\"}\n");
    std::remove((dir_ + "-err").c_str());
}

// A protected press: frame 3's recorded 2 hands out the raw word, which must be accepted before
// frame 4's recorded 3 completes it; a 3 in any other phase ends the replay.
TEST_F(DebugInputRouteFiles, ARecordedCompletionOutsideItsPhaseIsAMismatch)
{
    // The third word clears bit 0x20, the bit set in the protected mask below.
    write(digital({0xFFFF, 0xFFFF, 0xFFDF}));
    const std::string contexts = dir_ + "-contexts";
    const std::string decisions = dir_ + "-decisions";
    // The length of 15 keeps the zero bytes: eight for the magic with its terminator and seven
    // after it.
    std::ofstream(contexts, std::ios::binary) << std::string("PSXCTX1\0\x03\0\0\0\0\0\0", 15);
    setenv("PSX_INPUT_UPDATE_CLOCK", "0,0,0,0x100,0,0,0,100,50,0,0,0", 1);
    setenv("PSX_INPUT_UPDATE_CONTEXTS", contexts.c_str(), 1);
    setenv("PSX_INPUT_UPDATE_PROTECTED_RAW_MASK", "0x20", 1);
    setenv("PSX_INPUT_UPDATE_REFRESH_GUARD", "0,0,0,0", 1);
    setenv("PSX_INPUT_UPDATE_DECISIONS", decisions.c_str(), 1);
    struct Case {
        const char *name;
        const char *decisions;
        bool protected_word_polled; // frame 3's recorded 2 reached, acceptance under way
        bool accept_the_raw_word;
        int status;
    };
    // In the first case only frame 3 is polled, so its 3 arrives with no protected word handed
    // out. The other two share their decisions and differ only in whether frame 3's word is
    // accepted before the poll at frame 4.
    const Case cases[] = {
        {"before any protected word", "PSX-UPDATE-DECISIONS2\n2 2\n3 3\n", false, false, 4},
        {"raw word not accepted", "PSX-UPDATE-DECISIONS2\n3 2\n4 3\n", true, false, 4},
        {"raw word accepted", "PSX-UPDATE-DECISIONS2\n3 2\n4 3\n", true, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The observer refuses to write over an earlier case's files.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        std::ofstream(decisions) << c.decisions;
        const int status = in_child(dir_ + "-err", [&] {
            if (preload() != 1) std::exit(20);
            if (c.protected_word_polled) {
                // Acceptance under way, with word 1 accepted: the next word is the protected press.
                for (u32 f = 1; f <= 2; ++f) {
                    s_frame_count = f;
                    debug_server_update_poll(0, kNothingHeld, 0);
                    debug_server_update_accept();
                }
                s_frame_count = 3;
                // The answer is the raw word passed in, 0xFFFF, and not yet the route's 0xFFDF.
                if (debug_server_update_poll(0, kNothingHeld, 0) != kNothingHeld) std::exit(21);
                if (c.accept_the_raw_word) debug_server_update_accept();
                s_frame_count = 4;
            } else {
                s_frame_count = 3;
            }
            // The deciding poll, at frame 3 in the first case and frame 4 in the others. Only the
            // last case returns from it and exits with 0.
            debug_server_update_poll(0, kNothingHeld, 0);
        });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(slurp(dir_ + "-err"),
                  c.status ? "accepted-update replay failed: poll/acceptance phase mismatch\n" : "");
    }
    // These three are not in kSwitches, so the fixture does not clear them.
    for (const char *name : {"PSX_INPUT_UPDATE_CONTEXTS", "PSX_INPUT_UPDATE_PROTECTED_RAW_MASK",
                             "PSX_INPUT_UPDATE_REFRESH_GUARD"})
        unsetenv(name);
    std::remove(contexts.c_str());
    std::remove(decisions.c_str());
    std::remove((dir_ + "-err").c_str());
}

// A histogram file that cannot be written whole ends the run: its close fails past a file-size
// limit of 60 bytes, which the message on standard error still fits.
TEST_F(DebugInputRouteFiles, AHistogramFileThatFailsToCloseEndsTheRunWithStatusFour)
{
    write(digital(std::vector<u16>(30, 0xFFFF)));
    setenv("PSX_INPUT_HISTOGRAM_RANGE", "10,17", 1);
    const int status = in_child(dir_ + "-err", [this] {
        digital_pad_on_port_one();
        if (preload() != 1) std::exit(20);
        // Past the limit the default action of this signal would kill the child; ignored, it lets
        // the write fail with an error that the close can report.
        std::signal(SIGXFSZ, SIG_IGN);
        for (int i = 0; i < 12; ++i) {
            // From the frame that writes frame 10's files on (the observer's own first files are
            // written by then).
            const rlimit small = {60, 60};
            // At i = 10 the next frame() is frame 11, the call that writes frame 10's files. The
            // limit holds for the child only.
            if (i == 10 && setrlimit(RLIMIT_FSIZE, &small) != 0) std::exit(21);
            frame();
            sio_set_pad_state_slot(0, kNothingHeld);
        }
    });
    // The status comes from the failed close, since a body that returned would give 0 and a killed
    // child at least 128.
    EXPECT_EQ(status, 4);
    // The frame's counts fit under the limit (no guest ran); the first-site table's header does not.
    EXPECT_EQ(slurp(dir_ + "-err"), "histogram first-site close failed\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/partial-instructions-000010.tsv"))
        << "the failed frame is not written again at exit";
    std::remove((dir_ + "-err").c_str());
}

} // namespace
