// Stand-ins for the stereo capture dump, the staged and presented eye pair and the pair
// presentation of the GL renderer until they are built: arming keeps the count and empties the
// capture list, no pair is ever staged, published or read back, and presentation modes are only
// checked.
#include "gl/gpu_gl_renderer.h"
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

void gl_renderer_stereo_stage_reset(void) {}
int gl_renderer_stereo_publish(u64, u64, const s32 *) { return 0; }
int gl_renderer_stereo_stage_readback_pair(int, int, void *) { return 0; }
int gl_renderer_stereo_set_presentation(u32 mode) { return mode <= 1; }
int gl_renderer_local_pair_set_presentation(int) { return 1; }
