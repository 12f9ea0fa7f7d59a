// The widescreen hooks of interpreted code, with the widescreen machinery's site tests and
// substitutes programmed per site: every row of the substitution and branch tables through the
// interpreter, the per-PC caches and their windows, and the backdrop classifier.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "core/text_source_guard.h"
#include "exec/dirty_ram_interp.h"
#include "exec/ws_interp_hooks.h"
#include "exec/ws_interp_services.h"
#include "geometry/ws_config.h"
#include "interp_runner.h"
#include "platform/ws_site_standins.h"

namespace {

using mips::i_type;
using mips::r_type;

constexpr u32 t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, a0 = 4, a1 = 5;
constexpr u32 kPc = 0x80040000u;
constexpr u32 kOtherPc = 0x80050000u;

class WsInterp : public ::testing::Test {
protected:
    void SetUp() override
    {
        interp_test::reset_machine(cpu_);
        ws_standin_reset();
        ws_interp_caches_reset();
        gpu_ws_config_reset();
        ws_activation_guard_pixels = 0;
        ws_mode = 1;
        g_ws_bd_from_interp = 0;
    }
    void TearDown() override
    {
        ws_mode = 0;
        gpu_ws_config_reset();
        g_psx_ws_sxy_cull_n = 0;
        ws_standin_reset();
        ws_interp_caches_reset();
    }
    // Runs the words at pc one instruction at a time (a branch takes its delay slot with it);
    // answers where execution continues after the last.
    u32 run(u32 pc, const std::vector<u32> &words, int steps)
    {
        interp_test::poke_words(pc, words);
        u32 next = pc;
        for (int i = 0; i < steps; ++i)
            next = interp_test::step(cpu_, next).next;
        return next;
    }
    CPUState cpu_{};
};

// ---- Substitutions ----

struct SubstitutionRow {
    const char *what;
    u32 word;
    std::vector<const char *> sites;                   // tests that match at the PC
    std::vector<std::pair<const char *, u32>> answers; // what substitutes answer
    std::vector<std::pair<u32, u32>> regs;             // registers before
    int margin;                                        // margin override (activation margin equals it)
    u32 dest, expected;                                // at the site
    u32 plain;                                         // the same instruction elsewhere
    const char *args_of = nullptr;                     // a substitute and the arguments it must see
    const char *args = nullptr;
};

TEST_F(WsInterp, EverySubstitutionRowUsesItsSiteTestAndSubstitute)
{
    const u32 addiu_t0_t1_5 = i_type(0x09, t1, t0, 5);
    const u32 slti_t0_t1_10 = i_type(0x0A, t1, t0, 10);
    const u32 sltiu_t0_t1_10 = i_type(0x0B, t1, t0, 10);
    const u32 slt_t0_t1_t2 = r_type(t1, t2, t0, 0, 0x2A);
    const u32 sltu_t0_t1_t2 = r_type(t1, t2, t0, 0, 0x2B);
    const std::vector<SubstitutionRow> rows = {
        {"ADDIU angle", addiu_t0_t1_5, {"psx_ws_angle_site"}, {{"psx_ws_angle_site", 0x1234}}, {{t1, 100}}, 0, t0, 0x1234, 105},
        {"ADDI angle", i_type(0x08, t1, t0, 5), {"psx_ws_angle_site"}, {{"psx_ws_angle_site", 0x99}}, {{t1, 1}}, 0, t0, 0x99, 6},
        {"ADDIU signed x bound from r0", i_type(0x09, 0, t0, 0xFF9C), {"psx_ws_is_signed_x_bound_site"},
         {{"psx_ws_screen_x_bound", 0xABC}}, {}, 0, t0, 0xABC, 0xFFFFFF9Cu, "psx_ws_screen_x_bound", "0xFFFFFF9C"},
        {"ADDIU bias lower", addiu_t0_t1_5, {"psx_ws_is_cull_bias_lower_site"}, {}, {{t1, 100}}, 10, t0, 95, 105},
        {"ADDIU bias", addiu_t0_t1_5, {"psx_ws_is_cull_bias_site"}, {}, {{t1, 100}}, 10, t0, 115, 105},
        {"ORI signed x bound", i_type(0x0D, 0, t0, 0x8000), {"psx_ws_is_signed_x_bound_site"},
         {{"psx_ws_screen_x_bound", 0x77}}, {}, 0, t0, 0x77, 0x8000, "psx_ws_screen_x_bound", "0x8000"},
        {"SLTI aspect cone", slti_t0_t1_10, {"psx_ws_aspect_cone_site"}, {{"psx_ws_aspect_cone_site", 7}}, {{t1, 20}}, 0, t0, 7, 0},
        {"SLTI keep", slti_t0_t1_10, {"psx_ws_cull_keep_site"}, {{"psx_ws_cull_keep_site", 1}}, {{t1, 20}}, 0, t0, 1, 0},
        {"SLTI depth", slti_t0_t1_10, {"psx_ws_is_cull_depth_site"}, {{"psx_ws_depth_bound", 50}}, {{t1, 20}}, 0, t0, 1, 0,
         "psx_ws_depth_bound", "0xA"},
        {"SLTI 0 at a screen-x site", i_type(0x0A, t1, t0, 0), {"psx_ws_is_cull_screen_x_site"},
         {{"psx_ws_cull_bltz_hi", 1}}, {{t1, 20}}, 0, t0, 1, 0, "psx_ws_cull_bltz_hi", "0x14"},
        {"SLTI lower", slti_t0_t1_10, {"psx_ws_is_cull_slti_lower_site"}, {{"psx_ws_cull_slti_lower", 1}}, {{t1, 20}}, 0, t0, 1, 0,
         "psx_ws_cull_slti_lower", "0x14, 0xA"},
        {"SLTI slti", slti_t0_t1_10, {"psx_ws_is_cull_slti_site"}, {{"psx_ws_cull_slti", 1}}, {{t1, 20}}, 0, t0, 1, 0},
        {"SLTIU keep", sltiu_t0_t1_10, {"psx_ws_cull_keep_site"}, {{"psx_ws_cull_keep_site", 1}}, {{t1, 20}}, 0, t0, 1, 0},
        {"SLTIU depth", sltiu_t0_t1_10, {"psx_ws_is_cull_depth_site"}, {{"psx_ws_depth_bound", 50}}, {{t1, 20}}, 0, t0, 1, 0},
        {"SLTIU vxrange", sltiu_t0_t1_10, {"psx_ws_is_cull_vxrange_site"}, {{"psx_ws_cull_vxrange", 1}}, {{t1, 20}}, 0, t0, 1, 0},
        // 25 < 10 + 2 x 10
        {"SLTIU range", sltiu_t0_t1_10, {"psx_ws_is_cull_range_site"}, {}, {{t1, 25}}, 10, t0, 1, 0},
        {"SLTIU screen x", sltiu_t0_t1_10, {"psx_ws_is_cull_screen_x_site"}, {{"psx_ws_cull_sltiu", 1}}, {{t1, 20}}, 0, t0, 1, 0},
        {"LUI signed x bound", i_type(0x0F, 0, t0, 0x0140), {"psx_ws_is_signed_x_bound_site"},
         {{"psx_ws_player_x_bound", 0x01800000}}, {}, 0, t0, 0x01800000, 0x01400000, "psx_ws_player_x_bound", "0x1400000"},
        {"LUI screen x", i_type(0x0F, 0, t0, 0x0140), {"psx_ws_is_cull_screen_x_site"}, {{"psx_ws_cull_lui_hi", 0x01500000}}, {},
         0, t0, 0x01500000, 0x01400000, "psx_ws_cull_lui_hi", "0x140"},
        {"SUBU negsub", r_type(0, t1, t0, 0, 0x23), {"psx_ws_is_cull_negsub_site"}, {}, {{t1, 5}}, 10, t0, 0xFFFFFFF1u, 0xFFFFFFFBu},
        {"SUB negsub", r_type(0, t1, t0, 0, 0x22), {"psx_ws_is_cull_negsub_site"}, {}, {{t1, 5}}, 10, t0, 0xFFFFFFF1u, 0xFFFFFFFBu},
        // v = t1 (register 9): the other operand is t2.
        {"AND sxy", r_type(t1, t2, t0, 0, 0x24), {"psx_ws_sxy_cull_vertex_reg"},
         {{"psx_ws_sxy_cull_vertex_reg", t1}, {"psx_ws_cull_sxy_and", 0x5555}}, {{t1, 0xF0F0}, {t2, 0xFF00}}, 0, t0, 0x5555,
         0xF000, "psx_ws_cull_sxy_and", "0xFF00, 0xF0F0, 0x9"},
        {"SLT scale", slt_t0_t1_t2, {"psx_ws_cull_scale_site"}, {{"psx_ws_cull_scale_site", 1}}, {{t1, 9}, {t2, 3}}, 0, t0, 1, 0},
        {"SLT aspect cone", slt_t0_t1_t2, {"psx_ws_aspect_cone_site"}, {{"psx_ws_aspect_cone_site", 1}}, {{t1, 9}, {t2, 3}}, 0, t0, 1, 0},
        {"SLT keep", slt_t0_t1_t2, {"psx_ws_cull_keep_site"}, {{"psx_ws_cull_keep_site", 1}}, {{t1, 9}, {t2, 3}}, 0, t0, 1, 0},
        {"SLTU packed x", sltu_t0_t1_t2, {"psx_ws_cull_packed_x_site"}, {{"psx_ws_cull_packed_x_site", 1}}, {{t1, 9}, {t2, 3}}, 0,
         t0, 1, 0, "psx_ws_cull_packed_x_site", "0x80040000, 0x12A402B, 0x9, 0x3"},
        {"SLTU scale", sltu_t0_t1_t2, {"psx_ws_cull_scale_site"}, {{"psx_ws_cull_scale_site", 1}}, {{t1, 9}, {t2, 3}}, 0, t0, 1, 0},
        {"SLTU keep", sltu_t0_t1_t2, {"psx_ws_cull_keep_site"}, {{"psx_ws_cull_keep_site", 1}}, {{t1, 9}, {t2, 3}}, 0, t0, 1, 0},
        {"SLTU band", sltu_t0_t1_t2, {"psx_ws_is_cull_screen_x_site"}, {{"psx_ws_cull_sltu_band", 1}}, {{t1, 9}, {t2, 3}}, 0, t0, 1, 0},
    };
    for (const SubstitutionRow &row : rows) {
        SCOPED_TRACE(row.what);
        for (const u32 pc : {kPc, kOtherPc}) {
            ws_standin_reset();
            for (const char *site : row.sites)
                ws_standin_site(site, kPc);
            for (const auto &[fn, value] : row.answers)
                ws_standin_answer(fn, value);
            gpu_ws_set_margin_override(row.margin);
            g_psx_ws_sxy_cull_n = 1;
            for (const auto &[reg, value] : row.regs)
                cpu_.gpr[reg] = value;
            cpu_.gpr[row.dest] = 0xDEADu;
            run(pc, {row.word, 0, 0}, 2);
            EXPECT_EQ(cpu_.gpr[row.dest], pc == kPc ? row.expected : row.plain) << std::hex << pc;
            if (row.args_of && pc == kPc) {
                EXPECT_EQ(ws_standin_last_args(row.args_of), row.args);
            }
        }
    }
}

TEST_F(WsInterp, AutomaticScreenWidthSitesNeedTheCullTestAroundThePc)
{
    ws_auto_cull_on_cfg = 1;
    ws_standin_answer("psx_ws_cull_slti", 1);
    ws_standin_answer("psx_ws_cull_sltiu", 1);
    struct Case {
        const char *what;
        u32 word;
        u32 has_screen_cull;
        u32 expected;
    };
    for (const Case &c : {Case{"SLTI 320 with a cull test", i_type(0x0A, t1, t0, 320), 1, 1},
                          Case{"SLTI 320 without", i_type(0x0A, t1, t0, 320), 0, 0},
                          Case{"SLTI 200 is no screen width", i_type(0x0A, t1, t0, 200), 1, 0},
                          Case{"SLTIU 321 with a cull test", i_type(0x0B, t1, t0, 321), 1, 1}}) {
        SCOPED_TRACE(c.what);
        ws_interp_caches_reset();
        ws_standin_answer("psx_ws_func_has_screen_cull", c.has_screen_cull);
        cpu_.gpr[t1] = 400;
        run(kPc, {c.word, 0}, 1);
        EXPECT_EQ(cpu_.gpr[t0], c.expected);
    }
}

TEST_F(WsInterp, LoadedValuesAreSubstitutedInTheLoadDelay)
{
    constexpr u32 kData = 0x80060000u;
    struct Case {
        const char *what;
        u32 op;
        const char *site;
        const char *substitute;
        u32 memory_half; // the halfword (or word) in memory
        u32 expected;
        const char *args;
    };
    for (const Case &c : {
             Case{"LW local viewport width", 0x23, "psx_ws_is_local_viewport_width_site", "psx_ws_local_viewport_width",
                  0x140, 0x777, "0x140"},
             Case{"LW plane nx", 0x23, "psx_ws_is_cull_plane_nx_site", "psx_ws_plane_nx", 0x140, 0x777, "0x140"},
             Case{"LW xclip", 0x23, "psx_ws_is_cull_xclip_load_site", "psx_ws_xclip_bound", 0x140, 0x777, "0x140"},
             Case{"LW clip edge", 0x23, "psx_ws_is_cull_clip_edge_x_load_site", "psx_ws_clip_edge_x", 0x140, 0x777,
                  "0x140, 0x140"},
             // LH sign-extends before the substitute sees the value; LHU does not.
             Case{"LH clip edge", 0x21, "psx_ws_is_cull_clip_edge_x_load_site", "psx_ws_clip_edge_x", 0xFFF0, 0x777,
                  "0xFFFFFFF0, 0x140"},
             Case{"LHU clip edge", 0x25, "psx_ws_is_cull_clip_edge_x_load_site", "psx_ws_clip_edge_x", 0xFFF0, 0x777,
                  "0xFFF0, 0x140"},
         }) {
        SCOPED_TRACE(c.what);
        ws_standin_reset();
        ws_standin_site(c.site, kPc);
        ws_standin_answer(c.substitute, 0x777);
        psx_write_word(kData, c.memory_half);
        cpu_.gpr[t1] = kData;
        cpu_.gpr[t0] = 0xDEADu;
        run(kPc, {i_type(c.op, t1, t0, 0), 0, 0, 0}, 3);
        EXPECT_EQ(cpu_.gpr[t0], c.expected);
        EXPECT_EQ(ws_standin_last_args(c.substitute), c.args);
    }
    // LH at an LW-only site loads plainly.
    ws_standin_reset();
    ws_standin_site("psx_ws_is_cull_plane_nx_site", kPc);
    ws_standin_answer("psx_ws_plane_nx", 0x777);
    cpu_.gpr[t0] = 0xDEADu;
    run(kPc, {i_type(0x21, t1, t0, 0), 0, 0, 0}, 3);
    EXPECT_EQ(cpu_.gpr[t0], 0xFFFFFFF0u);
}

TEST_F(WsInterp, ShAtABackdropSiteStoresTheBackdropX)
{
    constexpr u32 kData = 0x80060000u;
    ws_standin_site("psx_ws_is_backdrop_site", kPc);
    ws_standin_answer("psx_ws_backdrop_x", 0x12345u);
    cpu_.gpr[t1] = kData;
    cpu_.gpr[t0] = 0xAAAA8001u;
    run(kPc, {i_type(0x29, t1, t0, 2), 0}, 1);
    EXPECT_EQ(psx_read_word(kData), 0x23450000u);
    EXPECT_EQ(ws_standin_last_args("psx_ws_backdrop_x"), "0xFFFF8001");
    run(kOtherPc, {i_type(0x29, t1, t0, 0), 0}, 1);
    EXPECT_EQ(psx_read_word(kData), 0x23458001u);
}

TEST_F(WsInterp, WithWidescreenOffNoSiteIsConsulted)
{
    ws_mode = 0;
    ws_standin_site("psx_ws_is_cull_slti_site", kPc);
    ws_standin_answer("psx_ws_cull_slti", 1);
    cpu_.gpr[t1] = 20;
    run(kPc, {i_type(0x0A, t1, t0, 10), 0}, 1);
    EXPECT_EQ(cpu_.gpr[t0], 0u);
    EXPECT_EQ(ws_standin_calls("psx_ws_is_cull_slti_site"), 0);
    ws_mode = 1;
    run(kPc, {i_type(0x0A, t1, t0, 10), 0}, 1);
    EXPECT_EQ(cpu_.gpr[t0], 1u);
}

// ---- Branches ----

struct BranchRow {
    const char *what;
    u32 word;
    u32 rs_value, rt_value;
    const char *site;
    u32 answer;
    int margin;
    bool taken;
};

TEST_F(WsInterp, BranchTableAppliesKeepMaskedAndNclipWhereItsRowSays)
{
    const auto branch = [](u32 op, u32 rt_field) { return i_type(op, t1, rt_field, 4); };
    const u32 bltz = branch(0x01, 0), bgez = branch(0x01, 1), bltzal = branch(0x01, 0x10), bgezal = branch(0x01, 0x11);
    const u32 beq = branch(0x04, t2), bne = branch(0x05, t2), blez = branch(0x06, 0), bgtz = branch(0x07, 0);
    const u32 neg = 0xFFFFFFFBu;
    const char *keep = "psx_ws_is_cull_branch_keep_site";
    const char *masked = "psx_ws_masked_reject_site";
    const char *nclip = "psx_ws_nclip_branch";
    const std::vector<BranchRow> rows = {
        {"BLTZ keep", bltz, neg, 0, keep, 0, 10, false},
        {"BLTZ keep with the margin inactive", bltz, neg, 0, keep, 0, 0, true},
        {"BLTZ masked", bltz, 5, 0, masked, 1, 0, true},
        {"BLTZ nclip", bltz, 5, 0, nclip, 1, 0, true},
        {"BLTZ bltz site", bltz, 5, 0, "psx_ws_is_cull_bltz_site", 0, 0, false},
        {"BGEZ keep", bgez, 5, 0, keep, 0, 10, false},
        {"BGEZ masked", bgez, neg, 0, masked, 1, 0, true},
        {"BGEZ nclip", bgez, neg, 0, nclip, 1, 0, true},
        {"BLTZAL keep", bltzal, neg, 0, keep, 0, 10, false},
        {"BLTZAL masked", bltzal, 5, 0, masked, 1, 0, true},
        {"BGEZAL nclip", bgezal, neg, 0, nclip, 1, 0, true},
        {"BEQ keep", beq, 3, 3, keep, 0, 10, false},
        {"BEQ ignores masked", beq, 3, 4, masked, 1, 0, false},
        {"BEQ ignores nclip", beq, 3, 4, nclip, 1, 0, false},
        {"BNE keep", bne, 3, 4, keep, 0, 10, false},
        {"BNE masked", bne, 3, 3, masked, 1, 0, true},
        {"BNE ignores nclip", bne, 3, 3, nclip, 1, 0, false},
        {"BLEZ keep", blez, 0, 0, keep, 0, 10, false},
        {"BLEZ ignores masked", blez, 5, 0, masked, 1, 0, false},
        {"BLEZ nclip", blez, 5, 0, nclip, 1, 0, true},
        {"BGTZ keep", bgtz, 5, 0, keep, 0, 10, false},
        {"BGTZ nclip", bgtz, 0, 0, nclip, 1, 0, true},
    };
    for (const BranchRow &row : rows) {
        SCOPED_TRACE(row.what);
        ws_standin_reset();
        ws_interp_caches_reset();
        ws_standin_site(row.site, kPc);
        ws_standin_answer(row.site, row.answer);
        ws_standin_answer("psx_ws_cull_bltz", row.answer);
        gpu_ws_set_margin_override(row.margin);
        cpu_.gpr[t1] = row.rs_value;
        cpu_.gpr[t2] = row.rt_value;
        cpu_.gpr[31] = 0;
        const u32 next = run(kPc, {row.word, 0}, 1);
        EXPECT_EQ(next, row.taken ? kPc + 4 + 16 : kPc + 8);
        if ((row.word >> 26) == 1 && (row.word >> 16 & 0x10)) {
            EXPECT_EQ(cpu_.gpr[31], kPc + 8) << "the link is written either way";
        }
    }
}

TEST_F(WsInterp, BltzSiteTestsComeBeforeAutomaticCulling)
{
    ws_auto_cull_on_cfg = 1;
    ws_standin_answer("psx_ws_func_has_screen_cull", 1);
    ws_standin_answer("psx_ws_cull_bltz_at", 1);
    ws_standin_answer("psx_ws_cull_bltz", 1);
    ws_standin_answer("psx_ws_cull_bltz_hi", 0);
    const u32 bltz = i_type(0x01, t1, 0, 4);
    interp_test::poke_words(kPc, {bltz, 0});
    EXPECT_EQ(dirty_ram_bltz_taken(kPc, bltz, 5), 1) << "automatic: cull_bltz";
    EXPECT_EQ(ws_standin_last_args("psx_ws_cull_bltz"), "0x5");
    ws_standin_site("psx_ws_is_cull_screen_x_site", kPc);
    EXPECT_EQ(dirty_ram_bltz_taken(kPc, bltz, 0xFFFFFFFFu), 0) << "screen x: cull_bltz_hi";
    ws_standin_site("psx_ws_is_cull_bltz_site", kPc);
    EXPECT_EQ(dirty_ram_bltz_taken(kPc, bltz, 5), 1) << "bltz site: cull_bltz";
    ws_auto_cull_on_cfg = 0;
    ws_standin_reset();
    EXPECT_EQ(dirty_ram_bltz_taken(kPc, bltz, 5), 0);
    EXPECT_EQ(dirty_ram_bltz_taken(kPc, bltz, 0x80000000u), 1);
}

// ---- Caches and windows ----

TEST_F(WsInterp, BltzCacheHoldsWhilePcGenerationAndWordMatch)
{
    ws_auto_cull_on_cfg = 1;
    ws_standin_answer("psx_ws_func_has_screen_cull", 1);
    ws_standin_answer("psx_ws_cull_bltz_at", 1);
    ws_standin_answer("psx_ws_cull_bltz", 1);
    const u32 bltz = i_type(0x01, t1, 0, 4);
    interp_test::poke_words(kPc, {bltz});
    const auto detections = [] { return ws_standin_calls("psx_ws_func_has_screen_cull"); };
    EXPECT_EQ(dirty_ram_bltz_taken(kPc, bltz, 5), 1);
    EXPECT_EQ(detections(), 1);
    EXPECT_EQ(dirty_ram_bltz_taken(kPc, bltz, 5), 1);
    EXPECT_EQ(detections(), 1) << "cached";
    // The word in RAM changed: analysed again (now without a cull test around it).
    ws_standin_answer("psx_ws_func_has_screen_cull", 0);
    interp_test::poke_words(kPc, {i_type(0x01, t1, 0, 8)});
    EXPECT_EQ(dirty_ram_bltz_taken(kPc, bltz, 5), 0);
    EXPECT_EQ(detections(), 2);
    ++g_dirty_ram_code_gen;
    EXPECT_EQ(dirty_ram_bltz_taken(kPc, bltz, 5), 0);
    EXPECT_EQ(detections(), 3) << "a new code generation";
    // The same physical word through KSEG1 is another PC as executed.
    EXPECT_EQ(dirty_ram_bltz_taken(kPc | 0x20000000u, bltz, 5), 0);
    EXPECT_EQ(detections(), 4);
    // ws_cull_site keeps a cache of its own.
    EXPECT_EQ(ws_cull_site(kPc), 0);
    EXPECT_EQ(detections(), 5);
    EXPECT_EQ(ws_cull_site(kPc), 0);
    EXPECT_EQ(detections(), 5);
}

TEST_F(WsInterp, CullWindowsStartAtAddressZeroStopAtTheEndOfRamAndSkipPcsOutsideRam)
{
    ws_auto_cull_on_cfg = 1;
    ws_standin_answer("psx_ws_func_has_screen_cull", 1);
    ws_standin_answer("psx_ws_cull_bltz_at", 1);
    const u32 bltz = i_type(0x01, t1, 0, 4);
    const u32 last = g_psx_ram_size - 4;
    struct Case {
        u32 pc;
        const char *window; // count, index and the PC's word as the detector saw them
    };
    for (const Case &c : {Case{kPc, "0x100, 0x80, 0x5200004"}, Case{0x80000100u, "0xC0, 0x40, 0x5200004"},
                          Case{0x80000000u + last - 4, "0x82, 0x80, 0x5200004"},
                          // a mirror of RAM: folded with the RAM mask
                          Case{0x80000000u + g_psx_ram_size + 0x40000u, "0x100, 0x80, 0x5200004"}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.pc);
        interp_test::poke_words(c.pc & 0x9FFFFFFFu & (0x80000000u | g_psx_ram_mask), {bltz});
        dirty_ram_bltz_taken(c.pc, bltz, 5);
        EXPECT_EQ(ws_standin_last_args("psx_ws_cull_bltz_at"), c.window);
    }
    const int before = ws_standin_calls("psx_ws_func_has_screen_cull");
    for (u32 pc : {0x1F800100u, 0xBFC00100u, 0x9FC00100u, 0xFFFE0130u}) {
        EXPECT_EQ(dirty_ram_bltz_taken(pc, bltz, 5), 0);
        EXPECT_EQ(ws_cull_site(pc), 0);
        s32 span = 7;
        EXPECT_EQ(ws_backdrop_site(pc, &span), 0);
    }
    EXPECT_EQ(ws_standin_calls("psx_ws_func_has_screen_cull"), before) << "no window outside RAM";
}

TEST_F(WsInterp, SxyFoldWordReadsRamThroughTheMask)
{
    interp_test::poke_words(0x80040000u, {0x11223344u});
    interp_test::poke_words(0x80000000u + g_psx_ram_size - 4, {0x55667788u});
    struct Case {
        u32 address, word;
    };
    for (const Case &c : {Case{0x00040000u, 0x11223344u}, Case{0x00040000u + g_psx_ram_size, 0x11223344u},
                          Case{g_psx_ram_size - 4, 0x55667788u}, Case{0x007FFFFCu, 0x55667788u},
                          Case{0x00800000u, 0xFFFFFFFFu}, Case{0x80040000u, 0xFFFFFFFFu}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        EXPECT_EQ(sxy_fold_word(c.address), c.word);
    }
    // The AND row hands this reader to the SXY record test.
    g_psx_ws_sxy_cull_n = 1;
    ws_standin_site("psx_ws_sxy_cull_vertex_reg", kOtherPc);
    run(kPc, {r_type(t1, t2, t0, 0, 0x24), 0}, 1);
    EXPECT_EQ(ws_standin_last_args("psx_ws_sxy_cull_vertex_reg"), "0x80040000, 0x12A4024, 0x12A4024");
}

// ---- Backdrop classifier ----

constexpr u32 kBase = 0x80040000u;
constexpr u32 lui(u32 rt, u32 imm) { return i_type(0x0F, 0, rt, imm); }
constexpr u32 ori(u32 rt, u32 rs, u32 imm) { return i_type(0x0D, rs, rt, imm); }
constexpr u32 lh(u32 rt, u32 rs, u32 imm) { return i_type(0x21, rs, rt, imm); }
constexpr u32 addiu(u32 rt, u32 rs, s32 imm) { return i_type(0x09, rs, rt, static_cast<u32>(imm)); }

// The camera column computation, then ADDIU a0, q, first and ADDIU a1, q, second.
std::vector<u32> column_pattern(s32 first, s32 second, bool constant_first = true)
{
    return {lui(t0, 0x1F80), lh(t1, t0, 0x176), lui(t2, 0x6666), ori(t2, t2, 0x6667),
            constant_first ? mips::mult(t2, t1) : mips::mult(t1, t2), mips::mfhi(t3), mips::sra(t4, t3, 5),
            addiu(a0, t4, first), addiu(a1, t4, second), mips::jr(31), 0};
}

struct Kind {
    int kind;
    s32 span;
    bool operator==(const Kind &) const = default;
};
Kind kind_at(u32 pc)
{
    s32 span = -1;
    const int kind = ws_backdrop_site(pc, &span);
    return Kind{kind, span};
}
void PrintTo(const Kind &k, std::ostream *os) { *os << "kind " << k.kind << " span " << k.span; }

TEST_F(WsInterp, BackdropBoundsAreClassifiedByTheirImmediates)
{
    struct Case {
        const char *what;
        s32 first, second;
        bool constant_first;
        Kind at_first, at_second;
    };
    for (const Case &c : {Case{"-2 then 22", -2, 22, true, {1, 24}, {2, 24}},
                          Case{"22 then -2", 22, -2, true, {2, 24}, {1, 24}},
                          Case{"the camera as MULT's rs", -2, 22, false, {1, 24}, {2, 24}},
                          Case{"equal immediates", 5, 5, true, {0, 0}, {0, 0}}}) {
        SCOPED_TRACE(c.what);
        ws_interp_caches_reset();
        interp_test::poke_words(kBase, column_pattern(c.first, c.second, c.constant_first));
        EXPECT_EQ(kind_at(kBase + 4 * 7), c.at_first);
        EXPECT_EQ(kind_at(kBase + 4 * 8), c.at_second);
        EXPECT_EQ(kind_at(kBase + 4 * 6), (Kind{0, 0}));
    }
}

TEST_F(WsInterp, BackdropPatternsThatAreNotTheColumnComputationGiveNoSite)
{
    struct Case {
        const char *what;
        u32 index;
        u32 word;
    };
    for (const Case &c : {Case{"another constant", 3, ori(t2, t2, 0x6668)},
                          Case{"another camera address", 1, lh(t1, t0, 0x174)},
                          Case{"a shift other than 5", 6, mips::sra(t4, t3, 4)},
                          Case{"a branch before the SRA", 5, mips::beq(0, 0, 1)},
                          Case{"the first bound writes q", 7, addiu(t4, t4, -2)},
                          Case{"a call between the bounds", 7, mips::jal(0x80001000u)}}) {
        SCOPED_TRACE(c.what);
        ws_interp_caches_reset();
        std::vector<u32> words = column_pattern(-2, 22);
        if (c.word == mips::jal(0x80001000u))
            words.insert(words.begin() + 8, c.word);
        else
            words[c.index] = c.word;
        interp_test::poke_words(kBase, words);
        EXPECT_EQ(kind_at(kBase + 4 * 8).kind, 0);
        EXPECT_EQ(kind_at(kBase + 4 * 7).kind, 0);
    }
}

// The camera load reached only by a branch over a J: the word in the J's delay slot is not the
// writer; the branch's delay slot is.
TEST_F(WsInterp, TheWriterRuleFollowsTheOneBranchAcrossAJDelaySlot)
{
    const u32 j_away = mips::j(0x80001000u);
    struct Case {
        const char *what;
        std::vector<u32> head; // the words before LUI t2
        int kind;
    };
    const std::vector<Case> cases = {
        {"one branch", {lui(t0, 0x1F80), mips::beq(0, 0, 3), lh(t1, t0, 0x176), j_away, lh(t1, t0, 0)}, 1},
        {"no branch", {lui(t0, 0x1F80), 0, lh(t1, t0, 0x176), j_away, lh(t1, t0, 0)}, 0},
        {"two branches",
         {lui(t0, 0x1F80), mips::bne(0, 0, 4), mips::beq(0, 0, 3), lh(t1, t0, 0x176), j_away, lh(t1, t0, 0)},
         0},
        // Without the J the delay-slot load is the writer, and it reads elsewhere.
        {"no J", {lui(t0, 0x1F80), mips::beq(0, 0, 3), lh(t1, t0, 0x176), 0, lh(t1, t0, 0)}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ws_interp_caches_reset();
        std::vector<u32> words = c.head;
        const u32 first = static_cast<u32>(words.size()) + 5;
        for (u32 w : {lui(t2, 0x6666), ori(t2, t2, 0x6667), mips::mult(t2, t1), mips::mfhi(t3), mips::sra(t4, t3, 5),
                      addiu(a0, t4, -2), addiu(a1, t4, 22)})
            words.push_back(w);
        interp_test::poke_words(kBase, words);
        EXPECT_EQ(kind_at(kBase + 4 * first).kind, c.kind);
    }
}

TEST_F(WsInterp, TheClassifierKeepsAtMost32Sites)
{
    // The camera once, then 17 column computations of 7 words: the 17th pair finds the list full.
    std::vector<u32> words = {lui(t0, 0x1F80), lh(t1, t0, 0x176)};
    for (int i = 0; i < 17; ++i) {
        for (u32 w : {lui(t2, 0x6666), ori(t2, t2, 0x6667), mips::mult(t2, t1), mips::mfhi(t3), mips::sra(t4, t3, 5),
                      addiu(a0, t4, -2), addiu(a1, t4, 22 + i)})
            words.push_back(w);
    }
    interp_test::poke_words(kBase, words);
    const u32 sixteenth_second = kBase + 4 * (2 + 15 * 7 + 6);
    const u32 seventeenth_first = kBase + 4 * (2 + 16 * 7 + 5);
    EXPECT_EQ(kind_at(sixteenth_second), (Kind{2, 39}));
    EXPECT_EQ(kind_at(seventeenth_first), (Kind{0, 0}));
}

TEST_F(WsInterp, ABackdropSiteSubstitutesTheValueAndNotesTheTableRange)
{
    interp_test::poke_words(kBase, column_pattern(-2, 22));
    constexpr u32 kTable = 0x80070000u;
    interp_test::poke_words(kTable + 4 * 2, {0x100});
    psx_write_word(0x1F800174u, 0xFFF60000u); // camera x -10
    interp_test::poke_words(0x80071000u, {0xAB000000u});
    ws_standin_answer("psx_ws_backdrop_preload", 1);
    ws_standin_answer("psx_ws_backdrop_value", 0x777);
    cpu_.gpr[t4] = 40;
    cpu_.gpr[23] = 2;
    cpu_.gpr[20] = kTable;
    cpu_.gpr[16] = 0x80071000u;
    run(kBase + 4 * 7, {addiu(a0, t4, -2), addiu(0, t4, 22), 0}, 2);
    EXPECT_EQ(cpu_.gpr[a0], 0x777u);
    EXPECT_EQ(cpu_.gpr[0], 0u) << "r0 stays 0 at a site that writes it";
    // value 38, lower bound, span 24, and the interpreter's mark seen by the substitute
    EXPECT_EQ(ws_standin_calls("psx_ws_backdrop_value"), 2);
    EXPECT_EQ(ws_standin_last_args("psx_ws_backdrop_value"), "0x3E, 0x1, 0x18, 0x1");
    EXPECT_EQ(g_ws_bd_from_interp, 0);
    EXPECT_EQ(ws_standin_last_args("psx_ws_backdrop_ring_note"),
              "0x80040020, 0x2, 0x18, 0x3E, 0x777, 0x2, 0xFFFFFFF6, 0xAB, 0x80070000, 0x80071000");
    EXPECT_EQ(g_ws_backdrop_lo, kTable);
    EXPECT_EQ(g_ws_backdrop_hi, kTable + 0x100 + 0x400);

    // Without the preload the instruction runs plainly.
    ws_standin_answer("psx_ws_backdrop_preload", 0);
    run(kBase + 4 * 7, {addiu(a0, t4, -2), 0}, 1);
    EXPECT_EQ(cpu_.gpr[a0], 38u);
}

} // namespace
