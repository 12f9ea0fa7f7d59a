// Playback of an admitted input route: the words each boundary releases, the console events and
// markers a boundary runs, the DualShock sticks put on port 1, what the observer is told, the
// receipts of console events and the playback position. A process admits one route only, so every
// case plays its route in a forked child and compares what the child printed and answered.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/psx_cycles.h"
#include "disc/psx_sha256.h"
#include "input/sio.h"
#include "states/input_route_observer.h"
#include "states/input_route_session.h"
#include "tests/states/route_builder.h"
#include "tests/states/route_child.h"
#include "tests/support/sha256_hex.h"

namespace fs = std::filesystem;
using namespace route_test;

// ---- The observer, recorded: each call one line of the child's standard output ----

namespace {
u32 s_terminal_after = 0; // the terminal frame is reached once this many boundaries were told
// Raised by the boundary wrapper and read by the terminal-frame wrapper. Playback happens in
// forked children, so a count made in one case does not carry over into the next.
u32 s_boundaries_told = 0;

// Four two-digit groups and three spaces make 11 characters, so 16 bytes hold them with the
// terminator. The bytes come out in the order given: the dualshock_input line therefore shows
// stored order and the dualshock_applied line shows port order.
std::string sticks_text(const u8 sticks[4])
{
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X", sticks[0], sticks[1], sticks[2], sticks[3]);
    return text;
}
} // namespace

extern "C" {
// The __wrap_ prefix is the one the GNU linker's --wrap option redirects calls to, so the
// session's calls to the observer land here. C linkage keeps the names unmangled, which that
// redirection needs.
void __wrap_input_route_observer_input(u16 word) { std::printf("observer input %04X\n", word); }
void __wrap_input_route_observer_source_frame(u32 frame) { std::printf("observer source_frame %u\n", frame); }
void __wrap_input_route_observer_dualshock_input(u16 word, const u8 sticks[4], u8 analog)
{
    std::printf("observer dualshock_input %04X %s %u\n", word, sticks_text(sticks).c_str(), analog);
}
void __wrap_input_route_observer_applied(u16 buttons, int connected, int analog)
{
    std::printf("observer applied %04X %d %d\n", buttons, connected, analog);
}
void __wrap_input_route_observer_dualshock_applied(u16 buttons, const u8 sticks[4], int layout, int config, int analog)
{
    std::printf("observer dualshock_applied %04X %s layout=%d config=%d analog=%d\n", buttons,
                sticks_text(sticks).c_str(), layout, config, analog);
}
// The count is raised before any later question about the terminal frame, so the boundary that
// completes s_terminal_after already counts when the session asks.
void __wrap_input_route_observer_boundary(u32 released, u64 runtime_frame)
{
    ++s_boundaries_told;
    std::printf("observer boundary %u %llu\n", released, (unsigned long long)runtime_frame);
}
// Zero means that no terminal frame is reached, and it is the answer for as long as
// s_terminal_after stays 0. With s_terminal_after = 3, the calls after the first and second
// boundary answer 0 and those after the third answer 3.
u32 __wrap_input_route_observer_terminal_frame(void)
{
    return s_terminal_after && s_boundaries_told >= s_terminal_after ? s_boundaries_told : 0;
}
}

namespace {

// ---- Files, environment and children ----

std::string hex_of(const void *data, std::size_t size) { return testsupport::sha256_hex(data, size); }

// The raw 32 bytes as route entries store them, unlike hex_of, which gives the text seen in marker
// lines. A digest may hold zero bytes, so the length is passed explicitly instead of being found
// from a terminator.
std::string digest_bytes(const void *data, std::size_t size)
{
    u8 digest[32];
    psx_sha256_compute(data, size, digest);
    return std::string((const char *)digest, 32);
}

// Cleared in each child before its own settings are applied, so a value inherited from the shell
// that runs the tests cannot change a case. A route variable used by a new case belongs in this
// list too.
const char *const kRouteVariables[] = {
    "PSX_INPUT_ROUTE_CAPTURE_DIR", "PSX_INPUT_ROUTE_MODE_MODEL", "PSX_INPUT_ROUTE_PORT2",
    "PSX_INPUT_ROUTE_AXIS_MODEL",  "PSX_INPUT_ROUTE_FULL_AUDIT", "PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS",
    "PSX_INPUT_ROUTE_WATCH_U16",   "PSX_INPUT_ROUTE_CARD1_SHA256", "PSX_INPUT_ROUTE_NEUTRAL_TAIL",
    "PSX_INPUT_ROUTE_CPU_STATE",   "PSX_INPUT_ROUTE_VIDEO_STATE", "PSX_INPUT_ROUTE_TRACE"};

using Env = std::vector<std::pair<std::string, std::string>>;

// Runs body in a child with only the given route variables set.
Child in_child(const Scratch &scratch, const Env &env, const std::function<std::string()> &body)
{
    // Everything in this lambda runs in the child, so the environment and pad changes do not reach
    // the test process. Clearing comes before setting, and sio_init before the body, so that each
    // body starts from ports just initialised and finds its variables in place when it admits a
    // route.
    return route_test::in_child(scratch, [&] {
        for (const char *name : kRouteVariables)
            ::unsetenv(name);
        for (const auto &[name, value] : env)
            ::setenv(name.c_str(), value.c_str(), 1);
        sio_init();
        return body();
    });
}

// Admits the route file in the child; the admission lines are dropped from what it printed.
bool admit(const fs::path &route)
{
    // Text still in the stdio buffer is not yet counted in the descriptor's offset. Without this
    // flush the mark would lie too early, and the truncation below would also drop lines the case
    // printed before admission.
    std::fflush(stdout);
    // The offset is -1 when standard output cannot seek, a pipe for instance. In that case nothing
    // is cut and the admission lines stay in the output.
    const off_t mark = ::lseek(1, 0, SEEK_CUR);
    const int admitted = input_route_session_admit(route.c_str());
    std::fflush(stdout);
    // ftruncate shortens the file but leaves the offset where it was, so the seek back is needed:
    // otherwise the next write could land past the new end and leave a run of zero bytes before
    // it.
    if (mark >= 0 && ::ftruncate(1, mark) == 0)
        ::lseek(1, mark, SEEK_SET);
    // Only an answer of exactly 1 counts as admitted. Lines on standard error are left alone,
    // which lets cases compare the rejection message.
    return admitted == 1;
}

// One boundary and one release, as the host's VBlank runs them, printed in that order.
int vblank()
{
    // The boundary comes first, so console events and markers see the machine before the next word
    // is released. A status of 0 or more asks the host to stop: it is returned at once and no
    // release line is printed, which is why the expected output of a stopping case is one word
    // shorter.
    const int status = input_route_session_boundary();
    if (status >= 0)
        return status;
    const int word = input_route_session_release_override();
    std::printf("release %04X\n", word);
    // Takes the word just released and puts it on port 1 together with the frame's sticks. On a
    // digital route this call answers 0, so the helper serves both kinds of route.
    input_route_session_release_dualshock((u16)word);
    return -1;
}

// Uses the same format as the line vblank prints, so a list of words can be compared with the
// child's output directly. {0xF001, 0xFFFF} becomes "release F001" and "release FFFF", each ending
// in a line feed.
std::string words(const std::vector<u32> &list)
{
    std::string text;
    for (const u32 w : list) {
        char line[24];
        std::snprintf(line, sizeof line, "release %04X\n", w);
        text += line;
    }
    return text;
}

// The disc set of a route made on one disc whose image holds `image`.
Entry one_disc_set(const std::string &image)
{
    // The entry is 40 bytes long: a 4-byte count of 1, one byte holding 2, three zero bytes and
    // the 32-byte digest. The digest is that of the image's contents, so a case must write the
    // same text to its disc file.
    std::string set = le32(1);
    set += (char)2;
    // Built by count, because a string literal of zero bytes would end at its first one and add
    // nothing.
    set += std::string(3, '\0');
    set += digest_bytes(image.data(), image.size());
    return {INPUT_ROUTE_TAG_DISC_SET, set, ""};
}

// Console events need the roster of the product's discs; this one has the disc one_disc_set names.
void roster_of_one(const fs::path &disc)
{
    // Cases call this before admit, so that the roster is in place when a route with console
    // events is admitted.
    const char *roster[] = {disc.c_str()};
    input_route_session_set_disc_roster(roster, 1);
}

// The entries are taken by value and moved into the route. The record builder and record size keep
// the defaults of V3Route, which a case may replace afterwards, as the two-port case does.
V3Route v3(std::vector<Entry> entries, u32 frames = 8)
{
    V3Route r;
    r.entries = std::move(entries);
    r.frames = frames;
    return r;
}

// ---- RAM and checkpoints ----

constexpr std::size_t kRamBytes = (std::size_t)INPUT_ROUTE_RAM_PAGES * INPUT_ROUTE_PAGE_BYTES;
// The cycle shared by fill_ram, marker_line and the checkpoint cases. Cases that want a mismatch
// move it by a small amount. In marker lines it appears in decimal, as 19088743.
constexpr u64 kCycle = 0x1234567ull;

// The term i * 7 alone repeats every 256 bytes and would make all pages alike. Adding i >> 12
// shifts the pattern from one 4,096-byte block to the next: address 0 holds 0 and address 0x1000
// holds 1. checkpoint_of and ram_hex repeat this formula, so the three must change together.
void fill_ram()
{
    for (std::size_t i = 0; i < kRamBytes; ++i)
        g_psx_ram[i] = (u8)(i * 7 + (i >> 12));
    // Markers report the cycle along with the RAM digest, so both are set here. Cases call this in
    // the child, before the first boundary that checks a marker.
    psx_cycle_count = kCycle;
}

// A checkpoint of the RAM fill_ram leaves, at the given cycle, whose first `pages_off` page hashes
// are recorded wrong (the digest still that of the RAM).
Entry checkpoint_of(u32 frame, u64 cycle, u32 pages_off)
{
    // Routes are built in the test process, where fill_ram has not run, so the pattern is made
    // again in a local buffer instead of being read from g_psx_ram.
    std::vector<u8> ram(kRamBytes);
    for (std::size_t i = 0; i < kRamBytes; ++i)
        ram[i] = (u8)(i * 7 + (i >> 12));
    // The fields follow in the order the entry stores them: 4-byte frame, 4 zero bytes, 8-byte
    // cycle, 32-byte digest, then one 8-byte hash per RAM page.
    std::string p = le32(frame);
    put32(p, 0);
    put64(p, cycle);
    p += digest_bytes(ram.data(), ram.size());
    for (u32 page = 0; page < INPUT_ROUTE_RAM_PAGES; ++page) {
        const u64 hash = input_route_page_hash(ram.data() + (std::size_t)page * INPUT_ROUTE_PAGE_BYTES);
        // The complement of a hash can never equal the hash, so exactly the first pages_off pages
        // are recorded as different. With pages_off = 3, pages 0, 1 and 2 differ and page 3 onward
        // agrees.
        put64(p, page < pages_off ? ~hash : hash);
    }
    return {INPUT_ROUTE_TAG_CHECKPOINT, p, ""};
}

// Computed from the formula and not from the emulated RAM, so expected lines can be made in the
// test process while only the child has filled its RAM.
std::string ram_hex()
{
    std::vector<u8> ram(kRamBytes);
    for (std::size_t i = 0; i < kRamBytes; ++i)
        ram[i] = (u8)(i * 7 + (i >> 12));
    return hex_of(ram.data(), ram.size());
}

// The line expected for a marker when RAM and cycle are as fill_ram leaves them. The verdict is
// one of unrecorded (the route has no checkpoint for the frame), match or mismatch.
std::string marker_line(u32 frame, const char *kind, const char *verdict)
{
    char line[256];
    std::snprintf(line, sizeof line, "input_route_marker: frame=%u kind=%s cycle=%llu ram_sha256=%s checkpoint=%s\n",
                  frame, kind, (unsigned long long)kCycle, ram_hex().c_str(), verdict);
    return line;
}

// ---- Counting the release ----

TEST(RoutePlaybackRelease, ADigitalRouteReleasesItsWordsThenRestsNeutral)
{
    Scratch scratch;
    FlatRoute route;
    route.frames = 10;
    // Frames count from 1, so frames 1 and 2 both give F001 and frames 9 and 10 both give F005.
    // Equal neighbours show that every record is played as a release of its own, even when the
    // word does not change.
    route.record = [](u32 f) { return digital_record(f, (u16)(0xF000 + (f + 1) / 2)); };
    const fs::path path = scratch.write("route", route.bytes());
    const Child c = in_child(scratch, {}, [&] {
        // Asked before admission: -1 says there is no word to put in place of the live input.
        std::string answer = "before=" + std::to_string(input_route_session_release_override());
        if (!admit(path))
            return std::string("refused");
        // Ten recorded frames and three more, to see what is released once the records have run
        // out.
        for (int i = 0; i < 13; ++i)
            vblank();
        // A value that would show if the call wrote to it. 0x1234 is 4660, and the expected answer
        // still holds 4660 next to port2=0: when the route has no second port the output is left
        // untouched.
        u16 port2 = 0x1234;
        answer += " dualshock=" + std::to_string(input_route_session_release_dualshock(0)) +
                  " port2=" + std::to_string(input_route_session_release_port2(&port2)) + " " + std::to_string(port2);
        return answer;
    });
    EXPECT_EQ(c.answer, "before=-1 dualshock=0 port2=0 4660") << c.err;
    EXPECT_EQ(c.out, words({0xF001, 0xF001, 0xF002, 0xF002, 0xF003, 0xF003, 0xF004, 0xF004, 0xF005, 0xF005, 0xFFFF,
                            0xFFFF, 0xFFFF}));
}

TEST(RoutePlaybackRelease, ADualShockRouteRestsWithCentredSticksAndTheAnalogButtonReleased)
{
    Scratch scratch;
    FlatRoute route;
    route.version = 2;
    route.frames = 10;
    // Each stick byte has its own base, so a swapped pair would show in the answer. The highest
    // value is 0x40 + 10 = 0x4A, below the range the default axis model alters, so the bytes are
    // expected back unchanged. Only frame 10 holds the Analog button, which makes its release at
    // rest visible.
    route.record = [](u32 f) {
        const u8 sticks[4] = {(u8)(0x10 + f), (u8)(0x20 + f), (u8)(0x30 + f), (u8)(0x40 + f)};
        return dualshock_record(f, (u16)(0xE000 + f), sticks, f == 10 ? 1 : 0);
    };
    const fs::path path = scratch.write("route", route.bytes());
    const Child c = in_child(scratch, {{"PSX_INPUT_ROUTE_MODE_MODEL", "octoshock-2.4.2"}}, [&] {
        if (!admit(path))
            return std::string("refused");
        std::string answer;
        // Two boundaries past the last frame. Reading the port itself, and not just the released
        // word, shows that the rest state reaches the sticks and the mode button as well.
        for (int i = 0; i < 12; ++i) {
            vblank();
            u8 sticks[4];
            sio_get_pad_sticks(0, sticks);
            char line[64];
            std::snprintf(line, sizeof line, "%04X %s %d\n", sio_get_pad_buttons_slot(0), sticks_text(sticks).c_str(),
                          sio_get_pad_mode_button(0));
            answer += line;
        }
        return answer;
    });
    std::string expected;
    for (u32 f = 1; f <= 10; ++f) {
        char line[64];
        std::snprintf(line, sizeof line, "%04X %02X %02X %02X %02X %d\n", 0xE000 + f, 0x10 + f, 0x20 + f, 0x30 + f,
                      0x40 + f, f == 10 ? 1 : 0);
        expected += line;
    }
    // At rest the port does not keep frame 10's values: the buttons go to FFFF, the sticks to 80
    // and the mode button from 1 back to 0.
    expected += "FFFF 80 80 80 80 0\nFFFF 80 80 80 80 0\n";
    EXPECT_EQ(c.answer, expected) << c.err;
}

TEST(RoutePlaybackRelease, ATwoDigitalRouteReleasesPortTwoThenRestsItNeutral)
{
    Scratch scratch;
    V3Route route = v3({port_layout({1, 1})}, 3);
    route.record_size = 12;
    // The two words differ in their top digit, so a port given the other port's word would show at
    // once.
    route.record = [](u32 f) { return two_digital_record(f, (u16)(0xA000 + f), (u16)(0xB000 + f)); };
    const fs::path path = scratch.write("route", route.bytes());
    const Child c = in_child(scratch, {}, [&] {
        if (!admit(path))
            return std::string("refused");
        std::string answer;
        // Three recorded frames and two at rest. Port 1's release comes first in each round
        // because it moves the route on; the port 2 call then gives the word of the same frame.
        // port2 starts at 0 in each round, so a word left over from an earlier round cannot pass
        // for a new one.
        for (int i = 0; i < 5; ++i) {
            const int word = input_route_session_release_override();
            u16 port2 = 0;
            const int given = input_route_session_release_port2(&port2);
            char line[32];
            std::snprintf(line, sizeof line, "%04X %d %04X\n", word, given, port2);
            answer += line;
        }
        // A null output is answered with 0, even though this route does have a second port and the
        // calls before it answered 1.
        answer += "missing out=" + std::to_string(input_route_session_release_port2(nullptr));
        return answer;
    });
    EXPECT_EQ(c.answer, "A001 1 B001\nA002 1 B002\nA003 1 B003\nFFFF 1 FFFF\nFFFF 1 FFFF\nmissing out=0") << c.err;
}

// ---- DualShock application ----

// Every stored stick byte through the axis model: the default lowers 129..255 by one; the byte
// model keeps them. Port stick i comes from stored byte i xor 1.
TEST(RoutePlaybackDualShock, TheAxisModelMapsEveryStoredByte)
{
    for (const bool byte_model : {false, true}) {
        SCOPED_TRACE(byte_model ? "octoshock-byte" : "default");
        Scratch scratch;
        FlatRoute route;
        route.version = 2;
        route.frames = 256;
        // Over 256 frames the first stick runs from 00 to FF and the second from FF to 00, so both
        // pass through every value. The other two stay at 0x80 and 0x81, the values on either side
        // of the point where the default model starts to lower.
        route.record = [](u32 f) {
            const u8 v = (u8)(f - 1);
            const u8 sticks[4] = {v, (u8)(255 - v), 0x80, 0x81};
            return dualshock_record(f, 0xFFFF, sticks);
        };
        const fs::path path = scratch.write("route", route.bytes());
        Env env;
        if (byte_model)
            env.push_back({"PSX_INPUT_ROUTE_AXIS_MODEL", "octoshock-byte"});
        const Child c = in_child(scratch, env, [&] {
            if (!admit(path))
                return std::string("refused");
            std::string answer;
            for (int i = 0; i < 256; ++i) {
                // No boundary is run here: releasing the word and handing it on is enough to move
                // the route one frame and set the sticks.
                input_route_session_release_dualshock((u16)input_route_session_release_override());
                u8 sticks[4];
                sio_get_pad_sticks(0, sticks);
                answer += sticks_text(sticks) + "\n";
            }
            return answer;
        });
        std::string expected;
        for (u32 v = 0; v < 256; ++v) {
            // The expected mapping, written out independently of the session: 128 stays 128, 129
            // becomes 128 and 255 becomes 254. The first line is thus "00 FE 80 80" under the
            // default model and "00 FF 80 81" under the byte model.
            const auto model = [&](u32 x) { return byte_model || x <= 128 ? x : x - 1; };
            char line[32];
            std::snprintf(line, sizeof line, "%02X %02X %02X %02X\n", model(v), model(255 - v), 0x80,
                          byte_model ? 0x81 : 0x80);
            expected += line;
        }
        EXPECT_EQ(c.answer, expected) << c.err;
    }
}

TEST(RoutePlaybackDualShock, StickPairsAreSwappedBackAndTheGoldenBytesHold)
{
    Scratch scratch;
    FlatRoute route;
    route.version = 2;
    route.frames = 1;
    // Stored as 0x81 0xFF 0x7F 0x10: the port's sticks are 0xFF 0x81 0x10 0x7F before the model.
    route.record = [](u32 f) {
        // The record is put together by hand, not by dualshock_record, because that helper takes
        // sticks in port order and would hide the order in which they are stored. The length of 6
        // is explicit because the last two bytes are zero.
        std::string r = le32(f);
        put16(r, 0xFFFE);
        return r + std::string("\x81\xFF\x7F\x10\x00\x00", 6);
    };
    const fs::path path = scratch.write("route", route.bytes());
    const Child c = in_child(scratch, {}, [&] {
        if (!admit(path))
            return std::string("refused");
        input_route_session_release_dualshock((u16)input_route_session_release_override());
        u8 sticks[4];
        sio_get_pad_sticks(0, sticks);
        return sticks_text(sticks);
    });
    // After the swap, the default model lowers FF to FE and 81 to 80. 10 and 7F are not above 128
    // and stay as they are.
    EXPECT_EQ(c.answer, "FE 80 10 7F") << c.err;
}

// ---- Markers ----

TEST(RoutePlaybackMarkers, AMarkerAtFrameZeroIsCheckedBeforeTheFirstWord)
{
    Scratch scratch;
    // The arguments are frame and kind; in the marker lines kind 1 reads "menu" and kind 2
    // "gameplay". The route records no checkpoints, so both verdicts are "unrecorded", which still
    // counts as a match in the closing line.
    const fs::path path = scratch.write("route", v3({marker(0, 1), marker(2, 2)}, 4).bytes());
    const Child c = in_child(scratch, {}, [&] {
        if (!admit(path))
            return std::string("refused");
        fill_ram();
        std::string answer;
        for (int i = 0; i < 5; ++i)
            answer += std::to_string(vblank()) + " ";
        return answer;
    });
    // Exit after markers is not set, so completing the last marker does not ask the host to stop
    // and playback goes on.
    EXPECT_EQ(c.answer, "-1 -1 -1 -1 -1 ") << c.err;
    // A marker for frame N is checked once N words have been released and before the next one:
    // frame 0 precedes all words and frame 2 follows two of them. The fifth word is the neutral
    // one after the route's four frames.
    EXPECT_EQ(c.out, marker_line(0, "menu", "unrecorded") + words({0xFFFF, 0xFFFF}) +
                         marker_line(2, "gameplay", "unrecorded") +
                         "input_route_markers_complete: markers=2 result=match\n" + words({0xFFFF, 0xFFFF, 0xFFFF}));
}

// An empty expected_tail also serves as the sign that the case matches; the test derives the
// verdict from it. A new mismatch case therefore needs its tail filled in.
struct MarkerCase {
    const char *name;
    u64 cycle;
    u32 pages_off;
    bool exit_after;
    std::string expected_tail; // after the marker line
    int status;                // of the marker's boundary
};

TEST(RoutePlaybackMarkers, CheckpointsDecideByDigestAndCycleAndPagesOnlyExplain)
{
    // This text is itself a format string: the %llu in it is filled in by expected_line. The
    // digest added to it is hexadecimal, so it brings in no further percent sign. It equals the
    // digest of the actual RAM, since the cases differ in cycle and pages only.
    const std::string recorded = "input_route_marker_expected: frame=1 cycle=%llu ram_sha256=" + ram_hex() +
                                 " differing_pages=";
    const auto expected_line = [&](u64 cycle, const std::string &pages) {
        char head[256];
        std::snprintf(head, sizeof head, recorded.c_str(), (unsigned long long)cycle);
        return std::string(head) + pages + "\n";
    };
    // Only the first sixteen differing pages are listed, by address; the rest are covered by the
    // dots and the total in brackets. With no differing page the list is empty and just " (0)"
    // remains.
    const std::string twenty_pages = "0x000000,0x001000,0x002000,0x003000,0x004000,0x005000,0x006000,0x007000,"
                                     "0x008000,0x009000,0x00A000,0x00B000,0x00C000,0x00D000,0x00E000,0x00F000,... (20)";
    // The second case records three wrong page hashes and still matches, since digest and cycle
    // agree. In the others the cycle alone is off, by one or two either way, and that is enough
    // for a mismatch. Statuses: -1 to go on, 0 to stop after a match, 3 to stop after a mismatch.
    const MarkerCase cases[] = {
        {"match", kCycle, 0, false, "", -1},
        {"match, pages differ", kCycle, 3, true, "", 0},
        {"another cycle", kCycle + 1, 0, false, expected_line(kCycle + 1, " (0)"), -1},
        {"another cycle, exit", kCycle - 1, 0, true, expected_line(kCycle - 1, " (0)"), 3},
        {"twenty pages", kCycle + 2, 20, false, expected_line(kCycle + 2, twenty_pages), -1},
    };
    for (const MarkerCase &mc : cases) {
        SCOPED_TRACE(mc.name);
        Scratch scratch;
        const fs::path path = scratch.write("route", v3({marker(1, 2), checkpoint_of(1, mc.cycle, mc.pages_off)}, 3).bytes());
        Env env;
        if (mc.exit_after)
            env.push_back({"PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS", "1"});
        const Child c = in_child(scratch, env, [&] {
            if (!admit(path))
                return std::string("refused");
            fill_ram();
            std::string answer;
            // The loop goes on after a stop status on purpose. The third call answers -1 and
            // releases a word, so the status is a request to the host and does not disarm the
            // session.
            for (int i = 0; i < 3; ++i)
                answer += std::to_string(vblank()) + " ";
            return answer;
        });
        const bool match = mc.expected_tail.empty();
        EXPECT_EQ(c.answer, "-1 " + std::to_string(mc.status) + " -1 ") << c.err;
        // The marker at frame 1 is checked at the second boundary, after one word. When that
        // boundary asks to stop, its word is not released, so two words appear in all instead of
        // three.
        EXPECT_EQ(c.out, words({0xFFFF}) + marker_line(1, "gameplay", match ? "match" : "mismatch") + mc.expected_tail +
                             "input_route_markers_complete: markers=1 result=" + (match ? "match" : "mismatch") +
                             "\n" + (mc.status >= 0 ? "" : words({0xFFFF})) + words({0xFFFF}));
    }
}

TEST(RoutePlaybackMarkers, OneMismatchMakesTheWholeRunAMismatch)
{
    Scratch scratch;
    // Only frame 0's checkpoint is wrong, by five cycles. The marker checked last matches, so a
    // result taken from the last marker alone would wrongly come out as a match.
    const fs::path path =
        scratch.write("route", v3({marker(0, 1), marker(1, 2), checkpoint_of(0, kCycle + 5, 0), checkpoint_of(1, kCycle, 0)}, 2)
                                   .bytes());
    const Child c = in_child(scratch, {{"PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS", "1"}}, [&] {
        if (!admit(path))
            return std::string("refused");
        fill_ram();
        std::string answer;
        for (int i = 0; i < 2; ++i)
            answer += std::to_string(vblank()) + " ";
        return answer;
    });
    // The first boundary answers -1 despite its mismatch: the stop waits until the last marker is
    // checked, and the 3 then reflects the whole run.
    EXPECT_EQ(c.answer, "-1 3 ") << c.err;
    // A search and not a full comparison: the output also holds the mismatch lines of frame 0 and
    // the first word, which other cases cover.
    EXPECT_NE(c.out.find(marker_line(1, "gameplay", "match") + "input_route_markers_complete: markers=2 result=mismatch\n"),
              std::string::npos)
        << c.out;
}

// ---- Console events ----

int failing_executor(u8 kind, u8 disc, const char *path, char *error, size_t size)
{
    // Asks for the position from inside the event, the time at which the session has a current one
    // to give. The result is printed, so the expected output can check frame and ordinal for each
    // call.
    u32 frame = 0, ordinal = 0;
    const int at = input_route_session_event_position(&frame, &ordinal);
    std::printf("event kind=%u disc=%u path=%s position=%d %u %u\n", kind, disc, path ? path : "null", at, frame,
                ordinal);
    // A return of 1 tells the session that the event succeeded. Any other kind falls through to 0,
    // and the reason is written only for kind 2 on disc 0.
    if (kind == 3)
        return 1;
    if (error && kind == 2 && disc == 0)
        std::snprintf(error, size, "tray stuck");
    return 0;
}

TEST(RoutePlaybackEvents, EventsRunBeforeMarkersAndAFailureDisarmsTheRoute)
{
    Scratch scratch;
    const fs::path disc = scratch.write("disc.bin", "the one disc");
    const std::string digest = digest_bytes("the one disc", 12);
    std::string set = le32(1);
    set += (char)2;
    set += std::string(3, '\0');
    set += digest;
    // Events are given as frame, kind and disc. The one at frame 1 succeeds and the first at frame
    // 2 fails, leaving a second event and a marker at frame 2 to show that nothing further runs at
    // that boundary.
    const fs::path path = scratch.write(
        "route", v3({port_layout({1}), console_events({{1, 3, 1}, {2, 2, 0}, {2, 3, 1}}), {INPUT_ROUTE_TAG_DISC_SET, set, ""},
                     marker(1, 1), marker(2, 2)},
                    4)
                     .bytes());
    const Child c = in_child(scratch, {}, [&] {
        const char *roster[] = {disc.c_str()};
        input_route_session_set_disc_roster(roster, 1);
        // Like the roster, the executor is installed before admission, as in the other cases that
        // play console events.
        input_route_session_set_event_executor(failing_executor);
        if (!admit(path))
            return std::string("refused");
        fill_ram();
        std::string answer;
        for (int i = 0; i < 3; ++i)
            answer += std::to_string(vblank()) + " ";
        answer += "armed=" + std::to_string(input_route_session_armed()) +
                  " owns=" + std::to_string(input_route_session_owns_ports()) +
                  " next=" + std::to_string(input_route_session_boundary());
        // Both start at 7 and are expected back as 7: with no event current, the call answers 0
        // and leaves its outputs alone.
        u32 frame = 7, ordinal = 7;
        answer += " position=" + std::to_string(input_route_session_event_position(&frame, &ordinal)) + " " +
                  std::to_string(frame) + " " + std::to_string(ordinal);
        // A disarmed route stays the process's one route: no second one is admitted.
        answer += " again=" + std::to_string(admit(path)) + " armed=" + std::to_string(input_route_session_armed());
        return answer;
    });
    // Status 2 is a failed console event. The route is then no longer armed and gives up the
    // ports, so a further boundary answers -1 as if there were nothing to play.
    EXPECT_EQ(c.answer, "-1 -1 2 armed=0 owns=0 next=-1 position=0 7 7 again=0 armed=0") << c.err;
    // The ordinal counts over the whole route and does not start again at each frame: the first
    // event of frame 2 has ordinal 1. At frame 1 the event line stands before the marker line.
    EXPECT_EQ(c.out, words({0xFFFF}) + "event kind=3 disc=1 path=null position=1 1 0\n" +
                         marker_line(1, "menu", "unrecorded") + words({0xFFFF}) +
                         "event kind=2 disc=0 path=null position=1 2 1\n")
        << "the second event of frame 2 and its marker never run";
    // The rejection comes from the second admit, which removes only standard output. It still says
    // that a route is armed, although input_route_session_armed answers 0 by then.
    EXPECT_EQ(c.err, "input route event failed: frame=2 kind=2 disc=0 reason=tray stuck\n"
                     "input route rejected: a route is already armed (" + path.string() + ")\n");
}

TEST(RoutePlaybackEvents, AFailureWithoutAReasonSaysNoReason)
{
    Scratch scratch;
    const fs::path disc = scratch.write("disc.bin", "a disc");
    const fs::path path = scratch.write("route", v3({console_events({{0, 2, 0}}), one_disc_set("a disc")}, 2).bytes());
    const Child c = in_child(scratch, {}, [&] {
        roster_of_one(disc);
        // Fails without touching the error buffer. The message must then end after the disc
        // number, with no "reason=" part.
        input_route_session_set_event_executor(
            [](u8, u8, const char *, char *, size_t) -> int { return 0; });
        if (!admit(path))
            return std::string("refused");
        // The event is due at frame 0, so the very first boundary runs it and answers 2 before any
        // word is released.
        return std::to_string(input_route_session_boundary());
    });
    EXPECT_EQ(c.answer, "2") << c.err;
    EXPECT_EQ(c.err, "input route event failed: frame=0 kind=2 disc=0\n");
}

TEST(RoutePlaybackEvents, ADiscThatChangedAfterAdmissionIsRefusedBeforeTheExecutorRuns)
{
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed" : "unchanged");
        Scratch scratch;
        const fs::path disc = scratch.write("disc.bin", "the one disc");
        std::string set = le32(1);
        set += (char)2;
        set += std::string(3, '\0');
        set += digest_bytes("the one disc", 12);
        // Disc numbers count from 1: disc 1 is the only one in the set. For this event kind the
        // executor is handed the path of the roster's file, where the previous cases printed null
        // for kinds 2 and 3.
        const fs::path path = scratch.write(
            "route", v3({console_events({{1, 4, 1}}), {INPUT_ROUTE_TAG_DISC_SET, set, ""}}, 3).bytes());
        const Child c = in_child(scratch, {}, [&] {
            const char *roster[] = {disc.c_str()};
            input_route_session_set_disc_roster(roster, 1);
            input_route_session_set_event_executor([](u8 kind, u8 index, const char *at, char *, size_t) -> int {
                std::printf("event kind=%u disc=%u path=%s\n", kind, index, at ? at : "null");
                return 1;
            });
            if (!admit(path))
                return std::string("refused");
            // Rewritten after admission, when the digest has already been compared. The temporary
            // stream closes at the end of the statement, so the new contents are in the file
            // before the boundary reads it.
            if (changed)
                std::ofstream(disc, std::ios::binary) << "the one disc, burnt again";
            std::string answer;
            for (int i = 0; i < 3; ++i)
                answer += std::to_string(input_route_session_boundary()) + " ";
            return answer;
        });
        if (changed) {
            // The empty output is the proof that the executor was not called, since it prints a
            // line whenever it runs. The last -1 comes from a route that the failure has disarmed.
            EXPECT_EQ(c.answer, "-1 2 -1 ") << c.err;
            EXPECT_EQ(c.out, "");
            EXPECT_EQ(c.err, "input route event failed: frame=1 kind=4 disc=1 reason=disc changed after admission\n");
        } else {
            EXPECT_EQ(c.answer, "-1 -1 -1 ") << c.err;
            EXPECT_EQ(c.out, "event kind=4 disc=1 path=" + disc.string() + "\n");
            EXPECT_EQ(c.err, "");
        }
    }
}

// ---- The observer ----

TEST(RoutePlaybackObserver, EachWordIsReportedAppliedThenBoundaryThenReleased)
{
    Scratch scratch;
    FlatRoute route;
    route.version = 2;
    route.frames = 2;
    // The first stick is F1, then F2, both above 128. The swap and the lowering by the axis model
    // can thus both be seen by comparing the input line with the applied line.
    route.record = [](u32 f) {
        const u8 sticks[4] = {(u8)(0xF0 + f), 0x80, 0x80, 0x80};
        return dualshock_record(f, (u16)(0xC000 + f), sticks);
    };
    const fs::path path = scratch.write("route", route.bytes());
    const Child c = in_child(scratch, {{"PSX_INPUT_ROUTE_CAPTURE_DIR", scratch.dir.string()}}, [&] {
        // A constant, so that every boundary line must show 500 as its runtime frame. Without a
        // source the frame is reported as 0, as the digital case below shows.
        input_route_session_set_frame_source([]() -> u64 { return 500; });
        if (!admit(path))
            return std::string("refused");
        // Set after admission and before the first boundary. The third boundary told is the one
        // that reports two words released, so the terminal frame falls just when the route's two
        // frames are used up.
        s_terminal_after = 3;
        for (int i = 0; i < 4; ++i)
            vblank();
        return std::string();
    });
    // A release first reports what the port holds from the word before, then the boundary, and
    // only then takes a new word. Four releases thus give three applied lines. For frame 1 the
    // stored bytes are 80 F1 80 80, and the port receives F0 80 80 80 after the swap and the
    // model.
    EXPECT_EQ(c.out, "observer boundary 0 500\n"
                     "observer source_frame 1\n"
                     "observer dualshock_input C001 80 F1 80 80 0\n"
                     "release C001\n"
                     "observer dualshock_applied C001 F0 80 80 80 layout=1 config=1 analog=0\n"
                     "observer boundary 1 500\n"
                     "observer source_frame 2\n"
                     "observer dualshock_input C002 80 F2 80 80 0\n"
                     "release C002\n"
                     "observer dualshock_applied C002 F1 80 80 80 layout=1 config=1 analog=0\n"
                     "observer boundary 2 500\n"
                     "release C002\n"
                     "observer dualshock_applied C002 F1 80 80 80 layout=1 config=1 analog=0\n"
                     "observer boundary 2 500\n"
                     "release C002\n")
        << "at the terminal frame port 1's word is held and nothing new is released";
}

TEST(RoutePlaybackObserver, ADigitalRouteReportsItsWords)
{
    Scratch scratch;
    FlatRoute route;
    route.frames = 1;
    route.record = [](u32 f) { return digital_record(f, 0xFFBF); };
    const fs::path path = scratch.write("route", route.bytes());
    const Child c = in_child(scratch, {{"PSX_INPUT_ROUTE_CAPTURE_DIR", scratch.dir.string()}}, [&] {
        if (!admit(path))
            return std::string("refused");
        // The applied line reports whether the port is connected, so the case connects it to get
        // the 1 expected there.
        sio_set_pad_connected(0, 1);
        for (int i = 0; i < 2; ++i) {
            // input_route_session_boundary is not called at all, yet boundary lines are expected:
            // it is the release that tells the observer about them.
            const int word = input_route_session_release_override();
            // On a digital route the case itself has to put the word on the port, as the host
            // would. The next release reads it back for the applied line.
            sio_set_pad_state_slot(0, (u16)word);
        }
        return std::string();
    });
    EXPECT_EQ(c.out, "observer boundary 0 0\nobserver input FFBF\nobserver applied FFBF 1 0\n"
                     "observer boundary 1 0\nobserver input FFFF\n");
}

// after_admission runs between admission and the first release, so a case can disturb ports that
// admission has already set up. flag is the value expected after "layout=" in the applied line.
struct LayoutCase {
    const char *name;
    Env env;
    std::function<void()> after_admission;
    int flag;
};

TEST(RoutePlaybackObserver, ThePortLayoutFlagFollowsThePorts)
{
    const auto neutral = [] { return Env{{"PSX_INPUT_ROUTE_PORT2", "dualshock-neutral"}}; };
    // The flag is 1 only while port 2 is as the route expects it: not connected when undeclared,
    // or, when declared neutral, connected, config-capable, unpressed, centred and with Analog
    // released. Each failing case breaks one of these conditions alone.
    const LayoutCase cases[] = {
        {"port 1 alone", {}, [] {}, 1},
        {"port 2 connected, not declared", {}, [] { sio_set_pad_connected(1, 1); }, 0},
        {"neutral port 2", neutral(), [] {}, 1},
        {"neutral port 2 pressed", neutral(), [] { sio_set_pad_state_slot(1, 0xFFFE); }, 0},
        {"neutral port 2 off centre", neutral(), [] { sio_set_pad_sticks(1, 0x80, 0x81, 0x80, 0x80); }, 0},
        {"neutral port 2 Analog held",
         {{"PSX_INPUT_ROUTE_PORT2", "dualshock-neutral"}, {"PSX_INPUT_ROUTE_MODE_MODEL", "nymashock-1.29.0"}},
         [] { sio_set_pad_mode_button(1, 1); },
         0},
        {"neutral port 2 not config-capable", neutral(), [] { sio_set_pad_config_capable(1, 0); }, 0},
        {"neutral port 2 unplugged", neutral(), [] { sio_set_pad_connected(1, 0); }, 0},
    };
    // One route serves all cases, with the builder's own records: only the state of the ports
    // matters here, not the words.
    FlatRoute route;
    route.version = 2;
    route.frames = 2;
    for (const LayoutCase &lc : cases) {
        SCOPED_TRACE(lc.name);
        Scratch scratch;
        const fs::path path = scratch.write("route", route.bytes());
        Env env = lc.env;
        env.push_back({"PSX_INPUT_ROUTE_CAPTURE_DIR", scratch.dir.string()});
        const Child c = in_child(scratch, env, [&] {
            if (!admit(path))
                return std::string("refused");
            lc.after_admission();
            // Two releases are needed. The first has no earlier word to report on; the second
            // prints the applied line for it, and that line carries the flag.
            input_route_session_release_override();
            input_route_session_release_override();
            return std::string();
        });
        // The space after the number makes the whole value match, not just its first digit.
        EXPECT_NE(c.out.find("layout=" + std::to_string(lc.flag) + " "), std::string::npos) << c.out;
    }
}

// ---- Receipts ----

int receipting_executor(u8 kind, u8 disc, const char *, char *, size_t)
{
    // In the receipt these become tray_open_before 1, then tray_open_after 0, media_ready_after 1,
    // 333000 sectors and 2 tracks. Every value that the line reports from after the event differs
    // from its counterpart before it, so reading the wrong record would show.
    const CdromRouteObservation before = {1, 0, 0, 0};
    const CdromRouteObservation after = {0, 1, 333000, 2};
    // Holds a quote, a backslash, a line feed and a control byte, each of which JSON requires to
    // be escaped inside a string. The receipt must stay on one line in spite of the line feed.
    const char path[] = "/discs/a \"quoted\\\" name\n\x01.bin";
    // The length leaves out the terminator. The receipt's own answer becomes the executor's, so a
    // receipt that could not be written would count as a failed event; the -1 passed in is merely
    // recorded as the result.
    return input_route_session_event_receipt(kind, disc, -1, 9001, 123456789012ull, &before, &after, path,
                                             sizeof path - 1, "lid \"stuck\"");
}

TEST(RoutePlaybackReceipts, AConsoleEventLeavesOneEscapedLine)
{
    Scratch scratch;
    const fs::path disc = scratch.write("disc.bin", "a disc");
    const fs::path path = scratch.write("route", v3({console_events({{2, 2, 0}}), one_disc_set("a disc")}, 4).bytes());
    const Child c = in_child(scratch,
                             {{"PSX_INPUT_ROUTE_FULL_AUDIT", "1"}, {"PSX_INPUT_ROUTE_CAPTURE_DIR", scratch.dir.string()}},
                             [&] {
                                 roster_of_one(disc);
                                 input_route_session_set_event_executor(receipting_executor);
                                 if (!admit(path))
                                     return std::string("refused");
                                 std::string answer;
                                 for (int i = 0; i < 4; ++i)
                                     answer += std::to_string(input_route_session_boundary()) + " ";
                                 // Called outside any event, this receipt has no frame or ordinal
                                 // to belong to. It is answered with 0 and adds nothing, so the
                                 // file compared below still holds a single line.
                                 CdromRouteObservation none = {};
                                 answer += "after=" + std::to_string(input_route_session_event_receipt(
                                                          3, 0, 1, 0, 0, &none, &none, "", 0, ""));
                                 answer += " flush=" + std::to_string(input_route_session_checkpoint_flush());
                                 return answer;
                             });
    EXPECT_EQ(c.answer, "-1 -1 -1 -1 after=0 flush=1") << "no event is current after the last one";
    EXPECT_EQ(read_all(scratch.dir / "disc-events.jsonl"),
              "{\"source_input_frame\":3,\"route_boundary\":2,\"runtime_frame\":9001,\"phase\":\"before_next_input\","
              "\"ordinal\":0,\"event\":2,\"disc_index\":0,\"cycle\":123456789012,\"result\":-1,\"tray_open_before\":1,"
              "\"tray_open_after\":0,\"media_ready_after\":1,\"actual_sectors\":333000,\"actual_tracks\":2,"
              "\"actual_source_available\":1,"
              "\"actual_bin_path\":\"/discs/a \\\"quoted\\\\\\\" name\\u000a\\u0001.bin\","
              "\"reason\":\"lid \\\"stuck\\\"\"}\n");
}

// result is what the receipt call itself answers, which is not the same as a file being written:
// without full audit it answers 1 and leaves no file.
struct ReceiptCase {
    const char *name;
    Env env;
    bool capture_dir; // the case's scratch directory
    bool file_exists;
    int result;
    bool file_written;
    bool observer_fails = false; // the observer's own outputs are refused first
};

TEST(RoutePlaybackReceipts, ReceiptsAreWrittenOnlyUnderFullAuditToANewFile)
{
    // "/tmp/" is 5 characters and the run of d is 4096 - 18 - 5 = 4073, so the directory has 4078.
    // A slash and the 17 characters of "disc-events.jsonl" bring the full path to 4096.
    const std::string long_dir = "/tmp/" + std::string(4096 - 18 - 5, 'd');
    const ReceiptCase cases[] = {
        {"no audit", {}, true, false, 1, false},
        {"audit other than 1", {{"PSX_INPUT_ROUTE_FULL_AUDIT", "yes"}}, true, false, 1, false},
        {"audit without a capture directory", {{"PSX_INPUT_ROUTE_FULL_AUDIT", "1"}}, false, false, 0, false},
        {"audit", {{"PSX_INPUT_ROUTE_FULL_AUDIT", "1"}}, true, false, 1, true},
        {"audit, the file exists", {{"PSX_INPUT_ROUTE_FULL_AUDIT", "1"}}, true, true, 0, false},
        // "checkpoints.jsonl" is as long as "disc-events.jsonl": the observer refuses its first output
        // at admission, before any receipt is due.
        {"a receipt path of 4,096 characters",
         {{"PSX_INPUT_ROUTE_FULL_AUDIT", "1"}, {"PSX_INPUT_ROUTE_CAPTURE_DIR", long_dir}},
         false, false, 0, false, true},
    };
    for (const ReceiptCase &rc : cases) {
        SCOPED_TRACE(rc.name);
        Scratch scratch;
        const fs::path disc = scratch.write("disc.bin", "a disc");
        const fs::path path =
            scratch.write("route", v3({console_events({{0, 2, 0}}), one_disc_set("a disc")}, 2).bytes());
        const fs::path receipts = scratch.dir / "disc-events.jsonl";
        if (rc.file_exists)
            std::ofstream(receipts) << "kept\n";
        Env env = rc.env;
        // The cases without capture_dir either leave the variable unset, since in_child clears it,
        // or bring their own value in env.
        if (rc.capture_dir)
            env.push_back({"PSX_INPUT_ROUTE_CAPTURE_DIR", scratch.dir.string()});
        const Child c = in_child(scratch, env, [&] {
            roster_of_one(disc);
            // Returns 1 whatever the receipt answered, so the event succeeds and the boundary
            // gives -1 in every case that gets this far. The receipt's own answer is seen in the
            // printed line alone.
            input_route_session_set_event_executor([](u8, u8, const char *, char *, size_t) -> int {
                const CdromRouteObservation none = {};
                std::printf("receipt %d\n", input_route_session_event_receipt(2, 0, 1, 1, 1, &none, &none, "", 0, ""));
                return 1;
            });
            if (!admit(path))
                return std::string("refused");
            return std::to_string(input_route_session_boundary());
        });
        // The child ends with status 3 during admission, so there is neither an answer nor a
        // receipt line to compare and the remaining checks are skipped.
        if (rc.observer_fails) {
            EXPECT_EQ(c.status, 3);
            EXPECT_EQ(c.err, "input route observation failed: output path too long\n");
            EXPECT_FALSE(fs::exists(receipts));
            continue;
        }
        EXPECT_EQ(c.answer, "-1") << c.err;
        EXPECT_EQ(c.out, "receipt " + std::to_string(rc.result) + "\n");
        if (rc.file_exists)
            EXPECT_EQ(read_all(receipts), "kept\n") << "an existing file is never overwritten";
        else
            EXPECT_EQ(fs::exists(receipts), rc.file_written);
    }
}

// ---- Playback position ----

TEST(RoutePlaybackPosition, APositionIsNotTakenWhileARouteIsLoaded)
{
    Scratch scratch;
    const fs::path path = scratch.write("route", v3({marker(1, 1)}, 4).bytes());
    const Child c = in_child(scratch, {}, [&] {
        // Before admission a position can be taken, and a null record is refused. After admission
        // the same call with a proper record answers 0.
        InputRouteSessionCheckpoint record = {};
        std::string answer = "before=" + std::to_string(input_route_session_checkpoint_get(&record)) + " missing=" +
                             std::to_string(input_route_session_checkpoint_get(nullptr));
        if (!admit(path))
            return std::string("refused");
        record = {1, 1, 1, 0, 0, 0, 1, 0};
        answer += " loaded=" + std::to_string(input_route_session_checkpoint_get(&record)) +
                  " validate=" + std::to_string(input_route_session_checkpoint_validate(&record)) +
                  " restore=" + std::to_string(input_route_session_checkpoint_restore(&record, nullptr, 0));
        // A route is armed here but no event is running, so this too answers 0 and keeps both
        // nines.
        u32 frame = 9, ordinal = 9;
        answer += " position=" + std::to_string(input_route_session_event_position(&frame, &ordinal)) + " " +
                  std::to_string(frame) + " " + std::to_string(ordinal);
        return answer;
    });
    EXPECT_EQ(c.answer, "before=1 missing=0 loaded=0 validate=0 restore=0 position=0 9 9") << c.err;
}

struct PositionCase {
    const char *name;
    InputRouteSessionCheckpoint record;
    int valid;
};

TEST(RoutePlaybackPosition, ValidationHoldsTheRecordToTheSession)
{
    // Without a route: nothing owned or armed, no frames, markers or events, no exit flag.
    const PositionCase cases[] = {
        {"the session as it is", {0, 0, 0, 0, 0, 0, 1, 0}, 1},
        {"active, one past the last frame", {1, 0, 0, 1, 0, 0, 0, 0}, 1},
        {"active 2", {2, 0, 0, 0, 0, 0, 1, 0}, 0},
        {"owns the ports", {0, 1, 0, 0, 0, 0, 1, 0}, 0},
        {"armed", {0, 0, 1, 0, 0, 0, 1, 0}, 0},
        {"boundary past frames + 1", {0, 0, 0, 2, 0, 0, 1, 0}, 0},
        {"a marker the route lacks", {0, 0, 0, 0, 1, 0, 1, 0}, 0},
        {"an event the route lacks", {0, 0, 0, 0, 0, 1, 1, 0}, 0},
        {"all matched 2", {0, 0, 0, 0, 0, 0, 2, 0}, 0},
        {"exit after markers", {0, 0, 0, 0, 0, 0, 1, 1}, 0},
    };
    for (const PositionCase &pc : cases) {
        SCOPED_TRACE(pc.name);
        EXPECT_EQ(input_route_session_checkpoint_validate(&pc.record), pc.valid);
    }
    EXPECT_EQ(input_route_session_checkpoint_validate(nullptr), 0);
}

TEST(RoutePlaybackPosition, RestoreSetsThePositionAndAsksReceiptsForEveryEventPassed)
{
    Scratch scratch;
    const Child c = in_child(scratch,
                             {{"PSX_INPUT_ROUTE_FULL_AUDIT", "1"}, {"PSX_INPUT_ROUTE_CAPTURE_DIR", scratch.dir.string()}},
                             [&] {
                                 // The record accepted as "active, one past the last frame" in the
                                 // validation test. It differs from the untouched session in three
                                 // fields, so a restore that changes nothing would show in the
                                 // final answer.
                                 const InputRouteSessionCheckpoint record = {1, 0, 0, 1, 0, 0, 0, 0};
                                 // Claims one event passed, although without a route there are
                                 // none, so the restore must refuse it before receipts are even
                                 // considered.
                                 const InputRouteSessionCheckpoint an_event_passed = {0, 0, 0, 0, 0, 1, 1, 0};
                                 // Full audit is on, so the receipt text is held to the events
                                 // passed, here zero. Empty but non-null text is refused for want
                                 // of a line feed, and "{}" with a line feed is one receipt more
                                 // than the events. Null with length 0 stands for no receipts and
                                 // is accepted further down.
                                 std::string answer =
                                     "flush=" + std::to_string(input_route_session_checkpoint_flush()) +
                                     " no line feed=" +
                                     std::to_string(input_route_session_checkpoint_restore(&record, "", 0)) +
                                     " a line too many=" +
                                     std::to_string(input_route_session_checkpoint_restore(&record, "{}\n", 3)) +
                                     " bad record=" +
                                     std::to_string(input_route_session_checkpoint_restore(&an_event_passed, nullptr, 0));
                                 answer += " restored=" +
                                           std::to_string(input_route_session_checkpoint_restore(&record, nullptr, 0));
                                 // Reads the position back: active 1, boundary counter 1 and all
                                 // matched 0 are the record's values, so the refused attempts
                                 // before it left nothing that hinders a later restore.
                                 InputRouteSessionCheckpoint now = {};
                                 input_route_session_checkpoint_get(&now);
                                 answer += " now=" + std::to_string(now.active) + "," +
                                           std::to_string(now.boundary_counter) + "," + std::to_string(now.all_matched);
                                 return answer;
                             });
    EXPECT_EQ(c.answer, "flush=1 no line feed=0 a line too many=0 bad record=0 restored=1 now=1,1,0") << c.err;
    EXPECT_FALSE(fs::exists(scratch.dir / "disc-events.jsonl")) << "a refused restore writes no receipts";
}

} // namespace
