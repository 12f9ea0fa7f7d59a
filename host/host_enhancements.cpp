#include "host/host_enhancements.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/psx_ir_presets.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_render.h"
#include "geometry/pgxp_session.h"
#include "gl/gpu_gl_renderer.h"
#include "host/enhancement_services.h"
#include "host/host_frame_services.h"
#include "host/host_settings.h"
#include "host/internal_resolution.h"
#include "host/live_video.h"
#include "host/session_mods.h"
#include "host/session_services.h"
#include "host/startup_phases.h"
#include "host/video_settings.h"

// The player's rewind setting and the rewind ring's, as the enhancement settings in force give them.
int g_rewind_enabled = 0;
int g_rewind_depth = 0, g_rewind_interval = 0;

namespace {

constexpr int kNoSupersampling = 1000;
constexpr int kMaxSupersampling = 4000;
constexpr int kMaxIntegerPart = 100;
constexpr int kFractionDigits = 3;
constexpr int kOpenGlMaxScale = 32;
constexpr int kOtherMaxScale = 4;
constexpr int kDefaultRewindDepth = 50;
constexpr int kDefaultRewindInterval = 15;
constexpr int kDefaultPresentSlots = 3;
constexpr int kDefaultRenderThreadFrames = 2;

// ---- Environment ----

const char *env(const char *name) { return std::getenv(name); }

bool switch_on(const char *value) { return value && value[0] && value[0] != '0'; }

// A set boolean switch replaces target.
void read_switch(const char *name, int &target)
{
    if (const char *value = env(name)) target = switch_on(value) ? 1 : 0;
}

bool parse_int(const char *text, int &out)
{
    if (!text || !text[0]) return false;
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno || *end || value < -2147483647L || value > 2147483647L) return false;
    out = static_cast<int>(value);
    return true;
}

bool parse_float(const char *text, float &out)
{
    if (!text || !text[0]) return false;
    errno = 0;
    char *end = nullptr;
    const float value = std::strtof(text, &end);
    if (errno || *end) return false;
    out = value;
    return true;
}

// A set integer switch replaces target when it is a whole number.
void read_int(const char *name, int &target)
{
    int value = 0;
    if (parse_int(env(name), value)) target = value;
}

// ---- The resolution the mods ask for ----

void take_title_scale()
{
    g_video_scale = g_title_scale;
    g_video_ss_milli = g_title_ss_milli;
}

// A resolution code's preset label, else its number of lines written into `lines`.
const char *resolution_label(int code, char (&lines)[32])
{
    if (const char *label = psx_ir_label(code)) return label;
    std::snprintf(lines, sizeof lines, "%d lines", code);
    return lines;
}

// The game's own resolution is one of the internal-resolution mod's choices ("Game default"):
// with the mod's feature off the game draws at 1x, and a game.toml that asks for more says where
// the switch is.
void report_title_resolution_waiting()
{
    const int code = g_title_resolution.code;
    if (code == 0 || code == 1) return;
    char lines[32];
    const char *label = resolution_label(code, lines);
    std::printf("quillfern: game.toml internal_resolution %s is off - switch on the feature \"internal-resolution\" "
                "of the mod \"psx.enhancement.internal-resolution\" (mods/state.toml) to draw at it\n",
                label);
}

void apply_resolution_request(const PsxHostEnhRequests &r)
{
    if (r.resolution_request && r.internal_resolution != 0) {
        g_video_internal_res = r.internal_resolution;
        g_video_dynres = r.internal_resolution == -2;
        take_title_scale();
        const char *label = psx_ir_label(r.internal_resolution);
        std::printf("quillfern: host enhancements: Internal Resolution %s\n", label ? label : "?");
        return;
    }
    if (r.resolution_request) {
        g_video_internal_res = g_title_resolution.code;
        g_video_dynres = g_title_resolution.dynamic;
    } else {
        g_video_internal_res = 1;
        g_video_dynres = 0;
        report_title_resolution_waiting();
    }
    take_title_scale();
}

// ---- Resolution overrides ----

void read_resolution_override(const char *name, int &target)
{
    const char *value = env(name);
    if (!value) return;
    s32 code = 0;
    if (psx_ir_parse(value, &code))
        target = code;
    else
        std::printf("quillfern: %s=%s not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or lines)\n",
                    name, value);
}

void read_supersample()
{
    const char *value = env("PSX_SUPERSAMPLE");
    if (!value) return;
    int milli = 0;
    if (psx_supersample_parse(value, &milli) && milli >= kNoSupersampling && milli <= kMaxSupersampling)
        g_video_ss_milli = milli;
    else
        std::printf("quillfern: PSX_SUPERSAMPLE=%s not understood (1.0..4.0)\n", value);
}

void read_aa_mode()
{
    const char *value = env("PSX_AA_MODE");
    if (!value) return;
    if (!std::strcmp(value, "off"))
        g_video_post_aa = 0;
    else if (!std::strcmp(value, "fxaa"))
        g_video_post_aa = 1;
    else if (!std::strcmp(value, "fxaa_hq"))
        g_video_post_aa = 2;
    else
        std::printf("quillfern: PSX_AA_MODE=%s not understood (off, fxaa, fxaa_hq)\n", value);
}

void measure_scale()
{
    if (g_video_ss_disable_at_lines == 0 && g_video_ss_milli != kNoSupersampling)
        std::printf("quillfern: supersample %.3gx on the internal-resolution target\n", g_video_ss_milli / 1000.0);
    apply_internal_resolution(internal_resolution_display_lines());
    g_video_scale = std::max(g_video_scale, 1);
    if (switch_on(env("PSX_DYNRES"))) g_video_dynres_env = 1;
    read_resolution_override("PSX_DYNRES_MIN", g_video_dynres_min_env);
}

// ---- The renderer's limit and netplay ----

const char *backend_name(int backend)
{
    return backend == GR_OPENGL ? "opengl" : backend == GR_VULKAN ? "vulkan" : "software";
}

void limit_scale()
{
    const int backend = gr_backend();
    const int limit = backend == GR_OPENGL ? kOpenGlMaxScale : kOtherMaxScale;
    if (g_video_scale <= limit) return;
    std::printf("quillfern: supersampling %dx clamped to %dx (%s maximum)\n", g_video_scale, limit,
                backend_name(backend));
    g_video_scale = limit;
}

void hand_scale_to_renderer(bool netplay)
{
    const int configured = g_video_scale;
    g_video_requested_scale = configured;
    if (!netplay && !s_netplay_sim_native_scale) {
        gr_set_scale(configured);
        g_video_scale_applies = 1;
    } else if (netplay && s_netplay_gl_present && gl_renderer_cpu_auth_dual()) {
        gr_set_scale(configured);
        g_video_scale_applies = 1;
        if (configured >= 2)
            std::printf("quillfern: netplay GL present supersampling %dx (SW authority stays 1x)\n", configured);
    } else {
        gr_set_scale(1);
        g_video_scale_applies = 0;
        if (netplay && configured >= 2)
            std::printf("quillfern: netplay sim supersampling clamped to 1x (settings %dx kept for offline)\n",
                        configured);
    }
    g_video_scale = gr_scale();
}

// ---- Look, audio, rewind, texture filter ----

void apply_look_and_extras()
{
    PsxHostEnhRequests r;
    psx_host_enh_requests(&r);
    const PsxTitleLook look = psx_look_with_requests(&r);
    g_video_screen = look.screen_kind;
    g_video_scanlines = look.scanlines != 0;
    g_video_scanline_strength = static_cast<float>(look.scanline_strength_pct / 100.0);
    g_video_aa = look.smooth != 0;
    g_video_texfilter = look.texture_filter;
    g_video_fmv_filter = look.fmv_filter;
    g_audio_spu_hq = g_title_look.spu_hq || r.enhanced_audio ? 1 : 0;
    g_rewind_enabled = r.rewind_request ? 1 : 0;
    g_rewind_depth = r.rewind_request ? r.rewind_depth : kDefaultRewindDepth;
    g_rewind_interval = r.rewind_request ? r.rewind_interval : kDefaultRewindInterval;
    if (r.crt_request || r.image_request || r.enhanced_audio || r.rewind_request)
        std::printf("quillfern: host enhancements:%s%s%s%s\n", r.crt_request ? " CRT Filter" : "",
                    r.image_request ? " Image Filtering" : "", r.enhanced_audio ? " Enhanced Audio" : "",
                    r.rewind_request ? " Rewind" : "");
    psx_host_enh_set_live_applier(host_look_apply_live);
    psx_host_enh_set_resolution_applier(host_resolution_apply_live);
    read_int("PSX_TEXTURE_FILTER", g_video_texfilter);
    gr_set_texture_filter(g_mod_texfilter >= 0 ? g_mod_texfilter : g_video_texfilter);
}

// ---- Precise geometry and the renderer switches ----

struct GeometryOutcome {
    bool correction = false;
    bool texturing = false;
    bool culling = false;
    bool mod_driven = false;
};

GeometryOutcome arm_precise_geometry(bool netplay)
{
    PgxpSessionSettings settings{};
    settings.geometry_correction = g_video_geometry_correction ? 1u : 0u;
    settings.perspective_texturing = g_video_perspective_texturing ? 1u : 0u;
    settings.cpu_mode = g_video_pgxp_cpu_mode ? 1u : 0u;
    settings.tolerance = g_video_pgxp_tolerance;
    settings.position_fallback = g_video_pgxp_position_fallback ? 1u : 0u;
    settings.tolerance_set = g_video_pgxp_tolerance_set ? 1u : 0u;
    settings.position_fallback_set = g_video_pgxp_position_fallback_set ? 1u : 0u;
    settings.preserve_projection = g_video_pgxp_preserve_projection ? 1u : 0u;
    settings.mod_only = g_video_pgxp_mod_only ? 1u : 0u;
    settings.netplay_session = netplay ? 1u : 0u;
    settings.geometry_set_by_player = g_player_geometry_set ? 1u : 0u;
    settings.texturing_set_by_player = g_player_texture_set ? 1u : 0u;
    PgxpSessionReport report{};
    const PgxpSessionArmed armed = psx_pgxp_session_arm(&settings, &report);
    // An environment override the arm honoured becomes the session's own setting.
    if (report.env_geometry_correction >= 0) g_video_geometry_correction = report.env_geometry_correction;
    if (report.env_perspective_texturing >= 0) g_video_perspective_texturing = report.env_perspective_texturing;
    if (report.env_cpu_mode >= 0) g_video_pgxp_cpu_mode = report.env_cpu_mode;
    return GeometryOutcome{armed.geometry_texturing.first != 0, armed.geometry_texturing.second != 0,
                           armed.cpu_mode_culling.second != 0, report.mod_requested != 0};
}

void read_frame_generation_method()
{
    const char *value = env("PSX_FRAME_GEN_METHOD");
    if (!value || !value[0]) return;
    if (!std::strcmp(value, "reprojection"))
        g_frame_generation_method = 1;
    else if (!std::strcmp(value, "redraw"))
        g_frame_generation_method = 0;
    else
        std::fprintf(stderr, "quillfern: PSX_FRAME_GEN_METHOD=%s ignored (redraw|reprojection)\n", value);
}

void read_scanline_strength()
{
    float strength = 0.0f;
    if (parse_float(env("PSX_SCANLINE_STRENGTH"), strength) && strength >= 0.0f && strength <= 1.0f)
        g_video_scanline_strength = strength;
}

void apply_renderer_switches()
{
    read_switch("PSX_PGXP_DEPTH", g_video_pgxp_depth_buffer);
    read_switch("PSX_PGXP_COLOR", g_video_pgxp_color_correction);
    read_int("PSX_PGXP_SEAM", g_video_pgxp_seam);
    gl_renderer_set_pgxp_depth(g_video_pgxp_depth_buffer);
    read_switch("PSX_FMV_CHROMA", g_video_fmv_chroma);
    gl_renderer_set_fmv_chroma_smoothing(g_video_fmv_chroma);
    read_switch("PSX_FMV_CROP", g_video_fmv_crop);
    gpu_set_depth24_crop_to_picture(g_video_fmv_crop);
    read_int("PSX_TEXTURE_LOD", g_video_texture_lod);
    read_int("PSX_ANISO", g_video_aniso);
    gl_renderer_set_texture_lod(g_video_texture_lod, g_video_aniso);
    read_switch("PSX_ACCURATE_BLENDING", g_video_accurate_blending);
    gl_renderer_set_accurate_blending(g_video_accurate_blending);
    read_int("PSX_DITHERING", g_video_dithering);
    gl_renderer_set_dithering(g_video_dithering);
    gl_renderer_set_pgxp_color_perspective(g_video_pgxp_color_correction);
    gl_renderer_set_pgxp_seam(g_video_pgxp_seam);
    parse_float(env("PSX_PGXP_DEPTH_THRESHOLD"), g_video_pgxp_depth_threshold);
    gl_renderer_set_pgxp_depth_threshold(g_video_pgxp_depth_threshold);
    if (const char *batch = env("PSX_GL_TEXWIN_BATCH")) gl_renderer_set_texture_window_batching(switch_on(batch));
    read_switch("PSX_RENDER_THREAD", g_render_thread);
    read_switch("PSX_PRESENT_THREAD", g_present_thread);
    if (parse_int(env("PSX_PRESENT_THREAD_SLOTS"), g_present_thread_slots) && g_present_thread_slots < 1)
        g_present_thread_slots = kDefaultPresentSlots;
    read_switch("PSX_FRAME_GEN", g_frame_generation);
    read_frame_generation_method();
    if (parse_int(env("PSX_RENDER_THREAD_FRAMES"), g_render_thread_frames) && g_render_thread_frames < 1)
        g_render_thread_frames = kDefaultRenderThreadFrames;
    read_switch("PSX_SCANLINES", g_video_scanlines);
    read_scanline_strength();
    gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
}

void report_geometry(const GeometryOutcome &g)
{
    if (!g.correction && !g.texturing) return;
    std::printf("quillfern: geometry correction %s, perspective texturing %s%s%s%s\n", g.correction ? "on" : "off",
                g.texturing ? "on" : "off", g.culling ? ", precise culling" : "", g.mod_driven ? " (PGXP mod)" : "",
                g.correction && g_video_scale < 2 ? " (needs an internal resolution of 2x or more to be visible)" : "");
}

// ---- Widescreen, screen kind and the summary ----

void set_up_display_aspect()
{
    const int num = g_video_aspect_num, den = g_video_aspect_den;
    gl_renderer_set_display_aspect(num, den);
    vk_renderer_set_display_aspect(num, den);
    if (num * 3 == den * 4) return;
    g_ws_engaged = 0;
    std::printf("quillfern: widescreen %d:%d (%s%s%s; engages at game entry)\n", num, den,
                g_ws_native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                g_ws_anchor_addr ? " + sprite tags" : "", g_ws_hud_sprt ? " + HUD squash" : "");
}

// The texture filter the renderer applies, as it took the request: the software and Vulkan
// renderers filter bilinearly whatever non-zero filter was asked for; OpenGL has four.
const char *texture_filter_label(int filter)
{
    switch (filter) {
    case 0: return "nearest";
    case 2: return "stable";
    case 3: return "edge-directed";
    default: return "bilinear";
    }
}

void report_screen_kind()
{
    if (g_video_screen)
        std::printf("quillfern: screen-colour model %s\n",
                    g_video_screen == 1 ? "crt" : g_video_screen == 2 ? "composite" : "trinitron");
}

} // namespace

void host_enhancements_report_resolution(int scale)
{
    const int code = effective_internal_resolution();
    if (code != 0) {
        char lines[32];
        const char *label = resolution_label(code, lines);
        if (code == -1 && scale <= 1)
            std::printf("quillfern: internal resolution %s (reference %d lines): measured when the game window opens\n",
                        label, g_video_ref_lines);
        else
            std::printf("quillfern: internal resolution %s (reference %d lines): %dx requested\n", label,
                        g_video_ref_lines, scale);
    }
    if (scale >= 2 || g_video_texfilter)
        std::printf("quillfern: supersampling %dx (antialiasing %s, texture filter %s)\n", scale,
                    g_video_aa ? "on" : "off", texture_filter_label(gr_texture_filter()));
}

bool psx_supersample_parse(const char *text, int *milli)
{
    if (!text || *text < '0' || *text > '9') return false;
    int whole = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        whole = whole * 10 + (*text - '0');
        if (whole > kMaxIntegerPart) return false;
    }
    int fraction = 0, digits = 0;
    if (*text == '.') {
        for (++text; *text >= '0' && *text <= '9'; ++text) {
            if (digits < kFractionDigits) {
                fraction = fraction * 10 + (*text - '0');
                ++digits;
            }
        }
    }
    for (; digits < kFractionDigits; ++digits) fraction *= 10;
    if (*text == 'x' || *text == 'X') ++text;
    if (*text) return false;
    *milli = whole * 1000 + fraction;
    return true;
}

void host_enhancements_apply(bool netplay)
{
    PsxHostEnhRequests requests;
    psx_host_enh_requests(&requests);
    apply_resolution_request(requests);
    read_resolution_override("PSX_INTERNAL_RESOLUTION", g_video_internal_res_env);
    read_supersample();
    read_aa_mode();
    measure_scale();
    limit_scale();
    hand_scale_to_renderer(netplay);
    apply_look_and_extras();
    const GeometryOutcome geometry = arm_precise_geometry(netplay);
    apply_renderer_switches();
    report_geometry(geometry);
    set_up_display_aspect();
    gpu_set_screen_kind(static_cast<u32>(g_video_screen));
    if (gr_backend() != GR_OPENGL) host_enhancements_report_resolution(g_video_scale);
    report_screen_kind();
}

void startup_apply_host_enhancements(HostStartup &start) { host_enhancements_apply(start.netplay.enabled != 0); }
