// Stand-ins for the render-pass administration of the GL renderer until it is built: the forced
// refusal is only remembered and nothing was reused or journaled.
#include "gl/gpu_gl_renderer.h"

namespace {
int s_force_refuse = 0;
} // namespace

void gl_renderer_pass_force_refuse(int on) { s_force_refuse = on != 0; }
u64 gl_renderer_pass_backups_reused(void) { return 0; }
u64 gl_renderer_pass_journaled(void) { return 0; }
