// The renderer's small diagnostic readers for the debug server: coherence state, the scene's
// primitive split, the (empty) GPU timing aggregate and the widescreen ablation setting.
#include <algorithm>

#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_pgxp_depth.h"
#include "gl/gl_render_state.h"
#include "gl/gpu_gl_renderer.h"

namespace {

// The bounding box of the queued uploads (zeros when the queue is empty).
void upload_bounds(s32 box[4])
{
    std::fill(box, box + 4, 0);
    for (int i = 0; i < s_up_nrects; ++i) {
        const GlUpRect &r = s_up_rects[i];
        // The first rectangle replaces the zeros; merging with them would pin the box to the
        // origin.
        if (i == 0) {
            box[0] = r.x0, box[1] = r.y0, box[2] = r.x1, box[3] = r.y1;
            continue;
        }
        box[0] = std::min(box[0], r.x0);
        box[1] = std::min(box[1], r.y0);
        box[2] = std::max(box[2], r.x1);
        box[3] = std::max(box[3], r.y1);
    }
}

} // namespace

extern "C" {

// The render thread is taken before the state is read. Each output pointer may be null to leave it
// out.
void gl_renderer_diag(int *gpu_dirty, int *upload_rects, s32 upload_box[4], s32 pack_dirty[5])
{
    gl_rt_take("diag");
    if (gpu_dirty) *gpu_dirty = s_gpu_dirty ? 1 : 0;
    if (upload_rects) *upload_rects = s_up_nrects;
    if (upload_box) upload_bounds(upload_box);
    if (pack_dirty) {
        // pack_dirty[0] tells whether the rectangle holds; without it the coordinates are reported
        // as 0 rather than as leftovers.
        const int set = s_pack_dirty.valid ? 1 : 0;
        pack_dirty[0] = set;
        pack_dirty[1] = set ? s_pack_dirty.x0 : 0;
        pack_dirty[2] = set ? s_pack_dirty.y0 : 0;
        pack_dirty[3] = set ? s_pack_dirty.x1 : 0;
        pack_dirty[4] = set ? s_pack_dirty.y1 : 0;
    }
}

u64 gl_renderer_perf_prim_split(double *textured_share)
{
    gl_rt_take("perf_prim_split");
    // The share is a fraction of the returned total, 0.25 for 200 textured of 800, and 0.0 when
    // nothing was counted, which avoids dividing by zero.
    if (textured_share)
        *textured_share = s_scene_prims ? static_cast<double>(s_scene_prims_tex) / static_cast<double>(s_scene_prims)
                                        : 0.0;
    return s_scene_prims;
}

void gl_renderer_scene_prim_counts(u64 *all, u64 *textured)
{
    gl_rt_take("scene_prim_counts");
    if (all) *all = s_scene_prims;
    if (textured) *textured = s_scene_prims_tex;
}

// The first argument is ignored; out receives an empty record and the result is 0.
int gl_renderer_perf_aggregate(int, GlPerfAggregate *out)
{
    gl_rt_take("perf_aggregate");
    if (out) *out = GlPerfAggregate{};
    return 0;
}

void gl_renderer_set_ws_ablate(int mode)
{
    gl_rt_take("set_ws_ablate");
    // A mode outside 0..3 turns into 0, not the nearest limit: 4 gives 0.
    s_ws_ablate = mode >= 0 && mode < 4 ? mode : 0;
}

int gl_renderer_get_ws_ablate(void) { return s_ws_ablate; }

} // extern "C"
