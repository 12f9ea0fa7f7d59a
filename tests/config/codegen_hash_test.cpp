// The codegen-configuration hash over loaded game.toml records.
#include <string>

#include <gtest/gtest.h>

#include "config/codegen_hash.h"
#include "config/config_loader.h"
#include "game_toml_test_util.h"

using namespace QuillfernV4;
using namespace config_test;

namespace {

// The extra text follows the minimal davorailer text directly. Bare keys such as hot_funcs land in
// the table that text leaves open, so they must come before any header in the argument.
u32 hash_of(const std::string &tables)
{
    return overlay_codegen_config_hash(load_text(std::string(kMinimalGame) + kMinimalDavorailer + tables));
}

// Worked out from the stream's definition by codegen_hash_golden.py, which reads the TOML on its
// own; a swapped step, a renamed tag or a lost default changes them.
TEST(CodegenHash, GoldenValues)
{
    EXPECT_EQ(overlay_codegen_config_hash(load_game_config(CONFIG_TEST_FIXTURE_DIR "/complete/game.toml")),
              0x40EBB93Fu);
    EXPECT_EQ(hash_of(""), 0x9814D3ADu) << "the minimal game";
}

TEST(ConfigHash, WorkedValues)
{
    ConfigHash tag;
    tag.tag("abc");
    EXPECT_EQ(tag.value(), 0x6A33DC51u);
    ConfigHash words;
    // The list is unsorted and repeats 3, so a change in how words() treats order or duplicates
    // would alter the value.
    words.words("abc", {3, 1, 3});
    EXPECT_EQ(words.value(), 0x3D27DDB1u);
}

// Patch "a" has the higher address, 80012340 against 80012000, so order by id and order by address
// disagree.
const std::string kPatchA =
    "[[davorailer.patch]]\nid = \"a\"\naddress = \"80012340\"\nexpected = \"1\"\nreplacement = \"2\"\n";
const std::string kPatchB =
    "[[davorailer.patch]]\nid = \"b\"\naddress = \"80012000\"\nexpected = \"3\"\nreplacement = \"4\"\n";
const std::string kKeepA = "[[widescreen.cull.keep]]\naddress = \"80010000\"\nexpected = \"0000102A\"\nresult = 1\n";
const std::string kKeepB = "[[widescreen.cull.keep]]\naddress = \"80010010\"\nexpected = \"2882000A\"\nresult = 0\n";
// Both immediate sites share one address. Sorting by address alone would leave their order to the
// input, so a further field has to break the tie.
const std::string kImmA =
    "[[mod_immediate.sites]]\naddress = \"80070000\"\nexpected = \"24020010\"\ngroup = 1\nvalues = [1, 2]\n";
const std::string kImmB =
    "[[mod_immediate.sites]]\naddress = \"80070000\"\nexpected = \"24020011\"\ngroup = 2\nvalues = [3]\n";

TEST(CodegenHash, EntryOrderDoesNotMatter)
{
    EXPECT_EQ(hash_of("mod_function_entry_funcs = [\"1\", \"2\"]\nhot_funcs = [\"5\"]\n" + kPatchA + kPatchB + kKeepA +
                      kKeepB + kImmA + kImmB),
              hash_of("mod_function_entry_funcs = [\"2\", \"1\"]\nhot_funcs = [\"5\"]\n" + kPatchB + kPatchA + kKeepB +
                      kKeepA + kImmB + kImmA));
    // bias_sites counts as a set: ["2", "1", "2"] hashes like ["1", "2"].
    EXPECT_EQ(hash_of("[widescreen.cull]\nbias_sites = [\"1\", \"2\"]\n"),
              hash_of("[widescreen.cull]\nbias_sites = [\"2\", \"1\", \"2\"]\n"));
}

TEST(CodegenHash, OnlyWhenStepsAddNothingWhileEmpty)
{
    const u32 base = hash_of("");
    EXPECT_EQ(hash_of("[widescreen.cull]\nbgez_sites = []\n"), base);
    EXPECT_NE(hash_of("[widescreen.cull]\nbgez_sites = [\"80010000\"]\n"), base);
    // "Always" steps still hash their tag, so an empty bias list is part of the base already.
    EXPECT_EQ(hash_of("[widescreen.cull]\nbias_sites = []\n"), base);
}

TEST(CodegenHash, ForwardOffsets)
{
    const std::string cone = "[widescreen.cull.aspect_cone]\nforward_addr = \"800A0000\"\nobject_type_offset = 4\n"
                             "object_reg = 4\nx_reg = 5\nz_reg = 6\ny_reg = 7\n"
                             "queue_count_addrs = [\"800B0000\", \"800B0002\", \"800B0004\"]\n"
                             "queue_capacities = [16, 32, 64]\nqueue_type_masks = [\"1\", \"2\", \"4\"]\n";
    const std::string site = "[[widescreen.cull.aspect_cone.sites]]\naddress = \"80030000\"\nexpected = \"28820100\"\n";
    const u32 absent = hash_of(cone + site);
    // An absent list hashes as [0, 2, 4]. The same numbers in another order must differ, because
    // position matters here. The site goes last, since its header would end the table that
    // forward_offsets belongs to.
    EXPECT_EQ(hash_of(cone + "forward_offsets = [0, 2, 4]\n" + site), absent);
    EXPECT_NE(hash_of(cone + "forward_offsets = [2, 0, 4]\n" + site), absent);
}

TEST(CodegenHash, ClipEdgeWidthUsesTheEffectiveWidth)
{
    const std::string sites = "[widescreen.cull]\nclip_edge_x_load_sites = [\"80010000\"]\n";
    // The hash takes the width in effect, which is 320 when none is given, so writing the default
    // out changes nothing. An empty screen_w_imms keeps that default.
    EXPECT_EQ(hash_of(sites), hash_of(sites + "clip_edge_width = 320\n"));
    EXPECT_NE(hash_of(sites), hash_of(sites + "clip_edge_width = 321\n"));
    EXPECT_EQ(hash_of(sites + "screen_w_imms = []\n"), hash_of(sites + "screen_w_imms = []\nclip_edge_width = 320\n"));
    // With an entry in screen_w_imms the width in effect comes from it: "200" is hexadecimal, so
    // 512.
    EXPECT_EQ(hash_of(sites + "screen_w_imms = [\"200\"]\n"),
              hash_of(sites + "screen_w_imms = [\"200\"]\nclip_edge_width = 512\n"));
}

TEST(CodegenHash, PhysicalAddressesOnlyWhereStated)
{
    const std::string sltu = "expected = \"0022182B\"\n";
    // Here the address is reduced to its physical form first: 0x80010000 and 0x00010000 both give
    // 0x00010000.
    EXPECT_EQ(hash_of("[[widescreen.cull.packed_x]]\naddress = \"80010000\"\n" + sltu),
              hash_of("[[widescreen.cull.packed_x]]\naddress = \"00010000\"\n" + sltu));
    // Keep sites hash the address as written, so the same pair of addresses gives two values.
    EXPECT_NE(hash_of(kKeepA),
              hash_of("[[widescreen.cull.keep]]\naddress = \"00010000\"\nexpected = \"0000102A\"\nresult = 1\n"));
    std::string kuseg_patch = kPatchA;
    // A0012340 and 80012340 share the physical address 0x00012340, which is what a patch
    // contributes.
    kuseg_patch.replace(kuseg_patch.find("80012340"), 8, "A0012340");
    EXPECT_EQ(hash_of(kPatchA), hash_of(kuseg_patch));
}

TEST(CodegenHash, LoadChargeBatchKeepsRepeatsAndRuntimeKeysDoNotCount)
{
    // Unlike bias_sites, this list counts a repeated entry.
    EXPECT_NE(hash_of("load_charge_batch_funcs = [\"1\"]\n"), hash_of("load_charge_batch_funcs = [\"1\", \"1\"]\n"));
    // The switch counts by itself, even with no functions listed.
    EXPECT_NE(hash_of(""), hash_of("load_charge_batch = true\n"));
    // These three keys leave the generated-code hash alone, although native_wide sits in
    // [widescreen]; the init_func of its bg2d subtable below does count.
    EXPECT_EQ(
        hash_of(""),
        hash_of("[widescreen]\nnative_wide = false\n[video]\nrenderer = \"software\"\n[runtime]\nfast_boot = true\n"));
    EXPECT_NE(hash_of(""), hash_of("[widescreen.bg2d]\ninit_func = \"80010000\"\n"));
}

} // namespace
