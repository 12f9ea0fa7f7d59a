// game.toml [widescreen] presentation, [widescreen.cull] site tables, sxy and aspect-cone sites,
// and the background layers.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/config_loader.h"
#include "game_toml_test_util.h"

using namespace QuillfernV4;
using namespace config_test;

namespace {

// The tables go after a minimal valid config, and TOML puts a bare key in the table opened last,
// so a caller passing keys must start with a table header. An empty string gives the config with
// no widescreen table at all.
std::string game(const std::string &tables)
{
    return std::string(kMinimalGame) + kMinimalDavorailer + tables;
}

// Encodes the MIPS instruction AND rd, rs, rt: opcode 0, function code 0x24 in the low bits. For
// example, and_word(8, 10, 9) is 0x01400000 | 0x00090000 | 0x4000 | 0x24 = 0x01494024. Nothing is
// masked, so a register number above 31 would spill into the neighbouring field.
constexpr u32 and_word(u32 rd, u32 rs, u32 rt)
{
    return (rs << 21) | (rt << 16) | (rd << 11) | 0x24;
}

// Encodes a conditional branch with a fixed offset of 0x10; opcode 4 is BEQ and 5 is BNE. For
// example, branch_word(4, 8, 0) is 0x11000010, which is beq $8, $zero.
constexpr u32 branch_word(u32 op, u32 rs, u32 rt)
{
    return (op << 26) | (rs << 21) | (rt << 16) | 0x10;
}

// A quad sxy site: fold register 8, mask register 9, vertex registers 10..13.
struct Sxy {
    std::string kind = "quad";
    std::vector<u32> regs = {10, 11, 12, 13};
    std::vector<u32> addresses = {0x80010000, 0x80010004, 0x80010008, 0x8001000C};
    // The first AND brings in the mask and each later one folds another vertex into register 8.
    // The third word has the fold register as rs and the vertex as rt, the reverse of the second
    // and fourth, so the default site also proves that either operand order is accepted.
    std::vector<u32> words = {and_word(8, 10, 9), and_word(8, 11, 8), and_word(8, 8, 12), and_word(8, 13, 8)};
    // One instruction after the last AND, well inside the limit of four that the loader enforces.
    u32 consumer = 0x80010010;
    u32 consumer_word = branch_word(4, 8, 0);

    // Renders the site as one array-of-tables entry, so several results can be joined to describe
    // several sites. Addresses and words become quoted eight-digit hex strings, while register
    // numbers stay bare integers. List lengths are not checked here, which lets a test write a
    // malformed site.
    std::string toml() const
    {
        auto hex_list = [](const std::vector<u32> &values) {
            std::string out = "[";
            for (size_t i = 0; i < values.size(); ++i) out += fmt::format("{}\"{:08X}\"", i ? ", " : "", values[i]);
            return out + "]";
        };
        std::string regs_text = "[";
        for (size_t i = 0; i < regs.size(); ++i) regs_text += fmt::format("{}{}", i ? ", " : "", regs[i]);
        regs_text += "]";
        return fmt::format("[[widescreen.cull.sxy]]\nkind = \"{}\"\nvertex_regs = {}\nfold_addresses = {}\n"
                           "fold_expected = {}\nconsumer_address = \"{:08X}\"\nconsumer_expected = \"{:08X}\"\n",
                           kind, regs_text, hex_list(addresses), hex_list(words), consumer, consumer_word);
    }
};

// Builds the expected error for a site refused under the sxy table; the caller supplies just the
// part after the table name.
std::string sxy_error(const std::string &inner)
{
    return with_path("[[widescreen.cull.sxy]] " + inner);
}

// An absent table and an empty one mean different things: without [widescreen] both native_wide
// and offer are false, while the bare header alone turns them on. Ultrawide still has to be asked
// for explicitly.
TEST(WidescreenPresentation, TableDefaults)
{
    const GameConfig none = load_text(game(""));
    EXPECT_FALSE(none.widescreen_native_wide);
    EXPECT_FALSE(none.widescreen_offer);
    const GameConfig empty = load_text(game("[widescreen]\n"));
    EXPECT_TRUE(empty.widescreen_native_wide);
    EXPECT_TRUE(empty.widescreen_offer);
    EXPECT_FALSE(empty.widescreen_offer_ultrawide);
    EXPECT_EQ(empty.widescreen_cull_screen_w_imms, (std::vector<u32>{320, 321}));
    EXPECT_EQ(empty.widescreen_cull_screen_h_imms, (std::vector<u32>{224, 241}));
    EXPECT_EQ(empty.widescreen_bg2d_layer_base, 0x800971F8u);
    EXPECT_EQ(empty.widescreen_bg2d_packet_cap, 1000u);
}

// Sets native_wide and offer to false because an empty table would leave them true, so the checks
// prove that the file's values win. The edge scale of 400 is the top of its accepted range, and
// the two string choices arrive in the config as booleans.
TEST(WidescreenPresentation, Keys)
{
    const GameConfig cfg = load_text(game(
        "[widescreen]\nsprite_tag_funcs = [\"80020000\"]\nsprite_anchor_addr = \"800F0000\"\nhud_sprt_squash = true\n"
        "auto_ui_squash = true\nauto_ui_anchor = \"in_place\"\nauto_ui_size = \"proportional\"\nfull_2d = true\n"
        "gte_game_mode = true\nprecise_nclip = true\ngameplay_state_addr = \"800E0000\"\n"
        "gameplay_state_values = [\"1\", \"3\"]\nnative_wide = false\nnw_hud_corners = true\n"
        "nw_left_hud_packet_lo = \"80100000\"\nnw_left_hud_packet_hi = \"80100100\"\nnw_textured_edges = true\n"
        "nw_textured_edge_scale = 400\nnw_full_mirror = true\noffer = false\noffer_ultrawide = true\n"
        "adaptive_view = true\n"));
    EXPECT_EQ(cfg.widescreen_sprite_anchor_addr, 0x800F0000u);
    EXPECT_TRUE(cfg.widescreen_auto_ui_in_place);
    EXPECT_TRUE(cfg.widescreen_auto_ui_proportional);
    EXPECT_EQ(cfg.widescreen_gameplay_state_values, (std::vector<u32>{1, 3}));
    EXPECT_FALSE(cfg.widescreen_native_wide);
    EXPECT_EQ(cfg.widescreen_nw_left_hud_packet_hi, 0x80100100u);
    EXPECT_EQ(cfg.widescreen_nw_textured_edge_scale, 400);
    EXPECT_FALSE(cfg.widescreen_offer);
    EXPECT_TRUE(cfg.widescreen_adaptive_view);
}

TEST(WidescreenPresentation, Messages)
{
    struct Case {
        const char *keys;
        const char *message;
    };
    // Several cases also pin an order or an edge. An anchor address of "0" counts as not set. The
    // unparsable "zz" still yields the pairing message, so pairing is checked before the values
    // are read. A packet range from 0x80000000 to 0x10 must count as reversed, which requires an
    // unsigned comparison: as signed numbers the start would be negative and the range would pass.
    const Case cases[] = {
        {"sprite_tag_funcs = [\"80020000\"]", "[widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"sprite_tag_funcs = [\"80020000\"]\nsprite_anchor_addr = \"0\"",
         "[widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"auto_ui_anchor = \"In_place\"",
         "[widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"In_place\""},
        {"auto_ui_size = \"big\"", "[widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"big\""},
        {"gameplay_state_values = [\"zz\"]",
         "[widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
        {"gameplay_state_addr = \"1\"\ngameplay_state_values = []",
         "[widescreen] gameplay_state_values must not be empty"},
        {"nw_left_hud_packet_lo = \"1\"",
         "[widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
        {"nw_left_hud_packet_lo = \"10\"\nnw_left_hud_packet_hi = \"10\"",
         "[widescreen] nw_left_hud_packet range is empty or reversed"},
        {"nw_left_hud_packet_lo = \"80000000\"\nnw_left_hud_packet_hi = \"10\"",
         "[widescreen] nw_left_hud_packet range is empty or reversed"},
        {"nw_textured_edge_scale = 99", "[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"nw_textured_edge_scale = -1", "[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(load_error(game(std::string("[widescreen]\n") + c.keys + "\n")), with_path(c.message)) << c.keys;
}

// The address is taken as text so that a test can spell the same location through different
// segments; the instruction word is formatted here.
std::string signed_bound(const char *address, u32 expected)
{
    return fmt::format("[[widescreen.signed_x_bound]]\naddress = \"{}\"\nexpected = \"{:08X}\"\n", address, expected);
}

TEST(WidescreenPresentation, SignedBounds)
{
    // LUI with register 0 and immediate 0. It is accepted although it writes $zero, because the
    // checks on destination and edge value below apply to the ADDIU/ORI form.
    const u32 lui_zero = (15u << 26);
    const u32 addiu = (9u << 26);
    EXPECT_EQ(load_text(game("[widescreen]\n" + signed_bound("80010000", lui_zero))).widescreen_signed_x_bounds.size(),
              1u);
    // The low 16 bits hold the immediate, so this is addiu $zero, $zero, 8: a good edge value with
    // a useless destination. The next two words repair the destination and then break the
    // immediate (0) and the source register ($1) in turn.
    EXPECT_EQ(load_error(game("[widescreen]\n" + signed_bound("80010000", addiu | 8))),
              with_path("[[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero"));
    EXPECT_EQ(load_error(game("[widescreen]\n" + signed_bound("80010000", addiu | (8u << 16)))),
              with_path("[[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge"));
    EXPECT_EQ(load_error(game("[widescreen]\n" + signed_bound("80010000", addiu | (1u << 21) | (8u << 16) | 8))),
              with_path("[[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero"));
    EXPECT_EQ(load_error(game("[widescreen]\n" + signed_bound("80010000", 0x00000000))),
              with_path("[[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI"));
    // 0x80010000 and 0xA0010000 are the KSEG0 and KSEG1 names of physical address 0x00010000.
    // Duplicates must therefore be found with the segment bits ignored, while the message quotes
    // the second entry's address as written.
    EXPECT_EQ(
        load_error(game("[widescreen]\n" + signed_bound("80010000", lui_zero) + signed_bound("A0010000", lui_zero))),
        with_path("duplicate [[widescreen.signed_x_bound]] address 0xA0010000"));
}

// Produces count valid sites four bytes apart, so neither the alignment nor the duplicate rule
// interferes with a test of the table size. The word is sltu $3, $1, $2, with three nonzero
// registers as the loader demands.
std::string packed_x_entries(int count)
{
    std::string out;
    const u32 sltu = (1u << 21) | (2u << 16) | (3u << 11) | 0x2B;
    for (int i = 0; i < count; ++i) {
        out += fmt::format("[[widescreen.cull.packed_x]]\naddress = \"{:08X}\"\nexpected = \"{:08X}\"\n",
                           0x80010000u + 4 * i, sltu);
    }
    return out;
}

// Checks both sides of the 256-site limit, then the instruction shapes. The errors here are
// expected without the with_path wrapping that most other messages in these tests have.
TEST(WidescreenCull, SiteTableLimitsAndShapes)
{
    EXPECT_EQ(load_text(game(packed_x_entries(256))).widescreen_cull_packed_x.size(), 256u);
    EXPECT_EQ(load_error(game(packed_x_entries(257))), "packed_x supports at most 256 sites");
    // 0x0000182B is sltu $3, $zero, $zero, so the opcode is right but both sources are register 0.
    EXPECT_EQ(load_error(game("[[widescreen.cull.packed_x]]\naddress = \"80010000\"\nexpected = \"0000182B\"\n")),
              "packed_x needs aligned SLTU rd,rs,rt with nonzero registers");
    // 0x14220003 is bne $1, $2, which compares two registers instead of one register against
    // $zero.
    EXPECT_EQ(load_error(game("[[widescreen.cull.masked_reject]]\naddress = \"80010000\"\nexpected = \"14220003\"\n"
                              "reject_mask = \"1\"\n")),
              "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask");
    // Both words are valid on their own: bne $1, $zero and then bltz $1. The refusal comes from
    // the addresses, since 0x80010000 and 0x00010000 name the same physical location.
    EXPECT_EQ(
        load_error(game(
            "[[widescreen.cull.masked_reject]]\naddress = \"80010000\"\nexpected = \"14200003\"\nreject_mask = \"1\"\n"
            "[[widescreen.cull.masked_reject]]\naddress = \"00010000\"\nexpected = \"04200003\"\nreject_mask = "
            "\"2\"\n")),
        "duplicate masked_reject address");
}

// The accepted values sit on the edges of their ranges: 1024, 256 and 0. Bias sites keep their
// repeats and may be halfword-aligned, unlike the instruction sites. An explicit empty
// screen_w_imms replaces the default 320 and 321 rather than falling back to it, and "F0" is read
// as hex, giving 240.
TEST(WidescreenCull, ScalarKeysAndLists)
{
    const GameConfig cfg =
        load_text(game("[widescreen.cull]\nbias_sites = [\"80010002\", \"80010002\"]\nclip_edge_width = 1024\n"
                       "guard_pixels = 256\nactivation_guard_pixels = 0\nscreen_w_imms = []\n"
                       "screen_h_imms = [\"F0\"]\nauto_screen_x = true\nauto_backdrop = true\n"));
    EXPECT_EQ(cfg.widescreen_cull_bias_sites, (std::vector<u32>{0x80010002, 0x80010002}));
    EXPECT_EQ(cfg.widescreen_cull_clip_edge_width, 1024u);
    EXPECT_EQ(cfg.widescreen_cull_guard_pixels, 256u);
    EXPECT_TRUE(cfg.widescreen_cull_screen_w_imms.empty());
    EXPECT_EQ(cfg.widescreen_cull_screen_h_imms, std::vector<u32>{0xF0});
    EXPECT_TRUE(cfg.widescreen_cull_auto_backdrop);

    // Each value lies one step outside its range, so an off-by-one in a limit would show here.
    EXPECT_EQ(load_error(game("[widescreen.cull]\nclip_edge_width = 0\n")),
              with_path("[widescreen.cull] clip_edge_width must be 1..1024"));
    EXPECT_EQ(load_error(game("[widescreen.cull]\nguard_pixels = 257\n")),
              with_path("[widescreen.cull] guard_pixels must be in [0, 256]"));
    EXPECT_EQ(load_error(game("[widescreen.cull]\nactivation_guard_pixels = -1\n")),
              with_path("[widescreen.cull] activation_guard_pixels must be in [0, 256]"));
}

TEST(WidescreenCull, KeepScaleAndAngle)
{
    // The word is slt $2, $zero, $zero. The text stops after "result = " so that each check can
    // append its own value and line break.
    const std::string keep = "[[widescreen.cull.keep]]\naddress = \"80010000\"\nexpected = \"0000102A\"\nresult = ";
    EXPECT_EQ(load_error(game(keep + "2\n")), with_path("[[widescreen.cull.keep]] result must be 0 or 1"));
    EXPECT_EQ(load_error(game(keep + "-1\n")), with_path("[[widescreen.cull.keep]] result must be 0 or 1"));
    EXPECT_EQ(load_text(game(keep + "1\n")).widescreen_cull_keep.size(), 1u);
    EXPECT_EQ(load_error(game(keep + "1\n" + keep + "0\n")),
              with_path("duplicate [[widescreen.cull.keep]] address 0x80010000"));
    // 0x24020001 is addiu $2, $zero, 1. It yields the constant 1 but is not a comparison, so it
    // cannot be a keep site.
    EXPECT_EQ(
        load_error(game("[[widescreen.cull.keep]]\naddress = \"80010000\"\nexpected = \"24020001\"\nresult = 1\n")),
        with_path("[[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"));

    // The text ends inside the opening quote of expected, so each use must supply the hex word and
    // the closing quote before its other keys. Operand names are matched in lower case, and "rt"
    // is stored as 1.
    const std::string scale = "[[widescreen.cull.scale]]\naddress = \"80010000\"\nexpected = \"";
    EXPECT_EQ(load_error(game(scale + "0000102A\"\noperand = \"RS\"\nhalf_extent = 1\n")),
              with_path("[[widescreen.cull.scale]] operand must be rs or rt"));
    EXPECT_EQ(load_error(game(scale + "0000102A\"\noperand = \"rs\"\nhalf_extent = 1025\n")),
              with_path("[[widescreen.cull.scale]] half_extent must be 1..1024"));
    // 0x28820010 is slti $2, $4, 16. A scale site must name one of two compared registers, and the
    // immediate form has just one, so it is refused here although a keep site may use it.
    EXPECT_EQ(load_error(game(scale + "28820010\"\noperand = \"rt\"\nhalf_extent = 8\n")),
              with_path("[[widescreen.cull.scale]] expected must be SLT/SLTU"));
    // A keep and a scale site may share an address: each table has its own set.
    EXPECT_EQ(load_text(game(keep + "1\n" + scale + "0000102B\"\noperand = \"rt\"\nhalf_extent = 8\n"))
                  .widescreen_cull_scale[0]
                  .operand,
              1u);

    const std::string angle_shape =
        "[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]";
    // The immediate 0x400 is 1024, one past the largest accepted angle of 1023.
    EXPECT_EQ(load_error(game("[[widescreen.cull.angle]]\naddress = \"80010000\"\nexpected = \"24020400\"\n")),
              with_path(angle_shape));
    // The immediate 16 is in range, but the source is $1 instead of $zero, so the instruction adds
    // to a register and does not load a constant.
    EXPECT_EQ(load_error(game("[[widescreen.cull.angle]]\naddress = \"80010000\"\nexpected = \"24220010\"\n")),
              with_path(angle_shape));
    // 0x240203FF carries the largest valid immediate, 1023, which leaves the address as the only
    // fault: 0x80010002 is not a multiple of four.
    EXPECT_EQ(load_error(game("[[widescreen.cull.angle]]\naddress = \"80010002\"\nexpected = \"240203FF\"\n")),
              with_path("cull-angle address 0x80010002 is not instruction-aligned"));
}

// Pins two distances. The fold may cover 16 instructions counted inclusively, so the last AND can
// be at most 15 after the first, and the consumer may follow the last AND by at most 4.
TEST(WidescreenSxy, QuadFoldSpan)
{
    Sxy fifteen;
    fifteen.addresses[3] = 0x8001003C; // 15 instructions after the first AND
    fifteen.consumer = 0x8001004C;     // 4 instructions after the last AND
    const GameConfig cfg = load_text(game(fifteen.toml()));
    ASSERT_EQ(cfg.widescreen_cull_sxy.size(), 1u);
    EXPECT_EQ(cfg.widescreen_cull_sxy[0].vertex_count, 4u);
    EXPECT_EQ(cfg.widescreen_cull_sxy[0].vertex_regs, (std::vector<u32>{10, 11, 12, 13}));

    // Moving the last AND to 0x80010040 puts it 16 instructions after the first. The consumer
    // moves along with it, so that it still follows the fold closely and the span rule is what
    // fails.
    Sxy sixteen = fifteen;
    sixteen.addresses[3] = 0x80010040;
    sixteen.consumer = 0x80010044;
    EXPECT_EQ(load_error(game(sixteen.toml())), sxy_error("the AND fold spans more than 16 instructions"));

    // The last AND is at 0x8001000C, so this consumer is 0x14 bytes, or 5 instructions, after it.
    Sxy far_consumer;
    far_consumer.consumer = 0x80010020;
    EXPECT_EQ(load_error(game(far_consumer.toml())),
              sxy_error("consumer_address must be within 4 instructions of the last AND"));
}

TEST(WidescreenSxy, Messages)
{
    struct Case {
        Sxy site;
        std::string inner;
    };
    std::vector<Case> cases;
    // Each case starts from a fresh valid site and applies one change, so the expected message can
    // be traced to that change. The parameter is generic because every lambda has its own type.
    auto add = [&](auto change, std::string inner) {
        Sxy s;
        change(s);
        cases.push_back({s, std::move(inner)});
    };
    add([](Sxy &s) { s.kind = "pent"; }, "kind must be \"tri\" or \"quad\"");
    // The lists still hold four entries each, which does not match the new kind.
    add([](Sxy &s) { s.kind = "tri"; }, "tri needs exactly 3 vertex_regs, fold_addresses and fold_expected");
    add([](Sxy &s) { s.regs[2] = 32; }, "vertex_regs: 32 is not a GPR 1..31");
    add([](Sxy &s) { s.regs[2] = 0; }, "vertex_regs: 0 is not a GPR 1..31");
    // Repeats the first vertex register. The third AND still reads register 12, so this case also
    // shows that distinctness is reported ahead of the mismatch with the instruction.
    add([](Sxy &s) { s.regs[2] = 10; }, "vertex_regs must be distinct");
    // The address is aligned and names the same physical word as the default consumer, but through
    // KUSEG; within one site the segments must agree.
    add([](Sxy &s) { s.consumer = 0x00010010; }, "0x00010010 must be word-aligned and in the segment of the first AND");
    add([](Sxy &s) { s.addresses[1] = 0x80010000; }, "0x80010000 must follow 0x80010000");
    add([](Sxy &s) { s.consumer_word = branch_word(4, 8, 8); },
        "consumer_expected 0x11080010 must be beq/bne of the fold register 8 against $zero");
    add([](Sxy &s) { s.words[0] = and_word(0, 10, 9); }, "the AND fold must not write $zero");
    // Register 11 is itself a vertex register, so it cannot serve as the mask. The next case uses
    // $zero, which would make the result of the AND always zero.
    add([](Sxy &s) { s.words[0] = and_word(8, 10, 11); },
        "first AND 0x014B4024 must combine vertex register 10 with a separate mask register");
    add([](Sxy &s) { s.words[0] = and_word(8, 10, 0); },
        "first AND 0x01404024 must combine vertex register 10 with a separate mask register");
    // Combining vertex 12 with mask register 9 instead of fold register 8 would drop the vertices
    // folded in so far.
    add([](Sxy &s) { s.words[2] = and_word(8, 12, 9); },
        "fold_expected 0x01894024 must combine vertex register 12 with the fold register 8");
    add([](Sxy &s) { s.words[1] = and_word(7, 11, 8); },
        "fold_expected 0x01683824 must be `and r, ...` with the same destination as the first AND");
    add([](Sxy &s) { s.words[1] = and_word(8, 14, 8); }, "fold_expected 0x01C84024 does not read vertex register 11");
    // The register list and the word change together, so the AND still reads the register that the
    // list names and what remains is the clash with the fold register.
    add(
        [](Sxy &s) {
            s.regs[1] = 8;
            s.words[1] = and_word(8, 8, 8);
        },
        "vertex register 8 is the fold register");
    for (const Case &c : cases) EXPECT_EQ(load_error(game(c.site.toml())), sxy_error(c.inner)) << c.inner;
}

TEST(WidescreenSxy, ConsumerOperandOrderAndSharedAddresses)
{
    // Covers what the default site does not: BNE instead of BEQ, with $zero as the first operand.
    Sxy zero_first;
    zero_first.consumer_word = branch_word(5, 0, 8);
    EXPECT_EQ(load_text(game(zero_first.toml())).widescreen_cull_sxy.size(), 1u);

    // The second site's first AND is the first site's consumer, named through KUSEG.
    Sxy second;
    // The whole second site is written in KUSEG so that it meets the same-segment rule on its own.
    // The clash is then found because a site reserves its consumer address as well as its fold
    // addresses.
    second.addresses = {0x00010010, 0x00010014, 0x00010018, 0x0001001C};
    second.consumer = 0x00010020;
    EXPECT_EQ(load_error(game(Sxy{}.toml() + second.toml())),
              sxy_error("address 0x00010010 is already used by another sxy site"));
}

TEST(WidescreenSxy, AtMost64Sites)
{
    std::string many;
    // Each site spans 0x14 bytes and the sites are 0x100 apart, so no address is shared and the
    // count of 65 is the sole fault.
    for (u32 i = 0; i < 65; ++i) {
        Sxy s;
        for (u32 &a : s.addresses) a += 0x100 * i;
        s.consumer += 0x100 * i;
        many += s.toml();
    }
    EXPECT_EQ(load_error(game(many)), with_path("[[widescreen.cull.sxy]] supports at most 64 sites"));
}

// The required queue_type_masks key is left out because cone() adds it. The text ends with the
// aspect_cone table still open, so keys appended to it belong to that table.
const std::string kCone = "[widescreen.cull.aspect_cone]\nforward_addr = \"800A0000\"\nobject_type_offset = 4\n"
                          "object_reg = 4\nx_reg = 5\nz_reg = 6\ny_reg = 7\nqueue_reserve = 2\n"
                          "queue_count_addrs = [\"800B0000\", \"800B0002\", \"800B0004\"]\n"
                          "queue_capacities = [16, 32, 64]\n";

// Extra keys must come before any site entry: once a [[...sites]] header is written, following
// keys belong to that site.
std::string cone(const std::string &masks, const std::string &extra = "")
{
    return kCone + "queue_type_masks = " + masks + "\n" + extra;
}

// The word is slti $2, $4, 0x100. With no cosine_threshold key, the site takes its threshold from
// the immediate, 256.
const std::string kSlti = "[[widescreen.cull.aspect_cone.sites]]\naddress = \"80030000\"\nexpected = \"28820100\"\n";

TEST(WidescreenAspectCone, ReadsTableAndSites)
{
    // The first site shows what is inherited: x_reg 5 from the table, the threshold from its
    // immediate and the queue guard on. The second is slt $2, $4, $5, which has no immediate, so
    // it must state a threshold; it also overrides the other two.
    const GameConfig cfg =
        load_text(game(cone("[\"1\", \"2\", \"4\"]", "forward_offsets = [4, 0, 2]\n") + kSlti +
                       "[[widescreen.cull.aspect_cone.sites]]\naddress = \"80030010\"\nexpected = \"0085102A\"\n"
                       "cosine_threshold = 900\nx_reg = 9\nqueue_guard = false\n"));
    EXPECT_EQ(cfg.widescreen_cull_aspect_cone_forward_offsets, (std::array<u32, 3>{4, 0, 2}));
    EXPECT_EQ(cfg.widescreen_cull_aspect_cone_queue_type_masks, (std::array<u32, 3>{1, 2, 4}));
    ASSERT_EQ(cfg.widescreen_cull_aspect_cone_sites.size(), 2u);
    EXPECT_EQ(cfg.widescreen_cull_aspect_cone_sites[0].cosine_threshold, 0x100u);
    EXPECT_EQ(cfg.widescreen_cull_aspect_cone_sites[0].x_reg, 5u);
    EXPECT_TRUE(cfg.widescreen_cull_aspect_cone_sites[0].queue_guard);
    EXPECT_EQ(cfg.widescreen_cull_aspect_cone_sites[1].cosine_threshold, 900u);
    EXPECT_EQ(cfg.widescreen_cull_aspect_cone_sites[1].x_reg, 9u);
    EXPECT_FALSE(cfg.widescreen_cull_aspect_cone_sites[1].queue_guard);
}

TEST(WidescreenAspectCone, Messages)
{
    const std::string ok_masks = "[\"1\", \"2\", \"4\"]";
    struct Case {
        std::string text;
        const char *message;
    };
    // In the first case the clash is between masks 3 and 1, which share bit 0 but are not
    // neighbours, so every pair has to be compared. An immediate of 0x8000 is -32768 when
    // sign-extended and falls below the range. The word 2C820100 is SLTIU, refused for being
    // unsigned. The x_reg line after kSlti lands in the site entry.
    const Case cases[] = {
        {cone("[\"3\", \"4\", \"1\"]") + kSlti, "[widescreen.cull.aspect_cone] queue_type_masks must not overlap"},
        {cone(ok_masks), "[widescreen.cull.aspect_cone] requires at least one [[...sites]] entry"},
        {cone(ok_masks, "forward_offsets = [0, 2, 2]\n") + kSlti,
         "[widescreen.cull.aspect_cone] forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world "
         "vertical)"},
        {cone(ok_masks, "forward_offsets = [0, 2]\n") + kSlti,
         "[widescreen.cull.aspect_cone] forward_offsets must contain exactly three values"},
        {cone(ok_masks, "forward_offsets = [0, -2, 4]\n") + kSlti,
         "[widescreen.cull.aspect_cone] forward_offsets values must be non-negative"},
        {cone(ok_masks) + "[[widescreen.cull.aspect_cone.sites]]\naddress = \"80030000\"\nexpected = \"28828000\"\n",
         "[[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {cone(ok_masks) + "[[widescreen.cull.aspect_cone.sites]]\naddress = \"80030000\"\nexpected = \"0085102A\"\n",
         "[[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {cone(ok_masks) + "[[widescreen.cull.aspect_cone.sites]]\naddress = \"80030000\"\nexpected = \"2C820100\"\n",
         "[[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
        {cone(ok_masks) + kSlti + "x_reg = 32\n", "[[widescreen.cull.aspect_cone.sites]] x_reg must be in [0, 31]"},
        {cone(ok_masks) + kSlti + kSlti, "duplicate aspect-cone address 0x80030000"},
    };
    for (const Case &c : cases) EXPECT_EQ(load_error(game(c.text)), with_path(c.message)) << c.message;

    // A reserve of 16 equals the smallest capacity, which shows that the comparison is strict. The
    // replace lengths, 17 here and 12 below, are the lengths of the searched texts and must change
    // with them.
    std::string reserve = kCone;
    reserve.replace(reserve.find("queue_reserve = 2"), 17, "queue_reserve = 16");
    EXPECT_EQ(load_error(game(reserve + "queue_type_masks = " + ok_masks + "\n" + kSlti)),
              with_path("[widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity"));
    std::string capacity = kCone;
    capacity.replace(capacity.find("[16, 32, 64]"), 12, "[1, 32767, 32768]");
    // The reserve drops to 0 because the default of 2 would itself break the rule against the
    // capacity of 1. That leaves 32768, one past the limit, as the fault.
    capacity.replace(capacity.find("queue_reserve = 2"), 17, "queue_reserve = 0");
    EXPECT_EQ(load_error(game(capacity + "queue_type_masks = " + ok_masks + "\n" + kSlti)),
              with_path("[widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]"));
}

// Uses the extremes that must load: one ring column, the smallest power of two, and a packet cap
// of 2^32 - 1. The layer count is not set and keeps its default of 3, and an empty dome table
// gives an empty list.
TEST(WidescreenBackground, Bg2dBackdropDome)
{
    const GameConfig cfg = load_text(game("[widescreen.bg2d]\ncount_site = \"80040000\"\nring_cols = 1\n"
                                          "packet_cap = 4294967295\ninit_func = \"80041000\"\n"
                                          "[widescreen.backdrop]\nx_sites = [\"80050002\", \"80050002\"]\n"
                                          "unsquash_funcs = [\"80051000\"]\n[widescreen.dome]\n"));
    EXPECT_EQ(cfg.widescreen_bg2d_count_site, 0x80040000u);
    EXPECT_EQ(cfg.widescreen_bg2d_ring_cols, 1u);
    EXPECT_EQ(cfg.widescreen_bg2d_packet_cap, 0xFFFFFFFFu);
    EXPECT_EQ(cfg.widescreen_bg2d_layer_count, 3u);
    EXPECT_EQ(cfg.widescreen_bg2d_init_func, 0x80041000u);
    EXPECT_EQ(cfg.widescreen_backdrop_x_sites, (std::vector<u32>{0x80050002, 0x80050002}));
    EXPECT_TRUE(cfg.widescreen_dome_call_sites.empty());

    // 48 is positive but has two bits set. Zero and negative values get the other message, so the
    // positive check has to precede the power-of-two check.
    EXPECT_EQ(load_error(game("[widescreen.bg2d]\nring_cols = 48\n")),
              "widescreen.bg2d.ring_cols must be a power of two");
    EXPECT_EQ(load_error(game("[widescreen.bg2d]\nring_cols = 0\n")),
              "widescreen.bg2d.ring_cols must be a positive 32-bit integer");
    EXPECT_EQ(load_error(game("[widescreen.bg2d]\nring_cols = -8\n")),
              "widescreen.bg2d.ring_cols must be a positive 32-bit integer");
    // TOML integers are 64-bit, so 2^32 arrives intact; it must be refused, not cut down to 0.
    EXPECT_EQ(load_error(game("[widescreen.bg2d]\npacket_cap = 4294967296\n")),
              "widescreen.bg2d.packet_cap must be a positive 32-bit integer");
}

// Here the bare header changes nothing, unlike [widescreen] itself. One field is compared with a
// config that lacks the table and the others with fixed values, so a changed default is noticed.
TEST(WidescreenBackground, EmptyBg2dKeepsTheDefaults)
{
    const GameConfig none = load_text(game(""));
    const GameConfig empty = load_text(game("[widescreen.bg2d]\n"));
    EXPECT_EQ(empty.widescreen_bg2d_ring_base, none.widescreen_bg2d_ring_base);
    EXPECT_EQ(empty.widescreen_bg2d_map_size_addr, 0x800CD338u);
    EXPECT_EQ(empty.widescreen_bg2d_layer_stride_addr, 0x8008EC10u);
    EXPECT_EQ(empty.widescreen_bg2d_ring_cols, 64u);
    EXPECT_EQ(empty.widescreen_bg2d_layer_struct_stride, 84u);
}

} // namespace
