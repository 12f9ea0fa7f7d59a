// The widescreen hooks of interpreted code with the cull sites listed at the instruction under test:
// every row of the substitution and branch tables through the interpreter, the order in which one
// instruction's sites are consulted, the per-PC caches and their windows, and the backdrop
// classifier. Local viewports and backdrops answer from programmable stand-ins; the cull sites, the
// aspect cone and the angle sites are the real ones, with results worked out by hand, mostly at a
// margin of 10.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "core/text_source_guard.h"
#include "exec/dirty_ram_interp.h"
#include "exec/ws_interp_hooks.h"
#include "exec/ws_interp_services.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_internal.h"
#include "geometry/widescreen.h"
#include "geometry/ws_backdrop.h"
#include "geometry/ws_config.h"
#include "geometry/ws_cull_sites.h"
#include "geometry/ws_local_view.h"
#include "geometry/ws_native_wide.h"
#include "gpu/gpu.h"
#include "gpu/gpu_widescreen.h"
#include "interp_runner.h"
#include "platform/standin_calls.h"

namespace {

using mips::i_type;
using mips::r_type;

constexpr u32 t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, a0 = 4, a1 = 5;
constexpr u32 kPc = 0x80040000u;
constexpr u32 kOtherPc = 0x80050000u;
// The aspect cone's camera looks along z: its forward vector (0, 4096, 0) lies at kForward. An
// object at depth 4096 is inside the 45-degree cone (threshold 724) up to x = 4096.9 at margin 0,
// 4352.9 at margin 10.
constexpr u32 kForward = 0x80070000u, kObject = 0x80071000u;
constexpr u32 a2 = 6, a3 = 7;
// The exact NCLIP sign -1, as a site's value.
constexpr u32 neg_one() { return 0xFFFFFFFFu; }

// The kinds of site an instruction can stand at.
enum class Site {
    Angle,
    Cone, // object in a0, x, z and y in a1, a2, a3
    LocalViewportWidth, // a 640-pixel display split in two halves of 320
    SignedXBound,
    BiasLower,
    Bias,
    Keep,
    Depth,
    ScreenX,
    SltiLower,
    Slti,
    Vxrange,
    Range,
    Negsub,
    Scale,
    PackedX,
    PlaneNx,
    XclipLoad,
    ClipEdge,
    Bltz,
    Bgez,
    BranchKeep,
    MaskedReject,
    Nclip,
    NclipZero,
    Sxy,
};

// One site: its kind and, by kind, the stand-in's answer, the keep result, the reject mask, the
// scaled operand (with the half extent), the clip-edge width, the vertex register, the exact NCLIP
// sign the GTE reports or whether a front-facing zero is reported.
struct SiteDef {
    Site kind;
    u32 value = 0;
    u32 extent = 0;
};

// The cull sites of one test, all at (pc, word) of their own, handed to the real setters whole.
class Sites {
public:
    Sites &add(const SiteDef &def, u32 pc, u32 word)
    {
        entries_.push_back(Entry{def, pc, word});
        return *this;
    }
    // Both halves of a 640-pixel split drawn in the last frame, with local viewports on; else the
    // whole 320-pixel picture.
    static void show_split_view(bool on)
    {
        gpu_write_gp1(on ? 0x08000003u : 0x08000001u);
        gpu_ws_set_netplay_local_viewport(on ? 1 : 0, 0);
        split_recent_left_age = split_recent_right_age = on ? 0 : 255;
    }

    Sites &add(const std::vector<SiteDef> &defs, u32 pc, u32 word)
    {
        for (const SiteDef &def : defs) add(def, pc, word);
        return *this;
    }

    void apply() const
    {
        ws_backdrop_reset();
        standin_calls_reset();
        std::vector<u32> lists[kListCount];
        std::vector<u32> keep_pcs, keep_words, keep_results, scale_pcs, scale_words, operands, extents;
        std::vector<u32> mask_pcs, mask_words, masks, packed_pcs, packed_words, bound_pcs, bound_words;
        std::vector<u32> nclip_pcs, nclip_words, zero_pcs, zero_words;
        std::vector<u32> kinds, fold_pcs, fold_words, regs, test_pcs, test_words;
        std::vector<u32> angle_pcs, angle_words, cone_pcs, cone_words;
        int clip_edge_width = 0;
        bool split_view = false;
        gpu_ws_set_local_viewport_width_sites(nullptr, 0);
        for (const Entry &e : entries_) {
            const u32 pc = e.pc, word = e.word, value = e.def.value;
            switch (e.def.kind) {
            case Site::Angle: angle_pcs.push_back(pc), angle_words.push_back(word); break;
            case Site::Cone: cone_pcs.push_back(pc), cone_words.push_back(word); break;
            case Site::LocalViewportWidth:
                gpu_ws_set_local_viewport_width_sites(&pc, 1);
                split_view = true;
                break;
            case Site::SignedXBound: bound_pcs.push_back(pc), bound_words.push_back(word); break;
            case Site::Keep: keep_pcs.push_back(pc), keep_words.push_back(word), keep_results.push_back(value); break;
            case Site::Scale:
                scale_pcs.push_back(pc), scale_words.push_back(word), operands.push_back(value);
                extents.push_back(e.def.extent);
                break;
            case Site::PackedX: packed_pcs.push_back(pc), packed_words.push_back(word); break;
            case Site::MaskedReject: mask_pcs.push_back(pc), mask_words.push_back(word), masks.push_back(value); break;
            case Site::Nclip:
                nclip_pcs.push_back(pc), nclip_words.push_back(word);
                standin_answer_set("gte_nclip_native_wide_sign", std::to_string(static_cast<s32>(value)));
                break;
            case Site::NclipZero:
                zero_pcs.push_back(pc), zero_words.push_back(word);
                standin_answer_set("gte_nclip_zero_positive", std::to_string(value));
                break;
            case Site::Sxy: add_sxy(pc, word, value, kinds, fold_pcs, fold_words, regs, test_pcs, test_words); break;
            case Site::ClipEdge: clip_edge_width = static_cast<int>(value); [[fallthrough]];
            default: lists[list_of(e.def.kind)].push_back(pc); break;
            }
        }
        show_split_view(split_view);
        const auto n = [](const std::vector<u32> &v) { return static_cast<int>(v.size()); };
        gpu_ws_set_signed_x_bound_sites(bound_pcs.data(), bound_words.data(), n(bound_pcs));
        gpu_ws_set_bias_lower_cull_sites(lists[kBiasLower].data(), n(lists[kBiasLower]));
        gpu_ws_set_explicit_cull_sites(lists[kBias].data(), n(lists[kBias]), lists[kSlti].data(), n(lists[kSlti]),
                                       lists[kRange].data(), n(lists[kRange]));
        gpu_ws_set_depth_cull_sites(lists[kDepth].data(), n(lists[kDepth]));
        gpu_ws_set_cull_screen_x_sites(lists[kScreenX].data(), n(lists[kScreenX]));
        gpu_ws_set_slti_lower_cull_sites(lists[kSltiLower].data(), n(lists[kSltiLower]));
        gpu_ws_set_vxrange_cull_sites(lists[kVxrange].data(), n(lists[kVxrange]));
        gpu_ws_set_negsub_cull_sites(lists[kNegsub].data(), n(lists[kNegsub]));
        gpu_ws_set_plane_nx_sites(lists[kPlaneNx].data(), n(lists[kPlaneNx]));
        gpu_ws_set_xclip_load_sites(lists[kXclipLoad].data(), n(lists[kXclipLoad]));
        gpu_ws_set_clip_edge_x_load_sites(lists[kClipEdge].data(), n(lists[kClipEdge]), clip_edge_width);
        gpu_ws_set_branch_cull_sites(lists[kBltz].data(), n(lists[kBltz]), lists[kBgez].data(), n(lists[kBgez]),
                                     lists[kBranchKeep].data(), n(lists[kBranchKeep]));
        gpu_ws_set_cull_keep_sites(keep_pcs.data(), keep_words.data(), keep_results.data(), n(keep_pcs));
        gpu_ws_set_cull_scale_sites(scale_pcs.data(), scale_words.data(), operands.data(), extents.data(),
                                    n(scale_pcs));
        gpu_ws_set_masked_reject_sites(mask_pcs.data(), mask_words.data(), masks.data(), n(mask_pcs));
        gpu_ws_set_packed_x_sites(packed_pcs.data(), packed_words.data(), n(packed_pcs));
        psx_mod_set_native_wide_nclip_sites(nclip_pcs.data(), nclip_words.data(), n(nclip_pcs));
        psx_mod_set_native_wide_nclip_zero_sites(zero_pcs.data(), zero_words.data(), n(zero_pcs));
        gpu_ws_set_sxy_cull_sites(kinds.data(), fold_pcs.data(), fold_words.data(), regs.data(), test_pcs.data(),
                                  test_words.data(), n(kinds));
        gpu_ws_set_angle_sites(angle_pcs.data(), angle_words.data(), n(angle_pcs));
        set_cone(cone_pcs, cone_words);
    }

private:
    struct Entry {
        SiteDef def;
        u32 pc, word;
    };
    enum List { kBiasLower, kBias, kSlti, kRange, kDepth, kScreenX, kSltiLower, kVxrange, kNegsub, kPlaneNx,
                kXclipLoad, kClipEdge, kBltz, kBgez, kBranchKeep, kListCount };

    static List list_of(Site kind)
    {
        switch (kind) {
        case Site::BiasLower: return kBiasLower;
        case Site::Bias: return kBias;
        case Site::Slti: return kSlti;
        case Site::Range: return kRange;
        case Site::Depth: return kDepth;
        case Site::ScreenX: return kScreenX;
        case Site::SltiLower: return kSltiLower;
        case Site::Vxrange: return kVxrange;
        case Site::Negsub: return kNegsub;
        case Site::PlaneNx: return kPlaneNx;
        case Site::XclipLoad: return kXclipLoad;
        case Site::ClipEdge: return kClipEdge;
        case Site::Bltz: return kBltz;
        case Site::Bgez: return kBgez;
        default: return kBranchKeep;
        }
    }

    static void set_cone(const std::vector<u32> &pcs, const std::vector<u32> &words)
    {
        const int n = static_cast<int>(pcs.size());
        const std::vector<u32> thresholds(pcs.size(), 724), object(pcs.size(), a0), x(pcs.size(), a1),
            z(pcs.size(), a2), y(pcs.size(), a3);
        gpu_ws_set_aspect_cone(pcs.data(), words.data(), thresholds.data(), object.data(), x.data(), z.data(),
                               y.data(), nullptr, n, kForward, nullptr, 0, 0, 0, nullptr, nullptr, nullptr);
        interp_test::poke_words(kForward, {4096u << 16, 0});
    }

    // A triangle whose first fold is (pc, word) with vertex register reg; its other two folds and
    // its consumer stand 0x100 bytes on.
    static void add_sxy(u32 pc, u32 word, u32 reg, std::vector<u32> &kinds, std::vector<u32> &fold_pcs,
                        std::vector<u32> &fold_words, std::vector<u32> &regs, std::vector<u32> &test_pcs,
                        std::vector<u32> &test_words)
    {
        const u32 other_fold = r_type(t3, t4, t3, 0, 0x24);
        const u32 consumer = i_type(0x01, t3, 0, 4);
        interp_test::poke_words(pc + 0x100, {other_fold, other_fold, consumer});
        kinds.push_back(3);
        for (u32 w : {pc, pc + 0x100, pc + 0x104, 0u}) fold_pcs.push_back(w);
        for (u32 w : {word, other_fold, other_fold, 0u}) fold_words.push_back(w);
        for (u32 r : {reg, t3, t4, 0u}) regs.push_back(r);
        test_pcs.push_back(pc + 0x108);
        test_words.push_back(consumer);
    }

    std::vector<Entry> entries_;
};

class WsInterp : public ::testing::Test {
protected:
    void SetUp() override
    {
        interp_test::reset_machine(cpu_);
        gpu_init();
        gpu_write_gp1(0x08000001u);                         // 320 pixels wide
        gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12)); // 320 dots: the cull half width is 160
        reset();
        gpu_ws_configure(16, 9, 0, 0, 1);
        g_ws_bd_from_interp = 0;
    }
    void TearDown() override
    {
        reset();
        ws_mode = 0;
    }
    static void reset()
    {
        ws_backdrop_reset();
        ws_native_wide_switches_reset();
        ws_interp_caches_reset();
        gpu_ws_config_reset();
        gpu_ws_cull_sites_reset();
        standin_calls_reset();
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
    std::vector<SiteDef> sites;           // at kPc, with the row's word
    std::vector<std::pair<u32, u32>> regs; // registers before
    int margin;                            // margin override (the activation margin equals it)
    u32 dest, expected;                    // at the site
    u32 plain;                             // the same instruction elsewhere
};

TEST_F(WsInterp, EverySubstitutionRowUsesItsSiteAndEvaluator)
{
    const u32 addiu_t0_t1_5 = i_type(0x09, t1, t0, 5);
    const u32 slti_t0_t1_10 = i_type(0x0A, t1, t0, 10);
    const u32 sltiu_t0_t1_10 = i_type(0x0B, t1, t0, 10);
    const u32 slt_t0_t1_t2 = r_type(t1, t2, t0, 0, 0x2A);
    const u32 sltu_t0_t1_t2 = r_type(t1, t2, t0, 0, 0x2B);
    const std::vector<SubstitutionRow> rows = {
        // The immediate is the angle: 512 (45 degrees) widened at 16:9 is 604.
        {"ADDIU angle", i_type(0x09, t1, t0, 512), {{Site::Angle}}, {{t1, 100}}, 53, t0, 604, 612},
        {"ADDI angle", i_type(0x08, t1, t0, 512), {{Site::Angle}}, {{t1, 1}}, 53, t0, 604, 513},
        // screen_x_bound(-100) = -100 - 10
        {"ADDIU signed x bound from r0", i_type(0x09, 0, t0, 0xFF9C), {{Site::SignedXBound}}, {}, 10, t0,
         0xFFFFFF92u, 0xFFFFFF9Cu},
        {"ADDIU signed x bound needs rs r0", addiu_t0_t1_5, {{Site::SignedXBound}}, {{t1, 100}}, 10, t0, 105, 105},
        {"ADDIU bias lower", addiu_t0_t1_5, {{Site::BiasLower}}, {{t1, 100}}, 10, t0, 95, 105},
        {"ADDIU bias", addiu_t0_t1_5, {{Site::Bias}}, {{t1, 100}}, 10, t0, 115, 105},
        // screen_x_bound of the zero-extended immediate: 32768 + 10
        {"ORI signed x bound", i_type(0x0D, 0, t0, 0x8000), {{Site::SignedXBound}}, {}, 10, t0, 0x800A, 0x8000},
        // The game rejects (5 < 10); x 4300 lies in the cone widened by 10.
        {"SLTI aspect cone", slti_t0_t1_10, {{Site::Cone}}, {{t1, 5}, {a0, kObject}, {a1, 4300}, {a2, 4096}, {a3, 0}},
         10, t0, 0, 1},
        {"SLTI keep", slti_t0_t1_10, {{Site::Keep, 1}}, {{t1, 20}}, 10, t0, 1, 0},
        // 12 < depth_bound(10) = 10 * 48 / 36 = 13.3 -> 13
        {"SLTI depth", slti_t0_t1_10, {{Site::Depth}}, {{t1, 12}}, 10, t0, 1, 0},
        // x -10 packed: -655360 < -10 * 65536 fails
        {"SLTI 0 at a screen-x site", i_type(0x0A, t1, t0, 0), {{Site::ScreenX}}, {{t1, 0xFFF60000u}}, 10, t0, 0, 1},
        {"SLTI 10 at a screen-x site is no packed test", slti_t0_t1_10, {{Site::ScreenX}}, {{t1, 12}}, 10, t0, 0, 0},
        // 5 < 10 - 10 fails
        {"SLTI lower", slti_t0_t1_10, {{Site::SltiLower}}, {{t1, 5}}, 10, t0, 0, 1},
        {"SLTI slti", slti_t0_t1_10, {{Site::Slti}}, {{t1, 15}}, 10, t0, 1, 0},
        {"SLTIU keep", sltiu_t0_t1_10, {{Site::Keep, 1}}, {{t1, 20}}, 10, t0, 1, 0},
        {"SLTIU depth", sltiu_t0_t1_10, {{Site::Depth}}, {{t1, 12}}, 10, t0, 1, 0},
        // (0xFFFB + 10) & 0xFFFF = 5 < 2 * 10 + 10
        {"SLTIU vxrange", sltiu_t0_t1_10, {{Site::Vxrange}}, {{t1, 0xFFFB}}, 10, t0, 1, 0},
        // 25 < 10 + 2 x 10
        {"SLTIU range", sltiu_t0_t1_10, {{Site::Range}}, {{t1, 25}}, 10, t0, 1, 0},
        // -5 + 10 < 10 + 20
        {"SLTIU screen x", sltiu_t0_t1_10, {{Site::ScreenX}}, {{t1, 0xFFFB}}, 10, t0, 1, 0},
        // 0x01400000 * (320 + 20) / 320
        {"LUI signed x bound", i_type(0x0F, 0, t0, 0x0140), {{Site::SignedXBound}}, {}, 10, t0, 0x01540000u,
         0x01400000u},
        {"LUI screen x", i_type(0x0F, 0, t0, 0x0140), {{Site::ScreenX}}, {}, 10, t0, 0x014A0000u, 0x01400000u},
        {"SUBU negsub", r_type(0, t1, t0, 0, 0x23), {{Site::Negsub}}, {{t1, 5}}, 10, t0, 0xFFFFFFF1u, 0xFFFFFFFBu},
        {"SUB negsub", r_type(0, t1, t0, 0, 0x22), {{Site::Negsub}}, {{t1, 5}}, 10, t0, 0xFFFFFFF1u, 0xFFFFFFFBu},
        {"SUBU negsub needs rs r0", r_type(t2, t1, t0, 0, 0x23), {{Site::Negsub}}, {{t1, 5}, {t2, 7}}, 10, t0, 2, 2},
        // The vertex (x -5) in rs, then in rt: bit 15 of the fold is cleared.
        {"AND sxy, vertex in rs", r_type(t1, t2, t0, 0, 0x24), {{Site::Sxy, t1}}, {{t1, 0x0010FFFBu}, {t2, 0xFFFF8000u}},
         10, t0, 0x00100000u, 0x00108000u},
        {"AND sxy, vertex in rt", r_type(t2, t1, t0, 0, 0x24), {{Site::Sxy, t1}}, {{t1, 0x0010FFFBu}, {t2, 0xFFFF8000u}},
         10, t0, 0x00100000u, 0x00108000u},
        // 165 < 160 * (160 + 10) / 160
        {"SLT scale", slt_t0_t1_t2, {{Site::Scale, 1, 160}}, {{t1, 165}, {t2, 160}}, 10, t0, 1, 0},
        {"SLT aspect cone", slt_t0_t1_t2, {{Site::Cone}},
         {{t1, 1}, {t2, 3}, {a0, kObject}, {a1, 4300}, {a2, 4096}, {a3, 0}}, 10, t0, 0, 1},
        {"SLT keep", slt_t0_t1_t2, {{Site::Keep, 1}}, {{t1, 9}, {t2, 3}}, 10, t0, 1, 0},
        // x -5 against the edge 320: -10 <= -5 < 330
        {"SLTU packed x", sltu_t0_t1_t2, {{Site::PackedX}}, {{t1, 0xFFFB0000u}, {t2, 0x01400000u}}, 10, t0, 1, 0},
        {"SLTU scale", sltu_t0_t1_t2, {{Site::Scale, 1, 160}}, {{t1, 165}, {t2, 160}}, 10, t0, 1, 0},
        {"SLTU keep", sltu_t0_t1_t2, {{Site::Keep, 1}}, {{t1, 9}, {t2, 3}}, 10, t0, 1, 0},
        // x -5 >= -40 and -5 < 3
        {"SLTU band", sltu_t0_t1_t2, {{Site::ScreenX}}, {{t1, 0xFFFB}, {t2, 3}}, 10, t0, 1, 0},
    };
    for (const SubstitutionRow &row : rows) {
        SCOPED_TRACE(row.what);
        Sites().add(row.sites, kPc, row.word).apply();
        gpu_ws_set_margin_override(row.margin);
        for (const u32 pc : {kPc, kOtherPc}) {
            for (const auto &[reg, value] : row.regs)
                cpu_.gpr[reg] = value;
            cpu_.gpr[row.dest] = 0xDEADu;
            run(pc, {row.word, 0, 0}, 2);
            EXPECT_EQ(cpu_.gpr[row.dest], pc == kPc ? row.expected : row.plain) << std::hex << pc;
        }
    }
}

TEST_F(WsInterp, AutomaticScreenWidthSitesNeedTheCullTestAroundThePc)
{
    ws_auto_cull_on_cfg = 1;
    gpu_ws_set_margin_override(10);
    struct Case {
        const char *what;
        u32 word;
        bool height_compare_nearby;
        u32 expected;
    };
    // t1 = 325: SLTI widened 325 < 330; SLTIU widened (325 + 10) < 321 + 20.
    for (const Case &c : {Case{"SLTI 320 with a cull test", i_type(0x0A, t1, t0, 320), true, 1},
                          Case{"SLTI 320 without", i_type(0x0A, t1, t0, 320), false, 0},
                          Case{"SLTI 200 is no screen width", i_type(0x0A, t1, t0, 200), true, 0},
                          Case{"SLTIU 321 with a cull test", i_type(0x0B, t1, t0, 321), true, 1}}) {
        SCOPED_TRACE(c.what);
        ws_interp_caches_reset();
        interp_test::poke_words(kPc + 0x40, {c.height_compare_nearby ? i_type(0x0A, t1, t2, 224) : 0u});
        cpu_.gpr[t1] = 325;
        run(kPc, {c.word, 0}, 1);
        EXPECT_EQ(cpu_.gpr[t0], c.expected);
    }
    // The switch off: no automatic site.
    ws_auto_cull_on_cfg = 0;
    ws_interp_caches_reset();
    interp_test::poke_words(kPc + 0x40, {i_type(0x0A, t1, t2, 224)});
    run(kPc, {i_type(0x0A, t1, t0, 320), 0}, 1);
    EXPECT_EQ(cpu_.gpr[t0], 0u);
}

TEST_F(WsInterp, LoadedValuesAreSubstitutedInTheLoadDelay)
{
    constexpr u32 kData = 0x80060000u;
    struct Case {
        const char *what;
        u32 op;
        SiteDef site;
        u32 memory_half; // the halfword (or word) in memory
        u32 expected;
    };
    for (const Case &c : {
             // The half width enlarged by the squeeze ratio 3/4: ceil(320 * 4 / 3).
             Case{"LW local viewport width", 0x23, {Site::LocalViewportWidth}, 0x140, 427},
             // 320 * 36 / 48
             Case{"LW plane nx", 0x23, {Site::PlaneNx}, 0x140, 0xF0},
             Case{"LW xclip", 0x23, {Site::XclipLoad}, 0x140, 0x7FFFFFFFu},
             Case{"LW clip edge", 0x23, {Site::ClipEdge, 320}, 0x140, 0x14A},
             // LH sign-extends before the substitute sees the value (it equals the width -16); LHU
             // does not (it equals the width 0xFFF0).
             Case{"LH clip edge", 0x21, {Site::ClipEdge, 0xFFFFFFF0u}, 0xFFF0, 0xFFFFFFFAu},
             Case{"LHU clip edge", 0x25, {Site::ClipEdge, 0xFFF0}, 0xFFF0, 0xFFFA},
             Case{"LH at an LW-only site loads plainly", 0x21, {Site::PlaneNx}, 0xFFF0, 0xFFFFFFF0u},
         }) {
        SCOPED_TRACE(c.what);
        Sites().add(c.site, kPc, i_type(c.op, t1, t0, 0)).apply();
        gpu_ws_set_margin_override(10);
        psx_write_word(kData, c.memory_half);
        cpu_.gpr[t1] = kData;
        cpu_.gpr[t0] = 0xDEADu;
        run(kPc, {i_type(c.op, t1, t0, 0), 0, 0, 0}, 3);
        EXPECT_EQ(cpu_.gpr[t0], c.expected);
    }
}

// Squeezed 16:9 on a 320-pixel display: x scaled by 3/4 about 160. The half 8001h is -32767:
// 160 + (-32927 * 3 - 2) / 4 = -24535, stored as A029h.
void squeeze_16_9_with_backdrop_site(u32 pc)
{
    gpu_ws_set_full_2d(1); // a game layout: no frame is shown at native 4:3
    gpu_ws_configure(16, 9, 0, 0, 1);
    psx_ws_set_backdrop_sites(&pc, 1);
}

TEST_F(WsInterp, ShAtABackdropSiteStoresTheBackdropX)
{
    constexpr u32 kData = 0x80060000u;
    squeeze_16_9_with_backdrop_site(kPc);
    cpu_.gpr[t1] = kData;
    cpu_.gpr[t0] = 0xAAAA8001u;
    run(kPc, {i_type(0x29, t1, t0, 2), 0}, 1);
    EXPECT_EQ(psx_read_word(kData), 0xA0290000u);
    run(kOtherPc, {i_type(0x29, t1, t0, 0), 0}, 1);
    EXPECT_EQ(psx_read_word(kData), 0xA0298001u);
}

// A substituted result reaches PGXP as the value written: the destination's shadow keeps only
// what the rules derive from it (here nothing, so it is plain), and a substituted halfword store
// forgets the word's shadow.
TEST_F(WsInterp, SubstitutedResultsReachPgxp)
{
    constexpr u32 kData = 0x80060000u;
    pgxp_test_reset();
    pgxp_set_enabled(1);
    const auto precise = [](u32 value) {
        PGXPValue v{};
        v.x = static_cast<s32>(value << 16) + 0x4000;
        v.flags = 0x03;
        v.value = static_cast<s32>(value);
        v.gen = pgxp_test_generation();
        return v;
    };
    for (const bool cpu_mode : {false, true}) {
        SCOPED_TRACE(cpu_mode ? "CPU mode" : "outside CPU mode");
        pgxp_set_cpu_mode(cpu_mode);
        Sites().add({Site::Bias}, kPc, i_type(0x09, t1, t0, 5)).apply();
        gpu_ws_set_margin_override(10);
        cpu_.gpr[t1] = 100;
        pgxp_gpr_shadows()[t1] = precise(100);
        pgxp_gpr_shadows()[t0] = precise(115); // a shadow left from before that happens to match
        run(kPc, {i_type(0x09, t1, t0, 5), 0, 0}, 2);
        ASSERT_EQ(cpu_.gpr[t0], 115u);
        int live = 0;
        s32 value = 0, flags = -1;
        ASSERT_EQ(pgxp_debug_shadow(1, t0, &live, &value, &flags, nullptr, nullptr, nullptr), 1);
        EXPECT_EQ(live, 1);
        EXPECT_EQ(value, 115);
        EXPECT_EQ(flags, 0) << "the widened sum is not the precise source plus 5";
    }

    squeeze_16_9_with_backdrop_site(kPc);
    cpu_.gpr[t1] = kData;
    cpu_.gpr[t0] = 0x8001u;
    psx_write_word(kData, 0x00008001u);
    pgxp_gpr_shadows()[t0] = precise(0x8001u);
    psx_pgxp_store(&cpu_, i_type(0x2B, t1, t0, 0), kData, 0x8001u); // the word's shadow: t0's
    int live = 0;
    ASSERT_EQ(pgxp_debug_shadow(0, kData, &live, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(live, 1);
    run(kPc, {i_type(0x29, t1, t0, 0), 0}, 1);
    EXPECT_EQ(psx_read_word(kData), 0x0000A029u);
    ASSERT_EQ(pgxp_debug_shadow(0, kData, &live, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(live, 0) << "the substituted store's word is forgotten";
    pgxp_test_reset();
}

TEST_F(WsInterp, WithWidescreenOffNoSiteIsConsulted)
{
    const u32 slti = i_type(0x0A, t1, t0, 10), addiu = i_type(0x09, t1, t2, 512);
    Sites().add({Site::Slti}, kPc, slti).add({Site::Angle}, kPc + 8, addiu).apply();
    gpu_ws_set_margin_override(53);
    ws_mode = 0;
    cpu_.gpr[t1] = 15;
    run(kPc, {slti, 0, addiu, 0}, 3);
    EXPECT_EQ(cpu_.gpr[t0], 0u);
    EXPECT_EQ(cpu_.gpr[t2], 527u);
    WsAngleStats angles{};
    ws_angle_stats(&angles);
    EXPECT_EQ(angles.calls, 0u);
    ws_mode = 1;
    run(kPc, {slti, 0, addiu, 0}, 3);
    EXPECT_EQ(cpu_.gpr[t0], 1u);
    EXPECT_EQ(cpu_.gpr[t2], 604u);
    ws_angle_stats(&angles);
    EXPECT_EQ(angles.calls, 1u);
}

// ---- The order of one instruction's sites ----

// Each step lists one more site in front of the ones after it (the table's order, first to last)
// and gives registers for which that site and the next one answer differently: the first listed
// site must decide.
struct OrderStep {
    SiteDef site;
    std::vector<std::pair<u32, u32>> regs;
    u32 expected;
};

struct OrderRow {
    const char *instruction;
    u32 word;
    int steps_per_run; // 3 for a load, whose value lands after its delay
    std::vector<OrderStep> steps;
};

TEST_F(WsInterp, EachInstructionConsultsItsSitesInTheTableOrder)
{
    constexpr u32 kData = 0x80060000u;
    const std::vector<OrderRow> rows = {
        // ADDIU t0, zero, 50 with M 10 and A 13: angle (53), signed x bound (60), bias lower (37),
        // bias (63).
        {"ADDIU", i_type(0x09, 0, t0, 50), 2,
         {{{Site::Angle}, {}, 53},
          {{Site::SignedXBound}, {}, 60},
          {{Site::BiasLower}, {}, 37},
          {{Site::Bias}, {}, 63}}},
        // SLTI t0, t1, 0 at 16:9: cone (x 4300 kept) | keep, depth (v < 0), screen-x (v < -655360),
        // lower (v < -10), slti (v < 10).
        {"SLTI", i_type(0x0A, t1, t0, 0), 2,
         {{{Site::Cone}, {{t1, 0xFFFFFFECu}, {a1, 4300}}, 0},
          {{Site::Keep, 1}, {{t1, 5}}, 1},
          {{Site::Depth}, {{t1, 0xFFFFFFFBu}}, 1},
          {{Site::ScreenX}, {{t1, 0xFFFFFFECu}}, 0},
          {{Site::SltiLower}, {{t1, 5}}, 0},
          {{Site::Slti}, {{t1, 5}}, 1}}},
        // SLTIU t0, t1, 10: keep, depth (v < 13), vxrange ((v + 10) & 0xFFFF < 30), range (v < 30),
        // screen-x (sext16(v) + 10 < 30).
        {"SLTIU", i_type(0x0B, t1, t0, 10), 2,
         {{{Site::Keep, 0}, {{t1, 12}}, 0},
          {{Site::Depth}, {{t1, 0xFFFB}}, 0},
          {{Site::Vxrange}, {{t1, 0x0001FFFBu}}, 1},
          {{Site::Range}, {{t1, 25}}, 1},
          {{Site::ScreenX}, {{t1, 0xFFFB}}, 1}}},
        // SLT t0, t1, t2: scale (rt * 170 / 160), cone (the game keeps; x 6000 lies outside when it
        // rejects), keep.
        {"SLT", r_type(t1, t2, t0, 0, 0x2A), 2,
         {{{Site::Scale, 1, 160}, {{t1, 165}, {t2, 160}}, 1},
          {{Site::Cone}, {{t1, 1}, {t2, 3}, {a1, 6000}}, 1},
          {{Site::Keep, 0}, {{t1, 1}, {t2, 3}}, 0}}},
        // SLTU t0, t1, t2: packed x, scale, keep, band.
        {"SLTU", r_type(t1, t2, t0, 0, 0x2B), 2,
         {{{Site::PackedX}, {{t1, 0xFFFB0000u}, {t2, 0x01400000u}}, 1},
          {{Site::Scale, 1, 160}, {{t1, 165}, {t2, 160}}, 1},
          {{Site::Keep, 0}, {{t1, 0xFFFB}, {t2, 3}}, 0},
          {{Site::ScreenX}, {{t1, 0xFFFB}, {t2, 3}}, 1}}},
        {"LUI", i_type(0x0F, 0, t0, 0x0140), 2,
         {{{Site::SignedXBound}, {}, 0x01540000u}, {{Site::ScreenX}, {}, 0x014A0000u}}},
        // LW t0, 0(t1) of 320: local viewport width (427), plane (240), x clip, clip edge (330).
        {"LW", i_type(0x23, t1, t0, 0), 3,
         {{{Site::LocalViewportWidth}, {{t1, kData}}, 427},
          {{Site::PlaneNx}, {{t1, kData}}, 240},
          {{Site::XclipLoad}, {{t1, kData}}, 0x7FFFFFFFu},
          {{Site::ClipEdge, 320}, {{t1, kData}}, 330}}},
    };
    gpu_ws_set_activation_guard_pixels(3);
    psx_write_word(kData, 320);
    cpu_.gpr[a0] = kObject;
    cpu_.gpr[a2] = 4096;
    cpu_.gpr[a3] = 0;
    for (const OrderRow &row : rows) {
        for (size_t first = 0; first < row.steps.size(); ++first) {
            SCOPED_TRACE(testing::Message() << row.instruction << " from site " << first);
            Sites sites;
            for (size_t i = first; i < row.steps.size(); ++i) sites.add(row.steps[i].site, kPc, row.word);
            sites.apply();
            gpu_ws_set_margin_override(10);
            for (const auto &[reg, value] : row.steps[first].regs) cpu_.gpr[reg] = value;
            run(kPc, {row.word, 0, 0, 0}, row.steps_per_run);
            EXPECT_EQ(cpu_.gpr[t0], row.steps[first].expected);
        }
    }
}

// After the first-match part of BLTZ and BGEZ, the branch-keep, masked-reject and NCLIP steps each
// decide anew, in that order.
TEST_F(WsInterp, BranchKeepThenMaskedRejectThenNclipEachDecideAnew)
{
    ws_precise_nclip_cfg = 1;
    const u32 bltz = i_type(0x01, t1, 0, 4), bgez = i_type(0x01, t1, 1, 4);
    struct Case {
        const char *what;
        u32 word;
        u32 value;
        std::vector<SiteDef> sites;
        bool taken;
    };
    const SiteDef keep{Site::BranchKeep}, masked{Site::MaskedReject, 0x80000000u};
    const std::vector<Case> cases = {
        // BLTZ at -20: taken plainly and at a BLTZ site (-20 < -10); not at a screen-x site.
        {"BLTZ site before screen x", bltz, 0xFFFFFFECu, {{Site::Bltz}, {Site::ScreenX}}, true},
        {"screen x", bltz, 0xFFFFFFECu, {{Site::ScreenX}}, false},
        {"keep", bltz, 0xFFFFFFECu, {keep}, false},
        {"keep, then masked", bltz, 0xFFFFFFECu, {keep, masked}, true},
        {"keep, masked, then nclip", bltz, 0xFFFFFFECu, {keep, masked, {Site::Nclip, 1}}, false},
        {"masked, then nclip", bltz, 0x7FFFFFFFu, {masked, {Site::Nclip, neg_one()}}, true},
        // BGEZ at -5: a BGEZ site takes it (-5 >= -10); plainly not taken.
        {"BGEZ site", bgez, 0xFFFFFFFBu, {{Site::Bgez}}, true},
        {"BGEZ site, then keep", bgez, 0xFFFFFFFBu, {{Site::Bgez}, keep}, false},
        {"BGEZ keep, then masked", bgez, 0xFFFFFFFBu, {{Site::Bgez}, keep, masked}, true},
        {"BGEZ keep, masked, then nclip", bgez, 0xFFFFFFFBu, {keep, masked, {Site::Nclip, neg_one()}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ws_interp_caches_reset();
        Sites().add(c.sites, kPc, c.word).apply();
        gpu_ws_set_margin_override(10);
        cpu_.gpr[t1] = c.value;
        EXPECT_EQ(run(kPc, {c.word, 0}, 1), c.taken ? kPc + 4 + 16 : kPc + 8);
    }
}

// ---- Branches ----

struct BranchRow {
    const char *what;
    u32 word;
    u32 rs_value, rt_value;
    SiteDef site;
    int margin;
    bool taken;
};

TEST_F(WsInterp, BranchTableAppliesKeepMaskedAndNclipWhereItsRowSays)
{
    ws_precise_nclip_cfg = 1;
    const auto branch = [](u32 op, u32 rt_field) { return i_type(op, t1, rt_field, 4); };
    const u32 bltz = branch(0x01, 0), bgez = branch(0x01, 1), bltzal = branch(0x01, 0x10), bgezal = branch(0x01, 0x11);
    const u32 beq = branch(0x04, t2), bne = branch(0x05, t2), blez = branch(0x06, 0), bgtz = branch(0x07, 0);
    const u32 neg = 0xFFFFFFFBu;
    const SiteDef keep{Site::BranchKeep}, low_mask{Site::MaskedReject, 4}, sign_mask{Site::MaskedReject, 0x80000000u};
    const std::vector<BranchRow> rows = {
        {"BLTZ keep", bltz, neg, 0, keep, 10, false},
        {"BLTZ keep with the margin inactive", bltz, neg, 0, keep, 0, true},
        {"BLTZ masked", bltz, 5, 0, low_mask, 10, true},
        {"BLTZ masked with the margin inactive", bltz, 5, 0, low_mask, 0, false},
        {"BLTZ nclip", bltz, 5, 0, {Site::Nclip, neg_one()}, 10, true},
        {"BLTZ nclip with the margin inactive", bltz, 5, 0, {Site::Nclip, neg_one()}, 0, false},
        {"BLTZ bltz site", bltz, neg, 0, {Site::Bltz}, 10, false},
        {"BGEZ bgez site", bgez, neg, 0, {Site::Bgez}, 10, true},
        {"BGEZ keep", bgez, 5, 0, keep, 10, false},
        {"BGEZ masked", bgez, neg, 0, sign_mask, 10, true},
        {"BGEZ nclip", bgez, neg, 0, {Site::Nclip, 1}, 10, true},
        {"BLTZAL keep", bltzal, neg, 0, keep, 10, false},
        {"BLTZAL masked", bltzal, 5, 0, low_mask, 10, true},
        {"BGEZAL masked", bgezal, neg, 0, sign_mask, 10, true},
        {"BEQ keep", beq, 3, 3, keep, 10, false},
        {"BEQ ignores masked", beq, 3, 4, {Site::MaskedReject, 0xFF}, 10, false},
        {"BNE keep", bne, 3, 4, keep, 10, false},
        {"BNE masked", bne, 3, 3, {Site::MaskedReject, 0xFF}, 10, true},
        {"BLEZ keep", blez, 0, 0, keep, 10, false},
        {"BLEZ ignores masked", blez, 5, 0, {Site::MaskedReject, 0xFF}, 10, false},
        {"BLEZ nclip", blez, 5, 0, {Site::Nclip, neg_one()}, 10, true},
        {"BLEZ nclip zero site", blez, 0, 0, {Site::NclipZero, 1}, 10, false},
        {"BGTZ keep", bgtz, 5, 0, keep, 10, false},
        {"BGTZ ignores masked", bgtz, 5, 0, {Site::MaskedReject, 0}, 10, true},
        {"BGTZ nclip", bgtz, 0, 0, {Site::Nclip, 1}, 10, true},
    };
    for (const BranchRow &row : rows) {
        SCOPED_TRACE(row.what);
        ws_interp_caches_reset();
        Sites().add(row.site, kPc, row.word).apply();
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

// The code around kPc: the BLTZ, a width compare in its delay slot and a height compare further on.
void poke_screen_cull(u32 bltz)
{
    interp_test::poke_words(kPc, {bltz, i_type(0x0A, t1, t2, 320)});
    interp_test::poke_words(kPc + 0x40, {i_type(0x0A, t1, t2, 224)});
}

TEST_F(WsInterp, BltzSiteTestsComeBeforeAutomaticCulling)
{
    ws_auto_cull_on_cfg = 1;
    gpu_ws_set_margin_override(10);
    const u32 bltz = i_type(0x01, t1, 0, 4);
    poke_screen_cull(bltz);
    // -20 < -10 is taken by cull_bltz, not by cull_bltz_hi (-20 < -655360 fails).
    EXPECT_EQ(dirty_ram_bltz_taken(kPc, bltz, 0xFFFFFFECu), 1) << "automatic: cull_bltz";
    EXPECT_EQ(dirty_ram_bltz_taken(kPc, bltz, 0xFFFFFFFBu), 0) << "automatic: -5 is on the wide screen";
    Sites().add({Site::ScreenX}, kPc, bltz).apply();
    EXPECT_EQ(dirty_ram_bltz_taken(kPc, bltz, 0xFFFFFFECu), 0) << "screen x: cull_bltz_hi";
    Sites().add({Site::ScreenX}, kPc, bltz).add({Site::Bltz}, kPc, bltz).apply();
    EXPECT_EQ(dirty_ram_bltz_taken(kPc, bltz, 0xFFFFFFECu), 1) << "bltz site: cull_bltz";
    ws_auto_cull_on_cfg = 0;
    Sites().apply();
    EXPECT_EQ(dirty_ram_bltz_taken(kPc, bltz, 0xFFFFFFFBu), 1);
    EXPECT_EQ(dirty_ram_bltz_taken(kPc, bltz, 5), 0);
}

// ---- Caches and windows ----

TEST_F(WsInterp, BltzCacheHoldsWhilePcGenerationAndWordMatch)
{
    ws_auto_cull_on_cfg = 1;
    gpu_ws_set_margin_override(10);
    const u32 bltz = i_type(0x01, t1, 0, 4), minus_5 = 0xFFFFFFFBu;
    const auto height_compare = [](bool present) {
        interp_test::poke_words(kPc + 0x40, {present ? i_type(0x0A, t1, t2, 224) : 0u});
    };
    poke_screen_cull(bltz);
    EXPECT_EQ(dirty_ram_bltz_taken(kPc, bltz, minus_5), 0) << "detected: widened";
    height_compare(false);
    EXPECT_EQ(dirty_ram_bltz_taken(kPc, bltz, minus_5), 0) << "cached while the PC's word stands";
    ++g_dirty_ram_code_gen;
    EXPECT_EQ(dirty_ram_bltz_taken(kPc, bltz, minus_5), 1) << "a new code generation: analysed again";
    height_compare(true);
    EXPECT_EQ(dirty_ram_bltz_taken(kPc, bltz, minus_5), 1) << "cached";
    interp_test::poke_words(kPc, {i_type(0x01, t1, 0, 8)});
    EXPECT_EQ(dirty_ram_bltz_taken(kPc, bltz, minus_5), 0) << "the word at the PC changed: analysed again";
    // The same physical word through KSEG1 is another PC as executed.
    height_compare(false);
    EXPECT_EQ(dirty_ram_bltz_taken(kPc, bltz, minus_5), 0);
    EXPECT_EQ(dirty_ram_bltz_taken(kPc | 0x20000000u, bltz, minus_5), 1);
    // ws_cull_site keeps a cache of its own.
    EXPECT_EQ(ws_cull_site(kPc), 0);
    height_compare(true);
    EXPECT_EQ(ws_cull_site(kPc), 0);
    ++g_dirty_ram_code_gen;
    EXPECT_EQ(ws_cull_site(kPc), 1);
}

TEST_F(WsInterp, CullWindowsStartAtAddressZeroStopAtTheEndOfRamAndSkipPcsOutsideRam)
{
    const u32 width = i_type(0x0A, t1, t2, 320), height = i_type(0x0A, t1, t2, 224);
    const u32 last = 0x80000000u + g_psx_ram_size - 4;
    struct Case {
        const char *what;
        u32 pc;     // the compare against the width
        u32 height; // the compare against the height
        int found;
    };
    for (const Case &c : {Case{"512 bytes before", kPc, kPc - 512, 1}, Case{"516 bytes before", kPc, kPc - 516, 0},
                          Case{"508 bytes after", kPc, kPc + 508, 1}, Case{"512 bytes after", kPc, kPc + 512, 0},
                          Case{"from address 0", 0x80000100u, 0x80000000u, 1},
                          Case{"to the last word of RAM", last - 4, last, 1},
                          // a mirror of RAM: folded with the RAM mask
                          Case{"a mirror", 0x80000000u + g_psx_ram_size + 0x40000u, 0x80040000u - 512, 1}}) {
        SCOPED_TRACE(c.what);
        ws_interp_caches_reset();
        const u32 folded = c.pc & 0x9FFFFFFFu & (0x80000000u | g_psx_ram_mask);
        interp_test::poke_words(folded, {width});
        interp_test::poke_words(c.height, {height});
        EXPECT_EQ(ws_cull_site(c.pc), c.found);
        interp_test::poke_words(folded, {0});
        interp_test::poke_words(c.height, {0});
    }
    ws_auto_cull_on_cfg = 1;
    const u32 bltz = i_type(0x01, t1, 0, 4);
    for (u32 pc : {0x1F800100u, 0xBFC00100u, 0x9FC00100u, 0xFFFE0130u}) {
        EXPECT_EQ(dirty_ram_bltz_taken(pc, bltz, 5), 0);
        EXPECT_EQ(ws_cull_site(pc), 0);
        s32 span = 7;
        EXPECT_EQ(ws_backdrop_site(pc, &span), 0);
    }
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
    // The AND row checks the record's code through this reader: a record whose consumer is named
    // at a mirror of RAM still stands.
    const u32 and_word = r_type(t1, t2, t0, 0, 0x24);
    const u32 consumer = i_type(0x01, t0, 0, 4);
    const u32 kinds[1] = {3};
    const u32 fold_pcs[4] = {kPc, kPc + 4, kPc + 12, 0}, regs[4] = {t1, t1, t1, 0};
    const u32 fold_words[4] = {and_word, and_word, and_word, 0};
    const u32 test_pcs[1] = {(kPc & 0x1FFFFFFFu) + g_psx_ram_size + 8}, test_words[1] = {consumer};
    gpu_ws_set_sxy_cull_sites(kinds, fold_pcs, fold_words, regs, test_pcs, test_words, 1);
    gpu_ws_set_margin_override(10);
    cpu_.gpr[t1] = 0x0010FFFBu;
    cpu_.gpr[t2] = 0xFFFF8000u;
    run(kPc, {and_word, and_word, consumer, and_word}, 1);
    EXPECT_EQ(cpu_.gpr[t0], 0x00100000u);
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
    // Native wide with backdrop hooks, bounds widened by 5 columns.
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_auto_hooks(0, 1);
    g_ws_bd_margin = 5;
    cpu_.gpr[t4] = 40;
    cpu_.gpr[23] = 2;
    cpu_.gpr[20] = kTable;
    cpu_.gpr[16] = 0x80071000u;
    run(kBase + 4 * 7, {addiu(a0, t4, -2), addiu(0, t4, 22), 0}, 2);
    EXPECT_EQ(cpu_.gpr[a0], 33u) << "the lower bound 38 widened by 5";
    EXPECT_EQ(cpu_.gpr[0], 0u) << "r0 stays 0 at a site that writes it";
    // Only the interpreter's own events: the substitute saw its mark and cleared it.
    EXPECT_EQ(g_ws_bd_from_interp, 0);
    ASSERT_EQ(s_bd_ring_seq, 2u);
    const WsBackdropEvent &e = s_bd_ring[1];
    EXPECT_EQ(e.pc, 0x80040020u);
    EXPECT_EQ(e.k, 2);
    EXPECT_EQ(e.wc, 24);
    EXPECT_EQ(e.o, 62);
    EXPECT_EQ(e.fin, 67);
    EXPECT_EQ(e.ext, 2);
    EXPECT_EQ(e.cam, -10);
    EXPECT_EQ(e.cnt, 0xAB);
    EXPECT_EQ(e.base, 0x80070000u);
    EXPECT_EQ(e.dl, 0x80071000u);
    EXPECT_EQ(g_ws_backdrop_lo, kTable);
    EXPECT_EQ(g_ws_backdrop_hi, kTable + 0x100 + 0x400);

    // Without the preload the instruction runs plainly.
    gpu_ws_set_auto_hooks(0, 0);
    run(kBase + 4 * 7, {addiu(a0, t4, -2), 0}, 1);
    EXPECT_EQ(cpu_.gpr[a0], 38u);
}

} // namespace
