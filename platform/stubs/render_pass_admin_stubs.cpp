// Stand-ins for the render-pass administration of the GL renderer and the mod API until they are
// built: the forced refusal is only remembered, nothing was reused or journaled, and the status of
// a pass or a local view is the renderer's own availability.
#include "gl/gpu_gl_renderer.h"
#include "mods/mod_api.h"
#include "passes/present_passes.h"

namespace {
int s_force_refuse = 0;
} // namespace

void gl_renderer_pass_force_refuse(int on) { s_force_refuse = on != 0; }
u64 gl_renderer_pass_backups_reused(void) { return 0; }
u64 gl_renderer_pass_journaled(void) { return 0; }

u32 psx_mod_render_pass_status(void) { return static_cast<u32>(gl_renderer_pass_unavailable()); }
u32 psx_mod_render_local_view_status(void) { return static_cast<u32>(gl_renderer_local_view_unavailable()); }
