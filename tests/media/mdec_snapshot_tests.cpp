// The MDEC's save-state section: its layout, the limits a reader enforces, the colour age, the
// reference model's tail, round trips in the middle of a decode, and the debug records.
#include <cstddef>
#include <cstring>

#include "core/psx_le.h"
#include "mdec_harness.h"
#include "media/mdec_snapshot.h"

namespace {

using namespace mdec_test;

constexpr u32 kTailAt = MDEC_SNAPSHOT_FIXED_BYTES; // with no halfwords and no output
// Offsets inside the reference model's tail.
constexpr u32 kTailBlockCycles = 4;
constexpr u32 kTailPhase = 480;
constexpr u32 kTailCredit = 516;
// This offset is not a multiple of four. Writing 1 there with put32 sets this byte to 1 and the
// next three to 0.
constexpr u32 kTailUnqualified = 653;

std::vector<u8> section()
{
    // The size depends on the halfwords and output currently held, so nothing may touch the device
    // between this call and the write.
    std::vector<u8> out(mdec_snapshot_bytes());
    mdec_snapshot_write(out.data());
    return out;
}

void put32(std::vector<u8> &s, u32 at, u32 v) { psx_le32_put(s.data() + at, v); }
void put64(std::vector<u8> &s, u32 at, u64 v) { psx_le64_put(s.data() + at, v); }
u32 get32(const std::vector<u8> &s, u32 at) { return psx_le32_get(s.data() + at); }

// One DC-only block: its DC halfword and the end-of-block code.
u32 dc_block_word() { return rle(0) | u32{kEob} << 16; }

int read(const std::vector<u8> &s) { return mdec_snapshot_read(s.data(), static_cast<u32>(s.size())); }
int validate(const std::vector<u8> &s) { return mdec_snapshot_validate(s.data(), static_cast<u32>(s.size())); }

// A 24-bit decode with part of its output read, then a decode command still collecting words.
void mid_decode_state()
{
    // Six blocks of two halfwords make one whole macroblock, so no input is left over. The output
    // is 16 * 16 * 3 = 768 bytes, and the ten reads below move the output position to 40.
    port_write(decode_words(mdec::kDepth24, {rle(0), kEob, rle(0), kEob, rle(9), kEob, rle(9), kEob, rle(9), kEob,
                                             rle(9), kEob}));
    for (u32 i = 0; i < 10; i++)
        mdec_read(kDataPort);
}

using MdecSnapshot = MdecTest;

// Pins the fixed part byte by byte: two 64-byte quantisation tables from 68, the 64 scale
// halfwords from 196, the halfword count N at 324, the output length L at 328 and the colour age
// at 332, which ends at 340. With N and L both zero, nothing follows.
TEST_F(MdecSnapshot, AFreshDefaultMdecWrites340Bytes)
{
    const std::vector<u8> s = section();
    ASSERT_EQ(s.size(), 340u);
    EXPECT_EQ(get32(s, 0), 2u) << "version";
    EXPECT_EQ(get32(s, 12), 0u) << "last status";
    EXPECT_EQ(s[62], 3) << "15-bit depth";
    EXPECT_EQ(s[63], 4) << "current block";
    for (u32 i = 68; i < 196; i++)
        EXPECT_EQ(s[i], 1) << "quantisation tables at " << i;
    for (u32 i = 196; i < 324; i++)
        EXPECT_EQ(s[i], 0) << "scale table at " << i;
    EXPECT_EQ(get32(s, 324), 0u);
    EXPECT_EQ(get32(s, 328), 0u);
    EXPECT_EQ(psx_le64_get(s.data() + 332), ~u64{0}) << "no colour decode";
}

TEST_F(MdecSnapshot, FieldsHalfwordsAndOutputBytesSitAtTheirOffsets)
{
    // Read while the device is still fresh, so the last status checked below is that answer, with
    // the no-output bit set, and not the state after the decode.
    mdec_read(kStatusPort);
    mid_decode_state();
    // Announces two words but sends one, which leaves the device busy with two of four expected
    // halfwords. They sit at 340 and 342, and push the 768 output bytes to 344.
    port_write({decode_command(mdec::kDepth8, 2), 0x22221111u});
    const std::vector<u8> s = section();
    ASSERT_EQ(s.size(), 340u + 2 * 2 + 768);
    EXPECT_EQ(get32(s, 4), decode_command(mdec::kDepth8, 2));
    EXPECT_EQ(get32(s, 8), 4u) << "expected halfwords";
    EXPECT_EQ(get32(s, 12), 0x8604FFFFu) << "last status";
    EXPECT_EQ(get32(s, 16), 1u) << "macroblocks of the last decode";
    EXPECT_EQ(get32(s, 48), 40u) << "output position";
    EXPECT_EQ(s[62], mdec::kDepth8);
    EXPECT_EQ(s[64], 1) << "busy";
    EXPECT_EQ(get32(s, 324), 2u);
    EXPECT_EQ(get32(s, 328), 768u);
    EXPECT_EQ(psx_le16_get(s.data() + 340), 0x1111u);
    EXPECT_EQ(psx_le16_get(s.data() + 342), 0x2222u);
    EXPECT_EQ(std::memcmp(s.data() + 344, mdec::record.output, 768), 0) << "including the bytes already read";
}

TEST_F(MdecSnapshot, ARoundTripInTheMiddleOfADecodeContinuesAlike)
{
    mid_decode_state();
    // One of six announced words is sent, so the section is taken between two blocks. The other
    // five complete a 15-bit macroblock of 16 * 16 * 2 = 512 bytes, and the unread 24-bit output
    // does not appear in the result.
    port_write({decode_command(mdec::kDepth15, 6), dc_block_word()});
    const std::vector<u8> saved = section();
    const std::vector<u32> rest(5, dc_block_word());
    port_write(rest);
    const std::vector<u8> expected = port_read_all();

    // Starting again from a fresh device means that whatever the second run needs has to come from
    // the section. Comparing section() with saved also shows that writing undoes reading exactly.
    mdec_init();
    ASSERT_EQ(read(saved), 1);
    EXPECT_EQ(section(), saved);
    port_write(rest);
    EXPECT_EQ(port_read_all(), expected);
    EXPECT_EQ(expected.size(), 512u);
}

// ---- Limits ----

TEST_F(MdecSnapshot, MalformedSectionsAreRefusedAndChangeNothing)
{
    mid_decode_state();
    const std::vector<u8> good = section(); // N = 0, L = 768, output position 40
    const u32 size_without_output = static_cast<u32>(good.size()) - 768;
    // Each case overwrites one 32-bit field of a good section. The values lie just past their
    // limit: 769 is one more than the 768 output bytes, and N = 1 asks for two bytes that the
    // section does not have.
    struct Case {
        const char *what;
        u32 at;
        u32 value;
    } cases[] = {
        {"version 0", 0, 0},
        {"version 3", 0, 3},
        {"output position above L", 48, 769},
        {"N above 4 M halfwords", 324, 0x400001},
        {"expected halfwords above 4 M", 8, 0x400001},
        {"L above 8 MiB", 328, 0x800001},
        {"L past the end", 328, 769},
        {"N past the end", 324, 1},
    };
    // The device must differ from the good section here. Otherwise a refused read that had already
    // changed some fields could go unnoticed in the comparison with fresh.
    mdec_init();
    const std::vector<u8> fresh = section();
    for (const Case &c : cases) {
        std::vector<u8> bad = good;
        put32(bad, c.at, c.value);
        EXPECT_EQ(validate(bad), 0) << c.what;
        EXPECT_EQ(mdec_snapshot_prepare(bad.data(), static_cast<u32>(bad.size())), 0) << c.what;
        EXPECT_EQ(read(bad), 0) << c.what;
        EXPECT_EQ(section(), fresh) << c.what;
    }
    EXPECT_EQ(mdec_snapshot_validate(good.data(), 339), 0) << "shorter than 340";
    // This length is exactly the 340 fixed bytes, while L still promises 768 more.
    EXPECT_EQ(mdec_snapshot_validate(good.data(), size_without_output), 0);
    EXPECT_EQ(mdec_snapshot_validate(nullptr, 1000), 0);
    // The unmodified section is accepted, which shows that the refusals above come from the
    // changed fields.
    EXPECT_EQ(read(good), 1);
    std::vector<u8> longer = good;
    longer.resize(good.size() + 17, 0xAB);
    EXPECT_EQ(read(longer), 1) << "bytes after the output are ignored with the default model";
    std::vector<u8> old = good;
    put32(old, 0, 1);
    EXPECT_EQ(read(old), 1) << "version 1 is read";
}

TEST_F(MdecSnapshot, PrepareGrowsTheBuffersAndChangesNothingElse)
{
    // Expected halfwords are set above N on purpose: the input buffer has to hold the 3000 still
    // to come, not just the 1000 stored. The section then needs 340 + 2 * 1000 + 9000 bytes.
    std::vector<u8> s = section();
    put32(s, 8, 3000);  // expected halfwords
    put32(s, 324, 1000); // N
    put32(s, 328, 9000); // L
    s.resize(340 + 2000 + 9000);
    const std::vector<u8> before = section();
    ASSERT_EQ(mdec_snapshot_prepare(s.data(), static_cast<u32>(s.size())), 1);
    EXPECT_GE(mdec::record.input_capacity, 3000u);
    EXPECT_GE(mdec::record.output_capacity, 9000u);
    // Only capacities may change. The counts, and so the bytes that a new section would hold, stay
    // as they were.
    EXPECT_EQ(section(), before);
}

// ---- Colour age ----

TEST_F(MdecSnapshot, TheColourAgeIsRestoredAgainstTheCurrentCycle)
{
    // The section stores how long ago the last colour decode was, and reading turns that into a
    // cycle: age 1000 at cycle 10000 gives 9000. An age of all ones, or one larger than the
    // current cycle, gives no colour decode. In version 1 an age of 1000 also means none, while
    // 999 still gives 9001.
    struct Case {
        u32 version;
        u64 age;
        u64 now;
        u64 last;
    } cases[] = {
        {2, 5000, 3000, mdec::kNoColorDecode}, {2, 5000, 10000, 5000},           {2, ~u64{0}, 10000, mdec::kNoColorDecode},
        {1, 1000, 10000, mdec::kNoColorDecode}, {2, 1000, 10000, 9000},          {1, 999, 10000, 9001},
    };
    const std::vector<u8> fresh = section();
    for (const Case &c : cases) {
        std::vector<u8> s = fresh;
        put32(s, 0, c.version);
        put64(s, 332, c.age);
        // The cycle counter has to be set before the read, which subtracts the age from it.
        psx_cycle_count = c.now;
        ASSERT_EQ(read(s), 1);
        EXPECT_EQ(mdec_last_color_decode_cycle, c.last) << "version " << c.version << " age " << c.age;
    }
}

// ---- The reference model's tail ----

class MdecSnapshotSource : public MdecTest {
protected:
    void SetUp() override { start("octoshock-2.3"); }
    // The variable is removed before mdec_init, which selects the model, so the device is left on
    // the default model for whatever test runs next.
    void TearDown() override
    {
        unsetenv("PSX_MDEC_SOURCE_MODEL");
        psx_cycle_count = 0;
        mdec_init();
    }
    // Also called inside tests, to wipe the device before a section is read back or to switch to
    // another profile.
    static void start(const char *profile)
    {
        setenv("PSX_MDEC_SOURCE_MODEL", profile, 1);
        psx_cycle_count = 0;
        mdec_init();
    }
};

// The tail begins with its tag and the block cost of the running profile, 474 cycles here. The
// total is 340 + 913 = 1253 bytes.
TEST_F(MdecSnapshotSource, TheTailIs913BytesAfterTheDefaultPart)
{
    const std::vector<u8> s = section();
    ASSERT_EQ(s.size(), 340u + 913);
    EXPECT_EQ(std::memcmp(s.data() + kTailAt, "SMF1", 4), 0);
    EXPECT_EQ(get32(s, kTailAt + kTailBlockCycles), 474u);
    EXPECT_EQ(s[68], 0) << "the reference model zeroes the tables";
}

TEST_F(MdecSnapshotSource, ARoundTripInTheMiddleOfADecodeContinuesAlike)
{
    // The eight announced words are one of padding, the Cr block sent below, and the six that
    // finish sends.
    mdec_write(kDataPort, decode_command(mdec::kDepth24, 8));
    mdec_source_advance(128);
    mdec_dma_write_word(0xFE00FE00u);
    mdec_dma_write_word(dc_block_word()); // Cr: its cost is still being paid
    // 100 cycles are fewer than the 474 a block costs, so the section catches the block partly
    // paid for. The credit can be negative, hence the signed comparison below.
    mdec_source_advance(100);
    const std::vector<u8> saved = section();
    EXPECT_EQ(static_cast<s32>(get32(saved, kTailAt + kTailCredit)), mdec::source_mdec.credit);

    // Run once on the original device and once on the restored one, so both see the same words and
    // the same timing. Each word gets 8 * 128 = 1024 cycles, more than one block costs, and the
    // output is emptied after every step because a luma block makes 48 words, more than the 32 the
    // output queue may hold.
    auto finish = [] {
        std::vector<u32> out;
        for (u32 i = 0; i < 6; i++) {
            mdec_dma_write_word(dc_block_word());
            for (u32 j = 0; j < 8; j++) {
                mdec_source_advance(128);
                s32 offset;
                while (mdec::source_mdec.out_count)
                    out.push_back(mdec_source_dma_read(&offset));
            }
        }
        return out;
    };
    const std::vector<u32> expected = finish();
    // Only the four luma blocks give output, each 64 * 3 / 4 = 48 words. The seven blocks sent are
    // one more than a macroblock needs, and the last adds nothing.
    ASSERT_EQ(expected.size(), 4u * 48);

    start("octoshock-2.3");
    ASSERT_EQ(read(saved), 1);
    EXPECT_EQ(section(), saved);
    EXPECT_EQ(finish(), expected);
}

TEST_F(MdecSnapshotSource, TailsOutOfRangeOrOfAnotherProfileAreRefused)
{
    const std::vector<u8> good = section();
    // Offsets count from the start of the tail. Credit and phase are tested on both sides of their
    // limits, so -474 to 128 and phase 4 must pass while one step further fails. The other rows
    // are refused, and a different block cost counts as another profile.
    struct Case {
        const char *what;
        u32 at;
        u32 value;
        int accepted;
    } cases[] = {
        {"credit -474", kTailCredit, static_cast<u32>(-474), 1},
        {"credit -475", kTailCredit, static_cast<u32>(-475), 0},
        {"credit 128", kTailCredit, 128, 1},
        {"credit 129", kTailCredit, 129, 0},
        {"phase 4", kTailPhase, 4, 1},
        {"phase 5", kTailPhase, 5, 0},
        {"in_read 32", 456, 32, 0},
        {"in_count 33", 460, 33, 0},
        {"out_count 33", 468, 33, 0},
        {"slot 6", 496, 6, 0},
        {"pixel_read 49", 504, 49, 0},
        {"quant_index 128", 508, 128, 0},
        {"scale_index 64", 512, 64, 0},
        {"unqualified", kTailUnqualified, 1, 0},
        {"another profile", kTailBlockCycles, 512, 0},
    };
    const std::vector<u8> fresh = section();
    for (const Case &c : cases) {
        std::vector<u8> s = good;
        put32(s, kTailAt + c.at, c.value);
        EXPECT_EQ(validate(s), c.accepted) << c.what;
        EXPECT_EQ(read(s), c.accepted) << c.what;
        if (!c.accepted) {
            EXPECT_EQ(section(), fresh) << c.what;
        }
        // An accepted section has just changed the device, so the fresh one is read back. Without
        // this, the next refused case would be compared against the wrong state.
        ASSERT_EQ(read(fresh), 1);
    }
    // The block being assembled: one halfword per position reached at most, none once complete.
    struct Block {
        u32 run_tracker, block_count;
        // Position 5 with two halfwords is fine, since a run can skip positions, but three
        // halfwords cannot fit in position 2. A position above 0 needs at least one halfword, and
        // position 0 allows none. At 64 the block is complete, so any count left is refused.
        int accepted;
    } blocks[] = {{0, 0, 1}, {5, 2, 1}, {63, 63, 1}, {2, 3, 0}, {64, 10, 0}, {0, 1, 0}, {1, 0, 0}, {64, 64, 0}};
    for (const Block &b : blocks) {
        std::vector<u8> s = good;
        put32(s, kTailAt + 488, b.run_tracker);
        put32(s, kTailAt + 492, b.block_count);
        EXPECT_EQ(validate(s), b.accepted) << "run_tracker " << b.run_tracker << " block_count " << b.block_count;
    }
    std::vector<u8> tag = good;
    tag[kTailAt] = 'X';
    EXPECT_EQ(validate(tag), 0) << "tag";
    std::vector<u8> longer = good;
    longer.push_back(0);
    // The reference model wants the exact length, unlike the default model, which ignores bytes
    // after the output.
    EXPECT_EQ(validate(longer), 0) << "a byte after the tail";
    const std::vector<u8> no_tail(good.begin(), good.begin() + kTailAt);
    EXPECT_EQ(validate(no_tail), 0) << "a section without tail";

    // The good section has not changed, but its stored cost of 474 no longer matches the running
    // profile.
    start("octoshock-2.4.2");
    EXPECT_EQ(validate(good), 0) << "written under 474 cycles per block";
}

TEST_F(MdecSnapshotSource, ASectionOfTheReferenceModelIsReadableByTheDefaultModel)
{
    // The word carries two scale entries, low half first: 0x0010 for entry 0 and 0x0008 for entry
    // 1.
    mdec::source_table_word(nullptr, 3, 0, 0x00080010u);
    const std::vector<u8> s = section();
    unsetenv("PSX_MDEC_SOURCE_MODEL");
    mdec_init();
    // The 913-byte tail counts as extra bytes to the default model and is dropped, so the section
    // it writes afterwards is 340 bytes again.
    ASSERT_EQ(read(s), 1);
    EXPECT_EQ(mdec::record.scale_table[0], 0x10) << "taken as stored";
    EXPECT_EQ(mdec::record.scale_table[1], 0x08);
    EXPECT_EQ(section().size(), 340u);
}

// ---- Debug records ----

TEST_F(MdecSnapshot, TheDebugRingStaysEmptyAndTheStateRecordFollowsTheDevice)
{
    MdecTraceEvent events[256];
    // The range spans every possible cycle, so a result of zero means that there are no events at
    // all, not that the range missed them.
    EXPECT_EQ(mdec_debug_copy_events(0, ~u64{0}, events, 256), 0u);
    mid_decode_state();
    mdec_write(kStatusPort, 0x80000000u);
    mdec_dma_read_word();
    EXPECT_EQ(mdec_debug_get_event_total(), 0u);
    EXPECT_EQ(mdec_debug_copy_events(0, ~u64{0}, events, 256), 0u);
    EXPECT_EQ(mdec_debug_copy_events(0, ~u64{0}, nullptr, 256), 0u);
    mdec_debug_clear();
    EXPECT_EQ(mdec_debug_get_event_total(), 0u);

    // Two 8-bit blocks of 64 pixels give 128 bytes of output. Each block counts as a macroblock of
    // its own at this depth.
    port_write(decode_words(mdec::kDepth8, {rle(1), kEob, rle(1), kEob}));
    MdecDebugState st;
    // Filling the record with ones makes a field that mdec_debug_get_state left unwritten show up
    // as 0xFFFFFFFF.
    std::memset(&st, 0xFF, sizeof st);
    mdec_debug_get_state(&st);
    EXPECT_EQ(st.command, decode_command(mdec::kDepth8, 2));
    EXPECT_EQ(st.output_size, 128u);
    EXPECT_EQ(st.output_depth, 1u);
    EXPECT_EQ(st.decode_macroblocks, 2u);
    EXPECT_EQ(st.dma_read_underflows, 0u);
    EXPECT_EQ(st.dma_in_words, 0u);
    // A null record must be tolerated. Nothing is checked afterwards; the call only has to return.
    mdec_debug_get_state(nullptr);
}

// Whatever model runs, the state record reports the default model's record, each field at its
// place, and the reference model records no events either.
TEST_F(MdecSnapshotSource, TheDebugRecordsReportTheDefaultRecordAndNoEvents)
{
    mdec_write(kStatusPort, 0x80000000u);
    mdec_write(kDataPort, decode_command(mdec::kDepth8, 1));
    mdec_source_advance(128);
    mdec_dma_write_word(dc_block_word());
    mdec_source_advance(1000);
    mdec_dma_read_word();
    MdecTraceEvent events[16];
    EXPECT_EQ(mdec_debug_get_event_total(), 0u);
    EXPECT_EQ(mdec_debug_copy_events(0, ~u64{0}, events, 16), 0u);

    // Every field gets its own value, from 101 up in the order of the state record, so a swapped,
    // missing or misplaced copy shows in the loop below. The values need not make sense as device
    // state, because no decode follows.
    mdec::Record &r = mdec::record;
    r.command = 101;
    r.expected_halfwords = 102;
    r.input_count = 103;
    r.output_size = 104;
    r.output_pos = 105;
    r.output_depth = 106;
    r.output_signed = 107;
    r.output_bit15 = 108;
    r.busy = 109;
    r.input_full = 110;
    r.enable_dma_in = 111;
    r.enable_dma_out = 112;
    r.last_status = 113;
    r.decode_macroblocks = 114;
    r.decode_blocks = 115;
    r.decode_stop_reason = 116;
    r.decode_input_pos = 117;
    r.decode_input_end = 118;
    r.dma_in_words = 119;
    r.dma_out_words = 120;
    r.dma_read_underflows = 121;
    const char *const names[21] = {"command",          "expected_halfwords", "input_count",        "output_size",
                                   "output_pos",       "output_depth",       "output_signed",      "output_bit15",
                                   "busy",             "input_full",         "enable_dma_in",      "enable_dma_out",
                                   "last_status",      "decode_macroblocks", "decode_blocks",      "decode_stop_reason",
                                   "decode_input_pos", "decode_input_end",   "dma_in_words",       "dma_out_words",
                                   "dma_read_underflows"};
    MdecDebugState st;
    mdec_debug_get_state(&st);
    u32 words[21];
    // Guarantees that the record is exactly 21 words with no padding, so word i is field i and 4 *
    // i its byte offset.
    static_assert(sizeof words == sizeof st);
    std::memcpy(words, &st, sizeof words);
    for (u32 i = 0; i < 21; i++)
        EXPECT_EQ(words[i], 101 + i) << names[i] << " at offset " << 4 * i;
}

// Needs no device, so it uses no fixture. The offsets are spot checks that catch a field inserted
// or moved between them, as when input_count, the third word, leaves offset 8.
TEST(MdecDebugRecords, TheStateRecordCarries21FieldsInOrderAndKindsHaveNames)
{
    EXPECT_EQ(sizeof(MdecDebugState), 21u * 4);
    EXPECT_EQ(offsetof(MdecDebugState, input_count), 8u);
    EXPECT_EQ(offsetof(MdecDebugState, output_depth), 20u);
    EXPECT_EQ(offsetof(MdecDebugState, busy), 32u);
    EXPECT_EQ(offsetof(MdecDebugState, last_status), 48u);
    EXPECT_EQ(offsetof(MdecDebugState, decode_input_end), 68u);
    EXPECT_EQ(offsetof(MdecDebugState, dma_read_underflows), 80u);
    EXPECT_STREQ(mdec_debug_event_kind_name(1), "reset");
    EXPECT_STREQ(mdec_debug_event_kind_name(11), "read_underflow");
    // Kinds 0 and 12 lie just outside the named range of 1 to 11, and must give a fallback string.
    EXPECT_STREQ(mdec_debug_event_kind_name(0), "unknown");
    EXPECT_STREQ(mdec_debug_event_kind_name(12), "unknown");
}

} // namespace
