#include "tests/host/enhancement_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "exec/fntrace.h"
#include "geometry/gte_projection.h"
#include "geometry/ws_config.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu_render.h"
#include "host/cadence_settings.h"
#include "host/dynres.h"
#include "host/game_config_state.h"
#include "host/host_settings.h"
#include "host/internal_resolution.h"
#include "host/live_video.h"
#include "host/present_cadence.h"
#include "host/session_mods.h"
#include "host/window_fullscreen.h"
#include "mods/host_enhancements.h"
#include "mods/mod_internal_resolution.h"
#include "platform/standin_calls.h"
#include "tests/host/dynres_renderer_standin.h"

namespace {

bool s_netplay_active = false;

std::string pair_text(int a, int b) { return std::to_string(a) + "," + std::to_string(b); }

} // namespace

extern "C" {

// With the linker's wrap option, a call to a name lands in its __wrap_ function and __real_
// reaches the wrapped definition. The names must match exactly, hence the C linkage.
void __real_gte_set_fov_scale(int num, int den);
void __real_gte_set_display_aspect(int num, int den);
void __real_gpu_ws_configure(int num, int den, u32 anchor_addr, int hud_sprt, int mode);
void __real_gpu_ws_set_netplay_local_viewport(int on, int slot);

int __wrap_psx_netplay_active(void) { return s_netplay_active ? 1 : 0; }

void __wrap_gte_set_fov_scale(int num, int den)
{
    enhancement_test::geometry_calls().push_back("gte_set_fov_scale " + pair_text(num, den));
    __real_gte_set_fov_scale(num, den);
}

void __wrap_gte_set_display_aspect(int num, int den)
{
    enhancement_test::geometry_calls().push_back("gte_set_display_aspect " + pair_text(num, den));
    __real_gte_set_display_aspect(num, den);
}

void __wrap_gpu_ws_configure(int num, int den, u32 anchor_addr, int hud_sprt, int mode)
{
    // The anchor address is written in decimal: 16, 9, 0x10, 1, 2 gives "gpu_ws_configure
    // 16,9,16,1,2".
    enhancement_test::geometry_calls().push_back("gpu_ws_configure " + pair_text(num, den) + "," +
                                                 std::to_string(anchor_addr) + "," + pair_text(hud_sprt, mode));
    __real_gpu_ws_configure(num, den, anchor_addr, hud_sprt, mode);
}

void __wrap_gpu_ws_set_netplay_local_viewport(int on, int slot)
{
    standin_record("gpu_ws_set_netplay_local_viewport", standin_join({std::to_string(on), std::to_string(slot)}));
    __real_gpu_ws_set_netplay_local_viewport(on, slot);
}

// The renderer's colour and texture-LOD setters and its texture-window batching switch, recorded in
// order with the renderer stand-ins' calls.
void __wrap_gl_renderer_set_accurate_blending(int on)
{
    standin_record("gl_renderer_set_accurate_blending", std::to_string(on));
}

void __wrap_gl_renderer_set_dithering(int mode) { standin_record("gl_renderer_set_dithering", std::to_string(mode)); }

// Answers 0 whatever is asked, as do the two PGXP setters below that return a value.
int __wrap_gl_renderer_set_pgxp_depth(int on)
{
    standin_record("gl_renderer_set_pgxp_depth", std::to_string(on));
    return 0;
}

int __wrap_gl_renderer_set_pgxp_color_perspective(int on)
{
    standin_record("gl_renderer_set_pgxp_color_perspective", std::to_string(on));
    return 0;
}

int __wrap_gl_renderer_set_pgxp_seam(int mode)
{
    standin_record("gl_renderer_set_pgxp_seam", std::to_string(mode));
    return 0;
}

void __wrap_gl_renderer_set_pgxp_depth_threshold(float threshold)
{
    char text[32];
    // %g drops trailing zeros, so 0.50f is recorded as "0.5" and 300.0f as "300".
    std::snprintf(text, sizeof text, "%g", static_cast<double>(threshold));
    standin_record("gl_renderer_set_pgxp_depth_threshold", text);
}

void __wrap_gl_renderer_set_display_aspect(int num, int den)
{
    standin_record("gl_renderer_set_display_aspect", standin_join({std::to_string(num), std::to_string(den)}));
}

void __wrap_vk_renderer_set_display_aspect(int num, int den)
{
    standin_record("vk_renderer_set_display_aspect", standin_join({std::to_string(num), std::to_string(den)}));
}

void __wrap_gl_renderer_set_interpolation_blend(int type)
{
    standin_record("gl_renderer_set_interpolation_blend", std::to_string(type));
}

void __wrap_gl_renderer_set_fmv_filter(u32 filter)
{
    standin_record("gl_renderer_set_fmv_filter", std::to_string(filter));
}

int __wrap_gl_renderer_set_fmv_chroma_smoothing(int on)
{
    // The record keeps the raw argument while the answer is reduced to 0 or 1: 2 is noted as "2"
    // and answered with 1.
    standin_record("gl_renderer_set_fmv_chroma_smoothing", std::to_string(on));
    return on ? 1 : 0;
}

void __wrap_gl_renderer_set_texture_lod(int on, int anisotropy)
{
    standin_record("gl_renderer_set_texture_lod", standin_join({std::to_string(on), std::to_string(anisotropy)}));
}

int __wrap_gl_renderer_set_texture_window_batching(int on)
{
    standin_record("gl_renderer_set_texture_window_batching", std::to_string(on));
    return on ? 1 : 0;
}

} // extern "C"

namespace enhancement_test {

std::vector<std::string> &geometry_calls()
{
    // Built on first use, so a wrap may add to it however early it is called.
    static std::vector<std::string> calls;
    return calls;
}

void set_netplay_active(bool on) { s_netplay_active = on; }

void reset_video_state()
{
    host_settings_reset();
    internal_resolution_reset();
    live_video_reset();
    cadence_settings_reset();
    present_cadence_reset();
    session_mods_state_reset();
    game_config_state_reset();
    gpu_ws_config_reset();
    gte_projection_reset();
    fntrace_restore_game_started(0);
    psx_window_fullscreen_reset(&s_window_fullscreen);
    gr_set_backend(GR_SOFTWARE);
    gl_renderer_set_cpu_auth_dual(0);
    gr_set_scale(1);
    gr_set_texture_filter(0);
    // Comes after the backend, scale and filter setters, so that whatever they record is dropped
    // too.
    standin_calls_reset();
    dynres_reset();
    dynres_renderer_script_reset();
    geometry_calls().clear();
    s_netplay_active = false;
    psx_host_enh_reset();
    // Drops the appliers a test installed, so that a later test cannot call into them.
    psx_host_enh_set_live_applier(nullptr);
    psx_host_enh_set_resolution_applier(nullptr);
    psx_mod_internal_resolution_reset();
}

// For example "0,0,0,0,1,5,6,7" requests only the image group, with 5, 6 and 7; the words left out
// stay 0, so their groups are not requested.
void set_mod_requests(const std::string &words)
{
    int w[14] = {};
    const char *at = words.c_str();
    for (int i = 0; i < 14 && *at; ++i) {
        char *end = nullptr;
        w[i] = static_cast<int>(std::strtol(at, &end, 10));
        // Steps over one comma; an empty word reads as 0. At text that is no number the position
        // stays put, and the limit of fourteen words ends the loop.
        at = *end == ',' ? end + 1 : end;
    }
    // Requests do not add up over calls: earlier ones go first, so all-zero words leave none.
    psx_host_enh_reset();
    if (w[0]) psx_host_enh_request_crt(w[1], w[2], w[3]);
    if (w[4]) psx_host_enh_request_image(w[5], w[6], w[7]);
    if (w[8]) psx_host_enh_request_audio();
    if (w[9]) psx_host_enh_request_rewind(w[10], w[11]);
    if (w[12]) psx_host_enh_request_resolution(w[13]);
}

} // namespace enhancement_test
