// The input-route observer, fed by the cases instead of a playing route: each case starts it in a
// forked child over a freshly powered machine, hands it samples and boundaries, and looks at the
// capture directory, what the child printed and how it ended (0 at the end of an observation, 3 on
// any discrepancy). The serial-port byte trace, the drive's register trace and its histories can be
// replaced by fake rings the case fills.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "debug/debug_server.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "states/input_route_observer.h"
#include "tests/states/route_child.h"
#include "tests/support/bios_file.h"
#include "tests/support/sha256_hex.h"

namespace fs = std::filesystem;
using namespace route_test;
using testsupport::sha256_hex;

// ---- Fake trace rings, used while a case installs them ----

namespace {
// While this vector is empty, the wrapper below passes the call to the real ring. Cases fill it
// inside the body they hand to observe(), which runs in a forked child, so the contents vanish
// with that child and the next case starts from the real ring again.
std::vector<SioTraceEntry> s_fake_sio;
// The sequence number of the newest byte, which the wrapper returns as its result.
u32 s_fake_sio_newest = 0;
// One past the slot of the newest entry. With the newest entry in slot 2 the cases set this to 3,
// and after a ring has been filled exactly once it is back at 0.
u32 s_fake_sio_index = 0;
std::vector<CdromTraceEntry> s_fake_cd;
u64 s_fake_cd_total = 0;
std::vector<CdromCommandHistoryEntry> s_fake_commands;
std::vector<CdromSectorHistoryEntry> s_fake_sectors;
std::vector<CdDmaHistoryEntry> s_fake_dma;
// One total serves the command, sector, DMA and timing fakes together, so a case that installs one
// of them sets the count for it here. A history whose fake is not installed goes on reporting its
// own real total.
u64 s_fake_history_total = 0;
// The timing history is read record by record through a function instead of a ring pointer, so a
// flag stands in for the emptiness test that switches the other fakes.
bool s_fake_timing = false;
} // namespace

extern "C" {
u32 __real_sio_get_trace(const SioTraceEntry **ring, u32 *index);
// The __wrap_ and __real_ names follow the linker's --wrap option: calls to sio_get_trace from
// other objects land here, and __real_sio_get_trace reaches the original. C linkage keeps the
// names unmangled, which the option needs in order to match them.
u32 __wrap_sio_get_trace(const SioTraceEntry **ring, u32 *index)
{
    // With no fake installed the call is forwarded unchanged, so cases that do not care about the
    // trace see the machine's own ring.
    if (s_fake_sio.empty())
        return __real_sio_get_trace(ring, index);
    if (ring)
        *ring = s_fake_sio.data();
    if (index)
        *index = s_fake_sio_index;
    return s_fake_sio_newest;
}

// Each fake history holds s_fake_history_total records.
u64 __real_cdrom_debug_get_command_history(const CdromCommandHistoryEntry **ring);
// Hands out the fake ring with the shared total. The ring pointer is written without a null check
// here, unlike in the serial and register trace wrappers, so a caller has to pass one.
u64 __wrap_cdrom_debug_get_command_history(const CdromCommandHistoryEntry **ring)
{
    if (s_fake_commands.empty())
        return __real_cdrom_debug_get_command_history(ring);
    *ring = s_fake_commands.data();
    return s_fake_history_total;
}

u64 __real_cdrom_debug_get_sector_history(const CdromSectorHistoryEntry **ring);
u64 __wrap_cdrom_debug_get_sector_history(const CdromSectorHistoryEntry **ring)
{
    if (s_fake_sectors.empty())
        return __real_cdrom_debug_get_sector_history(ring);
    *ring = s_fake_sectors.data();
    return s_fake_history_total;
}

u64 __real_dma_debug_get_cdrom_history(const CdDmaHistoryEntry **ring);
u64 __wrap_dma_debug_get_cdrom_history(const CdDmaHistoryEntry **ring)
{
    if (s_fake_dma.empty())
        return __real_dma_debug_get_cdrom_history(ring);
    *ring = s_fake_dma.data();
    return s_fake_history_total;
}

// The fake timing history answers record 1 with the sequence number 9.
u64 __real_cdrom_timing_total(void);
// The total and the record function switch on the same flag, so the count and the records come
// from the same history, either both fake or both real.
u64 __wrap_cdrom_timing_total(void) { return s_fake_timing ? s_fake_history_total : __real_cdrom_timing_total(); }
int __real_cdrom_timing_record(u64 seq, CdromTimingEntry *out);
int __wrap_cdrom_timing_record(u64 seq, CdromTimingEntry *out)
{
    if (!s_fake_timing)
        return __real_cdrom_timing_record(seq, out);
    *out = CdromTimingEntry{};
    // Record 0 answers with sequence 0 and record 1 with 9. A reader that compares the number it
    // asked for with the number it got passes the first record and stops at the second.
    out->seq = seq == 1 ? 9 : seq;
    return 1;
}

u64 __real_cdrom_debug_get_trace(const CdromTraceEntry **ring);
u64 __wrap_cdrom_debug_get_trace(const CdromTraceEntry **ring)
{
    if (s_fake_cd.empty())
        return __real_cdrom_debug_get_trace(ring);
    if (ring)
        *ring = s_fake_cd.data();
    return s_fake_cd_total;
}
}

namespace {

// These variables are removed in the child before a case sets its own, so a value inherited from
// the shell that runs the tests cannot change an observation. A new observer variable belongs in
// this list as well.
const char *const kObserverVariables[] = {
    "PSX_INPUT_ROUTE_CAPTURE_DIR",  "PSX_INPUT_ROUTE_CAPTURE_EVERY", "PSX_INPUT_ROUTE_NEUTRAL_TAIL",
    "PSX_INPUT_ROUTE_WATCH_U16",    "PSX_INPUT_ROUTE_CPU_STATE",     "PSX_INPUT_ROUTE_VIDEO_STATE",
    "PSX_INPUT_ROUTE_TRACE",        "PSX_INPUT_ROUTE_FULL_AUDIT",    "PSX_INPUT_ROUTE_CARD1_SHA256",
    "PSX_INPUT_ROUTE_CARD2_SHA256", "PSX_INPUT_ROUTE_PORT2",         "PSX_INPUT_ROUTE_MODE_MODEL",
    "PSX_INPUT_ROUTE_AXIS_MODEL",   "PSX_SOURCE_TERMINAL_RETURN"};

using Env = std::vector<std::pair<std::string, std::string>>;

const std::string &bios_path()
{
    // The static is initialised by the first call, which SetUp makes in the parent. Children
    // inherit the finished path through fork and do not write the file again.
    static const std::string path = testsupport::write_bios_file("bios_observer", PSX_BIOS_ROM_BYTES);
    return path;
}

// Runs in the child just before the case body. A case that needs particular RAM, registers or GPU
// state has to set it in its body, after these calls, because anything set earlier would be
// initialised over.
void power_on()
{
    memory_init(bios_path().c_str());
    psx_cycles_reset_for_boot();
    dma_init();
    timers_init();
    interrupts_init();
    sio_init();
    cdrom_init(nullptr);
    gpu_init();
}

// Hashes the words low byte first, so 0xFFFE contributes the bytes FE FF. The order is spelled out
// by hand and does not depend on the host; the observer's word digests are compared with this
// result.
std::string digest_of_words(const std::vector<u16> &words)
{
    std::string bytes;
    for (const u16 w : words) {
        bytes += (char)(w & 0xFF);
        bytes += (char)(w >> 8);
    }
    return sha256_hex(bytes);
}

// One digital sample delivered as supplied, and the boundary after it.
void deliver(u16 word, u32 n, u64 runtime_frame)
{
    // The three calls have a fixed order: the word is announced, then reported as delivered with
    // the pad connected and analog mode off, then the boundary closes it. The boundary number n
    // must equal the count of words delivered so far, or the observation ends with a discrepancy.
    input_route_observer_input(word);
    input_route_observer_applied(word, 1, 0);
    input_route_observer_boundary(n, runtime_frame);
}

// A digital route of `words`, from boundary 0 at runtime frame `base`.
void play_digital(const std::vector<u16> &words, u64 base = 0)
{
    // Boundary 0 comes before the first sample, and sample i is closed by boundary i + 1. With
    // base 50 and 1000 words the last call is boundary 1000 at runtime frame 1050.
    input_route_observer_boundary(0, base);
    for (u32 i = 0; i < words.size(); ++i)
        deliver(words[i], i + 1, base + i + 1);
}

// Word i has bit i % 16 cleared, giving 0xFFFE, 0xFFFD and so on to 0x7FFF, after which the
// pattern repeats. None of them equals the neutral 0xFFFF, and neighbouring words differ, so a
// dropped or repeated word changes the digest.
std::vector<u16> counting_words(u32 count)
{
    std::vector<u16> words;
    for (u32 i = 0; i < count; ++i)
        words.push_back((u16)(0xFFFF ^ (1u << (i % 16))));
    return words;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // When no newline is left, end is npos and the length becomes huge; substr clips it to the
        // rest of the text, and the break below ends the loop. A trailing newline does not produce
        // an extra empty line, so "a\nb\n" gives two lines.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// The "frame" of each row of checkpoints.jsonl.
std::vector<u32> checkpoint_frames(const fs::path &log)
{
    std::vector<u32> frames;
    // The number is read at a fixed offset, so a row has to begin with the "frame" member. strtoul
    // stops at the comma after the digits.
    for (const std::string &line : lines_of(read_all(log)))
        frames.push_back((u32)std::strtoul(line.c_str() + std::strlen("{\"frame\":"), nullptr, 10));
    return frames;
}

// Returns the raw text of the first member with that key. Strings keep their quotes, numbers and
// booleans end at the next comma or brace, and a missing key gives a marker instead of an empty
// string. It does not understand nesting or escaped quotes, which is enough for flat values such
// as digests and counts.
std::string member(const std::string &line, const std::string &key)
{
    const std::string tag = "\"" + key + "\":";
    const std::size_t at = line.find(tag);
    if (at == std::string::npos)
        return "<absent>";
    std::size_t start = at + tag.size();
    std::size_t end = start;
    if (line[start] == '"')
        end = line.find('"', start + 1) + 1;
    else
        while (end < line.size() && line[end] != ',' && line[end] != '}')
            ++end;
    return line.substr(start, end - start);
}

// member() leaves the quotes on string values, so expected digests and profile names are wrapped
// the same way before they are compared.
std::string quoted(const std::string &text) { return "\"" + text + "\""; }

// The complete stderr text of a failed observation. Most cases compare it with the child's whole
// stderr, so an additional message would fail them as well.
std::string failure(const std::string &reason) { return "input route observation failed: " + reason + "\n"; }

// A PNG the observer wrote: its size and RGB rows, or width 0 when it does not decode.
struct Png {
    u32 width = 0, height = 0;
    std::vector<u8> rgb;
};

u32 be32(const std::string &s, std::size_t at)
{
    // The cast through u8 comes first because a plain char may be signed: a byte of 0x80 or above
    // would otherwise be sign-extended and fill the upper bits of the result.
    return (u32)(u8)s[at] << 24 | (u32)(u8)s[at + 1] << 16 | (u32)(u8)s[at + 2] << 8 | (u32)(u8)s[at + 3];
}

// Decodes just the kind of PNG expected here: 8 bits per channel, RGB, and rows without a filter.
// It walks the chunks, joins the IDAT data, inflates it and strips the filter bytes. Chunk
// checksums are not verified. Anything unexpected returns early, before the width is stored, which
// leaves it 0.
Png decode_png(const fs::path &path)
{
    const std::string bytes = read_all(path);
    Png png;
    if (bytes.size() < 8 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        return png;
    // The compressed picture is one zlib stream that may be split over several IDAT chunks, so the
    // pieces are joined before they are inflated.
    std::string idat;
    u32 width = 0, height = 0;
    for (std::size_t at = 8; at + 8 <= bytes.size();) {
        const u32 length = be32(bytes, at);
        const std::string type = bytes.substr(at + 4, 4);
        if (type == "IHDR") {
            width = be32(bytes, at + 8);
            height = be32(bytes, at + 12);
            // Bit depth 8 and colour type 2 mean three bytes per pixel, which the row arithmetic
            // below relies on.
            if ((u8)bytes[at + 16] != 8 || (u8)bytes[at + 17] != 2)
                return png;
        } else if (type == "IDAT") {
            idat += bytes.substr(at + 8, length);
        }
        // A chunk takes 12 bytes besides its data: four for the length, four for the type and four
        // for the checksum.
        at += 12 + length;
    }
    // Each row is preceded by one filter byte. A 1x1 picture therefore inflates to 4 bytes, and a
    // 320-pixel row to 961.
    std::vector<u8> raw((std::size_t)(width * 3 + 1) * height);
    // uncompress reads the buffer size from raw_size and stores the produced size there. Requiring
    // the two to match rejects a picture with too few rows as well as a broken stream.
    uLongf raw_size = raw.size();
    if (uncompress(raw.data(), &raw_size, (const Bytef *)idat.data(), idat.size()) != Z_OK || raw_size != raw.size())
        return png;
    for (u32 y = 0; y < height; ++y) {
        // Filter type 0 means the row holds plain pixel values. Other types would need the
        // neighbouring pixels to be undone, so such a picture counts as not decoded.
        if (raw[(std::size_t)y * (width * 3 + 1)] != 0)
            return png;
        const u8 *row = raw.data() + (std::size_t)y * (width * 3 + 1) + 1;
        png.rgb.insert(png.rgb.end(), row, row + width * 3);
    }
    // The size is stored last, so a nonzero width tells a test that each earlier step succeeded.
    // After an early return rgb may still hold some rows and should not be read.
    png.width = width;
    png.height = height;
    return png;
}

// Gives each test a scratch directory with an empty capture directory in it, plus the means to run
// one observation in a child. State of the machine and of the observer stays in that child; what
// comes back is its output, its exit status, the string its body returned and the files it wrote.
class ObserverTest : public ::testing::Test {
protected:
    Scratch scratch_;
    // Built from scratch_.dir, so it must stay declared after scratch_: members are initialised in
    // the order of their declaration.
    fs::path capture_ = scratch_.dir / "capture";

    void SetUp() override
    {
        fs::create_directory(capture_);
        // Called for its side effect: the BIOS file is written in the parent, before the first
        // fork.
        bios_path();
    }

    // Runs body in a child over a powered machine, with only the given observer variables set; the
    // capture directory is set unless the case names it.
    Child observe(const Env &env, const std::function<std::string()> &body, bool with_capture = true)
    {
        // Everything in this lambda happens in the child, so the parent's environment and machine
        // stay as they were and one test can run many observations in a row. Tests that do so
        // empty the capture directory in between when the previous run left files, since the
        // observer refuses to open an output that already exists.
        return in_child(scratch_, [&] {
            for (const char *name : kObserverVariables)
                ::unsetenv(name);
            if (with_capture)
                ::setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", capture_.c_str(), 1);
            // The case's own variables are applied after the default capture directory, so a case
            // may replace it, as the one with an empty directory name does.
            for (const auto &[name, value] : env)
                ::setenv(name.c_str(), value.c_str(), 1);
            // The machine is powered on after the environment is complete and before the body,
            // which makes the observer's start the body's own business: it picks the route kind
            // and the number of inputs.
            power_on();
            return body();
        });
    }

    std::vector<std::string> capture_files() const
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(capture_))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted to give a stable list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// ---- Starting ----

TEST_F(ObserverTest, StartRefusesSettingsOutOfRangeAndCreatesNothing)
{
    struct Case {
        const char *name;
        Env env;
    };
    // A refused setting makes the start function return 0 and the child carries on to a normal
    // exit, unlike a discrepancy, which ends it with 3. The watch cases cover one offset written
    // two ways (0x10 and 16), an odd offset, one past the last word at 0x1FFFFE, and text that is
    // not a clean comma-separated list.
    const Case cases[] = {
        {"interval 0", {{"PSX_INPUT_ROUTE_CAPTURE_EVERY", "0"}}},
        {"interval 10001", {{"PSX_INPUT_ROUTE_CAPTURE_EVERY", "10001"}}},
        {"interval with a sign", {{"PSX_INPUT_ROUTE_CAPTURE_EVERY", "+60"}}},
        {"tail 60001", {{"PSX_INPUT_ROUTE_NEUTRAL_TAIL", "60001"}}},
        {"tail not a number", {{"PSX_INPUT_ROUTE_NEUTRAL_TAIL", "1e3"}}},
        {"terminal return 0", {{"PSX_SOURCE_TERMINAL_RETURN", "0"}}},
        {"terminal return empty", {{"PSX_SOURCE_TERMINAL_RETURN", ""}}},
        {"empty capture directory", {{"PSX_INPUT_ROUTE_CAPTURE_DIR", ""}}},
        {"watch 0x10 twice", {{"PSX_INPUT_ROUTE_WATCH_U16", "0x10,16"}}},
        {"watch odd 17", {{"PSX_INPUT_ROUTE_WATCH_U16", "17"}}},
        {"watch beyond RAM size - 2", {{"PSX_INPUT_ROUTE_WATCH_U16", "0x200000"}}},
        {"watch empty item", {{"PSX_INPUT_ROUTE_WATCH_U16", "16,,18"}}},
        {"watch trailing comma", {{"PSX_INPUT_ROUTE_WATCH_U16", "16,"}}},
        {"watch not starting with a digit", {{"PSX_INPUT_ROUTE_WATCH_U16", " 16"}}},
        {"watch hex prefix alone", {{"PSX_INPUT_ROUTE_WATCH_U16", "0x"}}},
    };
    // The capture directory is not emptied between these cases: it has to be empty after each of
    // them, so a file left by one would be reported at once.
    for (const Case &c : cases) {
        const Child child = observe(c.env, [] { return std::to_string(input_route_observer_init(100)); });
        EXPECT_EQ(child.status, 0) << c.name << child.err;
        EXPECT_EQ(child.answer, "0") << c.name;
        EXPECT_TRUE(capture_files().empty()) << c.name;
    }

    // Builds "0,2,4,...,64". The offsets are even, distinct and inside RAM, so their number, 33,
    // is the remaining reason to refuse them.
    std::string items;
    for (u32 i = 0; i < 33; ++i)
        items += (i ? "," : "") + std::to_string(2 * i);
    const Child many = observe({{"PSX_INPUT_ROUTE_WATCH_U16", items}},
                               [] { return std::to_string(input_route_observer_init(100)); });
    EXPECT_EQ(many.answer, "0") << "33 watched offsets";
    EXPECT_TRUE(capture_files().empty());
}

TEST_F(ObserverTest, StartAcceptsCIntegerWatchTextAndTheLastWordOfRam)
{
    // The items follow C notation: 0x10 is hexadecimal, 022 is octal for 18 and appears as 000012,
    // and 32 is decimal and appears as 000020. The last item is the highest even offset in 2 MiB
    // of RAM.
    const Child child = observe({{"PSX_INPUT_ROUTE_WATCH_U16", "0x10,022,32,0x1FFFFE"}}, [] {
        // Watched values are little-endian: 0x34 at 0x10 and 0x12 at 0x11 read as 0x1234, or 4660.
        // At the end of RAM just the high byte is set, so 0xAB00 is reported as 43776.
        memory_get_ram_ptr()[0x10] = 0x34;
        memory_get_ram_ptr()[0x11] = 0x12;
        memory_get_ram_ptr()[0x1FFFFF] = 0xAB;
        const int started = input_route_observer_init(100);
        input_route_observer_boundary(0, 7);
        return std::to_string(started);
    });
    ASSERT_EQ(child.answer, "1") << child.err;
    EXPECT_EQ(read_all(capture_ / "ram-u16.jsonl"),
              "{\"frame\":0,\"runtime_frame\":7,\"boundary\":\"before_next_input\",\"cpu_pc\":0,\"cpu_ra\":0,"
              "\"ram_u16\":{\"000010\":4660,\"000012\":0,\"000020\":0,\"1FFFFE\":43776}}\n");
}

TEST_F(ObserverTest, StartWithoutCaptureDirectoryObservesNothing)
{
    // With the capture variable unset the start succeeds and the later calls do nothing. The
    // answer 101 is built from a start result of 1, a terminal frame of 0 and a null output file.
    // An empty variable is a different matter and is refused by the range test above.
    const Child child = observe(
        {},
        [] {
            std::string answer = std::to_string(input_route_observer_init(10));
            input_route_observer_applied(0x1234, 0, 1); // would fail an observation
            input_route_observer_boundary(5, 0);
            answer += std::to_string(input_route_observer_terminal_frame());
            answer += std::to_string(input_route_observer_output("x.json") == nullptr);
            return answer;
        },
        false);
    EXPECT_EQ(child.status, 0) << child.err;
    EXPECT_EQ(child.answer, "101");
    EXPECT_TRUE(capture_files().empty());
}

TEST_F(ObserverTest, StartRefusesZeroFramesARunningObservationAndAModeAlreadyOn)
{
    // The digits read in order: zero frames are refused, the DualShock route starts, and the three
    // further starts are refused because an observation is already running, whichever kind they
    // ask for.
    const Child child = observe({}, [] {
        std::string answer = std::to_string(input_route_observer_init(0));
        answer += std::to_string(input_route_observer_dualshock_init(10));
        answer += std::to_string(input_route_observer_init(10));
        answer += std::to_string(input_route_observer_dualshock_init(10));
        answer += std::to_string(input_route_observer_two_digital_init(10));
        return answer;
    });
    EXPECT_EQ(child.answer, "01000") << child.err;
}

TEST_F(ObserverTest, OutputsAreNewFilesOfMode0600)
{
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // child is forked.
    std::ofstream(capture_ / "checkpoints.jsonl") << "an earlier capture\n";
    const Child clash = observe({}, [] { return std::to_string(input_route_observer_init(10)); });
    EXPECT_EQ(clash.status, 3);
    // Two lines are expected here: the name of the file with the system's reason, then the usual
    // failure line. The old content is checked afterwards because a capture must not overwrite an
    // earlier one.
    EXPECT_EQ(clash.err, "output " + (capture_ / "checkpoints.jsonl").string() + ": File exists\n" +
                             failure("cannot create new output"));
    EXPECT_EQ(read_all(capture_ / "checkpoints.jsonl"), "an earlier capture\n") << "the old file is left alone";

    fs::remove(capture_ / "checkpoints.jsonl");
    const Child fresh = observe({}, [] {
        input_route_observer_init(10);
        // Files opened through input_route_observer_output get the same treatment as the
        // observer's own log, so both are checked for their mode below.
        FILE *extra = input_route_observer_output("extra.txt");
        const bool opened = extra != nullptr;
        if (extra)
            std::fclose(extra);
        return std::to_string(opened);
    });
    EXPECT_EQ(fresh.answer, "1");
    for (const char *name : {"checkpoints.jsonl", "extra.txt"}) {
        struct stat st = {};
        ASSERT_EQ(::stat((capture_ / name).c_str(), &st), 0) << name;
        // Masking with 0777 drops the file type bits from st_mode and leaves the permissions.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
}

// ---- Initial memory cards ----

TEST_F(ObserverTest, InitialCardsAreCheckedAndRecorded)
{
    // A DualShock route records the cards even when none is inserted and no digest was given. A
    // digital route writes this file when a card digest is named in the environment, which the
    // cases below rely on.
    const std::string none = "{\"card1_present\":false,\"card2_present\":false,\"card1_sha256\":null,\"bytes\":0}\n";
    const Child dualshock = observe({}, [] { return std::to_string(input_route_observer_dualshock_init(10)); });
    EXPECT_EQ(dualshock.answer, "1") << dualshock.err;
    EXPECT_EQ(read_all(capture_ / "initial-cards.json"), none);

    fs::remove_all(capture_);
    fs::create_directory(capture_);
    const Child digital = observe({}, [] { return std::to_string(input_route_observer_init(10)); });
    EXPECT_EQ(digital.answer, "1") << digital.err;
    EXPECT_FALSE(fs::exists(capture_ / "initial-cards.json")) << "a digital route names no cards";

    const fs::path cards = scratch_.dir / "cards";
    // Inserts card 1 and leaves slot 2 empty, before the observer starts, because the start is the
    // moment the loaded card is checked. The card file lives outside the capture directory and so
    // survives from one run to the next.
    const auto with_card1 = [&](const Env &env) {
        fs::remove_all(capture_);
        fs::create_directory(capture_);
        return observe(env, [&] {
            const MemcardSlotSpec specs[2] = {{nullptr, 1}, {nullptr, 0}};
            memcard_init_slots(cards.c_str(), specs);
            return std::to_string(input_route_observer_init(10));
        });
    };
    // Well formed, with 64 lower-case hexadecimal characters, so this run gets past the format
    // check and fails on the comparison with the loaded bytes.
    const std::string zeros(64, '0');
    const Child wrong = with_card1({{"PSX_INPUT_ROUTE_CARD1_SHA256", zeros}});
    EXPECT_EQ(wrong.status, 3);
    EXPECT_EQ(wrong.err, failure("loaded initial card bytes differ"));
    // The card file was created by the run above, so its real digest can be taken here and reused
    // by the runs that follow. Moving this line ahead of that run would find no file.
    const std::string card_digest = sha256_hex(read_all(cards / "card1.mcd"));
    ASSERT_EQ(read_all(cards / "card1.mcd").size(), 131072u);

    const Child right = with_card1({{"PSX_INPUT_ROUTE_CARD1_SHA256", card_digest}});
    EXPECT_EQ(right.answer, "1") << right.err;
    EXPECT_EQ(read_all(capture_ / "initial-cards.json"),
              "{\"card1_present\":true,\"card2_present\":false,\"card1_sha256\":\"" + card_digest +
                  "\",\"bytes\":131072}\n");

    // Presence has to match in both directions: naming a digest for the absent card 2 is refused,
    // and so is leaving the present card 1 unnamed, as the last run shows.
    const Child card2_absent = with_card1(
        {{"PSX_INPUT_ROUTE_CARD1_SHA256", card_digest}, {"PSX_INPUT_ROUTE_CARD2_SHA256", card_digest}});
    EXPECT_EQ(card2_absent.err, failure("initial card presence differs"));
    // Upper-case digits and a text of 63 characters are rejected as malformed, a different reason
    // from a digest that does not match.
    const Child upper_case = with_card1({{"PSX_INPUT_ROUTE_CARD1_SHA256", std::string(64, 'A')}});
    EXPECT_EQ(upper_case.err, failure("invalid initial card identity"));
    const Child short_text = with_card1({{"PSX_INPUT_ROUTE_CARD1_SHA256", std::string(63, '0')}});
    EXPECT_EQ(short_text.err, failure("invalid initial card identity"));
    const Child unnamed = with_card1({{"PSX_INPUT_ROUTE_CARD2_SHA256", card_digest}});
    EXPECT_EQ(unnamed.err, failure("initial card presence differs")) << "card 1 is present but not named";
}

// ---- Cadence and the end ----

TEST_F(ObserverTest, CheckpointCadenceFollowsTheIntervalAndTheTail)
{
    struct Case {
        const char *every;
        u32 inputs, tail;
        std::vector<u32> frames;
    };
    // Checkpoints fall on multiples of the interval, on the end of the inputs and on the end of
    // the tail. In the third case the interval is 300, yet the tail from 400 to 600 is sampled at
    // multiples of 60: 420, 480 and 540. A point that qualifies twice, such as 600, gets one row.
    const Case cases[] = {
        {"60", 200, 0, {0, 60, 120, 180, 200}},
        {"60", 100, 130, {0, 60, 100, 120, 180, 230}},
        {"300", 400, 200, {0, 300, 400, 420, 480, 540, 600}},
        {"7", 10, 0, {0, 7, 10}},
    };
    for (const Case &c : cases) {
        fs::remove_all(capture_);
        fs::create_directory(capture_);
        const Env env = {{"PSX_INPUT_ROUTE_CAPTURE_EVERY", c.every},
                         {"PSX_INPUT_ROUTE_NEUTRAL_TAIL", std::to_string(c.tail)},
                         {"PSX_SOURCE_TERMINAL_RETURN", "1"}};
        // The terminal-return variable makes the last boundary return to its caller instead of
        // ending the process. Without it the body could not report the terminal frame, which is
        // the inputs plus the tail: 100 + 130 gives 230.
        const Child child = observe(env, [&] {
            input_route_observer_init(c.inputs);
            std::vector<u16> words = counting_words(c.inputs);
            // The tail is filled with 0xFFFF because a sample after the declared inputs must be
            // neutral.
            words.resize(c.inputs + c.tail, 0xFFFF);
            play_digital(words);
            return std::to_string(input_route_observer_terminal_frame());
        });
        EXPECT_EQ(child.status, 0) << child.err;
        EXPECT_EQ(child.answer, std::to_string(c.inputs + c.tail));
        EXPECT_EQ(checkpoint_frames(capture_ / "checkpoints.jsonl"), c.frames) << c.every << " " << c.inputs;
    }
}

TEST_F(ObserverTest, TheLastBoundaryWritesItsFilesAndEndsTheProcess)
{
    const std::vector<u16> words = counting_words(1000);
    const std::string words_digest = digest_of_words(words);
    // No interval is set, so the rows checked below show the default cadence of 300: 0, 300, 600
    // and 900, then the end at 1000.
    const Child child = observe({}, [&] {
        input_route_observer_init(1000);
        play_digital(words, 50);
        return std::string("returned");
    });
    EXPECT_EQ(child.status, 0) << child.err;
    // The body's return value never reaches the parent, because the last boundary ends the process
    // with status 0 before the return statement runs.
    EXPECT_EQ(child.answer, "") << "the observation ends the process";
    EXPECT_NE(child.out.find("input_route_complete: frames=1000 words_sha256=" + words_digest + "\n"),
              std::string::npos)
        << child.out;
    EXPECT_EQ(checkpoint_frames(capture_ / "checkpoints.jsonl"), (std::vector<u32>{0, 300, 600, 900, 1000}));
    EXPECT_EQ(read_all(capture_ / "input-end.json"), "{\"frame\":1000,\"applied_words_sha256\":\"" + words_digest +
                                                         "\",\"neutral_tail_ticks_planned\":0}\n");
    EXPECT_EQ(read_all(capture_ / "complete.json"),
              "{\"frame\":1000,\"input_frames\":1000,\"neutral_tail_ticks\":0,\"stop_reason\":"
              "\"declared_observation_end_before_next_sample\",\"applied_words_sha256\":\"" +
                  words_digest + "\",\"game_outcome\":\"unclassified\"}\n");
    EXPECT_TRUE(fs::exists(capture_ / "frame-001000.png"));
    EXPECT_TRUE(fs::exists(capture_ / "slice-diag.json"));

    // The same route again with the terminal return enabled. The lambda is called on the spot so
    // that the directory is emptied before the second child starts; the files of the first run
    // would otherwise block it.
    const Child deferred = [&] {
        fs::remove_all(capture_);
        fs::create_directory(capture_);
        return observe({{"PSX_SOURCE_TERMINAL_RETURN", "1"}}, [&] {
            input_route_observer_init(1000);
            play_digital(words, 50);
            return std::to_string(input_route_observer_terminal_frame());
        });
    }();
    EXPECT_EQ(deferred.status, 0) << deferred.err;
    EXPECT_EQ(deferred.answer, "1000");
    EXPECT_TRUE(fs::exists(capture_ / "complete.json"));
}

// An existing file stops the end where it is due: what comes before it is written, nothing after.
TEST_F(ObserverTest, TheEndWritesCheckpointInputEndAndCompletionInThatOrder)
{
    struct Case {
        const char *blocker;
        bool row_written, input_end_written;
    };
    // Each blocker marks one step of the ending. A blocked picture leaves no row for frame 3, so
    // the picture comes before its row. A blocked input-end.json leaves the row in place, and a
    // blocked complete.json leaves both.
    const Case cases[] = {
        {"frame-000003.png", false, false},
        {"input-end.json", true, false},
        {"complete.json", true, true},
    };
    for (const Case &c : cases) {
        fs::remove_all(capture_);
        fs::create_directory(capture_);
        std::ofstream(capture_ / c.blocker) << "x";
        const Child child = observe({}, [] {
            input_route_observer_init(3);
            play_digital({0xFFFE, 0xFFFD, 0xFFFB});
            return std::string();
        });
        EXPECT_EQ(child.status, 3) << c.blocker;
        // The row of boundary 0 is written in each of these runs, so back() has an element to look
        // at even when the final row is missing.
        EXPECT_EQ(checkpoint_frames(capture_ / "checkpoints.jsonl").back() == 3, c.row_written) << c.blocker;
        // When input-end.json is itself the blocker it exists in any case, so its presence says
        // nothing and is not checked.
        if (std::string(c.blocker) != "input-end.json") {
            EXPECT_EQ(fs::exists(capture_ / "input-end.json"), c.input_end_written) << c.blocker;
        }
        // The completion line on stdout has to be absent after a failed ending, so a reader of the
        // output can take it as a sign that the files were written.
        EXPECT_EQ(child.out.find("input_route_complete"), std::string::npos) << c.blocker;
    }
}

// ---- Sample checks ----

TEST_F(ObserverTest, EachDiscrepancyEndsTheObservationWithOneLine)
{
    using Body = std::function<void()>;
    // Centred sticks. The default axis model maps 0x80 to 0x80, so these bytes are the same
    // whether or not they went through it, and cases using them fail for the reason they name.
    const u8 centre[4] = {0x80, 0x80, 0x80, 0x80};
    struct Case {
        const char *name;
        Env env;
        Body body;
        const char *reason;
    };
    // Each entry drives a new observer up to one wrong call and names the reason expected for it.
    // The calls before the wrong one must be accepted, since the comparison below leaves no room
    // for an earlier failure with another text.
    const Case cases[] = {
        {"digital delivery in analog mode", {},
         [] {
             input_route_observer_init(10);
             input_route_observer_input(0xFFFE);
             input_route_observer_applied(0xFFFE, 1, 1);
         },
         "SIO delivery differs from digital route"},
        {"digital delivery of another word", {},
         [] {
             input_route_observer_init(10);
             input_route_observer_input(0xFFFE);
             input_route_observer_applied(0xFFFD, 1, 0);
         },
         "SIO delivery differs from digital route"},
        {"digital delivery on a disconnected port", {},
         [] {
             input_route_observer_init(10);
             input_route_observer_input(0xFFFE);
             input_route_observer_applied(0xFFFE, 0, 0);
         },
         "SIO delivery differs from digital route"},
        {"delivery with nothing pending", {},
         [] {
             input_route_observer_init(10);
             input_route_observer_applied(0xFFFF, 1, 0);
         },
         "SIO delivery differs from digital route"},
        {"non-neutral word in the tail", {{"PSX_INPUT_ROUTE_NEUTRAL_TAIL", "5"}},
         [] {
             input_route_observer_init(2);
             // With two inputs declared, the third word is already the first of the tail and
             // passes because it is neutral. The next word has one bit cleared and is refused when
             // it is supplied, before any delivery.
             play_digital({0xFFFF, 0xFFFF, 0xFFFF});
             input_route_observer_input(0xFFEF);
         },
         "post-input sample was not neutral"},
        {"second word before delivery", {},
         [] {
             input_route_observer_init(10);
             input_route_observer_input(0xFFFE);
             input_route_observer_input(0xFFFE);
         },
         "previous input was not delivered to SIO"},
        {"boundary with a word pending", {},
         [] {
             input_route_observer_init(10);
             // Boundary 0 agrees with the zero deliveries made so far, so the word still waiting
             // is what makes this boundary wrong.
             input_route_observer_input(0xFFFE);
             input_route_observer_boundary(0, 0);
         },
         "boundary does not follow exact SIO delivery count"},
        {"boundary ahead of the deliveries", {},
         [] {
             input_route_observer_init(10);
             input_route_observer_boundary(1, 0);
         },
         "boundary does not follow exact SIO delivery count"},
        {"digital input on a DualShock route", {},
         [] {
             input_route_observer_dualshock_init(10);
             input_route_observer_input(0xFFFF);
         },
         "digital input used for DualShock route"},
        {"digital observation on a DualShock route", {},
         [] {
             input_route_observer_dualshock_init(10);
             input_route_observer_applied(0xFFFF, 1, 0);
         },
         "digital observation used for DualShock route"},
        {"DualShock input on a digital route", {},
         [&] {
             input_route_observer_init(10);
             input_route_observer_dualshock_input(0xFFFF, centre, 0);
         },
         "invalid DualShock sample sequence"},
        {"DualShock input twice", {},
         [&] {
             input_route_observer_dualshock_init(10);
             input_route_observer_dualshock_input(0xFFFF, centre, 0);
             input_route_observer_dualshock_input(0xFFFF, centre, 0);
         },
         "invalid DualShock sample sequence"},
        {"DualShock sticks delivered unscaled", {},
         [] {
             // The model turns a stored 0xFF into 0xFE, and the port carries each pair of axes
             // swapped. The bytes below have the right order but still hold 0xFF, so the delivery
             // differs by one step on one axis.
             const u8 stored[4] = {0xFF, 0x80, 0x80, 0x80};
             input_route_observer_dualshock_init(10);
             input_route_observer_dualshock_input(0xFFFF, stored, 0);
             const u8 port[4] = {0x80, 0xFF, 0x80, 0x80};
             input_route_observer_dualshock_applied(0xFFFF, port, 1, 1, 1);
         },
         "SIO delivery differs from complete DualShock route"},
        {"DualShock delivery without the port layout", {},
         [&] {
             input_route_observer_dualshock_init(10);
             input_route_observer_dualshock_input(0xFFFF, centre, 0);
             input_route_observer_dualshock_applied(0xFFFF, centre, 0, 1, 1);
         },
         "SIO delivery differs from complete DualShock route"},
        {"DualShock delivery in analog mode 2", {},
         [&] {
             input_route_observer_dualshock_init(10);
             input_route_observer_dualshock_input(0xFFFF, centre, 0);
             input_route_observer_dualshock_applied(0xFFFF, centre, 1, 1, 2);
         },
         "SIO delivery differs from complete DualShock route"},
        {"DualShock tail sample with the Analog button", {{"PSX_INPUT_ROUTE_NEUTRAL_TAIL", "3"}},
         [&] {
             input_route_observer_dualshock_init(1);
             // One input is declared, delivered and closed by boundary 1, which puts the next
             // sample in the tail. Its word and sticks are neutral, so the pressed Analog button
             // alone makes it wrong.
             input_route_observer_boundary(0, 0);
             input_route_observer_dualshock_input(0xFFFF, centre, 0);
             input_route_observer_dualshock_applied(0xFFFF, centre, 1, 1, 0);
             input_route_observer_boundary(1, 1);
             input_route_observer_dualshock_input(0xFFFF, centre, 1);
         },
         "post-input DualShock sample was not neutral"},
        {"declared neutral port 2 without a pad", {{"PSX_INPUT_ROUTE_PORT2", "dualshock-neutral"}},
         [&] {
             input_route_observer_dualshock_init(10);
             input_route_observer_dualshock_input(0xFFFF, centre, 0);
             // The second pad is unplugged between the input and the delivery: the neutral port 2
             // promised by the environment is checked when port 1's sample is delivered.
             sio_set_pad_connected(1, 0);
             input_route_observer_dualshock_applied(0xFFFF, centre, 1, 1, 0);
         },
         "declared neutral port 2 delivery differs"},
        {"port 2 input on a one-pad route", {},
         [] {
             input_route_observer_init(10);
             input_route_observer_port2_input(0xFFFF);
         },
         "P2 input used without a two-pad route"},
        {"port 2 observation on a one-pad route", {},
         [] {
             input_route_observer_init(10);
             input_route_observer_port2_applied(0xFFFF, 1, 0);
         },
         "P2 observation used without a two-pad route"},
        {"port 2 word twice", {},
         [] {
             input_route_observer_two_digital_init(10);
             input_route_observer_port2_input(0xFFFE);
             input_route_observer_port2_input(0xFFFE);
         },
         "previous P2 input was not delivered to SIO"},
        {"port 2 delivers another word", {},
         [] {
             input_route_observer_two_digital_init(10);
             input_route_observer_port2_input(0xFFFE);
             input_route_observer_port2_applied(0xFFFD, 1, 0);
         },
         "SIO delivery differs from P2 route"},
        {"port 2 word pending at the boundary", {},
         [] {
             input_route_observer_two_digital_init(10);
             input_route_observer_port2_input(0xFFFE);
             input_route_observer_boundary(0, 0);
         },
         "boundary does not follow exact SIO delivery count"},
        {"port 2 tail word not neutral", {{"PSX_INPUT_ROUTE_NEUTRAL_TAIL", "3"}},
         [] {
             input_route_observer_two_digital_init(1);
             input_route_observer_boundary(0, 0);
             deliver(0xFFFF, 1, 1);
             input_route_observer_port2_input(0x7FFF);
         },
         "post-input P2 sample was not neutral"},
        {"resume past the observation", {{"PSX_INPUT_ROUTE_NEUTRAL_TAIL", "5"}},
         [] {
             input_route_observer_init(10);
             // Ten inputs and a tail of five end at 15. Resuming at 15 would leave nothing to
             // observe, so the end itself is already out of range.
             input_route_observer_resume(15);
         },
         "resume is past the observation interval"},
        {"input end moved away from the deliveries", {},
         [] {
             input_route_observer_init(10);
             input_route_observer_boundary(0, 0);
             deliver(0xFFFF, 1, 1);
             // One word has been delivered, so the input end can be declared at 1 but not at 2.
             input_route_observer_set_end(2);
         },
         "input end does not follow exact SIO delivery count"},
        {"CPU line without a registered CPU", {{"PSX_INPUT_ROUTE_CPU_STATE", "1"}},
         [] {
             input_route_observer_init(10);
             // The child has not registered a CPU with the debug server, so the CPU line asked for
             // by the environment has no registers to read at the first boundary.
             input_route_observer_boundary(0, 0);
         },
         "CPU state unavailable"},
    };
    for (const Case &c : cases) {
        fs::remove_all(capture_);
        fs::create_directory(capture_);
        const Child child = observe(c.env, [&] {
            c.body();
            return std::string("went on");
        });
        // Three things are checked together: the exit status 3, a stderr of exactly one line, and
        // an empty answer, which shows that the wrong call did not return to the body.
        EXPECT_EQ(child.status, 3) << c.name;
        EXPECT_EQ(child.err, failure(c.reason)) << c.name;
        EXPECT_EQ(child.answer, "") << c.name;
    }
}

TEST_F(ObserverTest, FirstNonNeutralWordIsReportedOnce)
{
    const Child child = observe({}, [] {
        input_route_observer_init(10);
        // The record number counts from 1, so the third word, 0xBFFF, is record 3. The non-neutral
        // word after it prints nothing, and the comparison covers the child's whole stdout.
        play_digital({0xFFFF, 0xFFFF, 0xBFFF, 0xFFFE, 0xFFFF});
        return std::string();
    });
    EXPECT_EQ(child.out, "input_route_first_non_neutral: record=3 buttons=BFFF connected=1 analog=0\n");
}

// ---- Pictures ----

TEST_F(ObserverTest, DisabledDisplayGivesOneBlackPixel)
{
    const Child child = observe({}, [] {
        input_route_observer_init(10);
        // The display has not been switched on since the GPU was initialised. The first boundary
        // still writes a picture, one black pixel, so each checkpoint has an image to go with its
        // row.
        input_route_observer_boundary(0, 0);
        GpuDisplayInfo info = {};
        gpu_get_display_info(&info);
        return std::to_string(info.disabled);
    });
    ASSERT_EQ(child.answer, "1") << "a GPU after reset shows nothing";
    const Png png = decode_png(capture_ / "frame-000000.png");
    EXPECT_EQ(png.width, 1u);
    EXPECT_EQ(png.height, 1u);
    EXPECT_EQ(png.rgb, (std::vector<u8>{0, 0, 0}));
    const std::string row = lines_of(read_all(capture_ / "checkpoints.jsonl")).at(0);
    // The three members are joined without separators: "1", "1" and "true" give 11true.
    EXPECT_EQ(member(row, "width") + member(row, "height") + member(row, "display_disabled"), "11true");
}

TEST_F(ObserverTest, PictureIsTheDisplayedRgb)
{
    const Child child = observe({}, [] {
        gpu_write_gp1(0x03000000);          // display on
        gpu_write_gp1(0x08000001);          // 320 wide, 240 lines, 15-bit
        // The start of the displayed area: x = 20 in the low ten bits and y = 10 in the bits above
        // them. An offset from the origin shows whether the picture follows the display start
        // instead of VRAM's corner.
        gpu_write_gp1(0x05000000 | (10u << 10) | 20u);
        u16 *vram = gpu_get_vram();
        for (u32 y = 0; y < 512; ++y)
            for (u32 x = 0; x < 1024; ++x)
                vram[y * 1024 + x] = (u16)((x * 3 + y * 5) & 0x7FFF);
        input_route_observer_init(10);
        input_route_observer_boundary(0, 0);
        GpuDisplayInfo info = {};
        gpu_get_display_info(&info);
        // The expected pixels are computed in the child, from the VRAM the picture was made of.
        // The parent has no powered GPU to ask.
        std::string expected;
        for (s32 y = 0; y < info.height; ++y)
            for (s32 x = 0; x < info.width; ++x) {
                u8 rgb[3];
                gpu_display_pixel_rgb(&info, (u32)x, (u32)y, &rgb[0], &rgb[1], &rgb[2]);
                expected.append((const char *)rgb, 3);
            }
        return std::to_string(info.width) + "x" + std::to_string(info.height) + ":" + expected;
    });
    // The size comes first and holds only digits and an x, so the first colon is the separator
    // even though the raw pixel bytes after it may contain that character too.
    const std::size_t colon = child.answer.find(':');
    ASSERT_NE(colon, std::string::npos) << child.err;
    const Png png = decode_png(capture_ / "frame-000000.png");
    EXPECT_EQ(std::to_string(png.width) + "x" + std::to_string(png.height), child.answer.substr(0, colon));
    // Rules out the single pixel that stands for a disabled display.
    EXPECT_GT(png.width, 1u);
    EXPECT_EQ(std::string(png.rgb.begin(), png.rgb.end()), child.answer.substr(colon + 1));
    const std::string row = lines_of(read_all(capture_ / "checkpoints.jsonl")).at(0);
    EXPECT_EQ(member(row, "display_disabled"), "false");
}

// ---- Checkpoint rows ----

TEST_F(ObserverTest, DigitalRowsCarryRunningDigestsInMemberOrder)
{
    // 125 changing words and 5 neutral ones for the tail. Since 125 is no multiple of 60, the end
    // of the inputs gets a row of its own.
    std::vector<u16> words = counting_words(125);
    words.resize(130, 0xFFFF);
    const Child child = observe({{"PSX_INPUT_ROUTE_CAPTURE_EVERY", "60"}, {"PSX_INPUT_ROUTE_NEUTRAL_TAIL", "5"},
                                 {"PSX_SOURCE_TERMINAL_RETURN", "1"}},
                                [&] {
                                    // The i >> 9 term shifts the pattern from one 512-byte block
                                    // to the next, so a digest over too little RAM, or with
                                    // neighbouring blocks exchanged, differs.
                                    for (u32 i = 0; i < memory_get_ram_bytes(); ++i)
                                        memory_get_ram_ptr()[i] = (u8)(i * 13 + (i >> 9));
                                    input_route_observer_init(125);
                                    play_digital(words, 1000);
                                    // The RAM digest is taken in the child, where the filled
                                    // memory is, and returned as the answer. Nothing in the body
                                    // changes RAM after the fill, so it holds for each row.
                                    return sha256_hex(memory_get_ram_ptr(), memory_get_ram_bytes());
                                });
    ASSERT_EQ(child.status, 0) << child.err;
    const std::vector<std::string> rows = lines_of(read_all(capture_ / "checkpoints.jsonl"));
    ASSERT_EQ(rows.size(), 5u); // 0, 60, 120, 125, 130
    // The digests are cumulative: the row at frame n covers the first n words from the start of
    // the route, not the words since the previous row.
    const auto words_to = [&](u32 n) { return std::vector<u16>(words.begin(), words.begin() + n); };
    // The whole row is compared as text, which pins the order of the members as well as their
    // values. Frame 60 of a route based at 1000 has runtime frame 1060.
    EXPECT_EQ(rows[1], "{\"frame\":60,\"runtime_frame\":1060,\"boundary\":\"before_next_input\",\"ram_bytes\":2097152,"
                       "\"ram_sha256\":\"" +
                           child.answer + "\",\"applied_words_sha256\":\"" + digest_of_words(words_to(60)) +
                           "\",\"supplied_words_sha256\":\"" + digest_of_words(words_to(60)) +
                           "\",\"sio_samples\":60,\"input_frames\":60,\"neutral_tail_ticks\":0,\"width\":1,"
                           "\"height\":1,\"display_disabled\":true}");
    EXPECT_EQ(member(rows[2], "applied_words_sha256"), quoted(digest_of_words(words_to(120))));
    // The row at 130 has the digest of the first 125 words, so the count of deliveries goes on in
    // the tail while the hashing stops.
    EXPECT_EQ(member(rows[4], "applied_words_sha256"), quoted(digest_of_words(words_to(125))))
        << "tail words stay out of the digests";
    EXPECT_EQ(member(rows[4], "input_frames") + "/" + member(rows[4], "neutral_tail_ticks"), "125/5");
}

TEST_F(ObserverTest, TwoDigitalRowsCloseWithThePort2Digests)
{
    const Child child = observe({{"PSX_SOURCE_TERMINAL_RETURN", "1"}}, [] {
        input_route_observer_two_digital_init(2);
        input_route_observer_boundary(0, 0);
        const u16 p1[2] = {0xFFFE, 0xFFFD}, p2[2] = {0xEFFF, 0xDFFF};
        for (u32 i = 0; i < 2; ++i) {
            // Both words are supplied before either is delivered, and the boundary comes after
            // both deliveries. The observer keeps a pending word per port, and a boundary with one
            // still waiting is refused.
            input_route_observer_input(p1[i]);
            input_route_observer_port2_input(p2[i]);
            input_route_observer_applied(p1[i], 1, 0);
            input_route_observer_port2_applied(p2[i], 1, 0);
            input_route_observer_boundary(i + 1, i + 1);
        }
        return std::string();
    });
    ASSERT_EQ(child.status, 0) << child.err;
    const std::string p2 = digest_of_words({0xEFFF, 0xDFFF});
    const std::string closing = ",\"port_layout\":\"two-digital\",\"applied_port2_words_sha256\":\"" + p2 +
                                "\",\"supplied_port2_words_sha256\":\"" + p2 + "\"}";
    const std::string complete = read_all(capture_ / "complete.json");
    // The port 2 members have to be the last ones in the file. The extra 1 skips back over the
    // final newline.
    EXPECT_EQ(complete.substr(complete.size() - closing.size() - 1), closing + "\n");
}

// A DualShock route of three samples with sticks the axis model changes, under the full audit.
struct DualShockRun {
    static constexpr u8 kStored[3][4] = {{0xFF, 0x81, 0x00, 0x80}, {0x10, 0x20, 0xC0, 0x80}, {0x80, 0x80, 0x80, 0x80}};
    static constexpr u16 kWords[3] = {0xFFFE, 0xBFFF, 0xFFFF};
    static constexpr u8 kAnalog[3] = {0, 1, 0};

    // Scales the stick byte by 65280/65535 and rounds to the nearest value, unless the axis model
    // keeps bytes as they are. Values up to 0x80 come out unchanged and those from 0x81 up lose
    // one: 0x81 gives 0x80, 0xC0 gives 0xBF and 0xFF gives 0xFE. The product for 255 still fits in
    // 32 bits.
    static u8 axis(u8 v, bool keep) { return keep ? v : (u8)(((u32)v * 65280u + 32767u) / 65535u); }

    // The Analog button reaches the port only under a mode model (button).
    static std::string sample(u32 i, bool through_axis, bool keep, bool button = false)
    {
        // A sample is seven bytes as the digests see it: the word low byte first, the four sticks
        // in stored order, and the Analog button.
        std::string s = {(char)(kWords[i] & 0xFF), (char)(kWords[i] >> 8)};
        for (int k = 0; k < 4; ++k)
            s += (char)(through_axis ? axis(kStored[i][k], keep) : kStored[i][k]);
        s += (char)(button ? kAnalog[i] : 0);
        return s;
    }

    // Plays the samples from boundary 0 at runtime frame 100; port 1 delivers the expected sample.
    static void play(bool keep, bool button = false)
    {
        // Sample i is closed by boundary i + 1 at runtime frame 101 + i, so three samples end at
        // frame 103.
        input_route_observer_boundary(0, 100);
        for (u32 i = 0; i < 3; ++i) {
            const u8 analog = button ? kAnalog[i] : 0;
            // The source frame is announced before its sample because the full audit requires that
            // order. Runs without the audit make the same call.
            input_route_observer_source_frame(i + 1);
            input_route_observer_dualshock_input(kWords[i], kStored[i], analog);
            u8 port[4];
            for (int k = 0; k < 4; ++k)
                port[k] = axis(kStored[i][k ^ 1], keep);
            // The button state is set on pad 0 before the delivery is reported, so the port
            // already has it when the observer checks the sample.
            sio_set_pad_mode_button(0, analog);
            input_route_observer_dualshock_applied(kWords[i], port, 1, 1, 1);
            input_route_observer_boundary(i + 1, 100 + i + 1);
        }
    }
};

TEST_F(ObserverTest, DualShockRowsCloseWithTheControllerMembers)
{
    // The two digests differ on purpose. The supplied one covers the sticks as stored in the
    // route, the expected one the sticks after the axis model; both include the Analog button
    // because a mode model is set.
    std::string supplied, expected;
    for (u32 i = 0; i < 3; ++i) {
        supplied += DualShockRun::sample(i, false, false, true);
        expected += DualShockRun::sample(i, true, false, true);
    }
    const Env env = {{"PSX_SOURCE_TERMINAL_RETURN", "1"}, {"PSX_INPUT_ROUTE_MODE_MODEL", "octoshock-2.4.2"}};
    const Child child = observe(env, [] {
        input_route_observer_dualshock_init(3);
        DualShockRun::play(false, true);
        return std::string();
    });
    ASSERT_EQ(child.status, 0) << child.err;
    const std::string closing = "\"applied_controller_sha256\":\"" + sha256_hex(expected) +
                                "\",\"supplied_controller_sha256\":\"" + sha256_hex(supplied) + "\"";
    const std::string row = lines_of(read_all(capture_ / "checkpoints.jsonl")).back();
    EXPECT_NE(row.find(closing), std::string::npos) << row;
    const std::string tail = ",\"controller_profile\":\"octoshock-2.4.2-dualshock-mode\","
                             "\"expected_protocol_sha256\":\"" +
                             sha256_hex(expected) + "\",\"original_controller_sha256\":\"" + sha256_hex(supplied) +
                             "\",\"guest_analog_mode\":1}";
    // Compares the end of the row, closing brace included, so a member added after
    // guest_analog_mode would be noticed.
    EXPECT_EQ(row.substr(row.size() - tail.size()), tail);
    // The text {"frame":3, is 11 characters long, so this position means the controller digest is
    // the very next member.
    EXPECT_EQ(read_all(capture_ / "input-end.json").find("\"applied_controller_sha256\":"), 11u);
}

TEST_F(ObserverTest, ControllerProfileFollowsTheModeAndAxisModels)
{
    struct Case {
        Env env;
        const char *profile;
    };
    // Without a mode model the axis model chooses the profile name. With one, the mode model
    // decides and the axis model no longer shows in the name, as the fourth case has both set. An
    // unrecognised mode model gives the same profile as none.
    const Case cases[] = {
        {{}, "nymashock-2.9.1-dualshock-neutral-analog"},
        {{{"PSX_INPUT_ROUTE_AXIS_MODEL", "octoshock-byte"}}, "octoshock-byte-dualshock-neutral-analog"},
        {{{"PSX_INPUT_ROUTE_MODE_MODEL", "octoshock-2.4.2"}}, "octoshock-2.4.2-dualshock-mode"},
        {{{"PSX_INPUT_ROUTE_MODE_MODEL", "nymashock-1.29.0"}, {"PSX_INPUT_ROUTE_AXIS_MODEL", "octoshock-byte"}},
         "nymashock-1.29.0-dualshock-mode"},
        {{{"PSX_INPUT_ROUTE_MODE_MODEL", "other"}}, "nymashock-2.9.1-dualshock-neutral-analog"},
    };
    for (const Case &c : cases) {
        fs::remove_all(capture_);
        fs::create_directory(capture_);
        bool keep = false;
        // play() has to deliver what the selected axis model expects, or the run would end with a
        // delivery error. Byte-preserving sticks go with the octoshock-byte setting.
        for (const auto &[name, value] : c.env)
            keep = keep || (name == "PSX_INPUT_ROUTE_AXIS_MODEL" && value == "octoshock-byte");
        const Child child = observe(c.env, [&] {
            // Five samples are declared and three played, so the observation is still open when
            // the body returns and the child leaves normally with status 0.
            input_route_observer_dualshock_init(5);
            DualShockRun::play(keep);
            return std::string();
        });
        EXPECT_EQ(child.status, 0) << c.profile << child.err;
        EXPECT_EQ(member(lines_of(read_all(capture_ / "checkpoints.jsonl")).at(0), "controller_profile"),
                  quoted(c.profile));
    }
}

// ---- Full audit ----

std::string le32(u32 v) { return {(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; }
// Low half first, which makes the eight bytes little-endian like those of le32.
std::string le64(u64 v) { return le32((u32)v) + le32((u32)(v >> 32)); }

TEST_F(ObserverTest, FullAuditWritesRowsAndItsDigests)
{
    const Env env = {{"PSX_INPUT_ROUTE_FULL_AUDIT", "1"},
                     {"PSX_INPUT_ROUTE_NEUTRAL_TAIL", "1"},
                     {"PSX_SOURCE_TERMINAL_RETURN", "1"}};
    const Child child = observe(env, [] {
        input_route_observer_dualshock_init(2);
        DualShockRun::play(false);
        return std::string();
    });
    ASSERT_EQ(child.status, 0) << child.err;

    std::string rows, applied_entries, tail_entries;
    // Two inputs and a tail of one: the first two samples go into the applied entries and the
    // third into the tail entries, while the binary file has a row for each of the three.
    for (u32 i = 0; i < 3; ++i) {
        const std::string delivered = DualShockRun::sample(i, true, false);
        // A row is 32 bytes: the frame number in 4, the runtime frame in 8, four fixed bytes, the
        // 7-byte sample and 9 zero bytes. The explicit length in the string constructor is needed
        // because the literal contains zero bytes and would otherwise end after the second.
        rows += le32(i + 1) + le64(100 + i + 1) + std::string("\x01\x02\x00\x00", 4) + delivered + std::string(9, '\0');
        (i < 2 ? applied_entries : tail_entries) += le32(i + 1) + "\x01" + delivered;
    }
    EXPECT_EQ(read_all(capture_ / "applied-input-boundaries.bin"), rows);

    const std::string complete = read_all(capture_ / "complete.json");
    // The schema text is read back from the file and then used as the start of the hashed data, so
    // the test fixes its length and alphabet but not its wording.
    const std::string schema = member(complete, "full_applied_input_schema");
    ASSERT_EQ(schema.size(), 26u) << "24 characters, quoted";
    for (const char ch : schema.substr(1, 24))
        EXPECT_TRUE((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_') << schema;
    // The count of inputs, without the tail, followed by four zero bytes. The digest covers the
    // schema text, one zero byte, this header and then 12 bytes per entry: frame number, a 1 and
    // the sample.
    const std::string header = le32(2) + std::string(4, '\0');
    EXPECT_EQ(member(complete, "full_applied_input_sha256"),
              quoted(sha256_hex(schema.substr(1, 24) + std::string(1, '\0') + header + applied_entries)));
    EXPECT_EQ(member(complete, "runtime_boundary_rows_sha256"), quoted(sha256_hex(rows)));
    // Two inputs, one tail sample, three rows, and deliveries ending at runtime frames 101 and
    // 103. The start boundary at 100 has no row of its own.
    EXPECT_EQ(member(complete, "full_applied_original_frames") + "/" + member(complete, "tail_applied_frames") + "/" +
                  member(complete, "runtime_boundary_rows") + "/" +
                  member(complete, "first_delivery_end_runtime_frame") + "/" +
                  member(complete, "last_delivery_end_runtime_frame"),
              "2/1/3/101/103");
    // The tail digest starts with a 22-character label of its own: only its length is pinned here.
    EXPECT_EQ(member(complete, "tail_applied_input_sha256").size(), 66u);
    EXPECT_NE(complete.find(",\"missing_frames\":0,\"duplicate_frames\":0,\"out_of_order_frames\":0,"
                            "\"controller_profile\""),
              std::string::npos);
}

TEST_F(ObserverTest, FullAuditFlushesRowsAtMultiplesOfSixtyAndTheInputEnd)
{
    // With 70 inputs and a tail of 100 the observation is still running at sample 121, so the last
    // size shows an ordinary flush and not the one made at the end.
    const Env env = {{"PSX_INPUT_ROUTE_FULL_AUDIT", "1"}, {"PSX_INPUT_ROUTE_NEUTRAL_TAIL", "100"}};
    const Child child = observe(env, [&] {
        input_route_observer_dualshock_init(70);
        const u8 centre[4] = {0x80, 0x80, 0x80, 0x80};
        input_route_observer_boundary(0, 0);
        std::string sizes;
        const fs::path bin = capture_ / "applied-input-boundaries.bin";
        for (u32 n = 1; n <= 121; ++n) {
            input_route_observer_source_frame(n);
            input_route_observer_dualshock_input(0xFFFF, centre, 0);
            input_route_observer_dualshock_applied(0xFFFF, centre, 1, 1, 0);
            input_route_observer_boundary(n, n);
            // Each sample adds 32 bytes, but the file grows only on a flush: nothing at 59, 60
            // rows or 1920 bytes at 60, no change at 69, 2240 bytes at the input end 70, and 3840
            // at 121, which is the state left by sample 120.
            if (n == 59 || n == 60 || n == 69 || n == 70 || n == 121)
                sizes += std::to_string(fs::file_size(bin)) + " ";
        }
        return sizes;
    });
    EXPECT_EQ(child.answer, "0 1920 1920 2240 3840 ") << child.err;
}

TEST_F(ObserverTest, FullAuditChecksSourceFramesAndBoundaries)
{
    const u8 centre[4] = {0x80, 0x80, 0x80, 0x80};
    struct Case {
        const char *name;
        std::function<void()> body;
        const char *reason;
    };
    // One complete sample without its boundary, so a case can place that boundary itself. The
    // source frame argument has to be the next one in sequence, starting at 1.
    const auto one_sample = [&](u32 source) {
        input_route_observer_source_frame(source);
        input_route_observer_dualshock_input(0xFFFF, centre, 0);
        input_route_observer_dualshock_applied(0xFFFF, centre, 1, 1, 0);
    };
    const Case cases[] = {
        {"source frame skips one", [&] { input_route_observer_source_frame(2); },
         "full audit missing/duplicate/out-of-order source frame"},
        {"source frame twice",
         [&] {
             input_route_observer_source_frame(1);
             input_route_observer_source_frame(1);
         },
         "full audit missing/duplicate/out-of-order source frame"},
        {"sample without a source frame",
         [&] {
             input_route_observer_boundary(0, 5);
             input_route_observer_dualshock_input(0xFFFF, centre, 0);
             input_route_observer_dualshock_applied(0xFFFF, centre, 1, 1, 0);
         },
         "full audit input has no exact source frame"},
        {"source frame never applied",
         [&] {
             input_route_observer_source_frame(1);
             input_route_observer_boundary(0, 5);
         },
         "full audit requested frame was never applied"},
        {"start boundary twice",
         [&] {
             input_route_observer_boundary(0, 5);
             input_route_observer_boundary(0, 5);
         },
         "full audit boundary rewound or duplicated"},
        {"boundary one frame late",
         [&] {
             // The start boundary ties sample 0 to runtime frame 5, so boundary 1 is due at frame
             // 6. Frame 7 is one late, although the count of deliveries is right.
             input_route_observer_boundary(0, 5);
             one_sample(1);
             input_route_observer_boundary(1, 7);
         },
         "full audit application is early or late from the boot boundary"},
        {"boundary without the start",
         [&] {
             // Without boundary 0 there is no runtime frame to measure from, so boundary 1 is
             // refused whatever frame it names.
             one_sample(1);
             input_route_observer_boundary(1, 7);
         },
         "full audit application is early or late from the boot boundary"},
        {"resume", [&] { input_route_observer_resume(0); },
         "full audit resume requires its verified actual observer checkpoint"},
    };
    for (const Case &c : cases) {
        fs::remove_all(capture_);
        fs::create_directory(capture_);
        const Child child = observe({{"PSX_INPUT_ROUTE_FULL_AUDIT", "1"}}, [&] {
            input_route_observer_dualshock_init(10);
            c.body();
            return std::string("went on");
        });
        EXPECT_EQ(child.status, 3) << c.name;
        EXPECT_EQ(child.err, failure(c.reason)) << c.name;
    }
}

TEST_F(ObserverTest, ResumeContinuesFromTheGivenCountAndIsRecorded)
{
    const Child child = observe({{"PSX_SOURCE_TERMINAL_RETURN", "1"}}, [] {
        input_route_observer_init(10);
        // Eight inputs count as delivered from here on, so the next boundary is number 8 and two
        // more samples reach the end at 10. The call comes after the start and before the first
        // boundary.
        input_route_observer_resume(8);
        input_route_observer_boundary(8, 0);
        deliver(0xFFFF, 9, 1);
        deliver(0xFFFF, 10, 2);
        return std::to_string(input_route_observer_terminal_frame());
    });
    EXPECT_EQ(child.answer, "10") << child.err;
    const std::string complete = read_all(capture_ / "complete.json");
    // The last 21 characters, newline included, are the member that records the resume.
    EXPECT_EQ(complete.substr(complete.size() - 21), ",\"resumed_inputs\":8}\n");
}

// ---- Line files ----

TEST_F(ObserverTest, CpuVideoAndWatchLinesAtEachBoundary)
{
    const Env env = {{"PSX_INPUT_ROUTE_CPU_STATE", "1"},
                     {"PSX_INPUT_ROUTE_VIDEO_STATE", "1"},
                     {"PSX_INPUT_ROUTE_WATCH_U16", "0x100"}};
    const Child child = observe(env, [] {
        // The debug server is given a pointer to this object and the observer reads it at a later
        // boundary. Static storage keeps it alive for the rest of the child.
        static CPUState cpu = {};
        cpu.pc = 0x80012340;
        // Register 31 is the MIPS return address, which appears as "ra" in the CPU line and as
        // "cpu_ra" in the watch line.
        cpu.gpr[31] = 0x80056780;
        cpu.cop0[PSX_COP0_SR] = 0x40000401;
        cpu.cop0[PSX_COP0_CAUSE] = 0x400;
        cpu.cop0[PSX_COP0_EPC] = 0x80011110;
        debug_server_set_cpu(&cpu);
        i_stat = 0x5;
        i_mask = 0x7D;
        memory_get_ram_ptr()[0x100] = 0xCD;
        memory_get_ram_ptr()[0x101] = 0xAB;
        input_route_observer_init(10);
        input_route_observer_boundary(0, 42);
        u32 counts[3], modes[3], targets[3], phases[3], remainders[3];
        // Read after the boundary, with no guest code running in between, so the values are the
        // ones the observer saw. The phases go into the "irq_line" member and the remainders into
        // "fraction".
        timers_get_snapshot(counts, modes, targets, phases, remainders);
        std::string timers;
        for (int i = 0; i < 3; ++i)
            timers += std::string(i ? "," : "") + "{\"channel\":" + std::to_string(i) +
                      ",\"counter\":" + std::to_string(counts[i]) + ",\"mode\":" + std::to_string(modes[i]) +
                      ",\"target\":" + std::to_string(targets[i]) + ",\"irq_line\":" + std::to_string(phases[i]) +
                      ",\"fraction\":" + std::to_string(remainders[i]) + "}";
        GpuObserverVideoState video = {};
        gpu_observer_video_state(&video);
        s64 field[3] = {};
        interrupts_observer_field_state(field);
        char line[512];
        // The expected video line is formatted from the child's live GPU, interrupt and cycle
        // state, so the test pins the members and their sources without fixing numbers that belong
        // to the timing model.
        std::snprintf(line, sizeof line,
                      "{\"frame\":0,\"runtime_frame\":42,\"boundary\":\"before_next_input\",\"cycle\":%llu,"
                      "\"display_mode\":%u,\"vertical_start\":%u,\"vertical_end\":%u,\"gpu_field\":%u,\"lcf\":%u,"
                      "\"cycles_since_vblank\":%lld,\"next_period\":%lld,\"profile_field\":%lld}\n",
                      (unsigned long long)psx_get_cycle_count(), video.mode_bits, video.v_display_y1,
                      video.v_display_y2, video.interlace_field, video.lcf, (long long)field[0], (long long)field[1],
                      (long long)field[2]);
        // The two expected texts travel in one answer. The timer part contains no vertical bar, so
        // the first one separates them.
        return timers + "|" + line;
    });
    ASSERT_EQ(child.status, 0) << child.err;
    const std::size_t bar = child.answer.find('|');
    ASSERT_NE(bar, std::string::npos);
    EXPECT_EQ(read_all(capture_ / "cpu-state.jsonl"),
              "{\"frame\":0,\"runtime_frame\":42,\"boundary\":\"before_next_input\",\"pc\":2147558208,"
              "\"ra\":2147837824,\"sr\":1073742849,\"cause\":1024,\"epc\":2147553552,\"i_stat\":5,\"i_mask\":125,"
              "\"timers\":[" +
                  child.answer.substr(0, bar) + "]}\n");
    EXPECT_EQ(read_all(capture_ / "video-state.jsonl"), child.answer.substr(bar + 1));
    EXPECT_EQ(read_all(capture_ / "ram-u16.jsonl"),
              "{\"frame\":0,\"runtime_frame\":42,\"boundary\":\"before_next_input\",\"cpu_pc\":2147558208,"
              "\"cpu_ra\":2147837824,\"ram_u16\":{\"000100\":43981}}\n");
}

// A trace entry whose remaining fields are fixed at the values the expected lines show: ctrl
// 0x1003 is printed as 4099, and the device states are 1 and 2.
SioTraceEntry sio_entry(u32 seq, u8 tx, u8 rx)
{
    SioTraceEntry e = {};
    e.seq = seq;
    e.tx = tx;
    e.rx = rx;
    e.ctrl = 0x1003;
    e.device_before = 1;
    e.device_after = 2;
    return e;
}

TEST_F(ObserverTest, SerialTraceLinesCoverEveryByteSinceTheLastBoundary)
{
    const Child child = observe({{"PSX_INPUT_ROUTE_TRACE", "1"}}, [] {
        // The fake has the size of the real ring, so slots worked out from SIO_TRACE_ENTRIES fall
        // inside it.
        s_fake_sio.assign(SIO_TRACE_ENTRIES, SioTraceEntry{});
        // The ring has wrapped: the newest entry (seq 1048580) sits just below index 3.
        s_fake_sio_newest = 1048578;
        s_fake_sio_index = 1;
        // This entry is already in the ring when the observer starts, so it does not belong to the
        // observation and no line is expected for it.
        s_fake_sio[0] = sio_entry(1048578, 0x01, 0xFF);
        input_route_observer_init(10);
        s_fake_sio[1] = sio_entry(1048579, 0x42, 0x41);
        s_fake_sio[2] = sio_entry(1048580, 0x00, 0x5A);
        s_fake_sio_newest = 1048580;
        s_fake_sio_index = 3;
        input_route_observer_boundary(0, 0);
        // A second boundary with no new bytes. It must add no line and must not repeat the two
        // written at boundary 0.
        deliver(0xFFFF, 1, 1);
        return std::string();
    });
    ASSERT_EQ(child.status, 0) << child.err;
    EXPECT_EQ(read_all(capture_ / "sio-bytes.jsonl"),
              "{\"boundary\":0,\"seq\":1048579,\"tx\":66,\"rx\":65,\"ctrl\":4099,\"dev_pre\":1,\"dev_post\":2}\n"
              "{\"boundary\":0,\"seq\":1048580,\"tx\":0,\"rx\":90,\"ctrl\":4099,\"dev_pre\":1,\"dev_post\":2}\n");
}

TEST_F(ObserverTest, SerialTraceRefusesOverwrittenOrOutOfSequenceEntries)
{
    const Child overwritten = observe({{"PSX_INPUT_ROUTE_TRACE", "1"}}, [] {
        s_fake_sio.assign(SIO_TRACE_ENTRIES, SioTraceEntry{});
        s_fake_sio_newest = 0;
        input_route_observer_init(10);
        // Exactly as many new entries as the ring has slots, with the write index back at 0.
        // Nothing has been lost yet, so this boundary writes them all.
        s_fake_sio_newest = SIO_TRACE_ENTRIES;
        s_fake_sio_index = 0;
        for (u32 i = 0; i < SIO_TRACE_ENTRIES; ++i)
            s_fake_sio[i] = sio_entry(i + 1, 0, 0);
        input_route_observer_boundary(0, 0);
        // Marks that the full ring was accepted. The check on stdout thereby ties the failure to a
        // later boundary.
        std::printf("a full ring was written\n");
        s_fake_sio_newest = SIO_TRACE_ENTRIES + 1;
        s_fake_sio_index = 1;
        s_fake_sio[0] = sio_entry(SIO_TRACE_ENTRIES + 1, 0, 0);
        deliver(0xFFFF, 1, 1);
        // One entry more than the ring can hold has arrived since the last boundary, so at least
        // one was overwritten before it could be written out. The slots are left as they are, as
        // the count alone gives the loss away.
        s_fake_sio_newest += SIO_TRACE_ENTRIES + 1;
        deliver(0xFFFF, 2, 2);
        return std::string("went on");
    });
    EXPECT_EQ(overwritten.status, 3);
    EXPECT_EQ(overwritten.out, "a full ring was written\n");
    EXPECT_EQ(overwritten.err, failure("SIO trace overwritten"));

    fs::remove_all(capture_);
    fs::create_directory(capture_);

    const Child mismatch = observe({{"PSX_INPUT_ROUTE_TRACE", "1"}}, [] {
        s_fake_sio.assign(SIO_TRACE_ENTRIES, SioTraceEntry{});
        input_route_observer_init(10);
        s_fake_sio_newest = 2;
        s_fake_sio_index = 2;
        s_fake_sio[0] = sio_entry(1, 0, 0);
        // Sequence number 7 stands in the slot where 2 is due. The count of new entries is fine,
        // so the mismatch is found by looking at the entry.
        s_fake_sio[1] = sio_entry(7, 0, 0);
        input_route_observer_boundary(0, 0);
        return std::string("went on");
    });
    EXPECT_EQ(mismatch.err, failure("SIO trace sequence mismatch"));
}

CdromTraceEntry cd_entry(u64 seq, u8 kind, u32 addr)
{
    CdromTraceEntry e = {};
    e.seq = seq;
    e.kind = kind;
    e.addr = addr;
    // The value and the cycle follow from the sequence number, which makes record 0 print val 32
    // and cycle 0.
    e.val = 0x20 + (u32)seq;
    e.cycle = 1000 * seq;
    return e;
}

// Listed in the order in which they are written at the end of a traced observation. The test that
// blocks them one by one depends on that order, so a new history file has to be inserted at its
// proper place.
const char *const kHistoryFiles[] = {"cd-commands.jsonl", "cd-sectors.jsonl",   "cd-bursts.jsonl",   "cd-dma.jsonl",
                                     "cd-timing.jsonl",   "device-events.json", "cd-registers.jsonl"};

TEST_F(ObserverTest, TheEndWritesTheDriveHistoriesWithTheTrace)
{
    const Child child = observe({{"PSX_INPUT_ROUTE_TRACE", "1"}}, [] {
        s_fake_cd.assign(CDROM_TRACE_ENTRIES, CdromTraceEntry{});
        // Five records of which two are kept. The write to 0x1F801801 and the read of 0x1F801803
        // appear in the log; the record of kind D and the reads of 0x1F801802 and 0x1F801806 do
        // not. Sequence numbers keep their original values, so the log shows 0 and then 3.
        s_fake_cd[0] = cd_entry(0, 'W', 0x1F801801);
        s_fake_cd[1] = cd_entry(1, 'D', 0x1F801801);
        s_fake_cd[2] = cd_entry(2, 'R', 0x1F801802);
        s_fake_cd[3] = cd_entry(3, 'R', 0x1F801803);
        s_fake_cd[4] = cd_entry(4, 'R', 0x1F801806);
        s_fake_cd_total = 5;
        input_route_observer_init(1);
        play_digital({0xFFFF});
        return std::string();
    });
    EXPECT_EQ(child.status, 0) << child.err;
    for (const char *name : kHistoryFiles)
        EXPECT_TRUE(fs::exists(capture_ / name)) << name;
    std::string kept;
    for (const std::string &line : lines_of(read_all(capture_ / "cd-registers.jsonl")))
        kept += member(line, "seq") + member(line, "kind") + " ";
    EXPECT_EQ(kept, "0\"W\" 3\"R\" ");
    EXPECT_EQ(lines_of(read_all(capture_ / "cd-registers.jsonl")).at(0),
              "{\"seq\":0,\"cycle\":0,\"frame\":0,\"kind\":\"W\",\"addr\":528488449,\"val\":32,\"pc\":0,\"guest_ra\":0,"
              "\"index\":0,\"istat\":0,\"irq_enable\":0,\"irq_flag\":0,\"response_read\":0,\"response_count\":0,"
              "\"sector_available\":0,\"sector_pos\":0}");
    EXPECT_TRUE(fs::exists(capture_ / "complete.json"));
}

TEST_F(ObserverTest, TheDriveHistoriesComeInOrderAndAreSequenceChecked)
{
    // Puts an obstacle in the way of each file in turn. Files earlier in the list must exist and
    // later ones must not, which establishes the order, and complete.json must be missing each
    // time because it is written after the histories.
    for (std::size_t blocked = 0; blocked < std::size(kHistoryFiles); ++blocked) {
        fs::remove_all(capture_);
        fs::create_directory(capture_);
        std::ofstream(capture_ / kHistoryFiles[blocked]) << "x";
        const Child child = observe({{"PSX_INPUT_ROUTE_TRACE", "1"}}, [] {
            input_route_observer_init(1);
            play_digital({0xFFFF});
            return std::string();
        });
        EXPECT_EQ(child.status, 3) << kHistoryFiles[blocked];
        for (std::size_t i = 0; i < std::size(kHistoryFiles); ++i)
            if (i != blocked) {
                EXPECT_EQ(fs::exists(capture_ / kHistoryFiles[i]), i < blocked)
                    << kHistoryFiles[i] << " with " << kHistoryFiles[blocked] << " in the way";
            }
        EXPECT_FALSE(fs::exists(capture_ / "complete.json"));
    }

    fs::remove_all(capture_);
    fs::create_directory(capture_);
    const Child mismatch = observe({{"PSX_INPUT_ROUTE_TRACE", "1"}}, [] {
        s_fake_cd.assign(CDROM_TRACE_ENTRIES, CdromTraceEntry{});
        s_fake_cd[0] = cd_entry(0, 'W', 0x1F801801);
        // Slot 1 should hold sequence number 1. Both records are register writes, which the log
        // keeps, so the mismatch is not hidden by the filter.
        s_fake_cd[1] = cd_entry(5, 'W', 0x1F801801);
        s_fake_cd_total = 2;
        input_route_observer_init(1);
        play_digital({0xFFFF});
        return std::string();
    });
    EXPECT_EQ(mismatch.status, 3);
    EXPECT_EQ(mismatch.err, failure("CD register history sequence mismatch"));
}

// Record 0 is in place, record 1 carries another sequence number.
template <typename Entry> void broken_history(std::vector<Entry> *ring, std::size_t capacity)
{
    // Sized like the real ring whose place it takes. The total of 2 limits the reading to records
    // 0 and 1, and the zeroed slots beyond them are not part of the history.
    ring->assign(capacity, Entry{});
    (*ring)[0].seq = 0;
    (*ring)[1].seq = 9;
    s_fake_history_total = 2;
}

TEST_F(ObserverTest, EachDriveHistoryIsSequenceChecked)
{
    struct Case {
        std::function<void()> install;
        const char *reason;
    };
    // Each case spoils one history and leaves the others to the real machine, so the reason in the
    // failure line shows which check fired.
    const Case cases[] = {
        {[] { broken_history(&s_fake_commands, CDROM_COMMAND_HISTORY_ENTRIES); },
         "CD command history sequence mismatch"},
        {[] { broken_history(&s_fake_sectors, CDROM_SECTOR_HISTORY_ENTRIES); }, "CD sector history sequence mismatch"},
        {[] { broken_history(&s_fake_dma, DMA_CD_HISTORY_ENTRIES); }, "CD DMA history sequence mismatch"},
        {[] {
             s_fake_timing = true;
             s_fake_history_total = 2;
         },
         "CD timing history sequence mismatch"},
    };
    for (const Case &c : cases) {
        fs::remove_all(capture_);
        fs::create_directory(capture_);
        const Child child = observe({{"PSX_INPUT_ROUTE_TRACE", "1"}}, [&] {
            // Installed inside the child, before the observer starts. The vectors in the parent
            // stay empty, and the next case does not inherit the broken ring.
            c.install();
            input_route_observer_init(1);
            play_digital({0xFFFF});
            return std::string("went on");
        });
        EXPECT_EQ(child.status, 3) << c.reason;
        EXPECT_EQ(child.err, failure(c.reason));
        EXPECT_FALSE(fs::exists(capture_ / "complete.json")) << c.reason;
    }
}

TEST_F(ObserverTest, CheckpointStubsAnswerZero)
{
    // These calls need no observation and no powered machine, so they run directly in the test
    // process. Each has to answer 0, including the save that is offered a 16-byte buffer.
    u8 buffer[16] = {};
    EXPECT_EQ(input_route_observer_checkpoint_active(), 0);
    EXPECT_EQ(input_route_observer_checkpoint_save(buffer, sizeof buffer), 0);
    EXPECT_EQ(input_route_observer_checkpoint_prepare(), 0);
}

} // namespace
