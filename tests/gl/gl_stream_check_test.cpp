// The stream check: GPU scripts through the software renderer and through the OpenGL table, at
// internal scales 1, 2 and 4 in GL authority and once more in CPU-authority dual mode. Each row
// names its class: exact (word for word), a difference by design pinned to the words it covers,
// or a stated tolerance where GL rasterisation and float colours part from the software
// rasteriser (budgets measured on llvmpipe; a wider budget is a change of this table). Triangles
// and rectangles drawn at scales 2 and 4 also pack to the words of scale 1.
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "gl/gpu_gl_renderer.h"
#include "tests/gl/gl_stream_check.h"
#include "tests/gl/gl_test_window.h"

namespace {

using stream_check::Comparison;

enum class Class { Exact, ByDesign, Tolerance };

struct Row {
    const char *name;
    const char *script;
    Class kind;
    // By design: the difference expected, as count and bounding box.
    unsigned count;
    std::array<int, 4> box;
    stream_check::Tolerance tolerance;
    std::vector<int> scales;
    bool scale_invariant; // the GL words at scales 2 and 4 equal those at scale 1
};

const std::string kGlScripts = PSX_SOURCE_DIR "/tests/gl/scripts/";
const std::string kGpuScripts = PSX_SOURCE_DIR "/tests/gpu/scripts/";
constexpr u16 kGreyBackground = 0x2108;    // the scripts' background fill, 0x404040
constexpr u16 kMagentaBackground = 0x7C1F; // 0xF800F8, which no modulated texel of the script takes

const Row kRows[] = {
    {"fill", "fill.gpu", Class::Exact, 0, {}, {}, {1, 2, 4}, true},
    {"fills_wrap", "fills_wrap.gpu", Class::Exact, 0, {}, {}, {1, 2, 4}, true},
    {"uploads", "uploads.gpu", Class::Exact, 0, {}, {}, {1, 2, 4}, true},
    {"copies", "copies.gpu", Class::Exact, 0, {}, {}, {1, 2, 4}, true},
    // The GL copy is clipped at x 1023: columns 24-63 keep their own words there, where the software
    // copy brought columns 0-39 in; every word of that part differs (the columns differ).
    {"copy_wraps", "copy_wraps.gpu", Class::ByDesign, 40 * 64, {24, 0, 63, 63}, {}, {1, 2, 4}, true},
    // Every pair of 5-bit channel values in each blend mode; the constants 128/255 and 64/255.
    {"blend_pairs", "blend_pairs.gpu", Class::Exact, 0, {}, {}, {1, 2, 4}, true},
    {"flat_rects", "flat_rects.gpu", Class::Exact, 0, {}, {}, {1, 2, 4}, true},
    // GL's fill rule at a triangle's edges against the PS1's: colour exact, a few edge pixels.
    {"flat_triangles", "flat_triangles.gpu", Class::Tolerance, 0, {}, {kGreyBackground, 0, 2}, {1, 2, 4}, true},
    // Barycentric float colours against the software renderer's 5-bit edge-then-span walk.
    {"gouraud", "gouraud.gpu", Class::Tolerance, 0, {}, {kGreyBackground, 3, 2}, {1, 2, 4}, true},
    // The OpenGL side dithers; the ordinary software renderer does not.
    {"gouraud_dither", "gouraud_dither.gpu", Class::Tolerance, 0, {}, {kGreyBackground, 3, 2}, {1, 2, 4}, true},
    // The immediate GL line at scale 1 against the PS1's line walk.
    {"lines", "lines.gpu", Class::Tolerance, 0, {}, {kGreyBackground, 1, 4}, {1}, false},
    // Textured rectangles (4-, 8-, 15-bit, CLUTs, raw and modulation 128, windows, wraps, 1:1
    // mirrored quads); semi-transparent ones with STP texels in every mode, the mixed batch, the
    // mask bit set and checked, and a rectangle sampling what GL drew.
    {"tex_rects", "tex_rects.gpu", Class::Exact, 0, {}, {}, {1, 2, 4}, true},
    {"tex_semi_mask", "tex_semi_mask.gpu", Class::Exact, 0, {}, {}, {1, 2, 4}, true},
    // The GL side multiplies the texel by the modulation in float and rounds where the software
    // renderer truncates: at most one step per channel.
    {"tex_modulation", "tex_modulation.gpu", Class::Tolerance, 0, {}, {kMagentaBackground, 1, 0}, {1, 2, 4}, true},
    // Edges and texel steps of GL's interpolation against the software's span walk. Where u grows
    // along x, the software's walk (ends taken at the exact edge, spread over the whole pixels
    // between) samples one texel short of the affine map that GL follows (gl_textured_tests pins
    // GL's texels), so such a row differs across its width; with noise textures every step shows.
    {"tex_triangles", "tex_triangles.gpu", Class::Tolerance, 0, {}, {kGreyBackground, 3, 100, true}, {1, 2, 4}, false},
    {"tex_scaled", "tex_scaled.gpu", Class::Tolerance, 0, {}, {kGreyBackground, 0, 12, true}, {1, 2, 4}, false},
};

std::string script_path(const Row &row)
{
    return (std::string(row.script) == "fill.gpu" ? kGpuScripts : kGlScripts) + row.script;
}

void check(const Row &row, const stream_check::Image &gl, const stream_check::Image &software, const std::string &run)
{
    const Comparison c = stream_check::compare(gl, software);
    std::string why;
    if (row.kind == Class::Tolerance) {
        const stream_check::ToleranceCheck t = stream_check::check_tolerance(gl, software, row.tolerance);
        if (t.within) return;
        why = stream_check::describe(t);
    } else {
        const bool as_expected = row.kind == Class::Exact ? c.count == 0 : c.count == row.count && c.box == row.box;
        if (as_expected) return;
    }
    const auto paths = stream_check::write_pngs(std::string(row.name) + "." + run, gl, software);
    ADD_FAILURE() << row.name << " (" << run << "): " << stream_check::describe(c) << "\n  " << why
                  << "\n  images: " << paths[0] << " and " << paths[1];
}

class StreamCheck : public GlTest {};

TEST_F(StreamCheck, TheOpenGlTableMatchesTheSoftwareRendererAtEveryScale)
{
    for (const Row &row : kRows) {
        const stream_check::Commands commands = stream_check::load(script_path(row));
        ASSERT_FALSE(commands.empty()) << row.script;
        const stream_check::Image software = stream_check::run_software(commands);
        stream_check::Image at_one;
        for (const int scale : row.scales) {
            const stream_check::GlRun gl = stream_check::run_gl(commands, scale, false);
            check(row, gl.image, software, "scale" + std::to_string(scale));
            EXPECT_EQ(gl.diff_result, 1) << row.name << ": after the read-back both sides agree";
            if (scale == 1) at_one = gl.image;
            if (scale == 1 || !row.scale_invariant) continue;
            const Comparison c = stream_check::compare(gl.image, at_one);
            EXPECT_EQ(c.count, 0u) << row.name << " at scale " << scale << " against scale 1: "
                                   << stream_check::describe(c);
        }
    }
}

// The older colour basis (k / 31 for textured and dithered output, blend constants 0.5 and 0.25)
// packs to the same words: every exact row stays exact with it, at every scale, except where
// semi-transparent texels in k / 31 blend over a surface of k * 8 / 255 (fills, uploads); there the
// sum may round a step apart from the software renderer's integers, never more, and nothing is
// drawn by one side only.
TEST_F(StreamCheck, TheExactRowsStayExactWithoutAccurateBlending)
{
    const std::string blends_older_texels = "tex_semi_mask";
    gl_renderer_set_accurate_blending(0);
    for (const Row &row : kRows) {
        if (row.kind != Class::Exact) continue;
        Row older = row;
        if (row.name == blends_older_texels) {
            older.kind = Class::Tolerance;
            older.tolerance = {kMagentaBackground, 1, 0};
        }
        const stream_check::Commands commands = stream_check::load(script_path(row));
        const stream_check::Image software = stream_check::run_software(commands);
        for (const int scale : row.scales) {
            const stream_check::GlRun gl = stream_check::run_gl(commands, scale, false);
            check(older, gl.image, software, "older basis, scale" + std::to_string(scale));
        }
    }
    gl_renderer_set_accurate_blending(1);
}

TEST_F(StreamCheck, InCpuAuthorityDualModeBothSidesAgree)
{
    for (const Row &row : kRows) {
        if (row.kind != Class::Exact) continue;
        const stream_check::Commands commands = stream_check::load(script_path(row));
        const stream_check::Image software = stream_check::run_software(commands);
        const stream_check::GlRun gl = stream_check::run_gl(commands, 2, true);
        const Comparison c = stream_check::compare(gl.image, software);
        EXPECT_EQ(c.count, 0u) << row.name << ": the CPU copy is the software renderer's: "
                               << stream_check::describe(c);
        EXPECT_EQ(gl.diff_result, 1) << row.name;
        EXPECT_EQ(gl.diff_count, 0u) << row.name << ": the GL side followed the CPU copy";
    }
}

TEST(StreamCheckReport, NamesCountBoxAndTheFirstEightAndWritesBothImages)
{
    stream_check::Image a(1024 * 512, 0);
    stream_check::Image b = a;
    for (int i = 0; i < 10; ++i) b[5 * 1024 + 100 + i] = static_cast<u16>(0x7C00 + i);
    b[300 * 1024 + 7] = 1;
    const Comparison c = stream_check::compare(a, b);
    EXPECT_EQ(c.count, 11u);
    EXPECT_EQ(c.box, (std::array<int, 4>{7, 5, 109, 300}));
    ASSERT_EQ(c.first.size(), 8u);
    EXPECT_EQ(c.first[7].x, 107);
    EXPECT_EQ(stream_check::describe(c).rfind("11 words differ in (7, 5)-(109, 300); first: (100, 5) GL 0000 software "
                                              "7C00, (101, 5) GL 0000 software 7C01, ",
                                              0),
              0u)
        << stream_check::describe(c);
    // The binary runs whole and shuffled at the same time: each process writes and removes its own.
    const auto paths = stream_check::write_pngs("report_selftest." + std::to_string(getpid()), a, b);
    for (const std::string &path : paths) {
        ASSERT_FALSE(path.empty());
        std::FILE *f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr) << path;
        unsigned char signature[8] = {};
        EXPECT_EQ(std::fread(signature, 1, 8, f), 8u);
        std::fclose(f);
        EXPECT_EQ(signature[1], 'P');
        std::remove(path.c_str());
    }
}

} // namespace
