// The ".ranges" manifest reader, the structural check of one function and the delay-slot rule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/memory.h"
#include "exec/overlay_manifest.h"
#include "overlay_cache_tree.h"

namespace {

// The start values differ from what the tests expect back (count -1, provenance 9, segment 1), so
// an output the parser fails to write shows up as a mismatch. funcs owns the returned array and
// releases it with std::free, because the parser hands over C-allocated memory; a null result
// needs no release.
struct Parsed {
    std::unique_ptr<ManFunc, decltype(&std::free)> funcs{nullptr, &std::free};
    int count = -1;
    u64 pair = 1;
    int has_pair = -1;
    int provenance = 9;
    u32 segment = 1;
};

Parsed parse(const std::string &text)
{
    Parsed p;
    // The length goes in with the pointer, so a NUL inside the text reaches the parser instead of
    // ending the text early.
    p.funcs.reset(parse_manifest_text(text.data(), text.size(), &p.count, &p.pair, &p.has_pair, &p.provenance,
                                      &p.segment));
    return p;
}

// One function whose entry is the start of its single 16-byte range. The CRC is arbitrary: the
// text is accepted with no matching code in guest RAM. It ends in LF, so cases can put further
// lines before or after it.
const std::string kGood = "F 80010000 12345678\nR 80010000 00000010\n";

// Builds one function with n ranges of 4 bytes, 8 bytes apart, so that none overlap and the entry
// lies in the first. With n = 17 the number of ranges is then the one thing left to reject; n = 16
// ends with a range at 0x80010078.
std::string many_ranges(int n)
{
    std::string text = "F 80010000 1\n";
    for (int i = 0; i < n; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "R %08X 4\n", 0x80010000u + 8u * unsigned(i));
        text += line;
    }
    return text;
}

TEST(OverlayManifest, ReadsFunctionsRangesSegmentAndPair)
{
    // The pair is in lower-case digits and the second CRC in upper case, so both spellings are
    // read. There is no S line, which is why the segment expected below is the default 0x80000000.
    const Parsed p = parse("# comment\nP 0123456789abcdef\n" + kGood + "F 80010100 ABCDEF01\nR 80010100 8\nR 80010200 4\n");
    ASSERT_NE(p.funcs, nullptr);
    ASSERT_EQ(p.count, 2);
    EXPECT_EQ(p.has_pair, 1);
    EXPECT_EQ(p.pair, 0x0123456789ABCDEFull);
    EXPECT_EQ(p.segment, 0x80000000u);
    EXPECT_EQ(p.provenance, 0);
    // The second function is the one examined, which shows that its ranges are counted from zero
    // again and not added to those of the first.
    const ManFunc &f = p.funcs.get()[1];
    EXPECT_EQ(f.entry, 0x80010100u);
    EXPECT_EQ(f.crc, 0xABCDEF01u);
    EXPECT_EQ(f.present, 1);
    ASSERT_EQ(f.range_count, 2u);
    EXPECT_EQ(f.range_start[1], 0x80010200u);
    EXPECT_EQ(f.range_len[1], 4u);
}

TEST(OverlayManifest, TrailingCrsAndLeadingBlanksDoNotMatter)
{
    const Parsed p = parse(" \tS 80000000\r\n\vF 80010000 12345678\r\nR 80010000 00000010\r\n\r\n");
    ASSERT_NE(p.funcs, nullptr);
    EXPECT_EQ(p.count, 1);
    EXPECT_EQ(p.funcs.get()[0].range_len[0], 0x10u);
}

TEST(OverlayManifest, SegmentLineGovernsTheEntriesThatFollow)
{
    // S 0 changes how entries are spelled, not ranges: the entry is 00010000 while its R line
    // keeps the KSEG0 address 80010000.
    const Parsed kuseg = parse("S 0\nF 00010000 1\nR 80010000 10\n");
    ASSERT_NE(kuseg.funcs, nullptr);
    EXPECT_EQ(kuseg.segment, 0u);
    // The entry has to lie in the announced segment. An 8xxxxxxx entry under S A0000000 loses the
    // whole manifest.
    EXPECT_EQ(parse("S A0000000\nF 80010000 1\nR 80010000 10\n").funcs, nullptr);
}

TEST(OverlayManifest, WholeManifestIsRejected)
{
    struct Case {
        const char *why;
        std::string text;
    };
    // Most cases add one defect to text that would otherwise be accepted, so a null result can be
    // put down to that defect. The NUL case gives its length, 6, because a string built from the
    // bare literal would stop at the NUL.
    const Case cases[] = {
        {"S after F", kGood + "S 80000000\n"},
        {"second S", "S 80000000\nS 80000000\n" + kGood},
        {"S value not a segment", "S 90000000\n" + kGood},
        {"second P", "P 1\nP 1\n" + kGood},
        {"R of length 0", "F 80010000 1\nR 80010000 0\n"},
        {"17th R", many_ranges(17)},
        {"same entry twice", kGood + "F 80010000 2\nR 80010000 10\n"},
        {"same entry in another segment spelling", "S 0\nF 00010000 1\nR 80010000 10\nF 00010000 2\nR 80010000 10\n"},
        {"129-character line", kGood + "#" + std::string(128, 'x') + "\n"},
        {"NUL byte", kGood + std::string("# a\0b\n", 6)},
        {"byte 0x80", kGood + "# \x80\n"},
        {"nine-digit field", "F 800100000 1\nR 80010000 10\n"},
        {"seventeen-digit pair", "P 10123456789ABCDEF\n" + kGood},
        {"non-blank after a field", "F 80010000x 1\nR 80010000 10\n"},
        {"text after the last field", "F 80010000 1 zz\nR 80010000 10\n"},
        {"missing field", "F 80010000\nR 80010000 10\n"},
        {"malformed R", "F 80010000 1\nR 80010000\n"},
        {"no function", "# nothing\n"},
        {"function without a range", "F 80010000 1\n"},
        {"entry outside its ranges", "F 80010000 1\nR 80010010 10\n"},
        {"range in I/O space", "F 9F800000 1\nR 9F800000 10\n"},
        {"range past 8 MiB", "F 807FFFF0 1\nR 807FFFF0 20\n"},
        {"last function's range without the KSEG0 bit", "F 800A0000 1\nR 000A0000 10\n"},
    };
    // A null array is the sign of rejection: the good function in a case is not handed back on its
    // own.
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text).funcs, nullptr) << c.why;
}

TEST(OverlayManifest, AcceptedEdgesOfTheLimits)
{
    // These are the near sides of the limits tested above: '#' plus 127 characters makes 128,
    // where '#' plus 128 was refused. The same goes for 16 ranges against 17, and 16 pair digits
    // against 17.
    EXPECT_NE(parse(kGood + "#" + std::string(127, 'x') + "\n").funcs, nullptr) << "128 characters";
    EXPECT_NE(parse(many_ranges(16)).funcs, nullptr);
    EXPECT_NE(parse("P FFFFFFFFFFFFFFFF\n" + kGood).funcs, nullptr);
    EXPECT_NE(parse("R 80010000 10\n" + kGood).funcs, nullptr) << "an R line before any F is ignored";
    EXPECT_NE(parse("Fx 1 2\nX 1\n" + kGood).funcs, nullptr) << "other lines are ignored";
    EXPECT_NE(parse(kGood.substr(0, kGood.size() - 1)).funcs, nullptr) << "no LF after the last line";
    // Only the first 159 characters of a line are read; what follows its first CR does not count.
    EXPECT_NE(parse(kGood + "#\r" + std::string(200, 'x') + "\n").funcs, nullptr);
    // The NUL stands at index 172 of its line (2 + 170), beyond the 159 characters that are read,
    // so it does not reject the manifest as the NUL near a line's start does.
    EXPECT_NE(parse(kGood + "#\r" + std::string(170, 'x') + std::string("\0\n", 2)).funcs, nullptr);
}

TEST(OverlayManifest, RangeWithoutKseg0BitInAnEarlierFunctionOnlyFailsThatFunction)
{
    // The same faulty function is refused with the whole manifest when it comes last. Here a good
    // function follows it, so both are returned, and a caller must run man_structurally_valid on
    // each function before using it.
    const Parsed p = parse("F 800A0000 1\nR 000A0000 10\n" + kGood);
    ASSERT_NE(p.funcs, nullptr);
    ASSERT_EQ(p.count, 2);
    EXPECT_EQ(man_structurally_valid(&p.funcs.get()[0]), 0);
    EXPECT_EQ(man_structurally_valid(&p.funcs.get()[1]), 1);
}

TEST(OverlayManifest, Provenance)
{
    const std::string prefix = "# quillfern overlay provenance ";
    struct Case {
        std::string lines;
        int provenance;
    };
    // 1 and 2 stand for the two recognised tags, 0 for no such line, and -1 for an unknown tag or
    // a repeated line, even if both copies agree.
    const Case cases[] = {
        {prefix + "hosted-v1\n", 1},
        {prefix + "orphan-v1\r\n", 2},
        {prefix + "hosted-v2\n", -1},
        {prefix + "xhosted-v1\n", -1},
        {prefix + "hosted-v1\n" + prefix + "hosted-v1\n", -1},
        {"", 0},
    };
    for (const Case &c : cases) {
        const Parsed p = parse(c.lines + kGood);
        // A bad provenance line does not reject the manifest. The functions still come back, so a
        // caller that cares has to look at the provenance value itself.
        ASSERT_NE(p.funcs, nullptr) << c.lines;
        EXPECT_EQ(p.provenance, c.provenance) << c.lines;
    }
}

TEST(OverlayManifest, OutputsAreClearedAndOptional)
{
    int count = 7;
    u64 pair = 7;
    int has_pair = 7, provenance = 7;
    u32 segment = 7;
    // All outputs start at 7 and the text holds no function. The failing call must still overwrite
    // them, and the segment goes to its default 0x80000000 and not to zero.
    EXPECT_EQ(parse_manifest_text("junk", 4, &count, &pair, &has_pair, &provenance, &segment), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(pair, 0u);
    EXPECT_EQ(has_pair, 0);
    EXPECT_EQ(provenance, 0);
    EXPECT_EQ(segment, 0x80000000u);
    ManFunc *f = parse_manifest_text(kGood.data(), kGood.size(), &count, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(count, 1);
    std::free(f);
}

TEST(OverlayManifest, FileReaderAndManifestPath)
{
    overlaytest::CacheTree tree;
    // The CR LF line ends go through the file reader unchanged in meaning, as they do for text in
    // memory.
    const std::string path = tree.file("80010000_12345678.ranges", "F 80010000 12345678\r\nR 80010000 10\r\n");
    int count = 0;
    ManFunc *f = parse_manifest(path.c_str(), &count, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(count, 1);
    std::free(f);
    // A missing file, a folder and a null path all give a null array, the same answer as a
    // rejected text, so the caller cannot tell these apart by the result.
    EXPECT_EQ(parse_manifest(tree.path("missing.ranges").c_str(), &count, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(parse_manifest(tree.root().c_str(), &count, nullptr, nullptr, nullptr, nullptr), nullptr) << "a folder";
    EXPECT_EQ(parse_manifest(nullptr, &count, nullptr, nullptr, nullptr, nullptr), nullptr);

    char out[64];
    ASSERT_EQ(manifest_path_for_library("a/80010000_12345678.so", out, sizeof out), 1);
    EXPECT_STREQ(out, "a/80010000_12345678.ranges");
    // A name without an extension is copied as it is; no ".ranges" is added.
    ASSERT_EQ(manifest_path_for_library("a/plain", out, sizeof out), 1);
    EXPECT_STREQ(out, "a/plain");
    // The result has 26 characters (2 + 17 + 7) and needs a 27th byte for the NUL, so a buffer of
    // 26 is one too small and the function reports 0.
    EXPECT_EQ(manifest_path_for_library("a/80010000_12345678.so", out, 26), 0);
}

TEST(OverlayManifest, HexFieldAdvancesOnlyOnSuccess)
{
    const char *text = "  1aF rest";
    const char *cursor = text;
    u64 value = 0;
    // Two blanks and three digits are consumed, which leaves the cursor at text + 5. The second
    // argument is the largest number of digits allowed, not a required width.
    ASSERT_EQ(manifest_hex_field(&cursor, 3, &value), 1);
    EXPECT_EQ(value, 0x1AFu);
    EXPECT_EQ(cursor, text + 5);
    cursor = text;
    // Three digits do not fit a limit of 2. The field fails as a whole, with the cursor left where
    // it was, instead of yielding 0x1A and stopping in the middle.
    EXPECT_EQ(manifest_hex_field(&cursor, 2, &value), 0);
    EXPECT_EQ(cursor, text);
    const char *bad = "12g";
    // The digits 12 are followed directly by a character that is neither a digit nor a blank, so
    // the field is refused.
    EXPECT_EQ(manifest_hex_field(&bad, 8, &value), 0);
}

// Builds a function without the parser, so that shapes the parser would refuse can reach the
// structural check. ManFunc{} zeroes the rest, including range_count, which doubles as the next
// free index; the list must not be longer than MAN_MAX_RANGES, as nothing here checks it.
ManFunc func(u32 entry, std::initializer_list<std::pair<u32, u32>> ranges)
{
    ManFunc f{};
    f.entry = entry;
    f.present = 1;
    for (const auto &[start, length] : ranges) {
        f.range_start[f.range_count] = start;
        f.range_len[f.range_count] = length;
        ++f.range_count;
    }
    return f;
}

TEST(OverlayManifest, StructuralCheck)
{
    struct Case {
        const char *why;
        ManFunc f;
        int valid;
    };
    // The range and entry are sound, so the cleared present flag alone decides this case.
    ManFunc absent = func(0x80010000, {{0x80010000, 16}});
    absent.present = 0;
    // Entry and ranges are compared by physical address, so a KUSEG or KSEG1 entry may belong to a
    // KSEG0 range. The whole entry word must fit: in a range of 16 bytes at 0x80010000, entry
    // 0x8001000C passes (0xC + 4 = 0x10) and 0x80010010 does not.
    const Case cases[] = {
        {"plain", func(0x80010000, {{0x80010000, 16}}), 1},
        {"KUSEG entry", func(0x00010004, {{0x80010000, 16}}), 1},
        {"KSEG1 entry", func(0xA0010000, {{0x80010000, 16}}), 1},
        {"entry in the last word", func(0x8001000C, {{0x80010000, 16}}), 1},
        {"not present", absent, 0},
        {"no range", func(0x80010000, {}), 0},
        {"entry not aligned", func(0x80010002, {{0x80010000, 16}}), 0},
        {"entry segment 0x40000000", func(0x40010000, {{0x80010000, 16}}), 0},
        {"entry past 8 MiB", func(0x80800000, {{0x807FFFF0, 16}}), 0},
        {"range without KSEG0 bit", func(0x80010000, {{0x00010000, 16}}), 0},
        {"range length not a multiple of 4", func(0x80010000, {{0x80010000, 6}}), 0},
        {"range past 8 MiB", func(0x807FFFF0, {{0x807FFFF0, 32}}), 0},
        {"overlapping ranges", func(0x80010000, {{0x80010000, 16}, {0x8001000C, 8}}), 0},
        {"entry word not wholly inside", func(0x80010010, {{0x80010000, 16}}), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(man_structurally_valid(&c.f), c.valid) << c.why;
    EXPECT_EQ(man_structurally_valid(nullptr), 0);
}

// ---- Delay-slot rule and CRC over guest RAM ----

constexpr u32 kNop = 0;
constexpr u32 kAddiu = 0x24420001;     // addiu v0, v0, 1
constexpr u32 kBeq = 0x10000004;       // beq zero, zero, +4
constexpr u32 kJ = 0x08004000;         // j 0x00010000
constexpr u32 kJrRa = 0x03E00008;      // jr ra
constexpr u32 kBeql = 0x50000004;      // beql zero, zero, +4
constexpr u32 kBc1f = 0x45000004;      // bc1f +4
constexpr u32 kBltzl = 0x04020004;     // regimm rt=2 (bltzl)
constexpr u32 kBgezal = 0x04110004;    // regimm rt=17 (bgezal)
// Offset 0x20000 in guest RAM once masked with 0x1FFFFF. One test spells this address out in its
// manifest text, so the two must change together.
constexpr u32 kCode = 0x80020000;

class DelaySlots : public ::testing::Test {
protected:
    // Guest RAM is shared by the tests of this process, so the code is wiped after each one. 0x200
    // bytes cover both the words at kCode and the second block the CRC test puts at kCode + 0x100.
    void TearDown() override { std::memset(memory_get_ram_ptr() + (kCode & 0x1FFFFF), 0, 0x200); }

    static void code(std::initializer_list<u32> words, u32 at = kCode)
    {
        u8 *ram = memory_get_ram_ptr() + (at & 0x1FFFFF);
        for (u32 w : words) {
            std::memcpy(ram, &w, 4);
            ram += 4;
        }
    }
    // Splits the pairs into the two parallel arrays the rule takes. An empty list leaves the
    // arrays unset and passes n = 0, so the rule must not read them then.
    static int rule(std::initializer_list<std::pair<u32, u32>> ranges)
    {
        u32 starts[MAN_MAX_RANGES], lengths[MAN_MAX_RANGES];
        u32 n = 0;
        for (const auto &[s, l] : ranges) {
            starts[n] = s;
            lengths[n] = l;
            ++n;
        }
        return ranges_delay_slots_hashed(starts, lengths, n);
    }
};

TEST_F(DelaySlots, BranchWhoseDelaySlotIsCoveredHolds)
{
    code({kAddiu, kBeq, kNop, kJrRa, kNop});
    // The branch is at +4 and its delay slot at +8. In the split form the first range ends right
    // after the branch and the second begins with the slot, so coverage has to be judged over all
    // the ranges together.
    EXPECT_EQ(rule({{kCode, 20}}), 1);
    EXPECT_EQ(rule({{kCode, 8}, {kCode + 8, 12}}), 1) << "the delay slot may lie in another range";
}

TEST_F(DelaySlots, FunctionEndingInABranchNeverValidatesEvenWithAMatchingCrc)
{
    code({kAddiu, kAddiu, kBeq, kNop});
    // Twelve bytes end with the branch at +8, which leaves its delay slot at +12 outside the hash.
    // A change to that instruction would go unnoticed by the CRC, and so the function has to be
    // refused.
    const u32 starts[] = {kCode};
    const u32 lengths[] = {12};
    const u32 crc = overlay_ranges_crc(starts, lengths, 1);
    char manifest[96];
    std::snprintf(manifest, sizeof manifest, "F 80020000 %08X\nR 80020000 C\n", crc);
    const Parsed p = parse(manifest);
    ASSERT_NE(p.funcs, nullptr);
    const ManFunc &f = p.funcs.get()[0];
    // Parsing succeeds and the CRC matches, so the delay-slot rule is the one check that turns
    // this function down.
    EXPECT_EQ(overlay_ranges_crc(f.range_start, f.range_len, f.range_count), f.crc);
    EXPECT_EQ(ranges_delay_slots_hashed(f.range_start, f.range_len, f.range_count), 0);
}

TEST_F(DelaySlots, ControlTransfersInDelaySlotsAndForbiddenWordsFail)
{
    struct Case {
        const char *why;
        u32 first, second;
    };
    const Case cases[] = {
        {"BEQ with J in its delay slot", kBeq, kJ},
        {"JR with JR in its delay slot", kJrRa, kJrRa},
        {"J with a REGIMM branch in its delay slot", kJ, kBgezal},
        {"branch-likely anywhere", kBeql, kNop},
        {"coprocessor branch anywhere", kBc1f, kNop},
        {"REGIMM with another rt", kBltzl, kNop},
    };
    for (const Case &c : cases) {
        code({c.first, c.second, kNop, kNop});
        // All four words lie inside the range, so a missing delay slot cannot be the reason for
        // the refusal.
        EXPECT_EQ(rule({{kCode, 16}}), 0) << c.why;
    }
}

TEST_F(DelaySlots, RangesMustBeWellFormedAndInRam)
{
    code({kNop, kNop});
    EXPECT_EQ(rule({}), 0);
    EXPECT_EQ(rule({{kCode, 0}}), 0);
    EXPECT_EQ(rule({{kCode + 2, 4}}), 0);
    EXPECT_EQ(rule({{kCode, 6}}), 0);
    EXPECT_EQ(rule({{0x9F800000, 4}}), 0);
    // Starts in the last word of RAM and runs 4 bytes past its end.
    EXPECT_EQ(rule({{0x80000000 + g_psx_ram_size - 4, 8}}), 0);
    // The accepted counterpart: the same code with a well-formed range, and no control transfer in
    // it, passes.
    EXPECT_EQ(rule({{kCode, 8}}), 1);
}

TEST_F(DelaySlots, CrcCoversTheRangesConcatenatedInManifestOrder)
{
    std::memcpy(memory_get_ram_ptr() + (kCode & 0x1FFFFF), "1234", 4);
    std::memcpy(memory_get_ram_ptr() + ((kCode + 0x100) & 0x1FFFFF), "56789", 5);
    const u32 starts[] = {kCode, kCode + 0x100};
    // Lengths are taken in bytes here, 5 included, though the structural check wants multiples of
    // 4. Swapping the ranges hashes "567891234" and gives another CRC, so a manifest's R lines
    // must keep their order.
    const u32 lengths[] = {4, 5};
    EXPECT_EQ(overlay_ranges_crc(starts, lengths, 2), 0xCBF43926u); // CRC-32 of "123456789"
    const u32 swapped_starts[] = {kCode + 0x100, kCode};
    const u32 swapped_lengths[] = {5, 4};
    EXPECT_NE(overlay_ranges_crc(swapped_starts, swapped_lengths, 2), 0xCBF43926u);
}

} // namespace
