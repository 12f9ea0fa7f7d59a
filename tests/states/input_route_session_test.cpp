// The input-route session: the product it is told, admission of a route file (refusals, the lines
// it prints, the controller ports it sets up), the identity check against the product and the disc
// digests. A process admits one route only, so every admission that succeeds runs in a forked
// child with its own environment; refusals leave nothing armed and run in the test process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "states/input_route_session.h"
#include "tests/states/route_alloc_fault.h"
#include "tests/states/route_builder.h"
#include "tests/states/route_child.h"
#include "tests/support/sha256_hex.h"

namespace fs = std::filesystem;
using namespace route_test;

// ---- The recording SIO fake: the pad setters admission calls, in order, then the real ones ----

namespace {
// One list serves the whole process, and the wrappers below append to it in call order. Because it
// outlives a single case, whoever wants the calls of one admission must clear it first. A forked
// child starts with a copy of the parent's list, and what it records stays in the child unless it
// is returned as text.
std::vector<std::string> &sio_calls()
{
    static std::vector<std::string> calls;
    return calls;
}
// Formats one or two integers and appends the text. A format with a single conversion, such as
// "multitap %d", leaves b unread, which printf permits.
void note(const char *format, int a, int b = 0)
{
    char line[64];
    std::snprintf(line, sizeof line, format, a, b);
    sio_calls().push_back(line);
}
// Set by a case whose observer start ends the process, leaving "complete.json" behind or not.
int s_observer_exits = 0;
// Where a child writes the exit origins it is told, one a line.
std::string s_origin_file;
} // namespace

extern "C" {
// The linker's symbol wrapping gives these pairs their meaning: calls to sio_set_multitap arrive
// at the __wrap_ function, and the __real_ name reaches the actual definition. The wrapper records
// first and then forwards, so the pad state still changes as it would without the recording. A new
// wrapper needs the matching link option, or its calls go unrecorded.
void __real_sio_set_multitap(int enabled);
void __wrap_sio_set_multitap(int enabled)
{
    note("multitap %d", enabled);
    __real_sio_set_multitap(enabled);
}
void __real_sio_set_pad_connected(int port, int connected);
void __wrap_sio_set_pad_connected(int port, int connected)
{
    // The setters count ports from 0 while the recorded text counts from 1, so port 0 appears as
    // "port1" in the expected strings.
    note("port%d connected %d", port + 1, connected);
    __real_sio_set_pad_connected(port, connected);
}
void __real_sio_set_pad_config_capable(int port, int flag);
void __wrap_sio_set_pad_config_capable(int port, int flag)
{
    note("port%d config %d", port + 1, flag);
    __real_sio_set_pad_config_capable(port, flag);
}
void __real_sio_set_pad_analog(int port, int analog, u8 lx, u8 ly, u8 rx, u8 ry);
void __wrap_sio_set_pad_analog(int port, int analog, u8 lx, u8 ly, u8 rx, u8 ry)
{
    // Six values do not fit note(), so this wrapper formats its own line. The stick bytes are
    // printed as two hexadecimal digits each, which is why a centred stick reads "80 80 80 80".
    char line[64];
    std::snprintf(line, sizeof line, "port%d analog %d %02X %02X %02X %02X", port + 1, analog, lx, ly, rx, ry);
    sio_calls().push_back(line);
    __real_sio_set_pad_analog(port, analog, lx, ly, rx, ry);
}
void __real_sio_set_pad_state_slot(int port, u16 buttons);
void __wrap_sio_set_pad_state_slot(int port, u16 buttons)
{
    note("port%d buttons %04X", port + 1, buttons);
    __real_sio_set_pad_state_slot(port, buttons);
}
void __real_psx_crash_trace_set_exit_origin(const char *origin);
void __wrap_psx_crash_trace_set_exit_origin(const char *origin)
{
    // The file is opened for appending and closed again within this statement, so the line is on
    // disk even when the process ends right afterwards. An empty file name switches the recording
    // off, and a null origin is written as "null" so that it can be told from a call that was not
    // made.
    if (!s_origin_file.empty())
        std::ofstream(s_origin_file, std::ios::app) << (origin ? origin : "null") << "\n";
    __real_psx_crash_trace_set_exit_origin(origin);
}
int __real_input_route_observer_init(u32 frames);
int __wrap_input_route_observer_init(u32 frames)
{
    // Value 1 leaves a complete.json and exits, any other non-zero value exits without one, and 0
    // goes on to the real observer. Value 1 builds a path from the capture directory variable, so
    // a case that uses it must set that variable. std::exit is used because it runs the registered
    // exit handlers, which _exit would skip.
    if (s_observer_exits) {
        const char *dir = std::getenv("PSX_INPUT_ROUTE_CAPTURE_DIR");
        if (s_observer_exits == 1)
            std::ofstream(std::string(dir) + "/complete.json") << "{}\n";
        std::exit(3);
    }
    return __real_input_route_observer_init(frames);
}
}

namespace {

// ---- Files ----

std::string hex_of(const std::string &bytes) { return testsupport::sha256_hex(bytes); }

// Takes two digits per byte, so "0aff" becomes the bytes 0A and FF. A digest of 64 digits gives 32
// bytes. std::stoi throws when a pair does not begin with a hexadecimal digit, so the input must
// be plain hex without a prefix or separators.
std::string bytes_of_hex(const std::string &hex)
{
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    return bytes;
}

// A cue sheet's digest: SHA-256 over the sheet's digest in hex, then "\n" and each track's.
std::string cue_digest_hex(const std::string &sheet, const std::string &track)
{
    return hex_of(hex_of(sheet) + "\n" + hex_of(track));
}

// The sheet names its track without a directory, so a case that wants a readable disc writes
// game.bin into the same scratch directory as the sheet.
const std::string kSheet = "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
// Three sectors of 2,352 bytes, matching the sector size in the sheet, 7,056 bytes in total.
const std::string kTrack(2352 * 3, '\x33');

// The leading 1 is the number of discs in the set, which admission compares with the size of the
// roster. The kind byte is padded with three zero bytes and followed by the 32 digest bytes. Kind
// 1 goes with a cue sheet and kind 2 with a file hashed as a whole, as the digest cases further
// down show.
Entry disc_set_of(u8 kind, const std::string &digest_hex)
{
    std::string p = le32(1);
    p += (char)kind;
    p += std::string(3, '\0');
    p += bytes_of_hex(digest_hex);
    return {INPUT_ROUTE_TAG_DISC_SET, p, ""};
}

// Builds the five entries that make up a route's identity. The digest entry has the layout of a
// disc in disc_set_of, kind byte, three zero bytes and digest, but no count in front. The build
// pin is fixed to kPin, so the callers vary only the serial, BIOS stem, boot mode and digest.
std::vector<Entry> identity_of(const std::string &serial, const std::string &stem, const std::string &boot, u8 kind,
                               const std::string &digest_hex)
{
    std::string digest;
    digest += (char)kind;
    digest += std::string(3, '\0');
    digest += bytes_of_hex(digest_hex);
    return {text_entry(INPUT_ROUTE_TAG_BUILD_PIN, kPin), text_entry(INPUT_ROUTE_TAG_DISC_SERIAL, serial),
            {INPUT_ROUTE_TAG_DISC_DIGEST, digest, ""}, text_entry(INPUT_ROUTE_TAG_BIOS_STEM, stem),
            text_entry(INPUT_ROUTE_TAG_BOOT_MODE, boot)};
}

// Builds a version-3 route whose record size and record function agree with the pad kind: 8 bytes
// a record for one digital pad, 12 for the other two kinds. Changing one without the other would
// make a malformed file. The records set here hold the same input in each frame, so the whole
// route folds into one step and the summary line reads "steps=1".
V3Route v3_with(std::vector<Entry> entries, InputRoutePads pads = INPUT_ROUTE_PADS_DIGITAL)
{
    V3Route r;
    r.record_size = pads == INPUT_ROUTE_PADS_DIGITAL ? 8 : 12;
    r.entries = std::move(entries);
    if (pads == INPUT_ROUTE_PADS_DUALSHOCK) {
        // Static because the lambda captures nothing and is called after this function has
        // returned. An automatic array would be gone by then.
        static const u8 centre[4] = {0x80, 0x80, 0x80, 0x80};
        r.record = [](u32 f) { return dualshock_record(f, 0xFFFF, centre); };
    } else if (pads == INPUT_ROUTE_PADS_TWO_DIGITAL) {
        r.record = [](u32 f) { return two_digital_record(f, 0xFFFF, 0xFFFE); };
    }
    return r;
}

// ---- Environment and output ----

const char *const kRouteVariables[] = {
    "PSX_INPUT_ROUTE_CAPTURE_DIR", "PSX_INPUT_ROUTE_MODE_MODEL",  "PSX_INPUT_ROUTE_PORT2",
    "PSX_INPUT_ROUTE_WATCH_U16",   "PSX_INPUT_ROUTE_CARD1_SHA256", "PSX_INPUT_ROUTE_NEUTRAL_TAIL",
    "PSX_INPUT_ROUTE_CPU_STATE",   "PSX_INPUT_ROUTE_VIDEO_STATE", "PSX_INPUT_ROUTE_TRACE",
    "PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS"};

// Sets the given variables for the case and clears every other route variable.
struct RouteEnv {
    // Clearing comes before setting, so a case sees its own variables and no leftover from the
    // shell or an earlier case. An empty value still leaves the variable set, which is not the
    // same as absent: the empty capture directory and video state cases depend on that.
    explicit RouteEnv(const std::vector<std::pair<std::string, std::string>> &set = {})
    {
        for (const char *name : kRouteVariables)
            ::unsetenv(name);
        for (const auto &[name, value] : set)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    // The variables are removed, not put back to what they held before the object was made.
    ~RouteEnv()
    {
        for (const char *name : kRouteVariables)
            ::unsetenv(name);
    }
};

// The result starts at -1 so that a body that did not run cannot be mistaken for one that returned
// 0, the refusal.
struct Printed {
    int result = -1;
    std::string out, err;
};

// Runs the body with both output streams redirected and returns its result with the text. Google
// Test allows one capture per stream at a time, so the body must not call printed() itself.
// Assertions on the outcome belong after the call, when the streams are restored.
Printed printed(const std::function<int()> &body)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Printed p;
    p.result = body();
    std::fflush(stdout);
    p.out = testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

// Each call ends in a newline, so an empty string means that no setter ran, and further expected
// lines can simply be appended to a constant.
std::string joined_sio_calls()
{
    std::string text;
    for (const std::string &call : sio_calls())
        text += call + "\n";
    return text;
}

// Looks through the full table instead of stopping at the first empty slot, so a marker left
// behind at a later index is found as well. A slot counts as used if either its frame or its kind
// is non-zero.
bool markers_empty()
{
    const InputRouteMarker *markers = input_route_session_markers();
    for (int i = 0; i < INPUT_ROUTE_MAX_MARKERS; ++i)
        if (markers[i].frame || markers[i].kind)
            return false;
    return true;
}

// Bytes the process holds from malloc, in mapped blocks and in the heap (where the step buffers of
// 131,072 steps live, depending on the allocator's threshold).
std::size_t held_bytes()
{
    const struct mallinfo2 info = mallinfo2();
    return info.hblkhd + info.uordblks;
}

// An executor that agrees to each event and leaves the message buffer untouched. With it
// configured, a route with console events gets past the executor check and the refusal under test
// comes from a later one.
int accept_event(u8, u8, const char *, char *, size_t) { return 1; }

// ---- Product and roster ----

TEST(RouteSessionProduct, BiosStemIsTheLastComponentWithoutItsLastExtension)
{
    struct Case {
        const char *bios;
        std::string stem;
    };
    // The rows fix the rules of the stem. A backslash separates directories just as a slash does,
    // so "C:\bios\scph5501.rom.bin" yields "scph5501.rom", with only the last extension dropped. A
    // leading dot does not begin an extension, so ".bin" stays whole. The dot in "dir.v2" belongs
    // to a directory and has no effect. A null path gives an empty stem, as an empty path does.
    const std::vector<Case> cases = {
        {"bios/SCPH1001.BIN", "SCPH1001"},
        {".bin", ".bin"},
        {"C:\\bios\\scph5501.rom.bin", "scph5501.rom"},
        {"/bios/dir.v2/SCPH7502", "SCPH7502"},
        {nullptr, ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(input_route_session_set_product("S", "d", c.bios), c.stem) << (c.bios ? c.bios : "null");
    // The stem is limited to 127 characters, so 300 letters plus an extension come back as the
    // first 127 letters.
    const std::string long_name(300, 'b');
    EXPECT_EQ(input_route_session_set_product("S", "d", (long_name + ".bin").c_str()), long_name.substr(0, 127));
}

TEST(RouteSessionProduct, SerialAndDiscPathAreCutToTheirFields)
{
    Scratch scratch;
    // A disc image whose path is exactly 4,095 characters: handed over with more behind it, the cut
    // path still names it.
    fs::path dir = scratch.dir;
    while (dir.string().size() < 4095 - 300)
        dir /= std::string(200, 'd');
    fs::create_directories(dir);
    // The subtraction allows for the slash between directory and name: after a directory of 3,900
    // characters the name gets 4095 - 3900 - 1 = 194. With its terminating zero, a path of 4,095
    // characters fills the 4,096 bytes Linux allows for a path name, so it is the longest one that
    // can be opened.
    const std::size_t left = 4095 - dir.string().size() - 1;
    const fs::path image = dir / std::string(left, 'i');
    ASSERT_EQ(image.string().size(), 4095u);
    std::ofstream(image, std::ios::binary) << kTrack;
    const std::string serial(200, 'S');
    // If the path were kept uncut, "/tail" would look for an entry beneath a regular file and the
    // open would fail. That identity succeeds and returns the digest of kTrack therefore proves
    // where the cut falls.
    input_route_session_set_product(serial.c_str(), (image.string() + "/tail").c_str(), "bios/scph1001.bin");
    InputRouteMeta meta{};
    char reason[160] = {};
    ASSERT_EQ(input_route_session_identity(&meta, 1, 1, reason, sizeof reason), 1) << reason;
    EXPECT_EQ(std::string(meta.identity.disc_serial), serial.substr(0, 127));
    EXPECT_EQ(meta.identity.disc_digest_kind, 2u);
    EXPECT_EQ(std::string((const char *)meta.identity.disc_digest, 32), bytes_of_hex(hex_of(kTrack)));
}

// Three contents are written to one path in turn. As the path stays the same, the digest returned
// tells whether the session read the file again or used what it had kept.
TEST(RouteSessionProduct, EveryProductOrDiscChangeForgetsTheDigest)
{
    Scratch scratch;
    const fs::path image = scratch.write("disc.iso", "first image");
    // Uses EXPECT because a fatal ASSERT can only stand in a function returning void, and this
    // lambda returns the digest.
    const auto captured_digest = [] {
        InputRouteMeta meta{};
        char reason[160] = {};
        EXPECT_EQ(input_route_session_identity(&meta, 0, 0, reason, sizeof reason), 1) << reason;
        return std::string((const char *)meta.identity.disc_digest, 32);
    };
    input_route_session_set_product("SLUS-1", image.c_str(), "scph1001.bin");
    // Fetching ahead fills the kept digest from the first image, so the rewrite of the file below
    // goes unnoticed until the product is set again.
    ASSERT_EQ(input_route_session_prefetch_disc_digest(), 1);
    EXPECT_EQ(captured_digest(), bytes_of_hex(hex_of("first image")));
    scratch.write("disc.iso", "second image");
    EXPECT_EQ(captured_digest(), bytes_of_hex(hex_of("first image"))) << "the digest is kept while the product stays";
    // The arguments equal the ones already set. Being told the product again is enough to drop the
    // digest, whether or not anything in it differs.
    input_route_session_set_product("SLUS-1", image.c_str(), "scph1001.bin");
    EXPECT_EQ(captured_digest(), bytes_of_hex(hex_of("second image")));
    scratch.write("disc.iso", "third image");
    input_route_session_set_disc("SLUS-1", image.c_str());
    EXPECT_EQ(captured_digest(), bytes_of_hex(hex_of("third image")));
    fs::remove(image);
    // Setting the disc drops the digest of the third image, so the fetch that follows has to open
    // the removed file and reports 0.
    input_route_session_set_disc("SLUS-1", image.c_str());
    EXPECT_EQ(input_route_session_prefetch_disc_digest(), 0);
}

TEST(RouteSessionProduct, RosterAcceptsUpToEightNamedDiscs)
{
    Scratch scratch;
    const fs::path disc = scratch.write("disc.iso", "a disc");
    const char *one[] = {disc.c_str()};
    // The same path fills all nine slots. The call with a count of 8 succeeds, which shows that
    // repeated discs are accepted and that only the ninth is too many.
    const char *nine[9] = {};
    for (const char *&path : nine)
        path = disc.c_str();
    const char *with_empty[] = {disc.c_str(), ""};
    const char *with_null[] = {disc.c_str(), nullptr};
    // One character more than the 4,095 that a disc path may have. Unlike the product's disc path,
    // which is cut, a roster path of this length is refused.
    const std::string too_long(4096, 'p');
    const char *with_long[] = {too_long.c_str()};
    EXPECT_EQ(input_route_session_set_disc_roster(nullptr, 0), 1);
    EXPECT_EQ(input_route_session_set_disc_roster(one, 1), 1);
    EXPECT_EQ(input_route_session_set_disc_roster(nine, 8), 1);
    EXPECT_EQ(input_route_session_set_disc_roster(nullptr, 1), 0);
    EXPECT_EQ(input_route_session_set_disc_roster(nine, 9), 0);
    EXPECT_EQ(input_route_session_set_disc_roster(with_null, 2), 0);
    EXPECT_EQ(input_route_session_set_disc_roster(with_long, 1), 0);

    // What the roster holds shows in admission's check of a route's disc set against it.
    RouteEnv env;
    // The route's set names one disc, and the message tells how far the check went. With one disc
    // in the roster the counts agree and the digest is what fails. With an empty roster the count
    // already fails. That makes the contents of the roster visible without a function to read it.
    const fs::path route = scratch.write("set.route", v3_with({disc_set_of(2, std::string(64, '0'))}).bytes());
    const auto refusal = [&] { return printed([&] { return input_route_session_admit(route.c_str()); }).err; };
    ASSERT_EQ(input_route_session_set_disc_roster(one, 1), 1);
    EXPECT_EQ(refusal(), "input route rejected: console event disc roster digest (" + route.string() + ")\n");
    EXPECT_EQ(input_route_session_set_disc_roster(with_empty, 2), 0);
    EXPECT_EQ(refusal(), "input route rejected: console event disc roster count (" + route.string() + ")\n")
        << "a refused roster is left empty";
    // The roster belongs to the process and the tests share that process, so it is emptied before
    // the next one runs.
    input_route_session_set_disc_roster(nullptr, 0);
}

// ---- Admission refusals ----

struct Refusal {
    // One refused admission: what is configured beforehand and the message that must come out. The
    // defaults of the last two members let a row stop after the reason, giving it an empty roster
    // and an executor that accepts events.
    std::string name;
    std::string route;                                     // the file's bytes
    std::vector<std::pair<std::string, std::string>> env; // variables beside the route
    // Either the bare reason, to which the check adds the common prefix and the path, or a
    // complete message beginning with "input route rejected: ", which is compared as it stands.
    std::string reason;
    std::vector<std::string> roster = {};
    PsxInputRouteEventFn executor = accept_event;
};

// Shares a scratch directory and one check between the refusal tests. The check sets up roster,
// executor and environment, admits the file and then confirms that the session is as idle as
// before.
class RouteSessionRefusal : public testing::Test {
protected:
    Scratch scratch_;

    void expect_refused(const Refusal &c, const fs::path &path)
    {
        // The pointers refer to the strings inside c, so they are valid only as long as c is. An
        // empty roster passes a count of 0, which the session accepts as clearing it.
        std::vector<const char *> roster;
        for (const std::string &disc : c.roster)
            roster.push_back(disc.c_str());
        ASSERT_EQ(input_route_session_set_disc_roster(roster.data(), (int)roster.size()), 1) << c.name;
        input_route_session_set_event_executor(c.executor);
        RouteEnv env(c.env);
        sio_calls().clear();
        // Has to be asked before the admission, because the admission itself may create the table.
        const bool had_checkpoint_table = input_route_session_checkpoints() != nullptr;
        std::size_t held = held_bytes();
        const Printed p = printed([&] { return input_route_session_admit(path.c_str()); });
        // The first version-3 read of the process allocates the checkpoint table, which stays.
        if (!had_checkpoint_table && input_route_session_checkpoints())
            held += sizeof(InputRouteCheckpoint) * INPUT_ROUTE_MAX_CHECKPOINTS;
        EXPECT_EQ(p.result, 0) << c.name;
        EXPECT_EQ(p.err, c.reason.starts_with("input route rejected: ")
                             ? c.reason
                             : "input route rejected: " + c.reason + " (" + path.string() + ")\n")
            << c.name;
        EXPECT_EQ(p.out, "") << c.name;
        // The 65,536 bytes leave room for the captured text and other small allocations. A kept
        // step buffer still exceeds them, since 131,072 steps need more than that even at one byte
        // a step.
        EXPECT_LT(held_bytes(), held + 65536) << c.name << ": a step buffer was kept";
        EXPECT_TRUE(markers_empty()) << c.name;
        EXPECT_EQ(input_route_session_armed(), 0) << c.name;
        EXPECT_EQ(input_route_session_owns_ports(), 0) << c.name;
        EXPECT_EQ(input_route_session_port_count(), 0u) << c.name;
        EXPECT_EQ(joined_sio_calls(), "") << c.name << ": a refused route set up the ports";
        // Executor and roster outlive the case, so both are reset here. A row that needs none
        // would otherwise inherit them from the row before.
        input_route_session_set_event_executor(nullptr);
        input_route_session_set_disc_roster(nullptr, 0);
    }
};

TEST_F(RouteSessionRefusal, EachRefusalLeavesNothingArmed)
{
    const fs::path disc = scratch_.write("disc.cue", kSheet);
    scratch_.write("game.bin", kTrack);
    const std::string digest = cue_digest_hex(kSheet, kTrack);
    const fs::path finished = scratch_.dir / "finished";
    fs::create_directories(finished);
    std::ofstream(finished / "complete.json") << "{}\n";
    const fs::path fresh = scratch_.dir / "fresh";
    fs::create_directories(fresh);
    // "/complete.json" has 14 characters, so the directory name is 1 + 4,081 = 4,082 long and the
    // joined file name comes to 4,096, one more than the longest path of 4,095.
    const std::string long_dir = "/" + std::string(4095 - std::strlen("/complete.json"), 'c');

    // Every route carries markers, so that a refusal must clear the marker table.
    const auto with_markers = [](std::vector<Entry> entries, InputRoutePads pads = INPUT_ROUTE_PADS_DIGITAL) {
        entries.push_back(marker(2, 1));
        entries.push_back(marker(5, 2));
        return v3_with(std::move(entries), pads).bytes();
    };
    const std::string plain = with_markers({});
    const std::string events = with_markers({console_events({{3, 2, 0}}), disc_set_of(1, digest)});
    // Adds the entry {4, 1, 0} to the events above. The row that uses it supplies both an executor
    // and a matching roster, so the reset event is the only thing left to refuse.
    const std::string reset = with_markers({console_events({{3, 2, 0}, {4, 1, 0}}), disc_set_of(1, digest)});
    const std::string disc_set = with_markers({disc_set_of(1, digest)});
    const std::string disc_set_and_events = with_markers({console_events({{3, 4, 1}}), disc_set_of(1, digest)});
    const std::string other_digest = with_markers({disc_set_of(1, std::string(63, '0') + "1")});
    // Keeps the correct digest and changes only the kind from 1 to 2. The refusal shows that the
    // kind is compared along with the 32 bytes.
    const std::string other_kind = with_markers({disc_set_of(2, digest)});
    static const u8 centre[4] = {0x80, 0x80, 0x80, 0x80};
    V3Route analog = v3_with({port_layout({2}), marker(2, 1)}, INPUT_ROUTE_PADS_DUALSHOCK);
    // Frame 6 alone carries the Analog press. This route is put together by hand, with its own
    // marker, because with_markers offers no way to replace the record function.
    analog.record = [](u32 f) { return dualshock_record(f, 0xFFFF, centre, f == 6); };
    const std::string two_digital = with_markers({port_layout({1, 1})}, INPUT_ROUTE_PADS_TWO_DIGITAL);

    const std::string capture = "PSX_INPUT_ROUTE_CAPTURE_DIR";
    // Returns a complete message, so the check does not add the path a second time. It can name
    // the path in advance because the loop below writes each row to the file "route".
    const auto diagnostic = [&](const char *variable) {
        return std::string("input route rejected: ") + variable +
               " needs the diagnostic product; a release product honours PSX_INPUT_ROUTE_CAPTURE_DIR and "
               "PSX_INPUT_ROUTE_CAPTURE_EVERY only (" + (scratch_.dir / "route").string() + ")\n";
    };
    // The rows also settle which refusal wins and what counts as set. With the trace and watch
    // variables both present, the message names the watch variable although the trace was set
    // first, so the session's order decides. A neutral tail of "00" counts as set, as does a card
    // digest of "0" and an empty video state. The missing executor is reported even though the
    // roster matches the route.
    const std::vector<Refusal> cases = {
        {"garbage", "not a route at all", {}, "unsupported route format"},
        {"cut short", plain.substr(0, plain.size() - 3), {}, "file size"},
        {"no executor", events, {}, "console event executor not configured", {disc}, nullptr},
        {"reset event", reset, {}, "console reset event not supported", {disc}},
        {"disc set, empty roster", disc_set, {}, "console event disc roster count"},
        {"disc set with events, empty roster", disc_set_and_events, {}, "console event disc roster count"},
        {"roster larger than the set", disc_set, {}, "console event disc roster count", {disc, disc}},
        {"unreadable roster disc", disc_set, {}, "console event disc roster unreadable",
         {(scratch_.dir / "missing.cue").string()}},
        {"roster disc of another digest", other_digest, {}, "console event disc roster digest", {disc}},
        {"roster disc of another kind", other_kind, {}, "console event disc roster digest", {disc}},
        {"analog press, no model", analog.bytes(), {}, "physical Analog press is not qualified"},
        {"analog press, other model", analog.bytes(), {{"PSX_INPUT_ROUTE_MODE_MODEL", "octoshock-2.4.1"}},
         "physical Analog press is not qualified"},
        {"two-port capture", two_digital, {{capture, fresh}}, "two-port release capture is not supported"},
        {"diagnostic tail 00", plain, {{capture, fresh}, {"PSX_INPUT_ROUTE_NEUTRAL_TAIL", "00"}},
         diagnostic("PSX_INPUT_ROUTE_NEUTRAL_TAIL")},
        {"diagnostic card digest set to 0", plain, {{capture, fresh}, {"PSX_INPUT_ROUTE_CARD1_SHA256", "0"}},
         diagnostic("PSX_INPUT_ROUTE_CARD1_SHA256")},
        {"diagnostic in table order", plain,
         {{capture, fresh}, {"PSX_INPUT_ROUTE_TRACE", "1"}, {"PSX_INPUT_ROUTE_WATCH_U16", "16"},
          {"PSX_INPUT_ROUTE_NEUTRAL_TAIL", "0"}},
         diagnostic("PSX_INPUT_ROUTE_WATCH_U16")},
        {"diagnostic video state", plain, {{capture, fresh}, {"PSX_INPUT_ROUTE_VIDEO_STATE", ""}},
         diagnostic("PSX_INPUT_ROUTE_VIDEO_STATE")},
        {"capture directory too long", plain, {{capture, long_dir}}, "the capture directory name is too long"},
        {"finished capture", plain, {{capture, finished}}, "the capture directory already holds a finished capture"},
        {"empty capture directory", plain, {{capture, ""}}, "the capture directory or interval is not valid"},
    };
    for (const Refusal &c : cases)
        expect_refused(c, scratch_.write("route", c.route));
}

// These rows pass the path directly and leave the route bytes empty, as there is no file content
// to judge. The empty name ends its message in "()".
TEST_F(RouteSessionRefusal, WhatIsNotARegularRouteFileDoesNotOpen)
{
    const fs::path fifo = scratch_.dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    expect_refused({"a FIFO (opening it must not wait for a writer)", "", {}, "cannot open"}, fifo);
    expect_refused({"a directory", "", {}, "cannot open"}, scratch_.dir);
    expect_refused({"a missing file", "", {}, "cannot open"}, scratch_.dir / "missing");
    expect_refused({"an empty name", "", {}, "cannot open"}, "");
}

TEST_F(RouteSessionRefusal, StepBuffersThatCannotBeHadRefuseTheRoute)
{
    const fs::path path = scratch_.write("route", FlatRoute{}.bytes());
    // Declared after the route has been written and kept in scope through the admission, so the
    // failure meets the step buffer and not the preparation. The size is that of one full buffer
    // of DualShock steps. The same check then confirms that nothing was kept or armed.
    FailAllocationsOf fail(sizeof(InputRouteDualShockStep) * INPUT_ROUTE_STEP_BUFFER_STEPS);
    expect_refused({"out of memory", "", {}, "out of memory"}, path);
}

// ---- Admission that succeeds ----

class RouteSessionAdmit : public testing::Test {
protected:
    // Holds the route file and what the child leaves behind. The file is named "route" for each
    // admission, which again() relies on.
    Scratch scratch_;

    // Admits the route in a child: what it printed, and the pad setters it called.
    Child admit(const std::string &bytes, const std::vector<std::pair<std::string, std::string>> &env = {})
    {
        const fs::path path = scratch_.write("route", bytes);
        return in_child(scratch_, [&] {
            // Made inside the child, so the parent's environment is not touched and cases cannot
            // affect one another.
            RouteEnv scoped(env);
            sio_calls().clear();
            const int admitted = input_route_session_admit(path.c_str());
            // The state and the pad calls are put into text before the second admission is tried,
            // so the answer describes the first one alone. The second shows up only through the
            // refusal on the error stream, or as an extra line if it were accepted.
            std::string answer = "admitted=" + std::to_string(admitted) + " armed=" +
                                 std::to_string(input_route_session_armed()) +
                                 " owns=" + std::to_string(input_route_session_owns_ports()) +
                                 " preserves=" + std::to_string(input_route_session_preserves_ports_on_refresh()) +
                                 " ports=" + std::to_string(input_route_session_port_count()) + "\n" +
                                 joined_sio_calls();
            // One route per process, even after a success.
            if (input_route_session_admit(path.c_str()) != 0)
                answer += "admitted twice\n";
            return answer;
        });
    }

    // The error text expected from a child whose first admission printed no error: just the
    // refusal of the second one.
    std::string again() const
    {
        return "input route rejected: a route is already armed (" + (scratch_.dir / "route").string() + ")\n";
    }
};

// A format whose two %d are the connected and the config flag of port two. Ports are set up one
// after the other, each as connected, config, sticks, buttons, after the multitap has been
// switched off. The order is part of what is tested.
const char kDualShockPorts[] = "multitap 0\n"
                               "port1 connected 1\nport1 config 1\nport1 analog 0 80 80 80 80\nport1 buttons FFFF\n"
                               "port2 connected %d\nport2 config %d\nport2 analog 0 80 80 80 80\nport2 buttons FFFF\n";

// Both flags of port two take the same value, so the port is either fully set up as a DualShock or
// absent.
std::string dualshock_ports(int port2)
{
    char text[512];
    std::snprintf(text, sizeof text, kDualShockPorts, port2, port2);
    return text;
}

// Config is 0 on both ports here, unlike the DualShock set-up. Port two is first put down as
// disconnected, and a route for two pads connects it with one further call at the end.
const char kOwnedPorts[] = "multitap 0\n"
                           "port1 connected 1\nport1 config 0\nport1 analog 0 80 80 80 80\nport1 buttons FFFF\n"
                           "port2 connected 0\nport2 config 0\nport2 analog 0 80 80 80 80\nport2 buttons FFFF\n";

TEST_F(RouteSessionAdmit, VersionOneRouteLeavesThePortsToTheHost)
{
    FlatRoute route;
    route.frames = 6;
    // Frames 0 to 3 hold FFFF and frames 4 and 5 hold FFEF. Runs of equal input make one step
    // each, so six frames give "steps=2".
    route.record = [](u32 f) { return digital_record(f, f < 4 ? 0xFFFF : 0xFFEF); };
    const Child c = admit(route.bytes());
    EXPECT_EQ(c.out, "input_route_preloaded: start_frame=0 frames=6 steps=2 format=QFRNTI1 product=release\n");
    EXPECT_EQ(c.err, again());
    EXPECT_EQ(c.answer, "admitted=1 armed=1 owns=0 preserves=1 ports=0\n");
}

// Port two is connected only for the exact value "dualshock-neutral". The shorter "dualshock" is
// neither matched nor refused and gives the same set-up as no value at all.
TEST_F(RouteSessionAdmit, DualShockRouteSetsUpPortOneAndPortTwoOnlyWhenAsked)
{
    FlatRoute route;
    route.version = 2;
    const Child lone = admit(route.bytes());
    EXPECT_EQ(lone.out, "input_route_preloaded: start_frame=0 frames=4 steps=1 format=QFRNTI2 product=release\n");
    EXPECT_EQ(lone.answer, "admitted=1 armed=1 owns=0 preserves=1 ports=0\n" + dualshock_ports(0));
    EXPECT_EQ(lone.err, again());
    const Child paired = admit(route.bytes(), {{"PSX_INPUT_ROUTE_PORT2", "dualshock-neutral"}});
    EXPECT_EQ(paired.answer, "admitted=1 armed=1 owns=0 preserves=1 ports=0\n" + dualshock_ports(1));
    const Child other = admit(route.bytes(), {{"PSX_INPUT_ROUTE_PORT2", "dualshock"}});
    EXPECT_EQ(other.answer, "admitted=1 armed=1 owns=0 preserves=1 ports=0\n" + dualshock_ports(0));
}

TEST_F(RouteSessionAdmit, AnalogPressIsAdmittedUnderEitherModeModel)
{
    static const u8 centre[4] = {0x80, 0x80, 0x80, 0x80};
    FlatRoute route;
    route.version = 2;
    // The press is in frame 2 of 4. It splits the otherwise even input into frames 0 to 1, frame 2
    // and frame 3, hence "steps=3".
    route.record = [](u32 f) { return dualshock_record(f, 0xFFFF, centre, f == 2); };
    for (const char *model : {"octoshock-2.4.2", "nymashock-1.29.0"}) {
        const Child c = admit(route.bytes(), {{"PSX_INPUT_ROUTE_MODE_MODEL", model}});
        EXPECT_EQ(c.out, "input_route_preloaded: start_frame=0 frames=4 steps=3 format=QFRNTI2 product=release\n")
            << model << c.err;
    }
}

TEST_F(RouteSessionAdmit, VersionThreeDigitalRoutesOwnBothPorts)
{
    V3Route one = v3_with({port_layout({1}), marker(2, 1), marker(6, 2), checkpoint(6)});
    const Child single = admit(one.bytes());
    EXPECT_EQ(single.out, "input_route_preloaded: start_frame=0 frames=8 steps=1 format=QFRNTI3 product=release\n"
                          "input_route_extension: identity=absent markers=2 checkpoints=1\n");
    EXPECT_EQ(single.answer, std::string("admitted=1 armed=1 owns=1 preserves=1 ports=1\n") + kOwnedPorts);
    EXPECT_EQ(single.err, again());

    // The second pad's records hold FFFE, yet the set-up sends FFFF to port two. Admission puts
    // the pads in the neutral state and leaves the recorded input for later.
    const Child pair = admit(v3_with({port_layout({1, 1})}, INPUT_ROUTE_PADS_TWO_DIGITAL).bytes());
    EXPECT_EQ(pair.out, "input_route_preloaded: start_frame=0 frames=8 steps=1 format=QFRNTI3 product=release\n"
                        "input_route_extension: identity=absent markers=0 checkpoints=0\n");
    EXPECT_EQ(pair.answer, std::string("admitted=1 armed=1 owns=1 preserves=1 ports=2\n") + kOwnedPorts +
                               "port2 connected 1\n");

    // The digest here is made up and no product is set to match it, but the route is admitted all
    // the same. Admission reads and reports the identity, and comparing it is left to
    // input_route_session_verify_identity.
    V3Route dualshock =
        v3_with(identity_of("SLUS-00001", "SCPH1001", "hle", 1, std::string(64, 'a')), INPUT_ROUTE_PADS_DUALSHOCK);
    dualshock.entries.push_back(port_layout({2}));
    const Child ds = admit(dualshock.bytes());
    EXPECT_EQ(ds.out, "input_route_preloaded: start_frame=0 frames=8 steps=1 format=QFRNTI3 product=release\n"
                      "input_route_extension: identity=present markers=0 checkpoints=0\n");
    // A DualShock route reports one port but does not own the ports, in contrast to the two
    // digital routes above.
    EXPECT_EQ(ds.answer, "admitted=1 armed=1 owns=0 preserves=1 ports=1\n" + dualshock_ports(0));
}

TEST_F(RouteSessionAdmit, CaptureStartsTheObserverBeforeTheRouteIsArmed)
{
    const fs::path dir = scratch_.dir / "capture";
    fs::create_directories(dir);
    V3Route route = v3_with({marker(2, 1)});
    route.frames = 12;
    // For the neutral tail and the trace, "0" means off, so neither brings the refusal for
    // diagnostic variables. The refusal rows show that "00" does.
    const Child c = admit(route.bytes(), {{"PSX_INPUT_ROUTE_CAPTURE_DIR", dir}, {"PSX_INPUT_ROUTE_NEUTRAL_TAIL", "0"},
                                          {"PSX_INPUT_ROUTE_TRACE", "0"}});
    // The order of the lines is the point: the capture line stands before the preloaded line, so
    // the observer had started by the time the route was announced.
    EXPECT_EQ(c.out, "input_route_capture: product=release frames=12\n"
                     "input_route_preloaded: start_frame=0 frames=12 steps=1 format=QFRNTI3 product=release\n"
                     "input_route_extension: identity=absent markers=1 checkpoints=0\n");
    EXPECT_EQ(c.err, again());
}

TEST_F(RouteSessionAdmit, AnExitWhileTheObserverRunsNamesItsOrigin)
{
    const fs::path dir = scratch_.dir / "capture";
    fs::create_directories(dir);
    const fs::path path = scratch_.write("route", FlatRoute{}.bytes());
    const fs::path origin = scratch_.dir / "origin";
    struct Case {
        int observer_exits; // 0: the observer starts and the process ends later
        int status;
        std::string origins;
    };
    // What lies in the capture directory when the process ends decides the origin. With
    // complete.json present it is the complete one, without the file it is the failed one. In the
    // last row the real observer starts, admission returns and the process ends later, so no
    // origin is told.
    const std::vector<Case> cases = {
        {1, 3, "input_route_capture_complete\n"},
        {2, 3, "input_route_capture_failed\n"},
        {0, 0, ""},
    };
    for (const Case &c : cases) {
        // A complete.json left by the first row would have the next admission refused as a
        // finished capture before the observer starts. The origin file is removed too, because the
        // recording appends to it.
        fs::remove(dir / "complete.json");
        fs::remove(origin);
        const Child child = in_child(scratch_, [&] {
            RouteEnv env({{"PSX_INPUT_ROUTE_CAPTURE_DIR", dir}});
            // Both variables are set in the child's copy of memory, so the parent and the
            // following rows keep the defaults.
            s_origin_file = origin;
            s_observer_exits = c.observer_exits;
            input_route_session_admit(path.c_str());
            // Reached only when the observer did not end the process. It ends the child through
            // the exit handlers, and the return below merely gives the lambda the string type that
            // in_child works with.
            std::exit(0);
            return std::string();
        });
        EXPECT_EQ(child.status, c.status) << c.observer_exits;
        EXPECT_EQ(read_all(origin), c.origins) << c.observer_exits;
    }
}

// ---- Identity ----

TEST(RouteSessionIdentity, ARouteWithoutIdentityPasses)
{
    // Admissions that succeed run in children, so no route is armed in this process and there is
    // no recorded identity to compare. The boot flags make no difference then.
    EXPECT_EQ(input_route_session_verify_identity(1, 1), 1);
    EXPECT_EQ(input_route_session_verify_identity(0, 0), 1);
}

// The build pin differs in each comparison, so even a product that agrees in everything else is
// refused. The cases therefore judge the report, which lists the fields that differ in the order
// pin, disc, bios, boot, disc hash and leaves out those that agree.
TEST(RouteSessionIdentity, ARouteWithIdentityIsAlwaysRefusedWithWhatDiffers)
{
    Scratch scratch;
    const fs::path cue = scratch.write("game.cue", kSheet);
    scratch.write("game.bin", kTrack);
    const fs::path iso = scratch.write("game.iso", kTrack);
    const std::string digest = cue_digest_hex(kSheet, kTrack);
    const fs::path route = scratch.write("route", v3_with(identity_of("SLUS-00001", "SCPH1001", "hle", 1, digest)).bytes());
    const Child c = in_child(scratch, [&] {
        RouteEnv env;
        std::string answer;
        // Tells the session a product, compares, and adds the result digit to the answer. The "--"
        // on the error stream separates one report from the next, so the expected text can be read
        // case by case.
        const auto verify = [&](const char *serial, const fs::path &disc, const char *bios, int calls, int skip) {
            input_route_session_set_product(serial, disc.c_str(), bios);
            answer += std::to_string(input_route_session_verify_identity(calls, skip));
            std::fprintf(stderr, "--\n");
        };
        if (!input_route_session_admit(route.c_str()))
            return std::string("not admitted");
        // The lower-case "scph1001" brings no bios line against the recorded "SCPH1001", so letter
        // case is ignored in that comparison.
        verify("SLUS-00001", cue, "bios/scph1001.BIN", 1, 1);
        verify("", cue, "", 0, 0);
        verify("SLUS-00002", cue, "SCPH5501.bin", 1, 0);
        verify("SLUS-00001", iso, "SCPH1001", 0, 1);
        verify("SLUS-00001", scratch.dir / "missing.cue", "SCPH1001", 1, 1);
        // The whole-image digest is kept until the disc changes.
        verify("SLUS-00001", cue, "SCPH1001", 1, 1);
        // The stream is a temporary and closes at the end of the statement, so the new track is
        // complete before the next comparison. That comparison still uses the kept digest and
        // reports the pin alone.
        std::ofstream(scratch.dir / "game.bin", std::ios::binary) << "another track";
        answer += std::to_string(input_route_session_verify_identity(1, 1));
        std::fprintf(stderr, "--\n");
        // The same serial and path are set again. This drops the digest, and the last report shows
        // the recorded hash beside the one for the altered track.
        input_route_session_set_disc("SLUS-00001", cue.c_str());
        answer += std::to_string(input_route_session_verify_identity(1, 1));
        return answer;
    });
    // Eight comparisons, six through verify and two called directly, each returning 0.
    EXPECT_EQ(c.answer, "00000000");
    const std::string refused = "quillfern: input route refused: it was recorded on a different product\n";
    const std::string pin = std::string("  pin        route=") + kPin +
                            "  product=(none: built outside a quillfern git checkout)\n";
    const std::string route_hex = digest;
    const std::string changed_hex = cue_digest_hex(kSheet, "another track");
    EXPECT_EQ(c.err, refused + pin + "--\n" +
                         refused + pin + "  disc       route=SLUS-00001  product=(none)\n" +
                         "  bios       route=SCPH1001  product=(none)\n" +
                         "  boot       route=hle  product=lle\n--\n" +
                         refused + pin + "  disc       route=SLUS-00001  product=SLUS-00002\n" +
                         "  bios       route=SCPH1001  product=SCPH5501\n" +
                         "  boot       route=hle  product=hle-calls\n--\n" +
                         refused + pin + "  boot       route=hle  product=hle-boot\n" +
                         "  disc hash  route=cue image  product=file image\n--\n" +
                         refused + pin + "  disc hash  route=(recorded)  product=cannot read the disc image\n--\n" +
                         refused + pin + "--\n" +
                         refused + pin + "--\n" +
                         refused + pin + "  disc hash  route=" + route_hex + "  product=" + changed_hex + "\n");
}

TEST(RouteSessionIdentity, CaptureFillsTheProductsIdentity)
{
    Scratch scratch;
    const fs::path cue = scratch.write("game.cue", kSheet);
    scratch.write("game.bin", kTrack);
    InputRouteMeta meta{};
    char reason[160] = {};
    input_route_session_set_product("", cue.c_str(), "scph1001.bin");
    EXPECT_EQ(input_route_session_identity(&meta, 1, 1, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "a disc with a boot serial and a BIOS file are required");
    input_route_session_set_product("SLUS-00001", cue.c_str(), nullptr);
    EXPECT_EQ(input_route_session_identity(&meta, 1, 1, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "a disc with a boot serial and a BIOS file are required");
    // The failed calls have left the identity marked as absent, so a caller cannot take a partly
    // filled one for a valid one.
    EXPECT_EQ(meta.identity.present, 0u);

    input_route_session_set_product("SLUS-00001", (scratch.dir / "missing.iso").c_str(), "scph1001.bin");
    EXPECT_EQ(input_route_session_identity(&meta, 1, 1, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "cannot read the disc image");

    // The two flags together choose the boot mode: both give "hle", the first alone "hle-calls",
    // the second alone "hle-boot", and neither "lle".
    const struct {
        int calls, skip;
        const char *mode;
    } modes[] = {{1, 1, "hle"}, {1, 0, "hle-calls"}, {0, 1, "hle-boot"}, {0, 0, "lle"}};
    input_route_session_set_product("SLUS-00001", cue.c_str(), "bios/SCPH1001.BIN");
    for (const auto &m : modes) {
        // Emptied for each mode, so that fields filled in by the previous round cannot satisfy the
        // checks of this one.
        meta = {};
        ASSERT_EQ(input_route_session_identity(&meta, m.calls, m.skip, reason, sizeof reason), 1) << reason;
        EXPECT_EQ(meta.identity.present, 1u);
        EXPECT_STREQ(meta.identity.build_pin, std::string(40, '0').c_str());
        EXPECT_STREQ(meta.identity.disc_serial, "SLUS-00001");
        EXPECT_STREQ(meta.identity.bios_stem, "SCPH1001");
        EXPECT_STREQ(meta.identity.boot_mode, m.mode);
        EXPECT_EQ(meta.identity.disc_digest_kind, 1u);
        EXPECT_EQ(std::string((const char *)meta.identity.disc_digest, 32), bytes_of_hex(cue_digest_hex(kSheet, kTrack)));
    }
}

// ---- Disc digests of cue sheets ----

TEST(RouteSessionDigest, CueSheetsAreReadWithinOneMebibyte)
{
    Scratch scratch;
    scratch.write("game.bin", kTrack);
    // Fills a REM line, a comment in cue sheets, until the sheet has exactly the size asked for,
    // leaving its track unchanged. The sheet and "REM " take 71 characters, so for 1,048,576 there
    // are 1,048,504 letters and then the newline.
    const auto padded = [](std::size_t size) {
        std::string sheet = kSheet + "REM ";
        sheet += std::string(size - sheet.size() - 1, 'x') + "\n";
        return sheet;
    };
    struct Case {
        std::string name, sheet;
        int computed;
    };
    // The limit includes 1,048,576 bytes and excludes the next one. The FILENAME row makes sure
    // that a longer word is not taken for FILE: the file it names is not written and is a WAVE,
    // yet the digest succeeds and covers game.bin alone. A sheet without tracks gives no digest,
    // so it cannot pass as an empty disc.
    const std::vector<Case> cases = {
        {"exactly 1 MiB", padded(1048576), 1},
        {"one byte more", padded(1048577), 0},
        {"a WAVE track", "FILE \"game.bin\" WAVE\n  TRACK 01 AUDIO\n", 0},
        {"a FILENAME line", "FILENAME \"other.wav\" WAVE\n" + kSheet, 1},
        {"no tracks", "REM nothing\n", 0},
    };
    for (const Case &c : cases) {
        const fs::path cue = scratch.write("disc.cue", c.sheet);
        // Starts at -1, a value that is neither of the kinds, so the check for 1 proves that the
        // call wrote it. For refused sheets the outputs are not examined.
        s32 kind = -1;
        u8 digest[32] = {};
        EXPECT_EQ(input_route_session_asset_digest(cue.c_str(), &kind, digest), c.computed) << c.name;
        if (c.computed) {
            EXPECT_EQ(kind, 1) << c.name;
            EXPECT_EQ(std::string((const char *)digest, 32), bytes_of_hex(cue_digest_hex(c.sheet, kTrack))) << c.name;
        }
    }
    // The reason a refused sheet gives is the digest's own.
    scratch.write("disc.cue", "FILE \"game.bin\" WAVE\n");
    // Goes through the product's identity because the digest call returns no text. The message
    // shows that the reason found while reading the sheet reaches the caller unchanged.
    input_route_session_set_product("SLUS-00001", (scratch.dir / "disc.cue").c_str(), "scph1001.bin");
    InputRouteMeta meta{};
    char reason[160] = {};
    EXPECT_EQ(input_route_session_identity(&meta, 1, 1, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "cue FILE line is not a quoted BINARY track");

    const fs::path iso = scratch.write("disc.iso", "image bytes");
    s32 kind = 0;
    u8 digest[32];
    EXPECT_EQ(input_route_session_asset_digest(iso.c_str(), &kind, digest), 1);
    EXPECT_EQ(kind, 2);
    // A plain image is hashed once over its bytes, without the outer hash that joins a sheet with
    // its tracks.
    EXPECT_EQ(std::string((const char *)digest, 32), bytes_of_hex(hex_of("image bytes")));
    // Leaving out the kind, the digest buffer or the path gives 0, even though the image itself
    // can be read.
    EXPECT_EQ(input_route_session_asset_digest(iso.c_str(), nullptr, digest), 0);
    EXPECT_EQ(input_route_session_asset_digest(iso.c_str(), &kind, nullptr), 0);
    EXPECT_EQ(input_route_session_asset_digest(nullptr, &kind, digest), 0);
}

// ---- Recording ----

TEST(RouteSessionRecording, RecordingIsRefusedByTheReleaseProduct)
{
    EXPECT_EQ(input_route_session_recording(), 0);
    Printed p = printed([] { return input_route_session_record_begin("out.route"); });
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.err, "input route recording refused: recording needs the diagnostic product (out.route)\n");
    // A null name is refused in the same way and printed as nothing between the brackets.
    p = printed([] { return input_route_session_record_begin(nullptr); });
    EXPECT_EQ(p.err, "input route recording refused: recording needs the diagnostic product ()\n");
    // Input arriving while nothing is recorded is accepted without a result to check. The calls
    // after it confirm that it did not start a recording and that a marker cannot be requested
    // either.
    input_route_session_record_input(0xFFEF);
    EXPECT_EQ(input_route_session_request_marker(1), 0);
    EXPECT_EQ(input_route_session_recording(), 0);
    char status[32];
    // The text "recording":false has 17 characters, counting its quotes: 11 for the quoted word, 1
    // for the colon and 5 for the value. It is a member without braces, ready to be placed in a
    // larger object.
    EXPECT_EQ(input_route_session_record_status(status, sizeof status), 17);
    EXPECT_STREQ(status, "\"recording\":false");
    char small[8];
    // As with snprintf, the return value is the full length and not what was written. Eight bytes
    // hold seven characters and the terminating zero, so a caller detects a cut text by comparing
    // 17 with its buffer size.
    EXPECT_EQ(input_route_session_record_status(small, sizeof small), 17);
    EXPECT_STREQ(small, "\"record");
}

} // namespace
