// The host-enhancement request record of the built-in mods, its two appliers and the parsers of
// the mods' option texts.
#include "mods/host_enhancements.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "config/psx_ir_presets.h"

namespace {

// Keeps one record of what the mods ask for, filled in by the request calls and copied out by
// psx_host_enh_requests. Storing a request applies nothing: the two live calls run a registered
// applier, which is handed no values. The parsers turn option texts into the codes the record
// holds, and treat null like any unknown text, answering -1 or a fallback.
PsxHostEnhRequests s_req;
PsxHostLookApplier s_live_applier;
PsxHostResolutionApplier s_resolution_applier;

// The code of "4x": what an unknown internal-resolution text asks for.
constexpr int kDefaultResolutionCode = -104;

// The match is exact and case-sensitive, and null matches nothing, so most parsers need no null
// check.
bool same(const char *text, const char *expected) { return text && std::strcmp(text, expected) == 0; }

// Tests membership, not range: among the rewind depths "100" answers 100, while "120" gives the
// fallback.
int whole_decimal_in(const char *text, const int *allowed, int count, int fallback)
{
    int value = 0;
    if (!psx_host_enh_whole_decimal(text, &value)) return fallback;
    for (int i = 0; i < count; ++i)
        if (allowed[i] == value) return value;
    return fallback;
}

} // namespace

extern "C" {

// The registered appliers stay in place.
void psx_host_enh_reset(void) { s_req = PsxHostEnhRequests{}; }

void psx_host_enh_request_crt(int screen_kind, int scanlines, int strength)
{
    s_req.crt_request = 1;
    s_req.screen_kind = screen_kind;
    s_req.scanlines = scanlines;
    s_req.scanline_strength_pct = strength;
}

void psx_host_enh_request_image(int smoothing, int texture_filter, int fmv_filter)
{
    s_req.image_request = 1;
    s_req.smooth = smoothing;
    s_req.texture_filter = texture_filter;
    s_req.fmv_filter = fmv_filter;
}

void psx_host_enh_request_audio(void) { s_req.enhanced_audio = 1; }

void psx_host_enh_request_rewind(int depth, int interval)
{
    s_req.rewind_request = 1;
    s_req.rewind_depth = depth;
    s_req.rewind_interval = interval;
}

void psx_host_enh_request_resolution(int code)
{
    s_req.resolution_request = 1;
    s_req.internal_resolution = code;
}

void psx_host_enh_requests(PsxHostEnhRequests *out)
{
    if (out) *out = s_req;
}

void psx_host_enh_set_live_applier(PsxHostLookApplier applier) { s_live_applier = applier; }

// An answer of 1 says only that an applier ran; the resolution call below passes on the applier's
// own result.
int psx_host_enh_apply_live(void)
{
    if (!s_live_applier) return 0;
    s_live_applier();
    return 1;
}

void psx_host_enh_set_resolution_applier(PsxHostResolutionApplier applier) { s_resolution_applier = applier; }

int psx_host_enh_apply_resolution_live(void) { return s_resolution_applier && s_resolution_applier() != 0 ? 1 : 0; }

// Writes out only on success, so a caller's preset value survives a refused text.
int psx_host_enh_whole_decimal(const char *text, int *out)
{
    if (!text || !*text) return 0;
    // strtol sets ERANGE but does not clear it, so a stale value would refuse a good number.
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // "12x" is refused for its tail, while leading spaces or a sign pass, as strtol takes them.
    // The int limits matter where long is wider than int.
    if (end == text || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) return 0;
    *out = static_cast<int>(value);
    return 1;
}

int psx_host_enh_parse_screen_kind(const char *text)
{
    if (same(text, "crt")) return 1;
    if (same(text, "composite")) return 2;
    if (same(text, "trinitron")) return 3;
    return -1;
}

int psx_host_enh_parse_tristate(const char *text)
{
    if (same(text, "on")) return 1;
    if (same(text, "off")) return 0;
    return -1;
}

int psx_host_enh_parse_strength(const char *text)
{
    int value = 0;
    // Out-of-range values are not clamped: "100" gives 100, but "0" and "101" both give 50.
    return psx_host_enh_whole_decimal(text, &value) && value >= 1 && value <= 100 ? value : 50;
}

int psx_host_enh_parse_smoothing(const char *text)
{
    if (same(text, "smooth")) return 1;
    if (same(text, "sharp")) return 0;
    return -1;
}

int psx_host_enh_parse_texture_filter(const char *text)
{
    if (same(text, "nearest")) return 0;
    if (same(text, "bilinear")) return 1;
    if (same(text, "xbr")) return 3;
    return -1;
}

int psx_host_enh_parse_fmv_filter(const char *text)
{
    if (same(text, "nearest")) return 0;
    if (same(text, "bilinear")) return 1;
    if (same(text, "sharp")) return 2;
    if (same(text, "bicubic")) return 3;
    return -1;
}

int psx_host_enh_parse_rewind_depth(const char *text)
{
    static const int kDepths[] = {50, 100, 150, 200};
    return whole_decimal_in(text, kDepths, 4, 50);
}

int psx_host_enh_parse_rewind_interval(const char *text)
{
    static const int kIntervals[] = {1, 4, 8, 12};
    // The fallback 15 is not a listed interval, so "15" and any unknown text both end up there.
    return whole_decimal_in(text, kIntervals, 4, 15);
}

int psx_host_enh_parse_internal_resolution(const char *text)
{
    if (!text) return kDefaultResolutionCode;
    // "default" is tested before the presets and gives 0, unlike an unknown text, which gives
    // -104.
    if (same(text, "default")) return 0;
    for (const PsxIrPreset &preset : k_psx_ir_presets)
        if (same(text, preset.name)) return preset.value;
    return kDefaultResolutionCode;
}

} // extern "C"
