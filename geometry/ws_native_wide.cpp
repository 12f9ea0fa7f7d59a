// Native-wide presentation. Each caller asks afresh, many times per frame; the scene latch, the
// retained-scene hold and the per-frame movie check keep the answers of one frame in agreement.
// Ages are unsigned differences of frame numbers, so a stamp from the future (after a rollback)
// never counts as recent.
#include "geometry/ws_native_wide.h"

#include <cstdlib>

#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "geometry/ws_gp0.h"
#include "gpu/gpu.h"
#include "gpu/gpu_draw_state.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_widescreen.h"
#include "media/mdec.h"

int ws_nw_textured_edges = 0, g_ws_tex_edge_pct = 0;

namespace {

int s_full_2d = 0, s_gte_game_mode = 0, s_sxy_tracking = 0;
// PSX_WS_FORCE_2D: -1 not read yet.
int s_force_2d_env = -1;
u16 s_gte_sxy[WS_GTE_SXY_ENTRIES];

constexpr u32 kGteGameModeFrames = 45, kTagGameModeFrames = 2;
constexpr u32 kOverhangWideFrames = 6, kWorldScaleVetoFrames = 2, kWorld3dRenewFrames = 2, kLatchHoldFrames = 6;
constexpr u32 kMovieMdecPeriods = 30;
constexpr u32 kSxyRecentFrames = 8;

s32 frame_now() { return static_cast<s32>(gpu_frame_number()); }
u32 age(s32 now, s32 stamp) { return static_cast<u32>(now) - static_cast<u32>(stamp); }

int force_2d()
{
    if (s_force_2d_env < 0) {
        const char *value = std::getenv("PSX_WS_FORCE_2D");
        s_force_2d_env = value && value[0] == '1' ? 1 : 0;
    }
    return s_force_2d_env;
}

int wide_2d_layout() { return force_2d() || s_full_2d; }

u32 gte_sxy_index(s32 x, s32 y)
{
    return (static_cast<u32>(x + 512) & 0x3FFu) | (static_cast<u32>(y + 256) & 0x1FFu) << 10;
}

s32 display_area_key()
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.display_y << 10 | info.display_x;
}

void note_at_least(s32 *last, s32 *sustained, s32 f)
{
    if (*last == f) return;
    if (*last == f - 1) *sustained = f;
    *last = f;
}

// The retained scene changed: nothing of the 3D scene before it counts any more.
void forget_3d_evidence(s32 f)
{
    const s32 long_ago = f - WS_STAMP_LONG_AGO;
    ws_scene_latch[WS_LATCH_WORLD] = 0;
    ws_ovh_count = 0;
    ws_world_scale[0] = ws_world_scale[1] = long_ago;
    ws_last_ovh_stamp = ws_sust_ovh_stamp = long_ago;
    ws_last_world3d_stamp = ws_sust_world3d_stamp = long_ago;
}

// A native frame lets go of the latched world.
int native_frame()
{
    ws_scene_latch[WS_LATCH_WORLD] = 0;
    return 1;
}

void latch_wide(s32 f)
{
    ws_scene_latch[WS_LATCH_ACTIVE] = 1;
    ws_scene_latch[WS_LATCH_FRAME] = f;
    ws_scene_latch[WS_LATCH_WORLD] = 1;
    ws_scene_latch[WS_LATCH_CONFIRM] = f;
}

bool latch_after(s32 f) { return ws_scene_latch[WS_LATCH_ACTIVE] && ws_scene_latch[WS_LATCH_FRAME] > f; }

// The evidence of the frame: recent overhang, or a latched world that 3D frames keep confirming.
int native_by_evidence(s32 f)
{
    const u32 d_overhang = age(f, ws_sust_ovh_stamp);
    if (ws_bdx_veto_in_force()) {
        if (d_overhang > kOverhangWideFrames || age(f, ws_world_scale[1]) > kWorldScaleVetoFrames)
            return native_frame();
        if (!latch_after(f)) {
            latch_wide(f);
            return 0;
        }
    }
    if (latch_after(f)) ws_scene_latch[WS_LATCH_WORLD] = 0;
    ws_scene_latch[WS_LATCH_ACTIVE] = 1;
    ws_scene_latch[WS_LATCH_FRAME] = f;
    if (d_overhang <= kOverhangWideFrames) {
        latch_wide(f);
        return 0;
    }
    if (!ws_scene_latch[WS_LATCH_WORLD]) return 1;
    if (age(f, ws_last_world3d_stamp) <= kWorld3dRenewFrames) ws_scene_latch[WS_LATCH_CONFIRM] = f;
    if (age(f, ws_scene_latch[WS_LATCH_CONFIRM]) <= kLatchHoldFrames) return 0;
    return native_frame();
}

// The frame's decision: outside game mode by the frame alone; a world scene, a split or a 2D
// layout in game mode is wide; else the evidence decides. 1 native, 0 wide.
int native_decision(s32 f)
{
    if (!ws_game_mode()) return native_frame();
    if ((ws_mode == 2 && ws_world_scene_now()) || ws_local_native_split()) return 0;
    if (s_gte_game_mode || wide_2d_layout()) return 0;
    return native_by_evidence(f);
}

// Once per frame: a 24-bit display, or else the MDEC decoding colour lately.
int movie_frame(s32 f)
{
    if (s_ws_fmv_frame_cache != f) {
        s_ws_fmv_frame_cache = f;
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        s_ws_fmv_cached = info.depth24 || mdec_recently_active(kMovieMdecPeriods) ? 1 : 0;
    }
    return s_ws_fmv_cached;
}

// A retained scene keeps its first decision while the predicate answers 1, or 2 over an
// unchanged display area.
int retained_decision(int answer, s32 key, int native)
{
    s32 *hold = s_ws_scene_hold;
    if (answer == 1) {
        hold[WS_HOLD_AREA_KEY] = key;
        hold[WS_HOLD_HELD] = 1;
    }
    const bool keep = answer == 1 || (answer == 2 && hold[WS_HOLD_HELD] && hold[WS_HOLD_AREA_KEY] == key);
    if (keep && hold[WS_HOLD_VALID]) return hold[WS_HOLD_NATIVE];
    if (!keep) hold[WS_HOLD_HELD] = 0;
    hold[WS_HOLD_VALID] = 1;
    hold[WS_HOLD_NATIVE] = native;
    return native;
}

void set_wide_target()
{
    s32 x = 0;
    if (ws_local_viewport_draw_target(&x)) {
        gr_wide_set_target(x);
        return;
    }
    if (!ws_local_viewport_cfg && ws_display_viewport_draw_target(&x)) {
        gr_wide_set_target(x);
        return;
    }
    for (int i = 0; i < ws_fb_n && i < 4; i++)
        if (ws_fb_base[i] == draw_area_left) {
            gr_wide_set_target(static_cast<int>(draw_area_left));
            return;
        }
    gr_wide_disable_target();
}

} // namespace

void ws_native_wide_switches_reset(void)
{
    s_full_2d = s_gte_game_mode = s_sxy_tracking = 0;
    s_force_2d_env = -1;
    ws_nw_textured_edges = g_ws_tex_edge_pct = 0;
    for (u16 &entry : s_gte_sxy) entry = 0;
}

void gpu_ws_set_full_2d(int on) { s_full_2d = on ? 1 : 0; }
void gpu_ws_set_gte_game_mode(int on) { s_gte_game_mode = on ? 1 : 0; }
int ws_gte_game_mode_option(void) { return s_gte_game_mode; }

void gpu_ws_set_nw_textured_edges(int on, int percent)
{
    ws_nw_textured_edges = on ? 1 : 0;
    g_ws_tex_edge_pct = percent;
}

int gpu_ws_set_gte_sxy_tracking(int on)
{
    s_sxy_tracking = on ? 1 : 0;
    return s_sxy_tracking;
}

// ---- Evidence from the GTE ----

void psx_ws_note_gte_project(u32 n)
{
    const s32 f = frame_now();
    if (f != ws_gte_frame) {
        ws_gte_prev_verts = f == ws_gte_frame + 1 ? ws_gte_count : 0;
        ws_gte_count = 0;
        ws_gte_frame = f;
    }
    ws_gte_count += static_cast<s32>(n);
    if (ws_gte_count >= WS_GTE_WORLD_SCALE_VERTS) {
        note_at_least(&ws_world_scale[0], &ws_world_scale[1], f);
        if (s_gte_game_mode) ws_last_gte_stamp = f;
    } else if (s_gte_game_mode) {
        if (ws_gte_count < WS_GTE_ACTIVE_VERTS) return;
        ws_last_gte_stamp = f;
    }
    if (ws_gte_count < WS_GTE_WORLD3D_VERTS) return;
    note_at_least(&ws_last_world3d_stamp, &ws_sust_world3d_stamp, f);
}

void gpu_ws_note_gte_sxy(s32 sx, s32 sy)
{
    if (!s_sxy_tracking || ws_xnum == ws_xden) return;
    if (ws_mode != 0 && gpu_ws_present_native_43()) return;
    s_gte_sxy[gte_sxy_index(sx, sy)] = static_cast<u16>((static_cast<u32>(frame_now()) & 0xFFFFu) | 0x8000u);
}

int gpu_ws_gte_sxy_recent(s32 x, s32 y)
{
    if (!s_sxy_tracking) return 0;
    // The map holds what a 10-bit x and a 9-bit y can reach.
    const s32 x10 = static_cast<s32>(static_cast<u32>(x) << 22) >> 22;
    const s32 y9 = static_cast<s32>(static_cast<u32>(y) << 23) >> 23;
    const u16 entry = s_gte_sxy[gte_sxy_index(x10, y9)];
    return entry != 0 && ((static_cast<u32>(frame_now()) - entry) & 0x7FFFu) <= kSxyRecentFrames;
}

// ---- The decision ----

int ws_game_mode(void)
{
    if (ws_mode == 2 && ws_world_scene_now()) return 1;
    if (ws_local_native_split()) return 1;
    if (ws_gameplay_gate_configured()) return ws_gameplay_gate_passes();
    if (wide_2d_layout()) return 1;
    const s32 f = frame_now();
    if (s_gte_game_mode && age(f, ws_last_gte_stamp) <= kGteGameModeFrames) return 1;
    return age(f, ws_last_tag_stamp) <= kTagGameModeFrames ? 1 : 0;
}

int gpu_ws_present_native_43(void)
{
    if (ws_mode == 0) return 0;
    if (ws_native_scene_now()) return 1;
    const s32 f = frame_now();
    const WsScenePredicate retained = ws_mode == 2 ? ws_retained_scene_predicate() : nullptr;
    int answer = 0;
    s32 key = 0;
    if (retained) {
        answer = retained();
        key = display_area_key();
        const s32 *hold = s_ws_scene_hold;
        const bool kept = answer == 1 || (answer == 2 && key == hold[WS_HOLD_AREA_KEY]);
        if (hold[WS_HOLD_VALID] && hold[WS_HOLD_NATIVE] && hold[WS_HOLD_HELD] && !kept) forget_3d_evidence(f);
    }
    const int native = native_decision(f);
    if (!retained) return native || movie_frame(f) ? 1 : 0;
    if (movie_frame(f)) {
        s_ws_scene_hold[WS_HOLD_VALID] = 1;
        s_ws_scene_hold[WS_HOLD_NATIVE] = 1;
        s_ws_scene_hold[WS_HOLD_HELD] = 0;
        return 1;
    }
    return retained_decision(answer, key, native);
}

int ws_native_43_frame(void) { return gpu_ws_present_native_43(); }

int ws_native_wide_active(void) { return ws_mode == 2 && !ws_native_scene_now() && !gpu_ws_present_native_43(); }

// ---- The wide surface ----

void ws_nw_sync_target(void)
{
    if (!ws_native_wide_active()) {
        gr_wide_set_view(0, 0, 0, 0);
        gr_wide_disable_target();
        return;
    }
    const int offset = ws_nw_offset();
    gr_wide_configure(ws_disp_w() + 2 * offset, offset);
    set_wide_target();
}
