// Stand-ins for the stereo capture dump and the presented eye pair of the GL renderer until they
// are built: arming keeps the count and empties the capture list, no pair is ever written or held,
// and the stereo status is the renderer's own availability.
#include "gl/gpu_gl_renderer.h"
#include "mods/mod_api.h"
#include "passes/present_passes.h"

namespace {
u32 s_stereo_dumps_left = 0;
} // namespace

void gl_renderer_stereo_dump_arm(const char *dir, u32 count) { s_stereo_dumps_left = dir && dir[0] ? count : 0; }
u32 gl_renderer_stereo_capture_records(GlStereoCaptureRecord *, u32) { return 0; }
void gl_renderer_stereo_diag(GlStereoDiag *out)
{
    if (out) *out = GlStereoDiag{};
}

u32 psx_mod_render_stereo_status(void) { return static_cast<u32>(gl_renderer_stereo_unavailable()); }
