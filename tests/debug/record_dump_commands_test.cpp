// The recorder dumps over loopback: the accesses of the armed frame, the device-event and
// thread-parity traces, the guest event ring written into the captures folder, the frame
// fingerprint ring and the starvation ring. No recorder in this build keeps I/O register accesses,
// so the frame record buffer is served through a wrap of its getters (the binary links with
// --wrap for them).
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "debug/debug_recorders.h"
#include "debug/debug_runtime.h"
#include "core/frame_count.h"
#include "debug/debug_server.h"
#include "debug/guest_cycle_profile.h"
#include "debug/parity_trace.h"
#include "host/present_shot.h"
#include "tests/debug/debug_client.h"

namespace {

// Backing store for the wrapped getters. It is file-wide because the linker-wrapped C functions
// have no fixture to reach it through. A test fills it before sending a request, since growing the
// vector would invalidate pointers already handed out.
std::vector<PsxRecRecord> s_fake_records;

} // namespace

extern "C" {
// The linker's --wrap option redirects references to debug_rec_count to the symbol
// __wrap_debug_rec_count. C linkage is essential here: a mangled C++ name would not match.
u32 __wrap_debug_rec_count(void) { return static_cast<u32>(s_fake_records.size()); }
// An index at or past the end gives null, so an empty buffer answers null for index 0.
const PsxRecRecord *__wrap_debug_rec_get(u32 index) { return index < s_fake_records.size() ? &s_fake_records[index] : nullptr; }
// The fixed frame number lets a test recognise the reply as coming from these getters.
s64 __wrap_debug_rec_frame(void) { return 42; }
}

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The recorder state is global to the process, so the fixture resets the traces on both sides of
// each test and starts a server on its own port. Anything else a test changes, such as the
// fingerprint counters, it must put back itself.
class RecordDumpCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps parallel test processes apart. Tests within one process share the
        // path, hence the removal before use: a file found there later was written by the current
        // test.
        captures_ = fs::path(::testing::TempDir()) / ("record_dump_commands_" + std::to_string(getpid()));
        fs::remove_all(captures_);
        present_shot_set_captures_dir(captures_.c_str());
        device_trace_reset();
        parity_trace_reset();
        port_ = debug_test::free_port();
        // Captures what the server prints on startup and discards it, keeping the test log
        // readable.
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        // The server goes down first, before the records its getters point into are cleared.
        debug_server_shutdown();
        s_fake_records.clear();
        device_trace_arm(0);
        device_trace_reset();
        parity_trace_arm(0);
        parity_trace_reset();
        fs::remove_all(captures_);
    }

    // Appends the newline that ends a request and returns the reply text untouched, for tests that
    // compare exact bytes.
    std::string raw(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }
    // The parser accepts trailing whitespace, so replies ending in one or two newlines both parse.
    // Malformed text throws and fails the test.
    json ask(const std::string &request) { return json::parse(raw(request)); }

    fs::path captures_;
    int port_ = 0;
};

// Alternates a RAM write with an I/O register read: index 2k is a write, 2k + 1 the k-th read.
void seed_records(u32 reads)
{
    // Values and cycles carry k, so a reply entry can be traced to its record: k = 3 gives a write
    // at index 6 with cycle 103 and a read at index 7 with cycle 203.
    for (u32 k = 0; k < reads; ++k) {
        s_fake_records.push_back({0, 0x1000u + k, k, 0x80010000u, 0x80020000u, 100u + k});
        s_fake_records.push_back({3, 0x1F801810u, 0xAA00u + k, 0x80030000u + k, 0x80040000u, 200u + k});
    }
}

TEST_F(RecordDumpCommands, RecordReadsSkipByReadButKeepTheBufferIndex)
{
    // Twenty pairs make 40 records. Offset 10 skips ten reads, not ten records, so the first entry
    // is the read with k = 10: index 2 * 10 + 1 = 21, value 0xAA0A. The third has k = 12 and index
    // 25.
    seed_records(20);
    const std::string text = raw(R"({"id":1,"cmd":"record_reads_dump","offset":10,"count":3})");
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n") << "the reply ends with an empty line";
    const json reply = json::parse(text);
    EXPECT_EQ(reply["frame"], 42);
    EXPECT_EQ(reply["total"], 40);
    EXPECT_EQ(reply["offset"], 10);
    ASSERT_EQ(reply["entries"].size(), 3u);
    EXPECT_EQ(reply["entries"][0]["i"], 21);
    EXPECT_EQ(reply["entries"][0]["val"], "0x0000AA0A");
    EXPECT_EQ(reply["entries"][2]["i"], 25);
    // A negative offset behaves like zero and yields the first read, at index 1.
    EXPECT_EQ(ask(R"({"id":2,"cmd":"record_reads_dump","offset":-4,"count":1})")["entries"][0]["i"], 1);
}

TEST_F(RecordDumpCommands, RecordFrameDumpFiltersByKindFromTheOffsetIndex)
{
    seed_records(20);
    // Here the offset is a buffer index, unlike in record_reads_dump. The scan starts at 6, a
    // write, which the kind filter drops, so matches fall on 7, 9, 11, 13 and 15.
    json reply = ask(R"({"id":3,"cmd":"record_frame_dump","kind":3,"count":5,"offset":6})");
    ASSERT_EQ(reply["entries"].size(), 5u);
    for (size_t n = 0; n < 5; ++n) {
        EXPECT_EQ(reply["entries"][n]["i"], 7 + 2 * n);
        EXPECT_EQ(reply["entries"][n]["kind"], "mmior");
    }
    EXPECT_EQ(reply["entries"][0]["cyc"], 203);
    // Without a kind both sorts are listed. Only indices 38 and 39 remain, and offset 40, equal to
    // the total, gives an empty list instead of an error.
    reply = ask(R"({"id":4,"cmd":"record_frame_dump","offset":38})");
    ASSERT_EQ(reply["entries"].size(), 2u);
    EXPECT_EQ(reply["entries"][0]["kind"], "ramw");
    EXPECT_EQ(reply["entries"][0]["ra"], "0x80020000");
    EXPECT_TRUE(ask(R"({"id":5,"cmd":"record_frame_dump","offset":40})")["entries"].empty());
}

TEST_F(RecordDumpCommands, DevtraceBoundsAreHalfOpenAndNameTheSource)
{
    device_trace_arm(1);
    // Source 11 lies one past the last named source, 10, to exercise the "?" fallback.
    for (u32 source = 0; source < 12; ++source) device_trace_note(source, 0x100u + source);
    json reply = ask(R"({"id":6,"cmd":"devtrace_dump"})");
    EXPECT_EQ(reply["total"], 12);
    EXPECT_EQ(reply["armed"], 1);
    ASSERT_EQ(reply["emitted"], 12);
    EXPECT_EQ(reply["events"][2]["src"], "cdrom");
    EXPECT_EQ(reply["events"][10]["src"], "pio");
    EXPECT_EQ(reply["events"][11]["src"], "?");
    const u64 cycle = reply["events"][0]["cycle"].get<u64>();
    // The raw literal ends with the opening quote of a JSON string, so the 64-bit cycle travels as
    // text. Used as the upper bound, the first event's cycle excludes that event and all later
    // ones; as the lower bound it keeps all twelve.
    EXPECT_EQ(ask(R"({"id":7,"cmd":"devtrace_dump","cyc_hi":")" + std::to_string(cycle) + "\"}")["emitted"], 0);
    EXPECT_EQ(ask(R"({"id":8,"cmd":"devtrace_dump","cyc_lo":")" + std::to_string(cycle) + "\"}")["emitted"], 12);
    reply = ask(R"({"id":9,"cmd":"devtrace_dump","src":7})");
    ASSERT_EQ(reply["emitted"], 1);
    EXPECT_EQ(reply["events"][0]["detail"], 0x107);
}

// Returns the same word for every address, so nothing read through it can tell one dispatch from
// the next and break the run.
u32 read_constant(void *, u32) { return 0; }

TEST_F(RecordDumpCommands, ParityTransitionsFoldIdenticalDispatches)
{
    parity_trace_arm(1);
    // These take sequence numbers 0 to 99. Folding leaves one entry with 100 repetitions, and the
    // yield starts a second entry because its kind and address differ.
    for (int i = 0; i < 100; ++i) parity_trace_record(PARITY_KIND_DISPATCH, 0x80050000u, 0, 0, 0, read_constant, nullptr);
    parity_trace_record(PARITY_KIND_YIELD, 0x80060000u, 0, 0, 0, read_constant, nullptr);
    json reply = ask(R"({"id":10,"cmd":"parity_dump","transitions":1})");
    EXPECT_EQ(reply["count"], 101);
    ASSERT_EQ(reply["emitted"], 2);
    EXPECT_EQ(reply["entries"][0]["reps"], 100);
    EXPECT_EQ(reply["entries"][0]["seq"], 99) << "a run is written as its last event";
    EXPECT_EQ(reply["entries"][0]["kind"], "dispatch");
    EXPECT_EQ(reply["entries"][0]["w"].size(), 6u);
    EXPECT_EQ(reply["entries"][1]["kind"], "yield");
    EXPECT_EQ(reply["entries"][1]["reps"], 1);
    // Without transitions nothing is folded: five separate entries come back, each with one
    // repetition.
    reply = ask(R"({"id":11,"cmd":"parity_dump","count":5})");
    EXPECT_EQ(reply["emitted"], 5);
    EXPECT_EQ(reply["entries"][0]["reps"], 1);
}

TEST_F(RecordDumpCommands, FrameFingerprintArmsOrListsFromTheFrameWindow)
{
    EXPECT_EQ(raw(R"({"id":12,"cmd":"frame_fingerprint","reset_on_load":1})"), "{\"id\":12,\"ok\":true,\"armed\":1}\n");
    EXPECT_EQ(s_fp_reset_on_load, 1);
    // The command sets a global flag, cleared here so that it does not stay on for later tests.
    s_fp_reset_on_load = 0;
    const u64 saved_total = s_fp_total;
    const u32 saved_head = s_fp_head;
    for (u32 i = 0; i < 50; ++i) {
        PsxFingerprintEntry &e = s_fp_ring[i];
        e = PsxFingerprintEntry{};
        // The ring stores the frame number plus one. Slot i therefore stands for frame 90 + i, and
        // frame 100 sits in slot 10 with cycle 10,000.
        e.frame_plus_one = 90 + i + 1;
        e.words[0] = 0xABCDull;
        e.count = 7;
        e.cycle = 1000ull * i;
    }
    s_fp_total = 50;
    s_fp_head = 50;
    const json reply = ask(R"({"id":13,"cmd":"frame_fingerprint","frame_lo":100,"count":10})");
    // Restored before the checks, because a failing ASSERT leaves the test at once and would skip
    // the restoration.
    s_fp_total = saved_total;
    s_fp_head = saved_head;
    EXPECT_EQ(reply["available"], 50);
    ASSERT_EQ(reply["entries"].size(), 10u);
    EXPECT_EQ(reply["entries"][0]["frame"], 100);
    EXPECT_EQ(reply["entries"][9]["frame"], 109);
    EXPECT_EQ(reply["entries"][0]["wr"], "0x000000000000abcd");
    EXPECT_EQ(reply["entries"][0]["qc"], 7);
    EXPECT_EQ(reply["entries"][0]["cyc"], 10'000);
}

TEST_F(RecordDumpCommands, StarvationRingIsEmpty)
{
    // Comparing the raw text also pins the field order and the single closing newline.
    EXPECT_EQ(raw(R"({"id":14,"cmd":"starv_ring","kind":2})"),
              "{\"id\":14,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}\n");
}

TEST_F(RecordDumpCommands, EventRingDumpWritesInsideTheCapturesFolderOnly)
{
    const json reply = ask(R"({"id":15,"cmd":"event_ring_dump"})");
    EXPECT_EQ(reply["file"], "event_ring.json");
    EXPECT_GE(reply["entries"].get<int>(), 0);
    ASSERT_TRUE(fs::is_regular_file(captures_ / "event_ring.json"));
    EXPECT_TRUE(json::parse(std::ifstream(captures_ / "event_ring.json")).is_array());
    // A path climbing out of the folder is refused with an error reply, and the next check
    // confirms that nothing appeared beside the folder.
    EXPECT_EQ(raw(R"({"id":16,"cmd":"event_ring_dump","path":"../escape.json"})"),
              "{\"id\":16,\"ok\":false,\"error\":\"event_ring file open failed\"}\n");
    EXPECT_FALSE(fs::exists(captures_.parent_path() / "escape.json"));
}

// Samples of frames base..base+2 with block, fn and weight chosen per sample; answers base.
u32 seed_profile()
{
    // The fixture does not reset the profile, so the window is derived from the running total to
    // keep samples of earlier calls out. A total of 0 gives base 1,000,000 and a total of 4 gives
    // 1,000,040, well beyond the three frames used.
    const u32 base = static_cast<u32>(guest_cycle_profile_total() % 100'000) * 10 + 1'000'000;
    struct Sample {
        u32 frame_offset, block, fn, weight;
    };
    const Sample samples[] = {{0, 0x80010000u, 0x80020000u, 5}, {0, 0x80010000u, 0x80030000u, 2},
                              {1, 0x80011000u, 0x80030000u, 5}, {2, 0x80012000u, 0x80020000u, 1}};
    for (const Sample &sample : samples) {
        // The sampler takes only cycle and weight as arguments; frame, block and function are
        // passed through these globals, which must be set before each call.
        s_frame_count = base + sample.frame_offset;
        g_psx_last_block = sample.block;
        g_psx_last_fn_entry = sample.fn;
        guest_cycle_profile_sample(5'000 + sample.frame_offset, sample.weight);
    }
    s_frame_count = 0;
    g_psx_last_block = 0;
    g_psx_last_fn_entry = 0;
    return base;
}

// Starts with a comma and leaves the object open, so it goes after an existing field and before
// the closing brace. The upper frame is inclusive: the sample at base + 2 is counted.
std::string frame_window(u32 base) { return ",\"frame_lo\":" + std::to_string(base) + ",\"frame_hi\":" + std::to_string(base + 2); }

TEST_F(RecordDumpCommands, GuestProfileAggregatesByTheKeysFirstLetter)
{
    // The weights 5, 2, 5 and 1 sum to 13. By block, 0x80010000 leads with 5 + 2 = 7; by function,
    // 0x80030000 leads with 2 + 5 = 7 against 5 + 1 = 6.
    const u32 base = seed_profile();
    const json block = ask(R"({"id":17,"cmd":"gcp_ring","key":"block")" + frame_window(base) + "}");
    EXPECT_EQ(block["key"], "block");
    EXPECT_EQ(block["rows"], 4);
    EXPECT_EQ(block["weight"], 13);
    EXPECT_EQ(block["drops"], 0);
    EXPECT_EQ(block["capacity"], 524'288);
    EXPECT_EQ(block["newest_frame"], base + 2);
    ASSERT_EQ(block["top"].size(), 3u);
    EXPECT_EQ(block["top"][0]["addr"], "0x80010000");
    EXPECT_EQ(block["top"][0]["weight"], 7);
    EXPECT_EQ(block["top"][1]["addr"], "0x80011000");
    EXPECT_EQ(block["top"][2]["addr"], "0x80012000");
    const json b = ask(R"({"id":18,"cmd":"gcp_ring","key":"b")" + frame_window(base) + "}");
    EXPECT_EQ(b["top"], block["top"]);
    // A key that does not start with b, here "x", groups by function.
    const json fn = ask(R"({"id":19,"cmd":"gcp_ring","key":"x","top":1)" + frame_window(base) + "}");
    ASSERT_EQ(fn["top"].size(), 1u) << "top 1 lists the heaviest only";
    EXPECT_EQ(fn["top"][0]["addr"], "0x80030000");
    EXPECT_EQ(fn["top"][0]["weight"], 7);
    EXPECT_DOUBLE_EQ(fn["top"][0]["share"].get<double>(), 0.5385) << "7 / 13 to four decimals";
    // With neither key nor path the reply carries the ring's status, including the period, but no
    // ranking.
    const json plain = ask(R"({"id":20,"cmd":"gcp_ring"})");
    EXPECT_FALSE(plain.contains("top"));
    EXPECT_EQ(plain["period"], guest_cycle_profile_period());
}

TEST_F(RecordDumpCommands, GuestProfileCsvGoesIntoTheCapturesFolderOnly)
{
    const u32 base = seed_profile();
    // With a path the rows go to the file, while the reply still reports the row count and weight
    // of the window.
    const json reply = ask(R"({"id":21,"cmd":"gcp_ring","path":"gcp.csv")" + frame_window(base) + "}");
    EXPECT_EQ(reply["rows"], 4);
    EXPECT_EQ(reply["weight"], 13);
    std::ifstream csv(captures_ / "gcp.csv");
    std::string header;
    std::getline(csv, header);
    EXPECT_EQ(header, "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp");
    EXPECT_EQ(raw(R"({"id":22,"cmd":"gcp_ring","path":"../gcp.csv"})"),
              "{\"id\":22,\"ok\":false,\"error\":\"cannot open path\"}\n");
}

} // namespace
