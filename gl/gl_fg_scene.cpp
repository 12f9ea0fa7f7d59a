// Reprojection warps the last real picture instead of redrawing the frame, so at every plan the
// displayed picture is copied aside: from the widescreen surface of the displayed buffer when the
// frame was wide, else from the hi-res surface, into whichever of two copies is the older one.
#include <algorithm>

#include "gl/gl_api.h"
#include "gl/gl_batches.h"
#include "gl/gl_core.h"
#include "gl/gl_fg.h"
#include "gl/gl_rth.h"
#include "gl/gl_wide.h"

namespace {

constexpr s32 kVramRows = 512;
constexpr int kColdSamplesAfterNewScene = 3;

void drop_scene(GlFgScene &s)
{
    if (s.fbo) g_gl.DeleteFramebuffers(1, &s.fbo);
    if (s.tex) g_gl.DeleteTextures(1, &s.tex);
    s = GlFgScene{0, 0, 0, 0, 0, -1};
}

bool make_scene(GlFgScene &s, s32 w, s32 h)
{
    if (s.tex && s.fbo && s.w == w && s.h == h) return true;
    drop_scene(s);
    s.tex = new_rgba8(w, h);
    if (!make_fbo(&s.fbo, s.tex, 0)) {
        drop_scene(s);
        return false;
    }
    s.w = w;
    s.h = h;
    fg_cost_cold(&s_fg.cost, kColdSamplesAfterNewScene);
    return true;
}

void blit(GLuint from, GLuint to, s32 sx, s32 sy, s32 dx, s32 dy, s32 w, s32 h)
{
    gl_bind_fb(GL_READ_FRAMEBUFFER, from);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, to);
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.BlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

// Wide-fast mode draws the 4:3 canvas only into the hi-res surface unless a local viewport, a full
// background composite or the wide view needs it drawn twice.
bool canvas_in_hires_only()
{
    return s_wide_fast && !s_rth_ws_local_width && !s_rth_ws_full && !s_gl_view_enabled;
}

} // namespace

void gl_fg_drop_scenes(void)
{
    for (GlFgScene &s : s_fg.scenes) drop_scene(s);
}

void gl_fg_copy_scene(s32 index)
{
    if (!s_raster_ok || index < 0 || index >= GL_FG_LISTS) return;
    const FgList &list = s_fg.lists[index];
    const bool wide = list.wide_width > 0;
    const int slot = wide ? wide_slot_of_base(list.x) : -1;
    if (wide && slot < 0) return;
    const s32 y0 = std::max(0, list.y);
    const s32 y1 = std::min(kVramRows, list.y + list.h);
    const s32 scale = wide ? s_wide_as[slot] : s_hr_scale;
    const s32 w = (wide ? list.wide_width : list.w) * scale;
    const s32 h = (y1 - y0) * scale;
    if (w <= 0 || h <= 0 || scale <= 0) return;
    const bool centre_from_hires = wide && canvas_in_hires_only();
    if (centre_from_hires && s_hiw) return;
    flush_pending_batches();
    GlFgScene &scene = s_fg.scenes[s_fg.scene_cur ^ 1];
    if (!make_scene(scene, w, h)) return;
    if (wide)
        blit(s_wide_fbo[slot], scene.fbo, 0, y0 * scale, 0, 0, w, h);
    else
        blit(s_hr_fbo, scene.fbo, list.x * scale, y0 * scale, 0, 0, w, h);
    if (centre_from_hires)
        blit(s_hr_fbo, scene.fbo, list.x * s_hr_scale, y0 * s_hr_scale, list.wide_offset * scale, 0,
             (list.wide_width - 2 * list.wide_offset) * scale, h);
    gl_bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
    scene.scale = scale;
    scene.list = index;
    s_fg.scene_cur ^= 1;
}
