// The internal-scale decision and the environment variables that feed it: pure functions, no
// display needed. Every expected value is worked out from the rules: a full surface costs 1024·n
// texels of width and n²·4 MiB, a high-resolution window 512·n and n²·1,310,720 bytes.
#include <string>

#include <gtest/gtest.h>

#include "gl/gl_scale.h"

namespace {

// Runs tables of inputs against hand-worked answers for the scale decision, the three parsers of
// environment text and the two queries for the highest and the live scale. Each test walks its own
// table and calls one function per row, and the checks are EXPECT, so a failing row is reported
// with its text and the later rows still run. Rows share no state, so their order is free. In the
// tables a texture limit or budget of 0 means that bound is absent.
constexpr u64 kMiB = 1024ull * 1024ull;
// 2048 * 1024 * 1024 is 2147483648, one more than a 32-bit int holds, hence the ull factors. The
// budget parser is expected to fall back to this same value.
constexpr u64 k2GiB = 2048ull * kMiB;

struct ScaleRow {
    const char *what;
    // The limit is the widest texture in texels; the request may lie above the ceiling of 32.
    int request, limit;
    u64 budget;
    int hiw_mode;
    // With hiw 1 the rows expect hr 1 and out at the window's scale; with hiw 0 both scales are
    // equal. The reason is a set of GL_CLAMP bits, 0 when the request was met.
    int hr, out, reason, hiw;
    const char *line;
};

TEST(GlScaleDecision, RowsOfTheScaleRules)
{
    // Scales are tried downwards from the request. With 8192 and 100 MiB, 16 to 9 are too wide, 8
    // to 6 cost 144 MiB or more, and 5 costs exactly 100. A window that falls short of the request
    // carries GL_CLAMP_TEXTURE_LIMIT even where the limit is 0, as in the 32 of 40 row.
    const ScaleRow rows[] = {
        {"ceiling, nothing else limits", 40, 0, 0, GL_HIW_ON, 32, 32, GL_CLAMP_CEILING, 0,
         "quillfern: GL internal scale 40x clamped to 32x (ceiling ; GPU max texture 0, budget 0 MiB)\n"},
        {"2 GiB: 22 * 22 * 4 MiB = 1936 MiB fits, 23 does not", 40, 0, k2GiB, GL_HIW_OFF, 22, 22,
         GL_CLAMP_MEMORY_BUDGET | GL_CLAMP_CEILING, 0,
         "quillfern: GL internal scale 40x clamped to 22x (memory budget ceiling ; GPU max texture 0, budget 2048 "
         "MiB)\n"},
        {"the window takes 32 (32 * 32 * 1310720 bytes fit); 32 is below 40", 40, 0, k2GiB, GL_HIW_ON, 1, 32,
         GL_CLAMP_TEXTURE_LIMIT, 1,
         "quillfern: GL internal scale 40x: the full-VRAM surface stops at 22x here (GPU max texture 0, budget 2048 "
         "MiB); keeping VRAM at 1x and the displayed area at 32x (high-resolution window)\n"},
        {"1024 * 8 = 8192 is accepted", 16, 8192, k2GiB, GL_HIW_OFF, 8, 8, GL_CLAMP_TEXTURE_LIMIT, 0,
         "quillfern: GL internal scale 16x clamped to 8x (texture limit ; GPU max texture 8192, budget 2048 MiB)\n"},
        {"the window at 16 (512 * 16 = 8192)", 16, 8192, k2GiB, GL_HIW_ON, 1, 16, 0, 1,
         "quillfern: GL internal scale 16x: the full-VRAM surface stops at 8x here (GPU max texture 8192, budget "
         "2048 MiB); keeping VRAM at 1x and the displayed area at 16x (high-resolution window)\n"},
        {"25 * 4 MiB = 100 MiB is accepted", 8, 0, 100 * kMiB, GL_HIW_OFF, 5, 5, GL_CLAMP_MEMORY_BUDGET, 0,
         "quillfern: GL internal scale 8x clamped to 5x (memory budget ; GPU max texture 0, budget 100 MiB)\n"},
        {"full surface at 4, window at 8", 8, 4096, k2GiB, GL_HIW_ON, 1, 8, 0, 1,
         "quillfern: GL internal scale 8x: the full-VRAM surface stops at 4x here (GPU max texture 4096, budget "
         "2048 MiB); keeping VRAM at 1x and the displayed area at 8x (high-resolution window)\n"},
        {"candidates over size and budget set both bits", 16, 8192, 100 * kMiB, GL_HIW_OFF, 5, 5,
         GL_CLAMP_TEXTURE_LIMIT | GL_CLAMP_MEMORY_BUDGET, 0,
         "quillfern: GL internal scale 16x clamped to 5x (texture limit memory budget ; GPU max texture 8192, budget "
         "100 MiB)\n"},
        {"a forced window even where the full surface fits", 4, 0, 0, GL_HIW_FORCED, 1, 4, 0, 1,
         "quillfern: GL internal scale 4x: the full-VRAM surface stops at 4x here (GPU max texture 0, budget 0 MiB); "
         "keeping VRAM at 1x and the displayed area at 4x (high-resolution window)\n"},
        {"a window no better than the full surface stays off", 4, 0, 0, GL_HIW_ON, 4, 4, 0, 0, ""},
        {"nothing fits: scale 1", 8, 1000, k2GiB, GL_HIW_OFF, 1, 1, GL_CLAMP_TEXTURE_LIMIT, 0,
         "quillfern: GL internal scale 8x clamped to 1x (texture limit ; GPU max texture 1000, budget 2048 MiB)\n"},
        {"request 1", 1, 4096, k2GiB, GL_HIW_FORCED, 1, 1, 0, 0, ""},
    };
    for (const ScaleRow &row : rows) {
        const GlScaleDecision d = gl_scale_decide(row.request, row.limit, row.budget, row.hiw_mode);
        EXPECT_EQ(d.hr_scale, row.hr) << row.what;
        EXPECT_EQ(d.out_scale, row.out) << row.what;
        EXPECT_EQ(d.clamp_reason, row.reason) << row.what;
        EXPECT_EQ(d.hiw, row.hiw) << row.what;
        // The std::string makes this a comparison of characters, final newline included, and not
        // of pointers.
        EXPECT_EQ(std::string(d.line), row.line) << row.what;
    }
}

TEST(GlScaleEnvironment, VramBudgetInMiB)
{
    struct Row {
        const char *text;
        u64 bytes;
    };
    // Text that is not wholly digits gives the 2 GiB default, while "0" is a real answer, no
    // budget. The size check comes before another digit is taken: 1677721700 has reached 16777217
    // with two digits left and is refused, while 99999999 stands at 9999999 before its last digit
    // and is accepted.
    const Row rows[] = {
        {nullptr, 2147483648ull},
        {"", 2147483648ull},
        {"0", 0},
        {"100", 104857600ull},
        {"12abc", 2147483648ull},
        {"-5", 2147483648ull},
        {"1677721700", 2147483648ull}, // digits left after the value passed 16,777,216
        {"16777216", 16777216ull * kMiB},
        {"99999999", 99999999ull * kMiB}, // passed it on the last digit
    };
    for (const Row &row : rows)
        EXPECT_EQ(gl_parse_vram_budget(row.text), row.bytes) << (row.text ? row.text : "unset");
}

TEST(GlScaleEnvironment, MaxDimOnlyLowersTheLimit)
{
    struct Row {
        const char *text;
        int limit, result;
    };
    // A value counts when it is positive, wholly numeric and below the limit; otherwise the limit
    // comes back unchanged. A limit of 0 is unknown, so 4096 replaces it.
    const Row rows[] = {
        {nullptr, 16384, 16384}, {"8192", 16384, 8192}, {"20000", 16384, 16384}, {"16384", 16384, 16384},
        {"0", 16384, 16384},     {"-5", 16384, 16384},  {"4096x", 16384, 16384}, {"4096", 0, 4096},
        {"0", 0, 0},
    };
    for (const Row &row : rows)
        EXPECT_EQ(gl_parse_max_dim(row.text, row.limit), row.result)
            << (row.text ? row.text : "unset") << " against " << row.limit;
}

TEST(GlScaleEnvironment, HighResolutionWindowSwitch)
{
    struct Row {
        const char *text;
        int mode;
    };
    // The first character decides: '0' is off and '1' forced whatever follows, the rest is on.
    const Row rows[] = {{nullptr, GL_HIW_ON}, {"", GL_HIW_ON},       {"0", GL_HIW_OFF},    {"0ff", GL_HIW_OFF},
                        {"1", GL_HIW_FORCED}, {"1x", GL_HIW_FORCED}, {"yes", GL_HIW_ON}, {"2", GL_HIW_ON}};
    for (const Row &row : rows) EXPECT_EQ(gl_parse_hiw_mode(row.text), row.mode) << (row.text ? row.text : "unset");
}

// Shared by the two tests below; the highest-scale test leaves scale at 0 and does not pass it on.
struct LimitRow {
    const char *why;
    int scale, limit;
    u64 budget;
    int want;
};

TEST(GlScaleReport, TheHighestScaleThisGpuAndBudgetAllow)
{
    // The window's raise looks at width alone: at 4096 with 64 MiB the answer is 4096 / 512 = 8,
    // though 8 * 8 * 1,310,720 bytes is 80 MiB. Without a limit there is no raise, so 64 MiB alone
    // stays at 4.
    const LimitRow rows[] = {
        {"neither: 32", 0, 0, 0, 32},
        {"budget only: 4 * 4 * 4 MiB = 64 MiB, 5 * 5 * 4 MiB does not fit", 0, 0, 64 * kMiB, 4},
        {"budget below one full surface: 1", 0, 0, kMiB, 1},
        {"8192: the full surface stops at 8, the window reaches 8192 / 512 = 16", 0, 8192, 0, 16},
        {"16384: 16 full, raised to min(32, 32)", 0, 16384, 0, 32},
        {"4096 and 64 MiB: 4 full, raised to the window's 8", 0, 4096, 64 * kMiB, 8},
        {"with a budget also 512 n <= limit: 1500 allows 1, the window's 2", 0, 1500, 2048 * kMiB, 2},
        {"500: nothing fits, no reach: 1", 0, 500, 0, 1},
    };
    for (const LimitRow &row : rows) EXPECT_EQ(gl_scale_highest(row.limit, row.budget), row.want) << row.why;
}

TEST(GlScaleLive, ALiveScaleIsClampedThenFitted)
{
    // The window plays no part here: 4096 gives 4, not 8. Fitting steps down and stops at 1 even
    // if that does not fit, as with 3 against 1000.
    const LimitRow rows[] = {
        {"40 is 32", 40, 0, 0, 32},
        {"40 is 32, fitted to 4096: 4", 40, 4096, 0, 4},
        {"budget only: 64 MiB holds 4", 5, 0, 64 * kMiB, 4},
        {"limit and budget: 8192 holds 8, 64 MiB holds 4", 6, 8192, 64 * kMiB, 4},
        {"below 2 gives 1 without fitting", 1, 100, kMiB, 1},
        {"0 gives 1", 0, 0, 0, 1},
        {"fitting stops at 1", 3, 1000, 0, 1},
        {"as asked without limit or budget", 7, 0, 0, 7},
    };
    for (const LimitRow &row : rows)
        EXPECT_EQ(gl_scale_fit_live(row.scale, row.limit, row.budget), row.want) << row.why;
}

} // namespace
