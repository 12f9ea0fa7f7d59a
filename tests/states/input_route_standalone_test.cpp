// The stand-alone version-3 readers that read an admitted route again into a caller's buffer.
#include "states/input_route_session.h"
#include "tests/states/child_env.h"
#include "tests/states/route_alloc_fault.h"
#include "tests/states/route_reading.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace route_test;

namespace {

// Mid-range value in all four bytes handed to dualshock_record, so the records of a DualShock
// route differ only in its last argument.
const u8 kCentre[4] = {0x80, 0x80, 0x80, 0x80};

enum class Reader { Digital, DualShock, TwoDigital };

// What one read returned. The counts start at 0xDEAD so that a reader which leaves them unwritten
// shows up: the refusal tests expect 0, not the starting value.
struct Outcome {
    std::string word;
    u32 steps = 0xDEAD;
    u32 frames = 0xDEAD;
};

// Runs one stand-alone reader over the bytes; `with_buffer` false passes no step buffer.
Outcome read_again(Reader reader, const std::string &bytes, bool with_buffer = true, const StreamFaults &faults = {})
{
    // Shared by all calls and not cleared between them, so a test can judge only the word and the
    // counts, not the steps left in the buffers.
    static StepBuffers buffers;
    Outcome out;
    FILE *file = open_stream(bytes, faults);
    const char *why = nullptr;
    switch (reader) {
    case Reader::Digital:
        why = input_route_session_read_v3_digital(file, with_buffer ? buffers.digital.data() : nullptr, &out.steps,
                                                  &out.frames);
        break;
    case Reader::DualShock:
        why = input_route_session_read_v3_dualshock(file, with_buffer ? buffers.dualshock.data() : nullptr,
                                                    &out.steps, &out.frames);
        break;
    case Reader::TwoDigital:
        why = input_route_session_read_v3_two_digital(file, with_buffer ? buffers.two_digital.data() : nullptr,
                                                      &out.steps, &out.frames);
        break;
    }
    std::fclose(file);
    // The readers return null on success, which becomes the empty word; the tests compare with ""
    // to mean accepted.
    out.word = why ? why : "";
    return out;
}

// Six frames counted from 1. The pad word changes at frame 3, so the reader folds them into two
// steps, 1-2 and 3-6. The checkpoint shares frame 5 with a marker because a checkpoint on a frame
// without one is refused.
V3Route digital_route()
{
    V3Route r;
    r.frames = 6;
    r.entries = {port_layout({1}), marker(2, 1), marker(5, 2), checkpoint(5)};
    r.record = [](u32 f) { return digital_record(f, f < 3 ? 0xFFFF : 0xFFDF); };
    return r;
}

// Five frames in two steps, 1-3 and 4-5, split by the last record argument. With `declared` false
// the route has no layout entry, and its 12-byte records alone must mark it as DualShock.
V3Route dualshock_route(bool declared)
{
    V3Route r;
    r.record_size = 12;
    r.frames = 5;
    if (declared)
        r.entries.push_back(port_layout({2}));
    r.record = [](u32 f) { return dualshock_record(f, 0xFFFF, kCentre, f > 3 ? 1 : 0); };
    return r;
}

// The records are 12 bytes long like the DualShock ones, so the declared layout is what tells the
// two apart. Only the second pad changes, at frame 4, which gives two steps. It has one marker and
// no checkpoint, fewer than the other routes used on the tables.
V3Route two_digital_route()
{
    V3Route r;
    r.record_size = 12;
    r.frames = 4;
    r.entries = {port_layout({1, 1}), marker(4, 2)};
    r.record = [](u32 f) { return two_digital_record(f, 0xFFFF, f == 4 ? 0x7FFF : 0xFFFF); };
    return r;
}

// Admission of a version-3 route has happened in this process (the checkpoint table exists).
class StandaloneReaders : public testing::Test {
protected:
    void SetUp() override
    {
        static StepBuffers buffers;
        // Admitting before each test also puts full_v3's markers and checkpoint back, since reads
        // in an earlier test may have replaced them.
        ASSERT_EQ(admit(buffers, full_v3().bytes()).word, "");
    }
};

// Run in a process started anew: a forked one would inherit the tables, which are allocated once.
TEST(StandaloneReadersFresh, RefuseBeforeAnyVersion3Admission)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Collects every result in one string, with "|" between the steps, so that the order of
    // admissions and reads is checked by a single comparison.
    const auto run = [] {
        std::string log;
        for (const Reader reader : {Reader::Digital, Reader::DualShock, Reader::TwoDigital}) {
            const Outcome o = read_again(reader, digital_route().bytes());
            log += o.word + "/" + std::to_string(o.steps) + "/" + std::to_string(o.frames) + "|";
        }
        // A version-1 admission does not count, nor one whose checkpoint table cannot be had.
        StepBuffers buffers;
        // The version-1 route itself is admitted, which adds an empty word to the log; the read
        // after it must still be refused.
        log += admit(buffers, FlatRoute{}.bytes()).word + "|";
        log += read_again(Reader::Digital, digital_route().bytes()).word + "|";
        const std::size_t table = sizeof(InputRouteCheckpoint) * INPUT_ROUTE_MAX_CHECKPOINTS;
        {
            // The fault picks allocations by their size in bytes, so `table` must stay equal to
            // what the session asks for. It ends with the block, and the admission after it
            // succeeds.
            FailAllocationsOf no_table(table);
            log += admit(buffers, full_v3().bytes()).word + "|";
            log += read_again(Reader::Digital, digital_route().bytes()).word + "|";
        }
        log += admit(buffers, full_v3().bytes()).word + "|";
        {
            // Even after an admission the reader needs an allocation of the table's size for
            // itself, so it can still run out of memory. The last read, without the fault, shows
            // that this failure does no lasting harm.
            FailAllocationsOf no_table(table);
            log += read_again(Reader::Digital, digital_route().bytes()).word + "|";
        }
        log += read_again(Reader::Digital, digital_route().bytes()).word;
        return log;
    };
    // Three refusals with both counts zeroed, then an empty word for the version-1 admission and a
    // refusal, "out of memory" and a refusal under the fault, an empty word for the real
    // admission, "out of memory" for the read, and a last empty word after the final "|".
    const std::string expected = "QFRNTI3 route was not admitted/0/0|QFRNTI3 route was not admitted/0/0|"
                                 "QFRNTI3 route was not admitted/0/0||QFRNTI3 route was not admitted|"
                                 "out of memory|QFRNTI3 route was not admitted||out of memory|";
    // The child reports through its exit code, 0 only when the log matches. The log goes to stderr
    // so that a mismatch can be read, and the empty pattern accepts whatever is printed.
    EXPECT_EXIT(
        {
            const std::string log = run();
            std::fprintf(stderr, "%s", log.c_str());
            std::_Exit(log == expected ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(StandaloneReaders, ReadTheirOwnLayout)
{
    Outcome o = read_again(Reader::Digital, digital_route().bytes());
    EXPECT_EQ(o.word, "");
    EXPECT_EQ(o.steps, 2u);
    EXPECT_EQ(o.frames, 6u);
    o = read_again(Reader::DualShock, dualshock_route(true).bytes());
    EXPECT_EQ(o.word, "");
    EXPECT_EQ(o.steps, 2u);
    EXPECT_EQ(o.frames, 5u);
    o = read_again(Reader::DualShock, dualshock_route(false).bytes());
    EXPECT_EQ(o.word, "");
    o = read_again(Reader::TwoDigital, two_digital_route().bytes());
    EXPECT_EQ(o.word, "");
    EXPECT_EQ(o.steps, 2u);
    EXPECT_EQ(o.frames, 4u);
}

TEST_F(StandaloneReaders, RecordRulesAndTheirWords)
{
    // One refused read: the route, whether a step buffer is passed, and the exact word expected.
    struct Row {
        Reader reader;
        const char *what;
        std::string bytes;
        bool with_buffer;
        const char *word;
    };
    // A null buffer means the caller does not take that kind of record, so it gets the same word
    // as a reader of another kind would give. For the two-pad reader that word is the one about
    // the layout.
    const Row rows[] = {
        {Reader::Digital, "DualShock route", dualshock_route(true).bytes(), true, "DualShock records not admitted"},
        {Reader::Digital, "12-byte records, no layout", dualshock_route(false).bytes(), true, "DualShock records not admitted"},
        {Reader::Digital, "no buffer", digital_route().bytes(), false, "digital records not admitted"},
        {Reader::Digital, "two digital pads", two_digital_route().bytes(), true, "declared port layout not supported"},
        {Reader::DualShock, "digital route", digital_route().bytes(), true, "digital records not admitted"},
        {Reader::DualShock, "no buffer", dualshock_route(true).bytes(), false, "DualShock records not admitted"},
        {Reader::DualShock, "two digital pads", two_digital_route().bytes(), true, "declared port layout not supported"},
        {Reader::TwoDigital, "digital route", digital_route().bytes(), true, "digital records not admitted"},
        {Reader::TwoDigital, "DualShock route", dualshock_route(false).bytes(), true, "DualShock records not admitted"},
        {Reader::TwoDigital, "no buffer", two_digital_route().bytes(), false, "declared port layout not supported"},
        {Reader::Digital, "a version-1 file", FlatRoute{}.bytes(), true, "header identity"},
        {Reader::Digital, "flags", [] { V3Route r = digital_route(); r.flags = 1; return r.bytes(); }(), true, "flags"},
        {Reader::Digital, "one byte more", [] { V3Route r = digital_route(); r.trailing = "x"; return r.bytes(); }(), true, "file size"},
        {Reader::Digital, "checkpoint without marker",
         [] { V3Route r = digital_route(); r.entries.push_back(checkpoint(6)); return r.bytes(); }(), true,
         "checkpoint without marker"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const Outcome o = read_again(row.reader, row.bytes, row.with_buffer);
        EXPECT_EQ(o.word, row.word);
        // A refusal must still write both counts, replacing the 0xDEAD they start with.
        EXPECT_EQ(o.steps, 0u);
        EXPECT_EQ(o.frames, 0u);
    }
}

TEST_F(StandaloneReaders, StreamFaults)
{
    FILE *none = nullptr;
    u32 steps = 7;
    u32 frames = 7;
    // The missing stream is reported before the missing step buffer, and the counts are zeroed
    // from 7 even on this earliest exit.
    EXPECT_STREQ(input_route_session_read_v3_digital(none, nullptr, &steps, &frames), "unseekable route");
    EXPECT_EQ(steps, 0u);
    EXPECT_EQ(frames, 0u);

    const std::string bytes = digital_route().bytes();
    StreamFaults end_fails;
    // The offset is just past the last byte, so every record reads well and only the check for
    // trailing bytes meets the error.
    end_fails.read_error_at = (long long)bytes.size();
    EXPECT_EQ(read_again(Reader::Digital, bytes, true, end_fails).word, "trailing bytes/read error");

    const std::string two = two_digital_route().bytes();
    StreamFaults record_fails;
    // Six bytes before the end is the middle of the last 12-byte record, so that record comes up
    // short.
    record_fails.read_error_at = (long long)two.size() - 6;
    EXPECT_EQ(read_again(Reader::TwoDigital, two, true, record_fails).word, "short two-port record");
}

TEST_F(StandaloneReaders, TablesChangeOnlyOnSuccess)
{
    // The session holds full_v3's markers (2, 6) and checkpoint (6).
    const InputRouteMarker *markers = input_route_session_markers();
    const InputRouteCheckpoint *checkpoints = input_route_session_checkpoints();
    V3Route broken = digital_route();
    // The last record carries frame 9 in place of 6, so the refusal comes after five good records,
    // and the tables must still hold the admitted values.
    broken.record = [](u32 f) { return digital_record(f == 6 ? 9 : f, 0xFFFF); };
    EXPECT_EQ(read_again(Reader::Digital, broken.bytes()).word, "record sequence/reserved");
    EXPECT_EQ(markers[0].frame, 2u);
    EXPECT_EQ(markers[1].frame, 6u);
    EXPECT_EQ(checkpoints[0].frame, 6u);

    EXPECT_EQ(read_again(Reader::Digital, digital_route().bytes()).word, "");
    EXPECT_EQ(markers[0].frame, 2u);
    EXPECT_EQ(markers[1].frame, 5u);
    EXPECT_EQ(markers[1].kind, 2u);
    EXPECT_EQ(checkpoints[0].frame, 5u);
    EXPECT_EQ(checkpoints[0].cycle, checkpoint_cycle(5));

    EXPECT_EQ(read_again(Reader::TwoDigital, two_digital_route().bytes()).word, "");
    EXPECT_EQ(markers[0].frame, 4u);
    // This route has one marker and no checkpoint, so the entries left from the digital route,
    // both at frame 5, must be zeroed and not kept.
    EXPECT_EQ(markers[1].frame, 0u);
    EXPECT_EQ(checkpoints[0].frame, 0u);
}

TEST_F(StandaloneReaders, CapacityFollowsTheAdmissionEntry)
{
    // Frames 1 to 65537 each differ from the one before and make a step apiece; 65538 to 70000 are
    // all 0xFFFF and make one more, 65538 in all. The first read, without the admission entry,
    // exceeds the default step capacity.
    const auto alternating = [](u32 f) { return digital_record(f, f <= 65537 && f % 2 ? 0xFFFE : 0xFFFF); };
    V3Route route;
    route.frames = 70000;
    route.record = alternating;
    EXPECT_EQ(read_again(Reader::Digital, route.bytes()).word, "step capacity");
    // Same records as before; only this entry raises the limit, so the buffer in read_again has to
    // hold all 65538 steps.
    route.entries.push_back(capacity_admission());
    const Outcome o = read_again(Reader::Digital, route.bytes());
    EXPECT_EQ(o.word, "");
    EXPECT_EQ(o.steps, 65538u);
}

} // namespace
