// The ROM patcher on patches made here, one table of cases: each names its source, its patch and
// either the image it must produce (worked out by hand from the formats) or a refusal. A refusal
// must leave the outputs as they were; built with AddressSanitizer and LeakSanitizer (the asan.
// copy of these tests) it must also leave nothing allocated.
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/ips_patch.h"
#include "launcher/talvikui_checksum.h"

namespace {

// What a block fresh from the allocator holds where nothing was written yet, in both builds of
// these tests: AddressSanitizer fills the first bytes of a block with it, and glibc's malloc does
// while M_PERTURB is set to its complement (for blocks too large for its per-thread cache). A row
// can so name the target a patcher that read unwritten bytes would make.
constexpr u8 kFreshFill = 0xBE;
constexpr size_t kFreshFillMax = 4096;
// The target of the row that reads unwritten bytes: filled whole in both builds.
constexpr u64 kUnwrittenTarget = 2048;
static_assert(kUnwrittenTarget <= kFreshFillMax && kUnwrittenTarget > 1032, "filled whole, and past glibc's cache");

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// A patch may ask for more memory than exists; the patcher must then answer 0 rather than the
// sanitizer ending the run.
extern "C" const char *__asan_default_options()
{
    static_assert(kFreshFill == 190 && kFreshFillMax == 4096, "the options spell them out");
    return "allocator_may_return_null=1:malloc_fill_byte=190:max_malloc_fill_size=4096";
}
#endif

namespace {

using Bytes = std::vector<u8>;

Bytes bytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes be(u64 value, int count)
{
    Bytes out;
    for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<u8>(value >> (8 * i)));
    return out;
}

// ---- IPS records ----

Bytes ips_data(u64 offset, const std::string &data, int offset_bytes = 3)
{
    return be(offset, offset_bytes) + be(data.size(), 2) + bytes(data);
}

Bytes ips_run(u64 offset, u16 count, u8 fill) { return be(offset, 3) + be(0, 2) + be(count, 2) + Bytes{fill}; }

const Bytes kIps = bytes("PATCH");
const Bytes kIpsEnd = bytes("EOF");
const Bytes kIps32 = bytes("IPS32");
const Bytes kIps32End = bytes("EEOF");

// ---- BPS ----

// The format's number encoding: 7 bits a byte, high bit on the last, each continuation one less.
Bytes bps_number(u64 value)
{
    Bytes out;
    for (;;) {
        const u8 low = value & 0x7F;
        value >>= 7;
        if (value == 0) {
            out.push_back(0x80 | low);
            return out;
        }
        out.push_back(low);
        --value;
    }
}

Bytes bps_action(unsigned command, u64 length) { return bps_number((length - 1) << 2 | command); }
Bytes bps_offset(s64 delta) { return bps_number(delta < 0 ? u64(-delta) << 1 | 1 : u64(delta) << 1); }

Bytes le32(u32 value) { return Bytes{u8(value), u8(value >> 8), u8(value >> 16), u8(value >> 24)}; }

u32 crc(const Bytes &b) { return talvikui_crc32_compute(b.data(), b.size()); }

// "BPS1", the sizes, no metadata, the actions, then the footer with the CRCs of the given source
// and target and of the patch itself.
Bytes bps_patch(const Bytes &source, u64 target_size, const Bytes &actions, u32 target_crc)
{
    Bytes patch = bytes("BPS1") + bps_number(source.size()) + bps_number(target_size) + bps_number(0) + actions;
    patch = patch + le32(crc(source)) + le32(target_crc);
    return patch + le32(crc(patch));
}

Bytes with_patch_crc(Bytes patch)
{
    patch.resize(patch.size() - 4);
    return patch + le32(crc(patch));
}

const Bytes kBpsSource = bytes("ABCDEFGH");
// SourceRead "AB", TargetRead "xyz", SourceCopy "GH" (+6), TargetCopy of four from the last 'H'
// (a run that repeats what it has just written), SourceCopy "B" (-7).
const Bytes kBpsActions = bps_action(0, 2) + bps_action(1, 3) + bytes("xyz") + bps_action(2, 2) + bps_offset(6) +
                          bps_action(3, 4) + bps_offset(6) + bps_action(2, 1) + bps_offset(-7);
const Bytes kBpsTarget = bytes("ABxyzGHHHHHB");
const Bytes kBpsPatch = bps_patch(kBpsSource, kBpsTarget.size(), kBpsActions, crc(kBpsTarget));

Bytes damaged(Bytes patch, size_t at)
{
    patch[at] ^= 0x20;
    return patch;
}

// A patch whose header numbers are given raw (the source size, then what follows).
Bytes bps_raw(const Bytes &source, const Bytes &after_magic)
{
    Bytes patch = bytes("BPS1") + after_magic + le32(crc(source)) + le32(0);
    return patch + le32(crc(patch));
}

Bytes ips32_far()
{
    return kIps32 + ips_data(0x01000010, "Q", 4) + kIps32End;
}

Bytes ips32_far_result()
{
    Bytes out = bytes("abc");
    out.resize(0x01000010, 0);
    out.push_back('Q');
    return out;
}

struct PatchCase {
    const char *name;
    Bytes source;
    Bytes patch;
    bool accepted;
    Bytes expected;
};

std::vector<PatchCase> patch_cases()
{
    const Bytes abc = bytes("abcdefgh");
    return {
        {"ips_only_end_marker_copies_source", abc, kIps + kIpsEnd, true, abc},
        {"ips_bytes_after_end_marker_ignored", abc, kIps + kIpsEnd + ips_data(0, "Z"), true, abc},
        {"ips_data_record", abc, kIps + ips_data(1, "XY") + kIpsEnd, true, bytes("aXYdefgh")},
        {"ips_record_past_end_zero_fills", bytes("abc"), kIps + ips_data(6, "XY") + kIpsEnd, true,
         bytes("abc") + Bytes{0, 0, 0} + bytes("XY")},
        {"ips_run_record_sets_three_bytes", abc, kIps + ips_run(2, 3, 0xFF) + kIpsEnd, true,
         bytes("ab") + Bytes{0xFF, 0xFF, 0xFF} + bytes("fgh")},
        {"ips_run_record_past_end", bytes("ab"), kIps + ips_run(3, 2, 0x11) + kIpsEnd, true,
         bytes("ab") + Bytes{0, 0x11, 0x11}},
        {"ips_empty_source", {}, kIps + ips_data(0, "hi") + kIpsEnd, true, bytes("hi")},
        {"ips_no_end_marker_after_record", abc, kIps + ips_data(0, "Z"), true, bytes("Zbcdefgh")},
        {"ips_record_cut_short", abc, kIps + be(0, 3) + be(4, 2) + bytes("ZZ"), false, {}},
        {"ips_size_cut_short", abc, kIps + ips_data(0, "Z") + be(0x10, 3) + Bytes{0}, false, {}},
        {"ips_run_fill_missing", abc, kIps + be(0, 3) + be(0, 2) + be(3, 2), false, {}},
        {"ips_eof_offset_ends_patch", abc, kIps + ips_data(0x454F46, "Z"), true, abc},
        {"ips_too_short", abc, kIps + bytes("EO"), false, {}},
        {"ips_bad_magic", abc, bytes("PATCX") + kIpsEnd, false, {}},
        {"ips32_writes_above_16_mib", bytes("abc"), ips32_far(), true, ips32_far_result()},
        {"ips32_tail_shorter_than_marker_ends", abc, kIps32 + ips_data(0, "Z", 4) + bytes("EOF"), true,
         bytes("Zbcdefgh")},
        {"ips32_too_short", abc, kIps32 + bytes("EEO"), false, {}},
        {"unknown_format", abc, bytes("NOTAPATCH"), false, {}},
        {"bps_all_four_actions", kBpsSource, kBpsPatch, true, kBpsTarget},
        {"bps_wrong_source", bytes("ABCDEFGX"), kBpsPatch, false, {}},
        {"bps_damaged_byte", kBpsSource, damaged(kBpsPatch, 10), false, {}},
        {"bps_wrong_target_crc", kBpsSource,
         bps_patch(kBpsSource, kBpsTarget.size(), kBpsActions, crc(kBpsTarget) ^ 1), false, {}},
        {"bps_actions_stop_before_footer", kBpsSource,
         bps_patch(kBpsSource, kBpsTarget.size(), kBpsActions + Bytes{0x80}, crc(kBpsTarget)), false, {}},
        {"bps_target_copy_of_unwritten_byte", kBpsSource,
         bps_patch(kBpsSource, 2, bps_action(3, 2) + bps_offset(0), crc(bytes("AA"))), false, {}},
        {"bps_target_copy_ahead_of_written", kBpsSource,
         bps_patch(kBpsSource, 3, bps_action(0, 1) + bps_action(3, 2) + bps_offset(1), crc(bytes("AAA"))), false,
         {}},
        // A TargetCopy whose cursor is the written length would read the bytes it is about to
        // write: refused, also when the target's CRC is that of what such a read finds.
        {"bps_target_copy_at_the_written_length", kBpsSource,
         bps_patch(kBpsSource, kUnwrittenTarget,
                   bps_action(1, 1) + bytes("A") + bps_action(3, kUnwrittenTarget - 1) + bps_offset(1),
                   crc(bytes("A") + Bytes(kUnwrittenTarget - 1, kFreshFill))),
         false, {}},
        {"bps_empty_target", kBpsSource, bps_patch(kBpsSource, 0, {}, 0), true, {}},
        {"bps_empty_source_and_target", {}, bps_patch({}, 0, {}, 0), true, {}},
        {"bps_source_size_differs", kBpsSource, bps_raw(kBpsSource, bps_number(7) + bps_number(0) + bps_number(0)),
         false, {}},
        {"bps_source_read_past_source", bytes("AB"),
         bps_patch(bytes("AB"), 3, bps_action(0, 3), crc(bytes("ABC"))), false, {}},
        {"bps_length_past_target", kBpsSource, bps_patch(kBpsSource, 1, bps_action(0, 2), crc(bytes("AB"))), false,
         {}},
        {"bps_target_read_into_footer", kBpsSource, bps_patch(kBpsSource, 4, bps_action(1, 4) + bytes("xy"), 0),
         false, {}},
        {"bps_source_copy_leaves_source", kBpsSource,
         bps_patch(kBpsSource, 2, bps_action(2, 2) + bps_offset(7), crc(bytes("H?"))), false, {}},
        {"bps_source_copy_moves_before_start", kBpsSource,
         bps_patch(kBpsSource, 1, bps_action(2, 1) + bps_offset(-1), crc(bytes("A"))), false, {}},
        {"bps_metadata_past_footer", kBpsSource,
         bps_raw(kBpsSource, bps_number(8) + bps_number(0) + bps_number(5) + bytes("meta")), false, {}},
        {"bps_metadata_skipped", kBpsSource,
         with_patch_crc(bytes("BPS1") + bps_number(8) + bps_number(2) + bps_number(4) + bytes("meta") +
                        bps_action(0, 2) + le32(crc(kBpsSource)) + le32(crc(bytes("AB"))) + le32(0)),
         true, bytes("AB")},
        {"bps_number_of_eleven_bytes", kBpsSource,
         bps_raw(kBpsSource, bps_number(8) + Bytes(10, 0x00) + Bytes{0x80} + bps_number(0)), false, {}},
        {"bps_number_overflows_64_bits", kBpsSource,
         bps_raw(kBpsSource, bps_number(8) + Bytes(9, 0x7F) + Bytes{0xFF} + bps_number(0)), false, {}},
        {"bps_number_runs_into_footer", kBpsSource, bps_raw(kBpsSource, bps_number(8) + Bytes{0x01, 0x01}), false,
         {}},
        {"bps_target_too_large_to_allocate", kBpsSource,
         bps_raw(kBpsSource, bps_number(8) + bps_number(u64(1) << 62) + bps_number(0)), false, {}},
        {"bps_eighteen_bytes", {}, bytes("BPS1") + Bytes(14, 0x80), false, {}},
    };
}

class RomPatchTable : public ::testing::TestWithParam<PatchCase> {};

TEST_P(RomPatchTable, AppliesOrRefusesWithoutTouchingOutputs)
{
    const PatchCase &c = GetParam();
    const Bytes source_before = c.source;
    u8 sentinel = 0;
    u8 *out = &sentinel;
    size_t out_length = 12345;
    mallopt(M_PERTURB, kFreshFill ^ 0xFF);
    const int result = rom_patch_apply(c.source.data(), c.source.size(), c.patch.data(), c.patch.size(), &out,
                                       &out_length);
    mallopt(M_PERTURB, 0);
    EXPECT_EQ(c.source, source_before);
    if (!c.accepted) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(out, &sentinel);
        EXPECT_EQ(out_length, 12345u);
        return;
    }
    ASSERT_EQ(result, 1);
    ASSERT_NE(out, nullptr);
    ASSERT_NE(out, &sentinel);
    const Bytes produced(out, out + out_length);
    std::free(out);
    ASSERT_EQ(produced.size(), c.expected.size());
    EXPECT_TRUE(produced == c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RomPatchTable, ::testing::ValuesIn(patch_cases()),
                         [](const ::testing::TestParamInfo<PatchCase> &info) { return std::string(info.param.name); });

TEST(RomPatch, FormatIsChosenByTheFirstBytes)
{
    struct {
        const char *patch;
        size_t length;
        int format;
    } const cases[] = {
        {"PATCHEOF", 8, ROM_PATCH_FORMAT_IPS},  {"IPS32EEOF", 9, ROM_PATCH_FORMAT_IPS32},
        {"BPS1", 4, ROM_PATCH_FORMAT_BPS},      {"PATC", 4, ROM_PATCH_FORMAT_UNKNOWN},
        {"BPS", 3, ROM_PATCH_FORMAT_UNKNOWN},   {"UPS1xxxx", 8, ROM_PATCH_FORMAT_UNKNOWN},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ips_detect_format(reinterpret_cast<const u8 *>(c.patch), c.length), c.format) << c.patch;
    EXPECT_EQ(ips_detect_format(nullptr, 8), ROM_PATCH_FORMAT_UNKNOWN);
}

TEST(RomPatch, MissingArgumentsAreRefused)
{
    const Bytes source = bytes("abc");
    const Bytes ips = kIps + kIpsEnd;
    u8 *out = nullptr;
    size_t length = 0;
    EXPECT_EQ(ips_apply(source.data(), source.size(), ips.data(), ips.size(), nullptr, &length), 0);
    EXPECT_EQ(ips_apply(source.data(), source.size(), ips.data(), ips.size(), &out, nullptr), 0);
    EXPECT_EQ(ips_apply(nullptr, 3, ips.data(), ips.size(), &out, &length), 0);
    EXPECT_EQ(ips_apply(source.data(), source.size(), nullptr, 8, &out, &length), 0);
    EXPECT_EQ(rom_patch_apply(nullptr, 3, kBpsPatch.data(), kBpsPatch.size(), &out, &length), 0);
    EXPECT_EQ(rom_patch_apply(kBpsSource.data(), kBpsSource.size(), kBpsPatch.data(), kBpsPatch.size(), nullptr,
                              &length),
              0);
    EXPECT_EQ(out, nullptr);
    // ips_apply takes no BPS patch, bps_apply no IPS patch.
    EXPECT_EQ(ips_apply(kBpsSource.data(), kBpsSource.size(), kBpsPatch.data(), kBpsPatch.size(), &out, &length), 0);
    EXPECT_EQ(bps_apply(source.data(), source.size(), ips.data(), ips.size(), &out, &length), 0);
    EXPECT_EQ(out, nullptr);
}

TEST(RomPatch, EmptySourceWithNullPointerIsAccepted)
{
    const Bytes ips = kIps + ips_data(0, "hi") + kIpsEnd;
    u8 *out = nullptr;
    size_t length = 0;
    ASSERT_EQ(rom_patch_apply(nullptr, 0, ips.data(), ips.size(), &out, &length), 1);
    EXPECT_EQ(Bytes(out, out + length), bytes("hi"));
    std::free(out);
    const Bytes bps = bps_patch({}, 0, {}, 0);
    out = nullptr;
    ASSERT_EQ(rom_patch_apply(nullptr, 0, bps.data(), bps.size(), &out, &length), 1);
    EXPECT_EQ(length, 0u);
    std::free(out);
}

} // namespace
