// game.toml: [netplay], [davorailer] and the code-generation site tables.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/config_loader.h"
#include "game_toml_test_util.h"

using namespace QuillfernV4;
using namespace config_test;

namespace {

// Checks the [netplay] table, [davorailer] patches and the lists of instruction addresses by
// loading short texts with one table or key added to a minimal valid file. The small builders here
// supply correct values for whatever a test does not care about, so the reported error comes from
// the part under test. Accepted input is checked through the returned GameConfig and refused input
// through the exact message. Two tests skip the file and call the checking functions directly.
// This helper opens [netplay] last, so its argument is a run of keys for that table.
std::string with_netplay(const std::string &netplay)
{
    return std::string(kMinimalGame) + kMinimalDavorailer + "[netplay]\n" + netplay;
}

// Produces count distinct, aligned addresses four bytes apart: 80010000, 80010004 and so on. first
// replaces the opening entry, which lets a test plant one bad or repeated address in an otherwise
// valid list.
std::string width_sites(int count, const char *first = nullptr)
{
    std::string list = "local_viewport_width_sites = [";
    for (int i = 0; i < count; ++i) {
        if (i) list += ", ";
        list += (i == 0 && first) ? std::string("\"") + first + "\"" : fmt::format("\"{:08X}\"", 0x80010000u + 4 * i);
    }
    return list + "]\n";
}

// The two settings that width sites depend on. Tests put this in front of the list so that an
// error concerns the sites and not a missing viewport or renderer.
const std::string kSplitProjection = "local_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n";

TEST(GameTomlNetplay, AbsentTableKeepsDefaults)
{
    const GameConfig cfg = load_text(std::string(kMinimalGame) + kMinimalDavorailer);
    EXPECT_FALSE(cfg.netplay_require_cue);
    EXPECT_FALSE(cfg.netplay_has_required_leadout_lba);
    EXPECT_TRUE(cfg.netplay_local_viewport.empty());
    EXPECT_TRUE(cfg.netplay_local_viewport_width_sites.empty());
}

TEST(GameTomlNetplay, LocalViewportIsLowerCased)
{
    EXPECT_EQ(load_text(with_netplay("local_viewport = \"Vertical_Split\"\n")).netplay_local_viewport,
              "vertical_split");
    // An empty string means no viewport and is accepted, whereas an empty local_viewport_renderer
    // is an error.
    EXPECT_EQ(load_text(with_netplay("local_viewport = \"\"\n")).netplay_local_viewport, "");
}

// Also pins the order of checks: aspect "4:3" is refused for its value even though local_viewport
// is missing too, while the valid "fixed" gets as far as that dependency. 17 sites is one over the
// limit. The duplicate case lists 00010004 and 80010004, two addresses of the same physical word.
TEST(GameTomlNetplay, Messages)
{
    struct Case {
        // Held as std::string because some rows are joined from the helpers at run time; a pointer
        // into such a temporary would dangle once the array was built.
        std::string netplay;
        const char *message;
    };
    const Case cases[] = {
        {"local_viewport = \"split\"\n", "[netplay] local_viewport must be \"vertical_split\", got 'split'"},
        {"local_viewport_aspect = \"fixed\"\n", "[netplay] local_viewport_aspect requires local_viewport"},
        {"local_viewport_aspect = \"4:3\"\n",
         "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '4:3'"},
        {"local_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"\"\n",
         "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got ''"},
        {"local_viewport_renderer = \"projection\"\n", "[netplay] local_viewport_renderer requires local_viewport"},
        {kSplitProjection + width_sites(17), "[netplay] local_viewport_width_sites supports at most 16 sites"},
        {"local_viewport = \"vertical_split\"\n" + width_sites(1),
         "[netplay] local_viewport_width_sites requires projection renderer"},
        {kSplitProjection + width_sites(2, "00010004"), "[netplay] duplicate local_viewport_width_sites address"},
        {kSplitProjection + width_sites(1, "80800000"),
         "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
        {"local_viewport = \"vertical_split\"\nlocal_viewport_state_addr = \"80010000\"\n",
         "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
        {"local_viewport = \"vertical_split\"\nlocal_viewport_state_addr = \"80010000\"\n"
         "local_viewport_state_values = []\n",
         "[netplay] local_viewport_state_values must not be empty"},
        {"local_viewport_state_addr = \"80010000\"\nlocal_viewport_state_values = [\"1\"]\n",
         "[netplay] local_viewport_state_addr requires local_viewport"},
    };
    // The input is added to the failure text, since the loop would otherwise not show which row
    // went wrong.
    for (const Case &c : cases) EXPECT_EQ(load_error(with_netplay(c.netplay)), c.message) << c.netplay;
}

// 16 sites is the largest list accepted. The address comes back with its top bits intact, so code
// that compares sites must allow for aliases itself.
TEST(GameTomlNetplay, WidthSitesKeepTheirWrittenForm)
{
    const GameConfig sixteen = load_text(with_netplay(kSplitProjection + width_sites(16, "C0000000")));
    ASSERT_EQ(sixteen.netplay_local_viewport_width_sites.size(), 16u);
    EXPECT_EQ(sixteen.netplay_local_viewport_width_sites[0], 0xC0000000u);
}

// discovery is compared with case, so "Reachable" fails, unlike local_viewport, which is
// lower-cased first.
TEST(GameTomlDavorailer, Messages)
{
    EXPECT_EQ(load_error(kMinimalGame), with_path("missing [davorailer] block"));
    EXPECT_EQ(load_error(std::string(kMinimalGame) + "[davorailer]\nstrict = true\n"),
              with_path("[davorailer] missing 'seeds' field"));
    EXPECT_EQ(load_error(std::string(kMinimalGame) + kMinimalDavorailer + "discovery = \"Reachable\"\n"),
              with_path("[davorailer].discovery must be 'whole-image' or 'reachable'"));
}

// expected and replacement are fixed at "0", leaving the id and the address as the parts of a
// patch that can be refused.
std::string patch(const char *id, const char *address)
{
    return fmt::format("[[davorailer.patch]]\nid = \"{}\"\naddress = \"{}\"\nexpected = \"0\"\nreplacement = \"0\"\n",
                       id, address);
}

// Duplicates are found by physical address: 0x80012340 without its segment bits is 0x00012340, the
// form the message prints. The second case repeats id 'a' and is misaligned as well, and alignment
// is reported first; moving the address to 80012344 brings out the id error.
TEST(GameTomlDavorailer, Patches)
{
    const std::string head = std::string(kMinimalGame) + kMinimalDavorailer;
    EXPECT_EQ(
        load_error(head + patch("a", "80012340") + patch("b", "00012340")),
        with_path("duplicate [[davorailer.patch]] physical address 0x00012340 (KUSEG/KSEG aliases are one site)"));
    EXPECT_EQ(load_error(head + patch("a", "80012340") + patch("a", "80012342")),
              with_path("davorailer patch 'a' address 0x80012342 is not instruction-aligned"));
    EXPECT_EQ(load_error(head + patch("a", "80012340") + patch("a", "80012344")),
              with_path("duplicate [[davorailer.patch]] id 'a'"));
    EXPECT_EQ(load_error(head + patch("", "80012340")), "davorailer.patch.id must not be empty");
}

TEST(GameTomlSites, ModInstructionSitesMustBeAlignedMainRam)
{
    // Ends inside an open string and array, so each case supplies the address and the closing
    // characters. The key falls under [davorailer], the last table opened.
    const std::string head = std::string(kMinimalGame) + kMinimalDavorailer + "mod_instruction_sites = [\"";
    EXPECT_EQ(load_error(head + "C0000000\"]\n"), "mod instruction site must be aligned main RAM");
    EXPECT_EQ(load_error(head + "80010002\"]\n"), "mod instruction site must be aligned main RAM");
    // A KSEG1 address counts as main RAM and is stored as written, not converted to KSEG0.
    EXPECT_EQ(load_text(head + "A0010000\"]\n").mod_instruction_sites, std::vector<u32>{0xA0010000u});
}

// A list of its own is kept and not merged with hot_funcs. With the switch off nothing is copied,
// so the result is empty even though hot_funcs has an entry.
TEST(GameTomlSites, LoadChargeBatchCopiesHotFuncsOnlyWhenOnAndEmpty)
{
    const std::string head = std::string(kMinimalGame) + kMinimalDavorailer + "hot_funcs = [\"80010000\"]\n";
    EXPECT_EQ(load_text(head + "load_charge_batch = true\n").load_charge_batch_funcs, std::vector<u32>{0x80010000u});
    EXPECT_EQ(load_text(head + "load_charge_batch = true\nload_charge_batch_funcs = [\"80020000\"]\n")
                  .load_charge_batch_funcs,
              std::vector<u32>{0x80020000u});
    EXPECT_TRUE(load_text(head + "load_charge_batch = false\n").load_charge_batch_funcs.empty());
}

TEST(GameTomlSites, VsyncQueryNeedsAllFiveOrNone)
{
    const std::string head = std::string(kMinimalGame) + kMinimalDavorailer + "[load_accel.vsync_query]\n";
    // With none of the five addresses given the query is off, and the event horizon sites are
    // dropped without an error. Four out of five is refused, as in the next case.
    const GameConfig only_events = load_text(head + "event_horizon_sites = [\"80010000\"]\n");
    EXPECT_TRUE(only_events.vsync_query_event_horizon_sites.empty());
    EXPECT_EQ(
        load_error(head + "func = \"1\"\ncounter_addr = \"2\"\ngpustat_ptr_addr = \"3\"\ntimer1_ptr_addr = \"4\"\n"),
        with_path("[load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
                  "timer1_cache_addr must be set together"));
}

struct ClampReadCase {
    u32 word;
    bool reads;
};

// All rows ask about register 4. It can sit in the rs field (bits 25 to 21) or the rt field (bits
// 20 to 16), and the instruction decides which of them is read: a shift by a constant reads rt
// alone, so 0x00801000 with 4 in rs does not count, while SLLV reads both. Jumps and loads read
// registers too but are not ALU operations.
TEST(DrawDistanceClampReads, AluInstructionsThatReadTheRegister)
{
    const ClampReadCase cases[] = {
        {0x24840010, true},  // ADDIU $4, $4, 16
        {0x3C040010, false}, // LUI $4
        {0x00042080, true},  // SLL $4, $4, 2 (reads rt)
        {0x00801021, true},  // ADDU $2, $4, $0
        {0x0004102A, true},  // SLT $2, $0, $4
        {0x00800008, false}, // JR $4
        {0x00041000, true},  // SLL $2, $4, 0
        {0x00801000, false}, // SLL with $4 only in rs
        {0x00041004, true},  // SLLV $2, $4, $0
        {0x00800028, false}, // funct 40 is not an ALU op
        {0x8C820000, false}, // LW $2, 0($4)
        {0x38840001, true},  // XORI $4, $4, 1
    };
    for (const ClampReadCase &c : cases) EXPECT_EQ(draw_distance_clamp_reads(c.word, 4), c.reads) << std::hex << c.word;
    // The word does name register 0 as its source, but 0 is outside the accepted 1..31, and so is
    // 32 in the next line.
    EXPECT_FALSE(draw_distance_clamp_reads(0x24000010, 0));
    EXPECT_FALSE(draw_distance_clamp_reads(0x24840010, 32));
}

// reg and max are strings placed unquoted in the text, so they become TOML integers. This lets a
// test write 2147483648, which would not fit the 32-bit field.
std::string clamp(const char *address, const char *expected, const std::string &reg, const std::string &max)
{
    return fmt::format("[[draw_distance.clamp]]\naddress = \"{}\"\nexpected = \"{}\"\nreg = {}\nmax = {}\n", address,
                       expected, reg, max);
}

// Limits are tried from both sides: 2147483648 is one above the signed maximum and fails, while
// -2147483648 is the minimum and loads. The duplicate check folds 80012340 and 00012340 into one
// address.
TEST(GameTomlSites, DrawDistanceClamps)
{
    const std::string head = std::string(kMinimalGame) + kMinimalDavorailer;
    EXPECT_EQ(load_error(head + clamp("80060000", "24840010", "0", "1")),
              with_path("draw-distance clamp at 0x80060000: reg must be 1..31"));
    EXPECT_EQ(load_error(head + clamp("80060000", "24840010", "4", "2147483648")),
              with_path("draw-distance clamp at 0x80060000: max is not a signed 32-bit value"));
    EXPECT_EQ(
        load_error(head + clamp("80060000", "3C040010", "4", "1")),
        with_path(
            "draw-distance clamp at 0x80060000: expected 0x3C040010 must be an ALU instruction that reads reg 4"));
    EXPECT_EQ(load_error(head + clamp("80012340", "24840010", "4", "1") + clamp("00012340", "24840010", "4", "1")),
              with_path("duplicate draw-distance clamp address 0x00012340"));
    const GameConfig cfg = load_text(head + clamp("80060000", "24840010", "4", "-2147483648"));
    ASSERT_EQ(cfg.draw_distance_clamps.size(), 1u);
    EXPECT_EQ(cfg.draw_distance_clamps[0].max, INT32_MIN);
    EXPECT_EQ(cfg.draw_distance_clamps[0].reg, 4);
}

std::string immediate(const char *address, const char *expected, const std::string &values)
{
    return fmt::format("[[mod_immediate.sites]]\naddress = \"{}\"\nexpected = \"{}\"\ngroup = 1\nvalues = [{}]\n",
                       address, expected, values);
}

// Signed and unsigned spellings are both allowed, giving the range -32768 to 65535. -32768 is
// stored as 0x8000, and 65535 and -1 share 0xFFFF. The failures lie one step outside each end, and
// the last list has 16 values where 15 is the limit.
TEST(GameTomlSites, ModImmediateValues)
{
    const std::string head = std::string(kMinimalGame) + kMinimalDavorailer;
    const GameConfig cfg = load_text(head + immediate("80070000", "24020010", "-32768, 65535, -1"));
    ASSERT_EQ(cfg.mod_immediate_sites.size(), 1u);
    EXPECT_EQ(cfg.mod_immediate_sites[0].values, (std::vector<u16>{0x8000, 0xFFFF, 0xFFFF}));

    EXPECT_EQ(load_error(head + immediate("80070000", "24020010", "65536")),
              with_path("mod_immediate site 0x80070000: value 65536 does not fit 16 bits"));
    EXPECT_EQ(load_error(head + immediate("80070000", "24020010", "-32769")),
              with_path("mod_immediate site 0x80070000: value -32769 does not fit 16 bits"));
    EXPECT_EQ(load_error(head + immediate("80070000", "24020010", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16")),
              with_path("mod_immediate site 0x80070000: at most 15 values"));
}

// One instruction address may appear twice if the expected words differ, as 24020010 and 24020011
// do. The same word at an alias of the same address is a duplicate.
TEST(GameTomlSites, ModImmediateDuplicatesArePerAddressAndWord)
{
    const std::string head = std::string(kMinimalGame) + kMinimalDavorailer;
    EXPECT_EQ(load_text(head + immediate("80070000", "24020010", "1") + immediate("00070000", "24020011", "1"))
                  .mod_immediate_sites.size(),
              2u);
    EXPECT_EQ(load_error(head + immediate("80070000", "24020010", "1") + immediate("00070000", "24020010", "1")),
              with_path("duplicate mod_immediate site 0x00070000"));
}

// Each failing row breaks a single rule, so the reason cannot come from another check. 0x9C020000
// has opcode 0x27, which lies between LB (0x20) and SW (0x2B) but is refused, so the load and
// store test is not a plain range. The last row, a SW with group 0 and 15 values, passes and
// yields an empty reason.
TEST(ModImmediateSiteError, ReasonsInOrder)
{
    struct Case {
        ModImmediateSite site;
        const char *reason;
    };
    const Case cases[] = {
        {{0x80070002, 0x24020010, 1, {1}}, "address is not instruction-aligned"},
        {{0x80800000, 0x24020010, 1, {1}}, "address is not main RAM"},
        {{0xC0070000, 0x24020010, 1, {1}}, "address is not main RAM"},
        {{0x80070000, 0x9C020000, 1, {1}},
         "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)"},
        {{0x80070000, 0x08000000, 1, {1}},
         "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)"},
        {{0x80070000, 0x24020010, 64, {1}}, "group must be 0..63"},
        {{0x80070000, 0x24020010, 63, {}}, "values must list at least one immediate"},
        {{0x80070000, 0xAC020000, 0, std::vector<u16>(16, 1)}, "at most 15 values"},
        {{0x80070000, 0xAC020000, 0, std::vector<u16>(15, 1)}, ""},
    };
    for (const Case &c : cases) EXPECT_EQ(mod_immediate_site_error(c.site), c.reason);
}

} // namespace
