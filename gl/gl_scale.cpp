/*
 * Searches downward from a requested scale for the first one whose surfaces fit the GPU's texture
 * limit and the memory budget, keeping no state between calls. The parsers turn setting text into
 * the limit, budget and window mode. The decision sizes the full surface first, then weighs the
 * window against it; the report and the live change share a second fit test for the full surface.
 * A limit or budget of 0 switches its check off.
 */
#include "gl/gl_scale.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr u64 kMiB = 1024ull * 1024ull;
constexpr int kVramWidth = 1024;
constexpr int kVramHeight = 512;
// A full surface holds colour and depth-stencil, 4 bytes each per pixel; the window's tiles cost
// 1,310,720 bytes per scale step squared.
constexpr u64 kFullBytesPerScale2 = 4 * kMiB;
constexpr u64 kWindowBytesPerScale2 = 1310720;
// Beyond this many MiB a budget is taken for a typing mistake.
constexpr u64 kBudgetMibCeiling = 16777216;

// Both flags are written on every call, so a caller can tell which rule failed.
bool fits(int n, int side_per_scale, u64 bytes_per_scale2, int limit, u64 budget, bool *over_size,
          bool *over_budget)
{
    *over_size = limit != 0 && static_cast<long long>(side_per_scale) * n > limit;
    *over_budget = budget != 0 && static_cast<u64>(n) * static_cast<u64>(n) * bytes_per_scale2 > budget;
    return !*over_size && !*over_budget;
}

// The full-VRAM surface: the first scale from r down that fits, with the reasons of those that
// did not.
int full_surface_scale(int r, int limit, u64 budget, int *reason)
{
    // Reasons add up over the failed steps: from 32x with limit 16384 and 2048 MiB, 32x breaks
    // both rules (32768 wide, 4096 MiB), 22x only the limit, and 16x fits, so both bits are set.
    for (int n = r; n >= 2; --n) {
        bool over_size = false;
        bool over_budget = false;
        if (fits(n, kVramWidth, kFullBytesPerScale2, limit, budget, &over_size, &over_budget)) return n;
        if (over_size) *reason |= GL_CLAMP_TEXTURE_LIMIT;
        if (over_budget) *reason |= GL_CLAMP_MEMORY_BUDGET;
    }
    // The floor is returned untested, even where the limit or budget would refuse it.
    return 1;
}

// Only the 512-line height meets the limit, so 16384 allows 32x here against 16x for the full
// surface.
int window_scale(int r, int limit, u64 budget)
{
    for (int n = r; n >= 2; --n) {
        bool over_size = false;
        bool over_budget = false;
        if (fits(n, kVramHeight, kWindowBytesPerScale2, limit, budget, &over_size, &over_budget)) return n;
    }
    // 0, not 1, tells the caller that no window of 2x or more fits.
    return 0;
}

// The full surface at n under the rules of the report and of a live change: the GPU's limit on
// its width (and, with a budget, on its height) and the budget on its bytes.
bool full_surface_fits(int n, int limit, u64 budget)
{
    const long long side = static_cast<long long>(kVramWidth) * n;
    if (limit != 0 && side > limit) return false;
    if (budget == 0) return true;
    if (limit != 0 && static_cast<long long>(kVramHeight) * n > limit) return false;
    return static_cast<u64>(n) * static_cast<u64>(n) * kFullBytesPerScale2 <= budget;
}

} // namespace

extern "C" {

int gl_scale_highest(int limit, u64 budget)
{
    int n = GL_SCALE_MAX;
    while (n > 1 && !full_surface_fits(n, limit, budget)) --n;
    // With limit 8192 the full surface stops at 8x, but the reach of 16 raises the answer to 16.
    const int reach = limit / kVramHeight;
    if (limit > 0 && n < reach) n = std::min(GL_SCALE_MAX, reach);
    return n;
}

int gl_scale_fit_live(int scale, int limit, u64 budget)
{
    if (scale > GL_SCALE_MAX) scale = GL_SCALE_MAX;
    if (scale < 2) return 1;
    while (scale > 1 && !full_surface_fits(scale, limit, budget)) --scale;
    return scale;
}

GlScaleDecision gl_scale_decide(int request, int limit, u64 budget, int hiw_mode)
{
    GlScaleDecision d{};
    request = std::max(request, 1);
    // Taken from the unclamped request, since r no longer shows the excess.
    int reason = request > GL_SCALE_MAX ? GL_CLAMP_CEILING : 0;
    const int r = std::clamp(request, 1, GL_SCALE_MAX);
    const int scale = r >= 2 ? full_surface_scale(r, limit, budget, &reason) : 1;
    d.hr_scale = d.out_scale = scale;
    d.clamp_reason = reason;
    const unsigned long long budget_mib = budget / kMiB;
    const int n = r >= 2 && hiw_mode != GL_HIW_OFF ? window_scale(r, limit, budget) : 0;
    // Forced mode takes the window even when it gains nothing over the full surface, but still
    // needs one that fits.
    if (n > 0 && (n > scale || hiw_mode == GL_HIW_FORCED)) {
        std::snprintf(d.line, sizeof d.line,
                      "quillfern: GL internal scale %dx: the full-VRAM surface stops at %dx here (GPU max texture %d, "
                      "budget %llu MiB); keeping VRAM at 1x and the displayed area at %dx (high-resolution window)\n",
                      request, scale, limit, budget_mib, n);
        d.hiw = 1;
        d.hr_scale = 1;
        d.out_scale = n;
        // The full surface's reasons are dropped here: a window that reaches the request reports
        // no clamp.
        d.clamp_reason = n < request ? GL_CLAMP_TEXTURE_LIMIT : 0;
    } else if (scale != request) {
        std::snprintf(d.line, sizeof d.line,
                      "quillfern: GL internal scale %dx clamped to %dx (%s%s%s; GPU max texture %d, budget %llu MiB)\n",
                      request, scale, reason & GL_CLAMP_TEXTURE_LIMIT ? "texture limit " : "",
                      reason & GL_CLAMP_MEMORY_BUDGET ? "memory budget " : "",
                      reason & GL_CLAMP_CEILING ? "ceiling " : "", limit, budget_mib);
    }
    return d;
}

u64 gl_parse_vram_budget(const char *text)
{
    if (!text || !*text) return GL_VRAM_BUDGET_DEFAULT;
    u64 mib = 0;
    for (const char *p = text; *p; ++p) {
        // Testing before the multiplication keeps long digit strings from overflowing.
        if (*p < '0' || *p > '9' || mib > kBudgetMibCeiling) return GL_VRAM_BUDGET_DEFAULT;
        mib = mib * 10 + static_cast<u64>(*p - '0');
    }
    return mib * kMiB;
}

int gl_parse_max_dim(const char *text, int limit)
{
    if (!text || !*text) return limit;
    long long value = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9' || value > 0x7FFFFFFF) return limit;
        value = value * 10 + (*p - '0');
    }
    // Catches zero and a last digit that pushed the value past the int range.
    if (value <= 0 || value > 0x7FFFFFFF) return limit;
    return limit == 0 || value < limit ? static_cast<int>(value) : limit;
}

int gl_parse_hiw_mode(const char *text)
{
    if (text && text[0] == '0') return GL_HIW_OFF;
    if (text && text[0] == '1') return GL_HIW_FORCED;
    return GL_HIW_ON;
}

} // extern "C"
