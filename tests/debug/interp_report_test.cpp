// The interpreter report: its exact text for a small table, the split at game entry, the hottest
// list's order and cut, the places and the miss reason names.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "debug/interp_report.h"

namespace {

// Checks the report text produced from hand-built counters and address tables. Table rows made
// here go into a zeroed input that points at the table, the report is written into a buffer, and
// the result is compared whole or parsed and probed by member. The input only borrows the table,
// so the vector must outlive the report call, and an input must be built again after rows are
// added. The later tests cover the split at game entry, the ordering, the address ranges and the
// failure returns.
DirtyRamPcEntry entry(u32 pc, u64 hits, u64 entries = 1, u64 insns = 0)
{
    DirtyRamPcEntry e{};
    e.pc = pc;
    e.hits = hits;
    e.entries = entries;
    e.insns = insns;
    return e;
}

// Sets the ranges so that kernel ends exactly where text begins, at 0x10000, and text ends at
// 0x80000; anything else counts as overlay. Counters, guard values and the preload stay zero
// unless a test fills them. The table pointer is taken from the vector and goes stale if the
// vector grows.
PsxInterpReportInput input_over(const std::vector<DirtyRamPcEntry> &table)
{
    PsxInterpReportInput in{};
    in.kernel_end = 0x10000u;
    in.text_lo = 0x10000u;
    in.text_hi = 0x80000u;
    in.table = table.data();
    in.table_size = static_cast<u32>(table.size());
    return in;
}

std::string report(const PsxInterpReportInput &in)
{
    // Static to keep 64 KiB off the stack. The text is copied out before returning, so a later
    // call cannot alter an earlier result.
    static char buf[65536];
    const int n = psx_interp_report_json(buf, sizeof buf, &in);
    EXPECT_GT(n, 0);
    // A failure returns -1, which would become a huge length if cast; it gives an empty string
    // instead, after the expectation above has recorded the failure.
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// The report sits as a member's value: wrapped, it is one JSON object.
nlohmann::json parsed(const std::string &text)
{
    // The last argument turns parse exceptions off, so malformed text comes back as a discarded
    // value and the failure message can show the whole text.
    const nlohmann::json doc = nlohmann::json::parse("{\"r\": " + text + "}", nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << text;
    return doc.is_discarded() ? nlohmann::json{} : doc["r"];
}

std::string zero_misses()
{
    std::string set;
    // The order is the reason index used in `miss[set][reason]`: index 2 is stale_bytes and index
    // 10 modified_text_load_bound. Set 0 is above_kernel and set 1 is kernel.
    const char *names[] = {"miss_cached", "no_unit", "stale_bytes", "outside_window", "device_touch", "native_off",
                           "diff_gate", "rank", "bad_entry", "modified_text_backoff", "modified_text_load_bound"};
    for (int i = 0; i < 11; ++i)
        set += std::string(i ? ", \"" : "\"") + names[i] + "\": 0";
    return "\"above_kernel\": {" + set + "}, \"kernel\": {" + set + "}";
}

TEST(InterpReport, SmallTableGivesTheExactText)
{
    // Only two of the four rows count: a zero pc is skipped despite its 9 hits, and a row with
    // zero hits is skipped despite its pc. The report therefore gives table_size 4 but addresses
    // 2.
    std::vector<DirtyRamPcEntry> table = {entry(0x80001000u, 5, 2, 40), entry(0, 9), entry(0x80020000u, 0),
                                          entry(0x80020000u, 7, 3, 70)};
    table[3].ext_ra = 0x80010008u;
    table[3].occ_crc = 0xABCDEF01u;
    table[3].occ_ok = 1;
    PsxInterpReportInput in = input_over(table);
    in.armed = 1;
    // The guard range is reported as given and is separate from the text range that decides an
    // address's place.
    in.lo = 0x80010000u;
    in.hi = 0x80080000u;
    in.run[0] = 12;
    in.run[1] = 345;
    const std::string zeros = zero_misses();
    // The row with 7 hits comes before the one with 5, though it is last in the table. As the
    // preload is not marked started, its interpreter block repeats 12 and 345 while the block
    // after game entry is all zeros.
    const std::string want =
        "{\n"
        "    \"text_guard\": {\"armed\": 1, \"lo\": \"0x80010000\", \"hi\": \"0x80080000\", \"foreign_pages\": 0, "
        "\"native_blocked\": 0, \"diverged_pages\": 0, \"exact_mismatches\": 0, \"last_mismatch\": {\"range\": "
        "\"0x00000000\", \"len\": 0, \"at\": \"0x00000000\", \"live_byte\": 0, \"image_byte\": 0}},\n"
        "    \"ranges\": {\"kernel_end\": \"0x00010000\", \"text_lo\": \"0x00010000\", \"text_hi\": \"0x00080000\"},\n"
        "    \"interpreter\": {\"blocks_run\": 12, \"insns_run\": 345, \"aborts\": 0, \"guard_yields\": 0, "
        "\"native_handoffs\": 0},\n"
        "    \"interpreter_after_game_entry\": {\"blocks_run\": 0, \"insns_run\": 0, \"aborts\": 0, "
        "\"guard_yields\": 0, \"native_handoffs\": 0},\n"
        "    \"per_address\": {\"table_size\": 4, \"addresses\": 2, \"by_place\": {\"kernel\": {\"addresses\": 1, "
        "\"hits\": 5, \"entries\": 2}, \"text\": {\"addresses\": 1, \"hits\": 7, \"entries\": 3}, \"overlay\": "
        "{\"addresses\": 0, \"hits\": 0, \"entries\": 0}}, \"preload\": {\"game_started\": 0, \"frame\": 0, "
        "\"addresses\": 0, \"by_place\": {\"kernel\": {\"addresses\": 0, \"hits\": 0, \"entries\": 0}, \"text\": "
        "{\"addresses\": 0, \"hits\": 0, \"entries\": 0}, \"overlay\": {\"addresses\": 0, \"hits\": 0, "
        "\"entries\": 0}}, "
        "\"interpreter\": {\"blocks_run\": 12, \"insns_run\": 345, \"aborts\": 0, \"guard_yields\": 0, "
        "\"native_handoffs\": 0}}, \"hottest_max\": 32, \"hottest\": [\n"
        "      {\"pc\": \"0x80020000\", \"place\": \"text\", \"hits\": 7, \"entries\": 3, \"insns\": 70, "
        "\"last_caller_ra\": \"0x80010008\", \"unit_crc\": \"0xABCDEF01\", \"unit_valid\": 1},\n"
        "      {\"pc\": \"0x80001000\", \"place\": \"kernel\", \"hits\": 5, \"entries\": 2, \"insns\": 40, "
        "\"last_caller_ra\": \"0x00000000\", \"unit_crc\": \"0x00000000\", \"unit_valid\": 0}\n"
        "    ]},\n"
        "    \"loader_miss\": {" + zeros + "},\n"
        "    \"loader_miss_after_game_entry\": {" + zeros + "},\n"
        "    \"loader_miss_preload\": {" + zeros + "}\n"
        "  }";
    // Comparing the whole string also fixes member order, spacing and indentation, which the
    // parsed checks in the other tests cannot see.
    EXPECT_EQ(report(in), want);
}

TEST(InterpReport, BeforeGameEntryTheSplitRepeatsTheCurrentCounters)
{
    // An empty table is valid input: its size is 0 and the hottest list comes out as an empty
    // array.
    const std::vector<DirtyRamPcEntry> table;
    PsxInterpReportInput in = input_over(table);
    // Every counter is non-zero and different, so the zeros expected after game entry cannot come
    // from counters that were zero anyway.
    for (int i = 0; i < PSX_INTERP_RUN_COUNTERS; ++i)
        in.run[i] = 100 + i;
    in.miss[0][3] = 7;
    in.miss[1][10] = 9;
    in.preload.run[1] = 50; // ignored until the preload is marked started
    const nlohmann::json r = parsed(report(in));
    for (const auto &[name, value] : r["interpreter_after_game_entry"].items())
        EXPECT_EQ(value, 0) << name;
    for (const auto &set : r["loader_miss_after_game_entry"])
        for (const auto &[name, value] : set.items())
            EXPECT_EQ(value, 0) << name;
    EXPECT_EQ(r["per_address"]["preload"]["game_started"], 0);
    EXPECT_EQ(r["per_address"]["preload"]["addresses"], 0);
    // Equal to the current counters, so the 50 planted in the preload must not appear anywhere.
    EXPECT_EQ(r["per_address"]["preload"]["interpreter"], r["interpreter"]);
    EXPECT_EQ(r["loader_miss_preload"], r["loader_miss"]);
    EXPECT_EQ(r["loader_miss"]["above_kernel"]["outside_window"], 7);
    EXPECT_EQ(r["loader_miss"]["kernel"]["modified_text_load_bound"], 9);
    EXPECT_EQ(r["per_address"]["hottest"], nlohmann::json::array());
}

TEST(InterpReport, AfterGameEntryCountersBelowTheirEntryValueGiveZero)
{
    // The table is empty, so the address counts checked below can come only from the preload's own
    // fields.
    const std::vector<DirtyRamPcEntry> table;
    PsxInterpReportInput in = input_over(table);
    in.preload.game_started = 1;
    in.preload.frame = 77;
    in.preload.addresses[0] = 2;
    in.preload.addresses[2] = 3;
    in.run[0] = 10;
    in.preload.run[0] = 4;
    // The difference 3 - 8 must give 0 and not a negative or wrapped number; blocks_run next to it
    // gives the ordinary 10 - 4 = 6.
    in.run[1] = 3; // below its value at entry (a reset since)
    in.preload.run[1] = 8;
    in.miss[1][2] = 1;
    in.preload.miss[1][2] = 5;
    in.miss[0][0] = 6;
    in.preload.miss[0][0] = 2;
    const nlohmann::json r = parsed(report(in));
    EXPECT_EQ(r["interpreter_after_game_entry"]["blocks_run"], 6);
    EXPECT_EQ(r["interpreter_after_game_entry"]["insns_run"], 0);
    EXPECT_EQ(r["loader_miss_after_game_entry"]["kernel"]["stale_bytes"], 0);
    EXPECT_EQ(r["loader_miss_after_game_entry"]["above_kernel"]["miss_cached"], 4);
    // The preload block shows the values stored at entry unchanged, even where the current counter
    // has since fallen below them: 5 here against a current 1.
    EXPECT_EQ(r["loader_miss_preload"]["kernel"]["stale_bytes"], 5);
    EXPECT_EQ(r["per_address"]["preload"]["game_started"], 1);
    EXPECT_EQ(r["per_address"]["preload"]["frame"], 77);
    // The total is the sum over the three places, 2 + 0 + 3.
    EXPECT_EQ(r["per_address"]["preload"]["addresses"], 5);
    EXPECT_EQ(r["per_address"]["preload"]["interpreter"]["insns_run"], 8);

    EXPECT_EQ(psx_interp_after_entry(3, 8, 1), 0u);
    EXPECT_EQ(psx_interp_after_entry(8, 3, 1), 5u);
    // The last argument says whether the game has started; when it is 0 the result is 0 even
    // though 8 - 3 would be 5.
    EXPECT_EQ(psx_interp_after_entry(8, 3, 0), 0u);
}

TEST(InterpReport, HottestListOrdersByHitsThenPcAndKeeps32)
{
    std::vector<DirtyRamPcEntry> table;
    // 32 addresses with 10 hits each, offered from the highest pc down, then a 33rd with 10 hits
    // and a larger pc (stays out) and one with fewer hits (stays out).
    for (u32 i = 32; i-- > 0;)
        table.push_back(entry(0x80100000u + i * 4, 10));
    table.push_back(entry(0x80200000u, 10));
    table.push_back(entry(0x80000100u, 9));
    // The input is built anew for each report, because adding rows may move the vector's storage.
    nlohmann::json r = parsed(report(input_over(table)));
    nlohmann::json hot = r["per_address"]["hottest"];
    ASSERT_EQ(hot.size(), 32u);
    EXPECT_EQ(hot[0]["pc"], "0x80100000");
    // 31 * 4 = 0x7C, so all 32 of the first rows are listed and 0x80200000 lost its tie on pc.
    EXPECT_EQ(hot[31]["pc"], "0x8010007C");

    // Equal hits with a smaller pc than the last does enter, and the last leaves; more hits lead.
    table.push_back(entry(0x800FFFFCu, 10));
    table.push_back(entry(0x80300000u, 11));
    r = parsed(report(input_over(table)));
    hot = r["per_address"]["hottest"];
    ASSERT_EQ(hot.size(), 32u);
    EXPECT_EQ(hot[0]["pc"], "0x80300000");
    EXPECT_EQ(hot[1]["pc"], "0x800FFFFC");
    EXPECT_EQ(hot[2]["pc"], "0x80100000");
    // Two rows entered, so two left: 0x8010007C and 0x80100078. The last one kept is index 29, and
    // 29 * 4 = 0x74.
    EXPECT_EQ(hot[31]["pc"], "0x80100074");
    // The cut applies to the list only: the count covers all 32 + 2 + 2 rows.
    EXPECT_EQ(r["per_address"]["addresses"], 36);
}

TEST(InterpReport, AddressesArePlacedByTheirPhysicalForm)
{
    // With the top three address bits dropped, 0xA000FFF0 becomes 0xFFF0 and 0xE0001000 becomes
    // 0x1000, both kernel. The rows at 0x80010000 and 0x80080000 sit on the limits: the start of
    // text belongs to it, the end does not. 0xBFC00000 becomes 0x1FC00000, past the text, and so
    // counts as overlay.
    const std::vector<DirtyRamPcEntry> table = {entry(0xA000FFF0u, 1), entry(0xE0001000u, 1), entry(0x0000FFFCu, 1),
                                                entry(0x80010000u, 1), entry(0x8007FFFCu, 1), entry(0x80080000u, 1),
                                                entry(0xBFC00000u, 1)};
    const nlohmann::json places = parsed(report(input_over(table)))["per_address"]["by_place"];
    EXPECT_EQ(places["kernel"]["addresses"], 3);
    EXPECT_EQ(places["text"]["addresses"], 2);
    EXPECT_EQ(places["overlay"]["addresses"], 2);
}

TEST(InterpReport, MissReasonNames)
{
    EXPECT_STREQ(psx_interp_miss_reason_name(0), "miss_cached");
    EXPECT_STREQ(psx_interp_miss_reason_name(6), "diff_gate");
    EXPECT_STREQ(psx_interp_miss_reason_name(10), "modified_text_load_bound");
    // 11 is the first index past the table; it and the largest u32 get a fixed name, so a caller
    // can print a reason without checking its range.
    EXPECT_STREQ(psx_interp_miss_reason_name(11), "unknown");
    EXPECT_STREQ(psx_interp_miss_reason_name(0xFFFFFFFFu), "unknown");
}

TEST(InterpReport, TooSmallOrMissingArgumentsGiveMinusOneAndAnEmptyBuffer)
{
    const std::vector<DirtyRamPcEntry> table = {entry(0x80010000u, 1)};
    const PsxInterpReportInput in = input_over(table);
    // The returned length leaves out the terminating NUL, so the smallest buffer that works is one
    // byte larger.
    const int whole = static_cast<int>(report(in).size());
    std::vector<char> buf(static_cast<size_t>(whole) + 1, 'z');
    EXPECT_EQ(psx_interp_report_json(buf.data(), whole + 1, &in), whole) << "the text and its NUL fit";
    // One byte short is a failure, not a cut-off text: the call gives -1 and leaves an empty
    // string.
    EXPECT_EQ(psx_interp_report_json(buf.data(), whole, &in), -1);
    EXPECT_EQ(buf[0], '\0');
    // Puts a non-zero byte back so the next check proves that the call with a null input clears
    // the buffer itself.
    buf[0] = 'z';
    EXPECT_EQ(psx_interp_report_json(buf.data(), 16, nullptr), -1);
    EXPECT_EQ(buf[0], '\0');
    // With a size of 0 or a null buffer there is no room even for the NUL, so only the return
    // value is checked.
    EXPECT_EQ(psx_interp_report_json(buf.data(), 0, &in), -1);
    EXPECT_EQ(psx_interp_report_json(nullptr, 16, &in), -1);
}

} // namespace
