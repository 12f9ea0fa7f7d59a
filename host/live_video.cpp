/*
 * Applies display choices to the running renderers and keeps the 3D projection in step with the
 * chosen aspect. A settings request is compared with the live globals; the fields that can change
 * at once are applied, changed keys are saved, and what still differs from the boot record comes
 * back as restart bits. Aspect setters store the aspect in shared globals, and
 * refresh_widescreen_projection later turns it into a projection mode for the GTE and the GPU. The
 * last configured mode and aspect are cached, and a mode of -1 forces the next engaged refresh to
 * configure again.
 */
#include "host/live_video.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <numeric>

#include "config/user_settings.h"
#include "exec/fntrace.h"
#include "geometry/gte_projection.h"
#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/cadence_settings.h"
#include "host/enhancement_services.h"
#include "host/game_config_state.h"
#include "host/game_window.h"
#include "host/host_frame_services.h"
#include "host/host_settings.h"
#include "host/internal_resolution.h"
#include "host/present_cadence.h"
#include "host/session_mods.h"
#include "host/software_present.h"
#include "host/window_fullscreen.h"
#include "mods/mod_api.h"
#include "netplay/psx_netplay.h"
#include "ui/host_overlay.h"

extern "C" {

// Starts at -1, which projection_mode_for does not return, so the first refresh with widescreen
// engaged configures the projection.
int g_ws_projection_mode = -1;
int g_ws_projection_num = 4, g_ws_projection_den = 3;
int g_ws_adaptive_view = 0;
int g_ws_adaptive_max_num = 0, g_ws_adaptive_max_den = 0;

} // extern "C"

namespace {

constexpr unsigned kMinFixedRate = 60;
constexpr unsigned kMaxFixedRate = 1000;

PsxHostVideoSettings g_video_boot{};
bool g_video_boot_valid = false;
// Set when a return to the BIOS disengaged the layer: it engages again when the game restarts.
bool s_ws_disengaged_by_bios = false;

// Compares by cross-multiplication, so unreduced forms count too: 8:6 gives 24 on both sides.
bool plain_43(int num, int den) { return num * 3 == den * 4; }

bool aspect_side_ok(int side) { return side >= 1 && side <= 99; }

// Both sides 1..99 and no narrower than 4:3.
bool display_aspect_ok(int num, int den)
{
    // The side checks come first and bound the products. 16:9 gives 48 against 36 and passes; 5:4
    // gives 15 against 16 and is rejected.
    return aspect_side_ok(num) && aspect_side_ok(den) && num * 3 >= den * 4;
}

// Zero passes as a special value whose meaning belongs to the caller: uncapped for the VBlank
// rate, display refresh for interpolation. 59 and 1001 fail.
bool fixed_rate_ok(unsigned fps) { return fps == 0 || (fps >= kMinFixedRate && fps <= kMaxFixedRate); }

// The plug-in whose setter forced it is told once per feature when its manifest does not say so.
void force_vsync_off()
{
    g_video_vsync = 0;
    mod_runtime_note_vsync_forced_off();
}

// ---- Widescreen projection ----

void disengage_for_bios()
{
    // With the engaged flag cleared, later refreshes stop after the field-of-view step and do not
    // undo the 4:3 set here. The second flag separates this case from widescreen that was not
    // engaged, which a game start must not switch on.
    g_ws_engaged = 0;
    s_ws_disengaged_by_bios = true;
    g_ws_projection_mode = -1;
    gte_set_display_aspect(4, 3);
    gpu_ws_configure(4, 3, g_ws_anchor_addr, 0, 0);
}

void apply_fov_scale()
{
    if (g_fov_scale > 0.0 && g_fov_scale != 1.0) {
        // The scale is passed as a ratio with 1000 on top: 1.25 becomes 1000/1250. A scale below
        // 0.0005 would round to a denominator of 0, so 1 is the floor.
        const int den = static_cast<int>(std::lround(g_fov_scale * 1000.0));
        gte_set_fov_scale(1000, den < 1 ? 1 : den);
    } else {
        gte_set_fov_scale(1, 1);
    }
}

bool netplay_split_view() { return g_netplay_local_viewport == 1 && psx_netplay_active(); }

bool native_wide_here()
{
    // In a split view without its own projection the picture decides, not the setting: native wide
    // applies while the last frame was split vertically.
    if (netplay_split_view() && !g_netplay_local_viewport_projection) return gpu_last_frame_vertical_split_screen() != 0;
    return g_ws_native_wide != 0;
}

// Half-width split views see twice the aspect, when the display shows a usable picture.
void widen_for_split_view(int &num, int &den)
{
    if (!netplay_split_view() || !gpu_last_frame_vertical_split_screen() || num * 3 <= den * 4) return;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled || info.depth24 || info.width <= 1 || info.height == 0) return;
    // Twice the width is reduced by the common divisor: 16:9 becomes 32:9, and 3:2 becomes 6:2 and
    // then 3:1.
    const int g = std::gcd(2 * num, den);
    num = 2 * num / g;
    den = den / g;
}

// Tests in order of precedence: 4:3 needs no projection, then native wide, then local-view-only,
// which stays at mode 0. A netplay view with its own projection skips the last two and reaches
// mode 1. That mode may widen num and den, so the caller must use them as they stand after the
// call.
int projection_mode_for(int &num, int &den)
{
    if (plain_43(num, den)) return 0;
    const bool own_projection = netplay_split_view() && g_netplay_local_viewport_projection;
    if (!own_projection && native_wide_here()) return 2;
    if (!own_projection && ws_local_view_only) return 0;
    widen_for_split_view(num, den);
    return 1;
}

void configure_projection(int mode, int num, int den)
{
    // This runs on every refresh, so an unchanged result returns early. The anchor address and HUD
    // value passed below are not compared; a change to those alone needs the mode set to -1 first.
    if (mode == g_ws_projection_mode && num == g_ws_projection_num && den == g_ws_projection_den) return;
    g_ws_projection_mode = mode;
    g_ws_projection_num = num;
    g_ws_projection_den = den;
    // Mode 1 is the one that changes the GTE. Native wide keeps it at 4:3, while the GPU side
    // still receives the real aspect and the mode.
    if (mode == 1)
        gte_set_display_aspect(num, den);
    else
        gte_set_display_aspect(4, 3);
    gpu_ws_configure(num, den, g_ws_anchor_addr, g_ws_hud_sprt, mode);
}

// ---- Live apply ----

void apply_fullscreen(int mode)
{
    if (psx_window_fullscreen_set(sdl_window, &s_window_fullscreen, mode) != 0) return;
    apply_present_cadence();
    log_present_cadence();
}

void apply_resolution_change(const PsxHostVideoSettings &cur, const PsxHostVideoSettings &next)
{
    // A requested resolution of 0, or one equal to the current, means keep it: the running values
    // are passed again so that a change of supersampling alone still goes through.
    if (next.internal_resolution != 0 && next.internal_resolution != cur.internal_resolution)
        video_resolution_apply_live(next.internal_resolution, next.internal_resolution == -2, next.supersampling_milli);
    else
        video_resolution_apply_live(g_video_internal_res, g_video_dynres, next.supersampling_milli);
}

// A key the file has takes the chosen value; a key it lacks joins it only when the player changed
// that value, so a file keeps to the lines the player wrote or changed.
template <typename T, typename U>
void store_if_changed(bool &has, T &field, U running, U chosen)
{
    // With no key in the file, 1 running and 1 chosen writes nothing, while 0 running and 1 chosen
    // adds the key.
    if (!has && running == chosen) return;
    has = true;
    field = static_cast<T>(chosen);
}

// A settings file that cannot be read (or whose [video] is not a table) is left as it is: saving
// the defaults the reader falls back to would lose the player's other settings.
void save_video_settings(const PsxHostVideoSettings &cur, const PsxHostVideoSettings &next)
{
    if (g_lnch_settings_path.empty()) return;
    // A failed load or save is dropped here: the live change stays in effect, and no standard
    // exception leaves through the extern "C" caller.
    try {
        QuillfernV4::UserSettings settings = QuillfernV4::load_user_settings(g_lnch_settings_path);
        if (settings.parse_failed) return;
        store_if_changed(settings.has_fullscreen, settings.fullscreen, cur.fullscreen, next.fullscreen);
        store_if_changed(settings.has_frame_generation, settings.frame_generation, cur.frame_generation != 0,
                         next.frame_generation != 0);
        store_if_changed(settings.has_renderer, settings.renderer, cur.renderer, next.renderer);
        store_if_changed(settings.has_render_thread, settings.render_thread, cur.render_thread != 0,
                         next.render_thread != 0);
        store_if_changed(settings.has_present_thread, settings.present_thread, cur.present_thread != 0,
                         next.present_thread != 0);
        QuillfernV4::save_user_settings(g_lnch_settings_path, settings);
    } catch (const std::exception &) {
    }
}

// Replaces the two resolution fields of the boot record with the values last applied, since those
// can change without a restart and would otherwise keep asking for one.
PsxHostVideoSettings boot_with_applied()
{
    PsxHostVideoSettings boot = g_video_boot;
    psx_video_resolution_applied(&boot.internal_resolution, &boot.supersampling_milli, nullptr, nullptr);
    return boot;
}

void set_display_aspect_now(int num, int den)
{
    gl_renderer_set_display_aspect(num, den);
    vk_renderer_set_display_aspect(num, den);
    if (sdl_renderer) software_present_set_logical(software_present_scale());
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
}

const char *blend_name(unsigned blend)
{
    static const char *const kNames[] = {"linear crossfade", "motion-adaptive clarity",
                                         "hold (render passes supply in-between frames)"};
    return kNames[blend];
}

} // namespace

extern "C" {

PsxTitleLook psx_look_with_requests(const PsxHostEnhRequests *r)
{
    PsxTitleLook look = g_title_look;
    if (r->crt_request) {
        if (r->screen_kind != -1) look.screen_kind = r->screen_kind;
        if (r->scanlines != -1) {
            look.scanlines = r->scanlines != 0;
            // The requested strength counts only when the request turns scanlines on; otherwise
            // the game's own strength stays in the result.
            if (look.scanlines) look.scanline_strength_pct = r->scanline_strength_pct;
        }
    }
    if (r->image_request) {
        if (r->smooth != -1) look.smooth = r->smooth != 0;
        if (r->texture_filter != -1) look.texture_filter = r->texture_filter;
        if (r->fmv_filter != -1) look.fmv_filter = r->fmv_filter;
    }
    return look;
}

void psx_video_current(PsxHostVideoSettings *out)
{
    if (!out) return;
    out->fullscreen = s_window_fullscreen.mode;
    out->frame_generation = g_frame_generation != 0;
    out->renderer = g_video_renderer;
    out->internal_resolution = g_video_dynres ? -2 : g_video_internal_res;
    out->scale = g_video_boot_valid ? g_video_boot.scale : g_video_scale;
    out->render_thread = g_render_thread != 0;
    out->present_thread = g_present_thread != 0;
    out->supersampling_milli = g_video_ss_milli;
    g_video_res_live_capable = gl_renderer_internal_scale_live_capable() ? 1 : 0;
    if (g_video_boot_valid) return;
    g_video_boot = *out;
    g_video_boot_valid = true;
    psx_video_resolution_store_applied(out->internal_resolution, out->supersampling_milli);
}

void psx_video_boot(PsxHostVideoSettings *out)
{
    if (!out) return;
    if (!g_video_boot_valid) psx_video_current(out);
    *out = g_video_boot;
}

int psx_video_apply_live(const PsxHostVideoSettings *next)
{
    if (!next) return 0;
    PsxHostVideoSettings cur;
    // Besides reading the live state, this makes sure the boot record exists before anything
    // changes; a record made later would already hold the new values.
    psx_video_current(&cur);
    const unsigned changes = psx_host_video_live_changes(&cur, next);
    // Netplay changes the window mode and nothing else, and saves nothing. A request for
    // fullscreen and a new resolution switches the window and returns PSX_VIDEO_NETPLAY_REFUSED.
    if (psx_netplay_active()) {
        if (changes & PSX_HOST_VIDEO_LIVE_FULLSCREEN) apply_fullscreen(next->fullscreen);
        return changes & ~PSX_HOST_VIDEO_LIVE_FULLSCREEN ? PSX_VIDEO_NETPLAY_REFUSED : 0;
    }
    if (changes & PSX_HOST_VIDEO_LIVE_FULLSCREEN) apply_fullscreen(next->fullscreen);
    if (changes & PSX_HOST_VIDEO_LIVE_RESOLUTION) apply_resolution_change(cur, *next);
    if ((changes & PSX_HOST_VIDEO_LIVE_FRAME_GENERATION) && g_gl_active) {
        g_frame_generation = next->frame_generation != 0;
        gl_renderer_set_frame_generation(g_frame_generation);
    }
    save_video_settings(cur, *next);
    const PsxHostVideoSettings boot = boot_with_applied();
    // Measured against what the session started with and the resolution last applied, not against
    // cur, so a renderer set back to its boot value no longer counts as different.
    return static_cast<int>(psx_host_video_restart_bits_backend(&boot, next, 0));
}

void host_look_apply_live(void)
{
    PsxHostEnhRequests requests;
    psx_host_enh_requests(&requests);
    const PsxTitleLook look = psx_look_with_requests(&requests);
    g_video_scanlines = look.scanlines != 0;
    // Percent becomes a fraction: 40 gives 0.4. A value outside 0 to 1, such as 150 percent,
    // leaves the previous strength in place.
    const float strength = static_cast<float>(look.scanline_strength_pct / 100.0);
    if (strength >= 0.0f && strength <= 1.0f) g_video_scanline_strength = strength;
    gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
    g_video_screen = look.screen_kind;
    gpu_set_screen_kind(static_cast<u32>(g_video_screen));
    g_video_aa = look.smooth != 0;
    g_video_texfilter = look.texture_filter;
    if (g_mod_texfilter < 0) gr_set_texture_filter(g_video_texfilter);
    g_video_fmv_filter = look.fmv_filter;
    if (g_gl_active) gl_renderer_set_fmv_filter(g_video_fmv_filter);
}

void refresh_widescreen_projection(void)
{
    const bool started = fntrace_is_game_started() != 0;
    // Follows the guest between game and BIOS. Engaging again needs the flag left by
    // disengage_for_bios, and drops the cached mode so that the 4:3 set meanwhile is replaced.
    if (g_ws_engaged && !started) {
        disengage_for_bios();
    } else if (!g_ws_engaged && started && s_ws_disengaged_by_bios) {
        s_ws_disengaged_by_bios = false;
        g_ws_engaged = 1;
        g_ws_projection_mode = -1;
    }
    // Runs before the engaged test, so the field of view applies without widescreen as well.
    apply_fov_scale();
    if (!g_ws_engaged) return;
    // Local copies, because a split view may widen them: the stored aspect must stay 16:9 while
    // 32:9 is configured, or it would double again on each refresh.
    int num = g_video_aspect_num, den = g_video_aspect_den;
    const int mode = projection_mode_for(num, den);
    configure_projection(mode, num, den);
}

int psx_mod_set_widescreen_hud_size(int size)
{
    if (size != 0 && size != 1) return 0;
    gpu_ws_set_auto_ui_proportional(size);
    return 1;
}

int psx_mod_set_fixed_display_aspect(int num, int den)
{
    if (!display_aspect_ok(num, den)) {
        std::fprintf(stderr, "quillfern: mod rejected invalid display aspect %u:%u\n", static_cast<unsigned>(num),
                     static_cast<unsigned>(den));
        return 0;
    }
    // The aspect is just stored; the next engaged refresh sees the new numbers and configures the
    // projection. Adaptive mode ends here, so a caller that wants a starting aspect and adaptive
    // mode must set the adaptive one last.
    g_video_aspect_num = num;
    g_video_aspect_den = den;
    g_ws_adaptive_view = 0;
    std::printf("quillfern: mod selected fixed display aspect %u:%u\n", static_cast<unsigned>(num),
                static_cast<unsigned>(den));
    return 1;
}

int psx_mod_set_adaptive_display_aspect(int max_num, int max_den)
{
    // 0:0 has to be recognised before the range test, which would reject it; 0:9 is still
    // rejected.
    const bool unlimited = max_num == 0 && max_den == 0;
    if (!unlimited && !display_aspect_ok(max_num, max_den)) {
        std::fprintf(stderr, "quillfern: mod rejected invalid adaptive display aspect %u:%u\n",
                     static_cast<unsigned>(max_num), static_cast<unsigned>(max_den));
        return 0;
    }
    g_ws_adaptive_view = 1;
    g_ws_adaptive_max_num = max_num;
    g_ws_adaptive_max_den = max_den;
    if (unlimited)
        std::printf("quillfern: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper aspect "
                    "limit)\n",
                    g_video_aspect_num, g_video_aspect_den);
    else
        std::printf("quillfern: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                    g_video_aspect_num, g_video_aspect_den, static_cast<unsigned>(max_num),
                    static_cast<unsigned>(max_den));
    return 1;
}

int psx_debug_display_aspect(int num, int den, int adaptive)
{
    // In adaptive mode num and den are the upper limit, not the aspect to show.
    if (adaptive) return psx_mod_set_adaptive_display_aspect(num, den);
    if (!psx_mod_set_fixed_display_aspect(num, den)) return 0;
    set_display_aspect_now(num, den);
    return 1;
}

int psx_mod_set_native_vblank_rate(unsigned fps)
{
    if (!fixed_rate_ok(fps)) {
        std::fprintf(stderr, "quillfern: mod rejected invalid native VBlank rate %u FPS\n", fps);
        return 0;
    }
    g_mod_native_vblank_rate = 1;
    if (fps == 0) {
        g_guest_frame_period_ms = g_frame_period_ms = 0.0;
        force_vsync_off();
        std::printf("quillfern: mod selected uncapped native guest VBlank pacing\n");
        return 1;
    }
    // 60 gives 16.6667 ms and 120 gives 8.3333 ms. Vsync goes off above 60, where waiting for a 60
    // Hz display would hold the guest back.
    g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / fps;
    if (fps > kMinFixedRate) force_vsync_off();
    std::printf("quillfern: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", fps,
                g_frame_period_ms);
    return 1;
}

int psx_mod_set_frame_interpolation(unsigned fps)
{
    if (!fixed_rate_ok(fps)) {
        std::fprintf(stderr, "quillfern: mod rejected invalid interpolated frame rate %u FPS\n", fps);
        return 0;
    }
    // The blending is set up for the OpenGL renderer, so the player's renderer is overridden.
    // Unlike the VBlank setter, this turns vsync off at 60 too.
    g_video_renderer = PSX_RENDERER_OPENGL;
    force_vsync_off();
    g_frame_interpolation = 1;
    g_frame_interpolation_fps = static_cast<int>(fps);
    if (fps == 0)
        std::printf("quillfern: mod selected display-refresh presentation-only temporal blending; guest timing "
                    "remains stock (no motion vectors)\n");
    else
        std::printf("quillfern: mod selected presentation-only temporal blending at %u presents/s; guest timing "
                    "remains stock (no motion vectors)\n",
                    fps);
    return 1;
}

int psx_mod_set_frame_interpolation_blend(unsigned blend)
{
    if (blend > 2) {
        std::fprintf(stderr, "quillfern: mod rejected invalid frame-interpolation blend %u\n", blend);
        return 0;
    }
    g_frame_interpolation_blend = static_cast<int>(blend);
    gl_renderer_set_interpolation_blend(g_frame_interpolation_blend);
    std::printf("quillfern: frame-interpolation blend = %s\n", blend_name(blend));
    return 1;
}

int psx_mod_set_frame_interpolation_source(unsigned source)
{
    if (source > 1) {
        std::fprintf(stderr, "quillfern: mod rejected invalid frame-interpolation source %u\n", source);
        return 0;
    }
    g_frame_interpolation_source = static_cast<int>(source);
    std::printf("quillfern: frame-interpolation source = %s\n", source ? "guest frame flips" : "every guest VBlank");
    return 1;
}

void psx_ws_set_native_wide(int on)
{
    g_ws_native_wide = on != 0;
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
}

int psx_ws_get_native_wide(void) { return g_ws_native_wide; }

void apply_netplay_local_viewport_aspect(int on)
{
    // Without the local viewport, or with an aspect choice of 0, the viewport is cleared and the
    // display aspect stays as it is.
    if (!on || g_netplay_local_viewport != 1 || g_netplay_local_viewport_aspect == 0) {
        gpu_ws_set_netplay_local_viewport(0, 0);
        return;
    }
    gpu_ws_set_netplay_local_viewport(1, psx_netplay_local_port());
    switch (g_netplay_local_viewport_aspect) {
    case 1: psx_mod_set_fixed_display_aspect(16, 9); break;
    case 2: psx_mod_set_fixed_display_aspect(21, 9); break;
    case 3:
        // The order matters: the fixed setter gives the starting 16:9 but ends adaptive mode,
        // which the second call turns on with 21:9 as the limit.
        psx_mod_set_fixed_display_aspect(16, 9);
        psx_mod_set_adaptive_display_aspect(21, 9);
        break;
    case 4:
        // Keeps 21:9 when it is already selected; another aspect, such as 32:9, becomes 16:9.
        if (g_video_aspect_num == 21 && g_video_aspect_den == 9)
            psx_mod_set_fixed_display_aspect(21, 9);
        else
            psx_mod_set_fixed_display_aspect(16, 9);
        break;
    default: break;
    }
}

void live_video_reset(void)
{
    // With the record gone, the next psx_video_current call takes whatever is live then as the new
    // baseline.
    g_video_boot = PsxHostVideoSettings{};
    g_video_boot_valid = false;
    s_ws_disengaged_by_bios = false;
    g_ws_projection_mode = -1;
    g_ws_projection_num = 4;
    g_ws_projection_den = 3;
    g_ws_adaptive_view = 0;
    g_ws_adaptive_max_num = g_ws_adaptive_max_den = 0;
}

} // extern "C"
