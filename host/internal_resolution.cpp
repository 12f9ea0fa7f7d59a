/*
 * Turns a resolution code into the integer scale the renderer draws at, at start-up or while the
 * game runs. The code in force comes from the environment override, the mods or the stored
 * setting, in that order, and psx_internal_scale_for computes the scale from its input record
 * alone. apply_internal_resolution writes the result to g_video_scale; the live path then offers
 * it to the OpenGL renderer and puts the old scale back if it is refused. What was last applied is
 * kept apart under a mutex, for a reader on another thread.
 */
#include "host/internal_resolution.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "config/psx_ir_presets.h"
#include "gl/gl_dynres.h"
#include "host/dynres.h"
#include "host/enhancement_services.h"
#include "host/game_window.h"
#include "host/host_settings.h"
#include "host/sdl_facade_video.h"
#include "host/software_present.h"
#include "host/video_settings.h"
#include "netplay/psx_netplay.h"

extern "C" {

int g_video_internal_res_env = 0;
// Unset is -1 here because 0 is a real answer: it forces dynamic resolution off whatever the
// setting says.
int g_video_dynres_env = -1;
int g_video_dynres_min_env = 0;
int g_video_res_live_capable = 0;
int g_video_res_live_failed = 0;

} // extern "C"

namespace {

constexpr int kNoSupersampling = 1000;
constexpr int kMaxSupersampling = 4000;
constexpr int kOpenGlMaxScale = 32;
constexpr int kOtherMaxScale = 4;
constexpr int kDefaultRefLines = 240;
constexpr long long kMaxTargetProduct = 34560000LL; // 8,640 lines at 4x, in thousandths
constexpr int kMaxTargetLines = 34560;

// The debug server reads what was applied from its own thread; everything else is the emulation
// thread's.
std::mutex g_video_res_applied_mutex;
int g_video_res_applied_ir = 0;
int g_video_res_applied_ss = kNoSupersampling;

// Never null, since the setter replaces null with the default; callers use it without a check.
PsxDisplayLinesFn s_display_lines = psx_sdl_display_pixel_height;

// Codes -101 to -132 name scales 1 to 32 directly: -103 is 3x.
bool fixed_scale_code(int code) { return code <= -101 && code >= -132; }

// Rounds up, for a non-negative a and a positive b: 1080 over 240 is 1319 / 240 = 5, so the
// picture is never smaller than the target.
long long ceil_div(long long a, long long b) { return (a + b - 1) / b; }

// The code in force before "auto" is folded into "display".
int code_in_force()
{
    if (g_video_internal_res_env != 0) return g_video_internal_res_env;
    if (const int mods = psx_mod_internal_resolution_request(); mods != 0) return mods;
    return g_video_internal_res;
}

// At or above the threshold supersampling is off: with 2160 set, a 2160-line primary display gives
// 1000. Otherwise the factor is held to 1000..4000, so an unset 0 also counts as none.
int supersampling_for(const PsxScaleRuleInput &in)
{
    if (in.ss_disable_at_lines > 0 && in.primary_lines >= in.ss_disable_at_lines) return kNoSupersampling;
    return std::clamp(in.ss_milli, kNoSupersampling, kMaxSupersampling);
}

// Target lines of a code, or 0 for codes that give scale 1 (native, none and unknown codes).
long long target_lines(int code, int display_lines, int ss)
{
    // Codes from 2 up are line counts: 1080 at 2000 thousandths asks for 2160 lines. The product
    // is formed in 64 bits and capped, so a huge code cannot overflow the int scale later.
    if (code >= 2) {
        const long long product = static_cast<long long>(code) * ss;
        return product > kMaxTargetProduct ? kMaxTargetLines : ceil_div(product, 1000);
    }
    if (code == -1) {
        if (ss != kNoSupersampling && display_lines > 0) return ceil_div(static_cast<long long>(display_lines) * ss, 1000);
        return display_lines;
    }
    return 0;
}

bool live_capable_now()
{
    return g_gl_active && g_video_scale_applies && gl_renderer_internal_scale_live_capable();
}

bool dynamic_requested() { return g_video_dynres_env >= 0 ? g_video_dynres_env != 0 : g_video_dynres != 0; }

// Runs after a refused change too. A controller that was already dynamic and is still enabled
// keeps its state; otherwise it is set up again, and switched on by hand if set-up left it off
// although the renderer's ceiling is above 1.
void settle_dynamic_resolution(bool was_dynamic)
{
    if (!dynamic_requested()) {
        dynres_set_enabled(0);
        return;
    }
    if (was_dynamic && dynres_enabled()) return;
    dynres_setup();
    if (!dynres_enabled() && gl_renderer_dynamic_resolution_ceiling() > 1) dynres_set_enabled(1);
}

// Only the scale is rolled back; the new code, dynamic switch and supersampling stay stored.
void refuse_live_change(int previous_scale)
{
    g_video_scale = previous_scale;
    g_video_res_live_failed = 1;
    std::printf("quillfern: internal resolution change needs a relaunch (live change unavailable)\n");
}

} // namespace

extern "C" {

const char *psx_ir_label(int code)
{
    for (const PsxIrPreset &preset : k_psx_ir_presets)
        if (preset.value == code) return preset.label;
    return nullptr;
}

int effective_internal_resolution(void)
{
    const int code = code_in_force();
    return code == -2 ? -1 : code;
}

// For code 1080 against 240 reference lines the target gives 5 on OpenGL, but 4 on the other
// renderers, whose limit is lower. A target at or below the reference, including 0 or an unknown
// display height, gives 1.
int psx_internal_scale_for(const PsxScaleRuleInput *in)
{
    const int code = in->code == -2 ? -1 : in->code;
    const int ss = supersampling_for(*in);
    const int max_scale = in->renderer == PSX_RENDERER_OPENGL ? kOpenGlMaxScale : kOtherMaxScale;
    const int ref = in->ref_lines > 0 ? in->ref_lines : kDefaultRefLines;
    // A fixed scale ignores display, supersampling and match limit; only the renderer's maximum
    // applies, so -108 is 8x on OpenGL and 4x elsewhere.
    if (fixed_scale_code(code)) return std::min(-100 - code, max_scale);
    const long long target = target_lines(code, in->display_lines, ss);
    int scale = target <= ref ? 1 : static_cast<int>(std::min<long long>(ceil_div(target, ref), max_scale));
    // The limit applies to display matching only, and after supersampling: a 2160-line target over
    // 240 gives 9, and a limit of 1080 brings it down to 5. A reference already at or above the
    // limit gives 1.
    if (code == -1 && in->match_max_lines > 0) {
        if (ref < in->match_max_lines && in->match_max_lines != 1)
            scale = std::min(scale, static_cast<int>(std::min<long long>(ceil_div(in->match_max_lines, ref), max_scale)));
        else
            scale = 1;
    }
    return scale;
}

int internal_resolution_display_lines(void)
{
    int lines = s_display_lines(sdl_window);
    if (g_video_match_max_lines > 0) lines = std::min(lines, g_video_match_max_lines);
    return lines;
}

void apply_internal_resolution(int display_lines)
{
    const int code = code_in_force();
    // Code 0 leaves g_video_scale as it was; a caller leaving another code must set the scale
    // first, as the live path does.
    if (code == 0) return;
    // The primary display is measured, through a null window, only when a threshold is set;
    // without one the rule never reads that field.
    const PsxScaleRuleInput in{code,
                               display_lines,
                               g_video_ss_disable_at_lines > 0 ? s_display_lines(nullptr) : 0,
                               g_video_ss_milli,
                               g_video_ss_disable_at_lines,
                               g_video_match_max_lines,
                               g_video_ref_lines,
                               g_video_renderer};
    g_video_scale = psx_internal_scale_for(&in);
}

int video_resolution_apply_live(int code, int dynamic, int ss_milli)
{
    g_video_internal_res = code;
    // Read before the next line overwrites it, because settle_dynamic_resolution needs the
    // previous state.
    const bool was_dynamic = g_video_dynres != 0;
    g_video_dynres = dynamic ? 1 : 0;
    const int applied_code = dynamic ? -2 : code;
    // A value outside 1000..4000 keeps the current factor; host_resolution_apply_live passes 0 for
    // that purpose.
    if (ss_milli >= kNoSupersampling && ss_milli <= kMaxSupersampling) g_video_ss_milli = ss_milli;
    g_video_res_live_capable = live_capable_now() ? 1 : 0;
    const int previous_scale = g_video_scale;
    bool applied = false;
    if (g_video_res_live_capable) {
        // The renderer keeps its dynamic levels only while it is told they are wanted: a session
        // that started at a fixed scale has never been told, and one that leaves "auto" must be.
        gl_renderer_set_dynamic_resolution(dynamic_requested() ? 1 : 0);
        // Without this, going back to code 0 would keep the scale of the code just left, since
        // apply_internal_resolution does nothing for 0.
        if (code_in_force() == 0) g_video_scale = g_title_scale;
        apply_internal_resolution(internal_resolution_display_lines());
        // Zero means refused; any other result is the scale the renderer took, and that one is
        // stored in place of the one asked for.
        if (const int scale = gl_renderer_set_internal_scale_live(g_video_scale); scale != 0) {
            std::printf("quillfern: internal scale %dx (live)\n", scale);
            g_video_scale = scale;
            psx_video_resolution_store_applied(applied_code, g_video_ss_milli);
            g_video_res_live_failed = 0;
            dynres_setup();
            applied = true;
        } else {
            refuse_live_change(previous_scale);
        }
    } else {
        refuse_live_change(previous_scale);
    }
    settle_dynamic_resolution(was_dynamic);
    return applied ? 1 : 0;
}

int host_resolution_apply_live(void)
{
    // Both early returns come before any setting is written, so a netplay session or an incapable
    // renderer leaves the stored choice untouched.
    if (psx_netplay_active()) return 0;
    g_video_res_live_capable = live_capable_now() ? 1 : 0;
    if (!g_video_res_live_capable) return 0;
    PsxHostEnhRequests requests;
    psx_host_enh_requests(&requests);
    // No request means native, code 1; a request of 0 restores the game's own resolution; -2 is
    // passed on with the dynamic switch on.
    if (!requests.resolution_request) return video_resolution_apply_live(1, 0, 0);
    if (requests.internal_resolution == 0)
        return video_resolution_apply_live(g_title_resolution.code, g_title_resolution.dynamic, 0);
    return video_resolution_apply_live(requests.internal_resolution, requests.internal_resolution == -2, 0);
}

void psx_video_resolution_info(int *code, int *ref_lines, int *requested_scale, int *hidpi_window, int *window_w,
                               int *window_h, int *pixel_w, int *pixel_h)
{
    if (code) *code = effective_internal_resolution();
    if (ref_lines) *ref_lines = g_video_ref_lines;
    if (requested_scale) *requested_scale = g_video_requested_scale;
    if (hidpi_window) *hidpi_window = g_video_hidpi_window;
    int w = 0, h = 0, pw = 0, ph = 0;
    psx_sdl_window_size(sdl_window, &w, &h);
    psx_sdl_window_size_in_pixels(sdl_window, &pw, &ph);
    if (window_w) *window_w = w;
    if (window_h) *window_h = h;
    if (pixel_w) *pixel_w = pw;
    if (pixel_h) *pixel_h = ph;
}

void psx_video_resolution_applied(int *code, int *ss_milli, int *live_capable, int *live_failed)
{
    {
        // One lock covers both values, so the reader gets a code and factor from the same store.
        std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
        if (code) *code = g_video_res_applied_ir;
        if (ss_milli) *ss_milli = g_video_res_applied_ss;
    }
    if (live_capable) *live_capable = g_video_res_live_capable;
    if (live_failed) *live_failed = g_video_res_live_failed;
}

void psx_video_resolution_store_applied(int code, int ss_milli)
{
    std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
    g_video_res_applied_ir = code;
    g_video_res_applied_ss = ss_milli;
}

// Null brings back the SDL measurement.
void internal_resolution_set_display_lines_source(PsxDisplayLinesFn source)
{
    s_display_lines = source ? source : psx_sdl_display_pixel_height;
}

void internal_resolution_reset(void)
{
    g_video_internal_res_env = 0;
    g_video_dynres_env = -1;
    g_video_dynres_min_env = 0;
    g_video_res_live_capable = 0;
    g_video_res_live_failed = 0;
    // Takes the mutex itself, so it must not be called with the lock held.
    psx_video_resolution_store_applied(0, kNoSupersampling);
    s_display_lines = psx_sdl_display_pixel_height;
}

} // extern "C"
