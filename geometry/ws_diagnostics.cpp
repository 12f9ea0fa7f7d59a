/*
 * Gathers the state of the widescreen modules into one debug record, latches the backdrop
 * selection counts once per frame, and dumps the primitive census as CSV. gpu_ws_get_debug zeroes
 * the record and derives the mode and margin fields itself, then passes the record or one of its
 * parts to the fill helpers, which copy from shared globals and from statistics queries. The latch
 * zeroes the counters it reads, so it belongs at one point in each frame. The census dump walks a
 * ring that is recorded elsewhere and leaves it unchanged.
 */
#include "geometry/ws_diagnostics.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "geometry/ws_aspect_cone.h"
#include "geometry/ws_backdrop.h"
#include "geometry/ws_config.h"
#include "geometry/ws_gp0.h"
#include "geometry/ws_native_wide.h"
#include "geometry/ws_render_state.h"
#include "geometry/ws_ui_group.h"
#include "gpu/gpu_widescreen.h"
#include "host/host_frame.h"
#include "host/present_shot.h"

// The record is the debug server's reply word for word: its layout is part of that contract.
static_assert(offsetof(GpuWsDebugInfo, squash) == 24);
static_assert(offsetof(GpuWsDebugInfo, view_padding) == 56);
static_assert(offsetof(GpuWsDebugInfo, cur_frame) == 64);
static_assert(offsetof(GpuWsDebugInfo, bg2d_generations) == 72);
static_assert(offsetof(GpuWsDebugInfo, last_ovh_frame) == 96);
// last_ovh_frame ends at byte 100, but the u64 counters in auto_ui need 8-byte alignment, so four
// padding bytes precede offset 104.
static_assert(offsetof(GpuWsDebugInfo, auto_ui) == 104);
static_assert(offsetof(GpuWsDebugInfo, aspect_cone) == 136);
static_assert(offsetof(GpuWsDebugInfo, terrain_angle) == 216);
static_assert(offsetof(GpuWsDebugInfo, backdrop) == 240);
static_assert(offsetof(GpuWsBackdropDebug, evaluations) == 48);
static_assert(sizeof(GpuWsDebugInfo) == 304);
// fill_cones copies the whole high-water array into the record's fixed three entries; a change in
// the number of queues must stop the build here, not overrun the record.
static_assert(sizeof(GpuWsAspectConeDebug::queue_highwater) ==
              sizeof(WsAspectConeStats::queue_highwater));

u64 ws_dbg_gate_frame_matches, ws_dbg_gate_frame_tagged;

namespace {

void fill_view(GpuWsDebugInfo *out)
{
    WsView view{};
    ws_view_current(&view);
    out->view_anchor = ws_view_enabled() ? 1 : 0;
    out->view_left = view.left;
    out->view_right = view.right;
    out->view_shift = view.shift;
    out->view_padding[0] = view.pad_left;
    out->view_padding[1] = view.pad_right;
}

void fill_scene(GpuWsDebugInfo *out)
{
    out->cur_frame = s_frame_count;
    out->bg2d_generations = g_bg2d_host_generation;
    out->last_tag_frame = static_cast<u32>(ws_last_tag_stamp);
    out->last_3d_frame = static_cast<u32>(ws_last_3d_stamp);
    out->gte_verts = static_cast<u32>(ws_gte_prev_verts);
    out->last_world3d_frame = static_cast<u32>(ws_last_world3d_stamp);
    out->ovh_prims = static_cast<u32>(ws_ovh_prev);
    out->last_ovh_frame = static_cast<u32>(ws_last_ovh_stamp);
}

void fill_auto_ui(GpuWsAutoUiDebug *out)
{
    out->configured = ws_auto_ui_squash;
    out->in_place = ws_auto_ui_in_place;
    out->dense = ws_auto_ui_dense;
    out->ot_rank = ws_ui_prepass_rank == WS_UI_RANK_NONE ? -1 : ws_ui_prepass_rank;
    out->candidates = ws_auto_ui_candidate_count;
    out->transforms = ws_auto_ui_transform_count;
}

void fill_cones(GpuWsDebugInfo *out)
{
    WsAspectConeStats cone{};
    ws_aspect_cone_stats(&cone);
    const WsAspectConeCounters &c = cone.counters;
    // The initialiser is positional and all eight counters are u64, so a swapped pair would still
    // compile and report wrong figures. Keep the order of the struct declaration.
    out->aspect_cone = GpuWsAspectConeDebug{c.calls,           c.identity_43,    c.vanilla_keep,
                                            c.visible_keep,    c.guard_keep,     c.hysteresis_keep,
                                            c.outside_reject,  c.queue_reject,   {}};
    std::copy(cone.queue_highwater, cone.queue_highwater + WS_ASPECT_CONE_QUEUES, out->aspect_cone.queue_highwater);
    WsAngleStats angle{};
    ws_angle_stats(&angle);
    out->terrain_angle = GpuWsTerrainAngleDebug{angle.calls, angle.identity_43, angle.max_vanilla, angle.max_widened};
}

void fill_backdrop(GpuWsBackdropDebug *out)
{
    const WsBdxResult &r = ws_bdx.result;
    out->veto = ws_bdx_veto_in_force();
    out->eval_frame = static_cast<u32>(r.eval_frame);
    out->rects = static_cast<u32>(r.rects);
    out->last_short = static_cast<u32>(r.last_short);
    out->is_full = r.is_full;
    out->is_short = r.is_short;
    // An extent of 0 and 0 can also be real; rects tells the two cases apart.
    out->x[0] = r.rects != 0 ? r.min_x : 0;
    out->x[1] = r.rects != 0 ? r.max_x : 0;
    out->reveal = r.reveal;
    out->canon_pct = static_cast<u32>(r.canon_pct);
    out->left_pct = static_cast<u32>(r.left_pct);
    out->right_pct = static_cast<u32>(r.right_pct);
    out->evaluations = r.evaluations;
    out->short_frames = r.short_frames;
}

// The column order must match the header line that gpu_ws_census_dump writes.
void write_row(FILE *file, const WsCensusRecord &e)
{
    std::fprintf(file, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", e.frame, e.src_addr, e.cam_x, e.cam_y, e.x, e.y,
                 e.xmin, e.xmax, e.base_x, e.opcode, e.tagged);
}

} // namespace

void gpu_ws_get_debug(GpuWsDebugInfo *out)
{
    if (!out) return;
    *out = GpuWsDebugInfo{};
    // Read once so that the fields derived from it agree. With ratio 3:4, mode 2 and a native 4:3
    // frame, configured is 1, active 0, present_native_43 1 and nw_extra 0.
    const int native_43 = ws_native_43_frame();
    out->configured = ws_xnum != ws_xden ? 1 : 0;
    out->active = out->configured && (ws_mode == 0 || !native_43) ? 1 : 0;
    out->game_mode = ws_game_mode();
    out->present_native_43 = ws_mode != 0 && native_43 ? 1 : 0;
    out->x_margin = psx_ws_x_margin();
    // The guard only widens an existing margin: 50 with a guard of 16 gives 66, while 0 stays 0.
    out->activation_margin = out->x_margin > 0 ? out->x_margin + ws_activation_guard_pixels : 0;
    out->squash[0] = ws_xnum;
    out->squash[1] = ws_xden;
    out->mode = ws_mode;
    out->nw_extra = ws_mode == 2 && !native_43 ? 2 * ws_nw_configured_offset() : 0;
    fill_view(out);
    fill_scene(out);
    fill_auto_ui(&out->auto_ui);
    fill_cones(out);
    fill_backdrop(&out->backdrop);
}

// Moves the running counts into the latched pair and restarts them; a second call before new
// matches would latch zeros.
u64 psx_ws_dbg_gate_frame_snapshot(void)
{
    ws_dbg_gate_frame_matches = ws_bd_selection.selected;
    ws_dbg_gate_frame_tagged = ws_bd_selection.tagged;
    ws_bd_selection.selected = 0;
    ws_bd_selection.tagged = 0;
    return ws_dbg_gate_frame_tagged;
}

void gpu_ws_census_set(int on) { ws_census_on = on != 0 ? 1 : 0; }

u64 gpu_ws_census_seq(void) { return ws_census_seq; }

int gpu_ws_census_dump(u32 first_frame, u32 last_frame, const char *path)
{
    if (!ws_census) return 0;
    FILE *file = present_shot_open_capture_file(path);
    if (!file) return -1;
    std::fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", file);
    const u64 count = std::min<u64>(ws_census_seq, WS_CENSUS_RECORDS);
    int rows = 0;
    for (u64 seq = ws_census_seq - count; seq < ws_census_seq; seq++) {
        // Masking replaces a modulo, so the ring size must be a power of two. With 8 slots and 10
        // entries recorded, sequences 2 to 9 are read from slots 2 to 7, then 0 and 1.
        const WsCensusRecord &e = ws_census[seq & (WS_CENSUS_RECORDS - 1)];
        if (e.frame < first_frame || e.frame > last_frame) continue;
        write_row(file, e);
        rows++;
    }
    const bool written = !std::ferror(file);
    // fclose stands first so that the file is closed even after a failed write, and its own result
    // catches errors in the final flush.
    return std::fclose(file) == 0 && written ? rows : -1;
}
