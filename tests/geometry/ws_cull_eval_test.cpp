// The cull-site evaluators: every value and branch form against hand-worked results at margins of
// 0, 40 and a narrowing -9, the configured-aspect forms, the site forms and the NCLIP decisions.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "geometry/ws_cull_eval.h"
#include "geometry/ws_cull_sites.h"
#include "gpu/gpu.h"
#include "platform/standin_calls.h"
#include "tests/exec/interp_runner.h"

namespace {

using namespace mips;

// GP1(08h) 320 pixels wide and a display range of 320 dots: the cull half width is 160, so the
// margin on the 320-pixel basis equals the margin.
void show_320()
{
    // 0xC60 - 0x260 is 2560 dots, at 8 dots per pixel 320 pixels. Adding 2 and rounding down to a
    // multiple of 4 leaves 320, half of which is 160.
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));
}

class WsCullEval : public ::testing::Test {
protected:
    void SetUp() override
    {
        gpu_init();
        reset();
        show_320();
    }
    void TearDown() override { reset(); }
    static void reset()
    {
        // The full-2D switch is set after the settings are reset, so that the reset cannot undo
        // it.
        gpu_ws_cull_sites_reset();
        gpu_ws_config_reset();
        gpu_ws_set_full_2d(1); // frames of a wide game layout: none is a native-4:3 frame
        standin_calls_reset();
    }
};

// The evaluators take raw register values, so a negative number is passed as its two's complement
// pattern: -30 is 0xFFFFFFE2.
u32 neg(s32 v) { return static_cast<u32>(v); }

// One call with its expected result at either margin. The call is kept as a function so that it
// runs anew after the override has changed.
struct EvalRow {
    const char *what;
    std::function<u32()> call;
    u32 at_0;  // override 0: the unwidened result
    u32 at_40; // override 40
};

TEST_F(WsCullEval, EveryEvaluatorIsUnwidenedAtMarginZeroAndWidenedAtForty)
{
    // An override sets the margin but not the aspect. The depth form multiplies by 4/3 and the
    // plane form by 3/4 whether the margin is 40 or 53, and an override of 0 switches both off.
    gpu_ws_configure(16, 9, 0, 0, 1); // the aspect the depth and plane forms scale by
    // The margin M is added to a tested x or moves a bound outward, and the rows sit on both sides
    // of the new edge. The sltiu form tests x + M against 320 + 2*M: 359 becomes 399, under 400
    // and kept, while 360 becomes 400 and fails. The lui_hi and screen_x_bound forms leave a bound
    // of 0 alone. The cull_scale and player_x_bound forms multiply by (160 + M)/160, so 100
    // becomes 125. The keep_result and masked_reject forms swap in another decision while M is
    // positive.
    const std::vector<EvalRow> rows = {
        {"bltz(-30)", [] { return u32(psx_ws_cull_bltz(neg(-30))); }, 1, 0},
        {"bltz(-41)", [] { return u32(psx_ws_cull_bltz(neg(-41))); }, 1, 1},
        {"bltz(-40)", [] { return u32(psx_ws_cull_bltz(neg(-40))); }, 1, 0},
        {"bltz_hi(x -30)", [] { return u32(psx_ws_cull_bltz_hi(0xFFE20000u)); }, 1, 0},
        {"bltz_hi(x -41)", [] { return u32(psx_ws_cull_bltz_hi(0xFFD70000u)); }, 1, 1},
        {"bgez(-30)", [] { return u32(psx_ws_cull_bgez(neg(-30))); }, 0, 1},
        {"bgez(-41)", [] { return u32(psx_ws_cull_bgez(neg(-41))); }, 0, 0},
        {"slti(350, 320)", [] { return u32(psx_ws_cull_slti(350, 320)); }, 0, 1},
        {"slti(360, 320)", [] { return u32(psx_ws_cull_slti(360, 320)); }, 0, 0},
        {"slti_lower(-30, 0)", [] { return u32(psx_ws_cull_slti_lower(neg(-30), 0)); }, 1, 0},
        {"slti_lower(-41, 0)", [] { return u32(psx_ws_cull_slti_lower(neg(-41), 0)); }, 1, 1},
        {"slti_lower(-41, 0xFFFF)", [] { return u32(psx_ws_cull_slti_lower(neg(-41), 0xFFFF)); }, 1, 0},
        {"sltiu(-40, 320)", [] { return u32(psx_ws_cull_sltiu(neg(-40), 320)); }, 0, 1},
        {"sltiu(-41, 320)", [] { return u32(psx_ws_cull_sltiu(neg(-41), 320)); }, 0, 0},
        {"sltiu(359, 320)", [] { return u32(psx_ws_cull_sltiu(359, 320)); }, 0, 1},
        {"sltiu(360, 320)", [] { return u32(psx_ws_cull_sltiu(360, 320)); }, 0, 0},
        {"sltiu(0x10005, 320): the low half", [] { return u32(psx_ws_cull_sltiu(0x10005u, 320)); }, 1, 1},
        {"vxrange(x -30, 320)", [] { return u32(psx_ws_cull_vxrange(0x0001FFE2u, 320)); }, 0, 1},
        {"vxrange(359, 320)", [] { return u32(psx_ws_cull_vxrange(359, 320)); }, 0, 1},
        {"vxrange(360, 320)", [] { return u32(psx_ws_cull_vxrange(360, 320)); }, 0, 0},
        {"sltu_band(x -30, 320)", [] { return u32(psx_ws_cull_sltu_band(0xFFE2u, 320)); }, 0, 1},
        {"sltu_band(x -160, 320)", [] { return u32(psx_ws_cull_sltu_band(0xFF60u, 320)); }, 0, 1},
        {"sltu_band(x -161, 320)", [] { return u32(psx_ws_cull_sltu_band(0xFF5Fu, 320)); }, 0, 0},
        {"sltu_band(400, 320)", [] { return u32(psx_ws_cull_sltu_band(400, 320)); }, 0, 0},
        {"lui_hi(0)", [] { return psx_ws_cull_lui_hi(0); }, 0, 0},
        {"lui_hi(-1)", [] { return psx_ws_cull_lui_hi(0xFFFF); }, 0xFFFF0000u, neg(-41 * 65536)},
        {"lui_hi(320)", [] { return psx_ws_cull_lui_hi(0x140); }, 0x01400000u, 0x01680000u},
        {"sxy_and(x -20)", [] { return psx_ws_cull_sxy_and(0xFFFF8000u, 0x0010FFECu); }, 0x00108000u, 0x00100000u},
        {"sxy_and(x -40)", [] { return psx_ws_cull_sxy_and(0xFFFF8000u, 0x0010FFD8u); }, 0x00108000u, 0x00100000u},
        {"sxy_and(x -41)", [] { return psx_ws_cull_sxy_and(0xFFFF8000u, 0x0010FFD7u); }, 0x00108000u, 0x00108000u},
        {"sxy_and(bit 15 clear in a)", [] { return psx_ws_cull_sxy_and(0x00FF0000u, 0x0010FFECu); }, 0x00100000u,
         0x00100000u},
        {"screen_x_bound(0)", [] { return psx_ws_screen_x_bound(0, 0); }, 0, 0},
        {"screen_x_bound(-8)", [] { return psx_ws_screen_x_bound(-8, 0); }, neg(-8), neg(-48)},
        {"screen_x_bound(8)", [] { return psx_ws_screen_x_bound(8, 0); }, 8, 48},
        {"player_x_bound(160)", [] { return psx_ws_player_x_bound(160, 0); }, 160, 200},
        {"player_x_bound(-320)", [] { return psx_ws_player_x_bound(neg(-320), 0); }, neg(-320), neg(-400)},
        {"clip_edge_x(0, 320)", [] { return psx_ws_clip_edge_x(0, 320); }, 0, neg(-40)},
        {"clip_edge_x(320, 320)", [] { return psx_ws_clip_edge_x(320, 320); }, 320, 360},
        {"clip_edge_x(100, 320)", [] { return psx_ws_clip_edge_x(100, 320); }, 100, 100},
        {"xclip_bound(100)", [] { return psx_ws_xclip_bound(100); }, 100, 2147483647u},
        {"xclip_bound(-5)", [] { return psx_ws_xclip_bound(neg(-5)); }, neg(-5), 2147483647u},
        {"depth_bound(300)", [] { return psx_ws_depth_bound(300); }, 300, 400},
        {"depth_bound(-301)", [] { return psx_ws_depth_bound(neg(-301)); }, neg(-301), neg(-401)},
        {"plane_nx(-4096)", [] { return psx_ws_plane_nx(neg(-4096)); }, neg(-4096), neg(-3072)},
        {"plane_nx(2)", [] { return psx_ws_plane_nx(2); }, 2, 2},
        {"cull_scale(100, 160)", [] { return psx_ws_cull_scale(100, 160); }, 100, 125},
        {"cull_scale(100, 0)", [] { return psx_ws_cull_scale(100, 0); }, 100, 100},
        {"cull_scale(100, -160)", [] { return psx_ws_cull_scale(100, neg(-160)); }, 100, 100},
        {"keep_result(0, 1)", [] { return psx_ws_cull_keep_result(0, 1); }, 0, 1},
        {"keep_result(1, 0)", [] { return psx_ws_cull_keep_result(1, 0); }, 1, 0},
        {"keep_result(0, 2)", [] { return psx_ws_cull_keep_result(0, 2); }, 0, 1},
        {"masked_reject(1, 2)", [] { return psx_ws_masked_reject(1, 2); }, 1, 0},
        {"masked_reject(3, 2)", [] { return psx_ws_masked_reject(3, 2); }, 1, 1},
        {"masked_reject(0, 2)", [] { return psx_ws_masked_reject(0, 2); }, 0, 0},
    };
    for (const auto &[override_pixels, column] : {std::pair{0, 0}, std::pair{40, 1}}) {
        gpu_ws_set_margin_override(override_pixels);
        // The test stops here if the override is not the margin in force, as neither column of
        // results would then mean anything.
        ASSERT_EQ(psx_ws_x_margin(), override_pixels);
        for (const EvalRow &row : rows)
            EXPECT_EQ(row.call(), column == 0 ? row.at_0 : row.at_40) << row.what << " at " << override_pixels;
    }
}

TEST_F(WsCullEval, TheConfiguredAspectAndTheMarginOnThe320PixelBasisScaleTheirForms)
{
    // No override this time: the margin of 53 comes from the aspect itself, so the scale is
    // 213/160 instead of the round 200/160 of the table.
    gpu_ws_configure(16, 9, 0, 0, 1);
    ASSERT_EQ(psx_ws_x_margin(), 53);
    EXPECT_EQ(psx_ws_depth_bound(300), 400u);
    // The depth form rounds to nearest, so 401.33 goes down and 402.67 in the next check goes up.
    EXPECT_EQ(psx_ws_depth_bound(301), 401u) << "401.33";
    EXPECT_EQ(psx_ws_depth_bound(302), 403u) << "402.67";
    EXPECT_EQ(psx_ws_plane_nx(neg(-4096)), neg(-3072));
    EXPECT_EQ(psx_ws_plane_nx(neg(-6)), neg(-5)) << "-4.5 rounds away from zero";
    EXPECT_EQ(psx_ws_plane_nx(6), 5u);
    EXPECT_EQ(psx_ws_cull_scale(100, 160), 133u) << "133.125";
    EXPECT_EQ(psx_ws_cull_scale(neg(-100), 160), neg(-133)) << "truncated toward zero";
    EXPECT_EQ(psx_ws_cull_scale(100, 0), 100u);
    // An extent of 1 makes the factor 1 + 53 = 54, which takes both extremes out of the signed
    // 32-bit range. The result stops at the limit instead of wrapping to the other sign.
    EXPECT_EQ(psx_ws_cull_scale(0x7FFFFFFFu, 1), 0x7FFFFFFFu) << "clamped";
    EXPECT_EQ(psx_ws_cull_scale(0x80000000u, 1), 0x80000000u);
    EXPECT_EQ(psx_ws_player_x_bound(160, 0), 213u);
    // The value holds x 320 in its upper half. Times 213 it exceeds 32 bits before the division by
    // 160 brings it back to 426, which is 0x1AA.
    EXPECT_EQ(psx_ws_player_x_bound(0x01400000u, 0), 0x01AA0000u) << "a 64-bit product";

    // At 4:3 the ratio is 1/1 and the margin 0, so both aspect forms return their input.
    gpu_ws_configure(4, 3, 0, 0, 1);
    ASSERT_EQ(psx_ws_x_margin(), 0);
    EXPECT_EQ(psx_ws_depth_bound(300), 300u);
    EXPECT_EQ(psx_ws_plane_nx(neg(-4096)), neg(-4096));
}

// 5:4 in squeeze mode: M = ((15 - 16) * 160 + 8) / 16 = -9. The branch and x-bound forms that take
// M as it is narrow; every other form answers as the unwidened instruction.
TEST_F(WsCullEval, ANarrowingMarginReachesOnlyTheFormsThatTakeItAsItIs)
{
    gpu_ws_configure(5, 4, 0, 0, 1);
    ASSERT_EQ(psx_ws_x_margin(), -9);
    // With M = -9 the form tests 5 - 9 = -4, which is below zero, although 5 itself is not. At 9
    // the sum is exactly 0 and the branch is not taken.
    EXPECT_EQ(psx_ws_cull_bltz(5), 1);
    EXPECT_EQ(psx_ws_cull_bltz(9), 0);
    // The bound moves inward by 9, past zero: -8 + 9 = 1, and 8 - 9 = -1 on the other side.
    EXPECT_EQ(psx_ws_screen_x_bound(-8, 0), 1u);
    EXPECT_EQ(psx_ws_screen_x_bound(8, 0), neg(-1));
    EXPECT_EQ(psx_ws_cull_bgez(neg(-1)), 0);
    EXPECT_EQ(psx_ws_cull_bltz_hi(0xFFFF0000u), 1);
    // A narrowed bound would be 311 and reject 315, so the 1 shows that the plain comparison with
    // 320 was used.
    EXPECT_EQ(psx_ws_cull_slti(315, 320), 1);
    EXPECT_EQ(psx_ws_cull_slti_lower(neg(-1), 0), 1);
    EXPECT_EQ(psx_ws_cull_sltiu(315, 320), 1);
    EXPECT_EQ(psx_ws_cull_vxrange(315, 320), 1);
    EXPECT_EQ(psx_ws_cull_sltu_band(0xFFFFu, 320), 0);
    // The edge stays at 320; moved by the margin it would be 311, or 0x01370000.
    EXPECT_EQ(psx_ws_cull_lui_hi(0x140), 0x01400000u);
    EXPECT_EQ(psx_ws_cull_lui_hi(0), 0u);
    EXPECT_EQ(psx_ws_clip_edge_x(0, 320), 0u);
    EXPECT_EQ(psx_ws_xclip_bound(100), 100u);
    // The 5:4 ratio of 16/15 is configured, yet the depth stays at 300 instead of shrinking to
    // about 281. The scaling forms below stay plain too: 100 and 160 would otherwise be multiplied
    // by 151/160.
    EXPECT_EQ(psx_ws_depth_bound(300), 300u);
    EXPECT_EQ(psx_ws_cull_scale(100, 160), 100u);
    EXPECT_EQ(psx_ws_player_x_bound(160, 0), 160u);
    // Both decision forms need a positive margin before they replace the game's result.
    EXPECT_EQ(psx_ws_cull_keep_result(0, 1), 0u);
    EXPECT_EQ(psx_ws_masked_reject(1, 2), 1u);
}

// ---- Site forms ----

TEST_F(WsCullEval, SiteFormsAnswerAtTheirRecordsOnly)
{
    constexpr u32 kPc = 0x80040000u;
    const u32 sltu_word = sltu(t0, t1, t2), slt_word = slt(t0, t1, t2);
    // The second PC is registered for the scale table alone. The packed and keep tables take one
    // record, which leaves the second PC free for the checks without a match at the end.
    const u32 pcs[2] = {kPc, kPc + 4};
    const u32 packed_words[1] = {sltu_word};
    gpu_ws_set_packed_x_sites(pcs, packed_words, 1);
    const u32 keep_words[1] = {slt_word}, keep_results[1] = {1};
    gpu_ws_set_cull_keep_sites(pcs, keep_words, keep_results, 1);
    // The operand number chooses which side is scaled: 1 for rt in the SLT record, 0 for rs in the
    // SLTU record. The extent of 160 makes the factor (160 + M)/160.
    const u32 scale_words[2] = {slt_word, sltu_word}, operands[2] = {1, 0}, extents[2] = {160, 160};
    gpu_ws_set_cull_scale_sites(pcs, scale_words, operands, extents, 2);
    const u32 mask_words[1] = {bne(t0, 0, 4)}, masks[1] = {0x10};
    gpu_ws_set_masked_reject_sites(pcs, mask_words, masks, 1);

    for (const auto &[override_pixels, widened] : {std::pair{0, false}, std::pair{40, true}}) {
        SCOPED_TRACE(override_pixels);
        gpu_ws_set_margin_override(override_pixels);
        // 7 is neither of the two comparison results, so an output that was not written stands
        // out.
        u32 out = 7;
        // Packed x: a = x -5, b = edge 320; plainly 0xFFFB0000 < 0x01400000 is 0.
        EXPECT_EQ(psx_ws_cull_packed_x_site(kPc, sltu_word, 0xFFFB0000u, 0x01400000u, &out), 1);
        // The x values sit in the upper halves. At margin 40, -5 becomes 35 and is tested against
        // 320 + 80 = 400, so it passes.
        EXPECT_EQ(out, widened ? 1u : 0u);
        // -41 + 40 is still negative, and as an unsigned number it is far above the limit.
        EXPECT_EQ(psx_ws_cull_packed_x_site(kPc, sltu_word, 0xFFD70000u, 0x01400000u, &out), 1);
        EXPECT_EQ(out, 0u) << "x -41";
        EXPECT_EQ(psx_ws_cull_packed_x_site(kPc, sltu_word, 0x01670000u, 0x01400000u, &out), 1);
        EXPECT_EQ(out, widened ? 1u : 0u) << "x 359";
        // The site form widens only operands that look like an x in the upper half. A set low
        // half, an edge above 0x400 or an edge of 0 falls back to the plain unsigned comparison,
        // yet the call still returns 1, because the record matched.
        EXPECT_EQ(psx_ws_cull_packed_x_site(kPc, sltu_word, 0xFFFB0001u, 0x01400000u, &out), 1);
        EXPECT_EQ(out, 0u) << "a low half set: plain";
        EXPECT_EQ(psx_ws_cull_packed_x_site(kPc, sltu_word, 0xFFFB0000u, 0x04010000u, &out), 1);
        EXPECT_EQ(out, 0u) << "b above 0x400FFFF: plain";
        EXPECT_EQ(psx_ws_cull_packed_x_site(kPc, sltu_word, 0, 0, &out), 1);
        EXPECT_EQ(out, 0u) << "b 0: plain";
        // Keep: the record's result while widening.
        out = 7;
        // The plain result passed in is 0, so an output of 1 can come only from the record.
        EXPECT_EQ(psx_ws_cull_keep_site(kPc, slt_word, 0, &out), 1);
        EXPECT_EQ(out, widened ? 1u : 0u);
        // Scale: rt scaled for the SLT record (signed), rs for the SLTU one (unsigned).
        EXPECT_EQ(psx_ws_cull_scale_site(kPc, slt_word, 165, 160, &out), 1);
        EXPECT_EQ(out, widened ? 1u : 0u) << "165 < 160 * 200 / 160";
        // Compared as unsigned, -1 would be the largest value and the answer 0; the 1 shows that
        // the SLT record compares with sign at both margins.
        EXPECT_EQ(psx_ws_cull_scale_site(kPc, slt_word, neg(-1), 160, &out), 1);
        EXPECT_EQ(out, 1u) << "signed";
        EXPECT_EQ(psx_ws_cull_scale_site(kPc + 4, sltu_word, 150, 180, &out), 1);
        EXPECT_EQ(out, widened ? 0u : 1u) << "150 * 200 / 160 = 187 against 180";
        // The reverse of the signed check: a signed comparison would call -1 less than 180 and
        // give 1.
        EXPECT_EQ(psx_ws_cull_scale_site(kPc + 4, sltu_word, neg(-1), 180, &out), 1);
        EXPECT_EQ(out, 0u) << "unsigned";
        // Masked reject: (v AND 0x10) != 0 while widening, the branch's own decision otherwise.
        EXPECT_EQ(psx_ws_masked_reject_site(kPc, bne(t0, 0, 4), 0x21, 1), widened ? 0u : 1u);
        EXPECT_EQ(psx_ws_masked_reject_site(kPc, bne(t0, 0, 4), 0x10, 0), widened ? 1u : 0u);
    }

    // No record: 0, the output untouched; a null output still answers the match.
    u32 out = 7;
    // A record needs both its PC and its instruction word. This call has the right PC with another
    // word, and the next one the right word at a PC outside its table.
    EXPECT_EQ(psx_ws_cull_packed_x_site(kPc, slt_word, 1, 2, &out), 0);
    EXPECT_EQ(psx_ws_cull_keep_site(kPc + 4, slt_word, 0, &out), 0);
    EXPECT_EQ(psx_ws_cull_scale_site(kPc + 8, slt_word, 1, 2, &out), 0);
    EXPECT_EQ(out, 7u);
    // Override 40 is still in force after the loop and 0x10 passes the mask, so a match would give
    // 1. The 0 is the branch's own decision handed back.
    EXPECT_EQ(psx_ws_masked_reject_site(kPc + 4, bne(t0, 0, 4), 0x10, 0), 0u);
    EXPECT_EQ(psx_ws_cull_packed_x_site(kPc, sltu_word, 1, 2, nullptr), 1);
    EXPECT_EQ(psx_ws_cull_keep_site(kPc, slt_word, 0, nullptr), 1);
    EXPECT_EQ(psx_ws_cull_scale_site(kPc, slt_word, 1, 2, nullptr), 1);
}

// ---- NCLIP decisions ----

class WsNclip : public WsCullEval {
protected:
    void SetUp() override
    {
        // The base set-up resets the settings, so the margin and the switch must be set after it.
        WsCullEval::SetUp();
        gpu_ws_set_margin_override(40);
        ws_precise_nclip_cfg = 1;
    }
    static constexpr u32 kPc = 0x80040000u;
};

TEST_F(WsNclip, WithoutAnExactSignTheDecisionAndTheCountStay)
{
    const u32 word = blez(t0, 4);
    ASSERT_EQ(psx_mod_set_native_wide_nclip_sites(&kPc, &word, 1), 1);
    EXPECT_EQ(psx_ws_nclip_branch(kPc, word, 0, 1), 1u);
    EXPECT_EQ(psx_ws_nclip_branch(kPc, word, 5, 0), 0u);
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 0u);
    // The GTE was still asked once per branch: having no sign is its answer, not a reason to skip
    // the question.
    EXPECT_EQ(standin_calls_named("gte_nclip_native_wide_sign").size(), 2u);
}

TEST_F(WsNclip, AnExactSignDecidesTheBranchAndAChangeCountsARescue)
{
    struct Case {
        const char *what;
        u32 word;
        const char *sign;
        u32 taken, decided;
    };
    // The exact sign takes the place of the register in the branch's own test: BLEZ is taken for 0
    // and -1, BGTZ for +1, BLTZ for -1, BGEZ for 0 and +1. The register passed in is 0 throughout,
    // so it cannot explain the differences.
    const std::vector<Case> cases = {
        {"BLEZ, taken, sign +1: undone", blez(t0, 4), "1", 1, 0},
        {"BLEZ, not taken, sign 0", blez(t0, 4), "0", 0, 1},
        {"BLEZ, taken, sign -1: unchanged", blez(t0, 4), "-1", 1, 1},
        {"BGTZ, not taken, sign +1", bgtz(t0, 4), "1", 0, 1},
        {"BGTZ, taken, sign 0", bgtz(t0, 4), "0", 1, 0},
        {"BLTZ, not taken, sign -1", bltz(t0, 4), "-1", 0, 1},
        {"BLTZ, taken, sign 0", bltz(t0, 4), "0", 1, 0},
        {"BGEZ, taken, sign -1", bgez(t0, 4), "-1", 1, 0},
        {"BGEZ, not taken, sign 0", bgez(t0, 4), "0", 0, 1},
    };
    u64 rescues = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The table is set again with the word of this row, which also starts the rescue count
        // again. That is why the count is compared with 0 or 1 and not with a running total.
        ASSERT_EQ(psx_mod_set_native_wide_nclip_sites(&kPc, &c.word, 1), 1);
        standin_answer_set("gte_nclip_native_wide_sign", c.sign);
        // 0xA0040000 is the uncached address of the same instruction and must match the site
        // registered at 0x80040000.
        EXPECT_EQ(psx_ws_nclip_branch(kPc | 0x20000000u, c.word, 0, c.taken), c.decided);
        EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), c.decided != c.taken ? 1u : 0u);
        rescues += c.decided != c.taken;
    }
    // Eight of the nine rows change the decision; BLEZ taken with sign -1 agrees with the game and
    // does not count.
    EXPECT_EQ(rescues, 8u);
}

TEST_F(WsNclip, OnlyAtASiteWithItsWordWhilePreciseNclipAndTheMarginHold)
{
    const u32 word = blez(t0, 4);
    ASSERT_EQ(psx_mod_set_native_wide_nclip_sites(&kPc, &word, 1), 1);
    // A sign of +1 would undo a taken BLEZ, so each 1 below shows that the sign was not used.
    standin_answer_set("gte_nclip_native_wide_sign", "1");
    EXPECT_EQ(psx_ws_nclip_branch(kPc + 4, word, 0, 1), 1u) << "another PC";
    EXPECT_EQ(psx_ws_nclip_branch(kPc, blez(t1, 4), 0, 1), 1u) << "another word";
    ws_precise_nclip_cfg = 0;
    EXPECT_EQ(psx_ws_nclip_branch(kPc, word, 0, 1), 1u) << "precise NCLIP off";
    // The switch goes back on before the margin is cleared, so that the last check fails on the
    // margin alone.
    ws_precise_nclip_cfg = 1;
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(psx_ws_nclip_branch(kPc, word, 0, 1), 1u) << "margin 0";
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 0u);
    EXPECT_TRUE(standin_calls_named("gte_nclip_native_wide_sign").empty()) << "the GTE is not asked";
}

TEST_F(WsNclip, APreviousSignSiteAsksForTheNclipBeforeTheLatest)
{
    const u32 pcs[2] = {kPc, kPc + 8};
    const u32 words[2] = {blez(t0, 4), blez(t1, 4)};
    ASSERT_EQ(psx_mod_set_native_wide_nclip_sites(pcs, words, 2), 1);
    // The site must already be in the NCLIP table with the same word; this call then marks it as
    // reading the earlier sign. The first site keeps reading the latest one.
    ASSERT_EQ(psx_mod_set_native_wide_nclip_previous_site(kPc + 8, words[1]), 1);
    standin_answer_set("gte_nclip_native_wide_previous_sign", "1");
    // The previous sign of +1 undoes the taken BLEZ. The same answer must not reach the first
    // site, which asks the other question and gets no sign.
    EXPECT_EQ(psx_ws_nclip_branch(kPc + 8, words[1], neg(-3), 1), 0u);
    EXPECT_EQ(psx_ws_nclip_branch(kPc, words[0], neg(-3), 1), 1u) << "the latest NCLIP has no exact sign";
    ASSERT_EQ(standin_calls_named("gte_nclip_native_wide_previous_sign").size(), 1u);
    // The register value is passed on to the GTE as a signed number.
    EXPECT_EQ(standin_calls_named("gte_nclip_native_wide_previous_sign")[0].args, "-3");
    EXPECT_EQ(standin_calls_named("gte_nclip_native_wide_sign").size(), 1u);
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 1u);
}

TEST_F(WsNclip, AZeroSiteRescuesAFrontFacingZeroOnly)
{
    const u32 word = blez(t0, 4);
    ASSERT_EQ(psx_mod_set_native_wide_nclip_zero_sites(&kPc, &word, 1), 1);
    // Also an NCLIP site with the same PC and word: the zero site decides first.
    ASSERT_EQ(psx_mod_set_native_wide_nclip_sites(&kPc, &word, 1), 1);
    // An answer that must stay unused: the last check of this test shows that the general sign is
    // not asked for, even though the PC and word are in both tables.
    standin_answer_set("gte_nclip_native_wide_sign", "-1");
    EXPECT_EQ(psx_ws_nclip_branch(kPc, word, 0, 1), 1u) << "not front-facing";
    // A zero site acts on a register value of exactly 0. For -5 the branch stays as the game
    // decided, and the search does not go on to the NCLIP table.
    EXPECT_EQ(psx_ws_nclip_branch(kPc, word, neg(-5), 1), 1u) << "nonzero: the game's own decision";
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 0u);
    // Now the zero counts as front-facing, so the taken BLEZ is undone and counted as one rescue.
    standin_answer_set("gte_nclip_zero_positive", "1");
    EXPECT_EQ(psx_ws_nclip_branch(kPc, word, 0, 1), 0u);
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 1u);
    // The question carries the register value and the PC of the branch.
    EXPECT_EQ(standin_calls_named("gte_nclip_zero_positive").back().args, "0, 0x80040000");
    EXPECT_TRUE(standin_calls_named("gte_nclip_native_wide_sign").empty());
}

} // namespace
