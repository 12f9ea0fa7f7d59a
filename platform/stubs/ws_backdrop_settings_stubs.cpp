// Stand-ins for the backdrop settings the widescreen machinery will own: the textured-edge factor
// and the backdrop gate's threshold, both 0 (the backdrop factor, no slack) until it lands. Plain
// settable variables, weak so that the machinery's own definitions take their place.
#include "gl/gl_wide.h"

__attribute__((weak)) s32 g_ws_tex_edge_pct = 0;
__attribute__((weak)) s32 g_ws_bd_phase_thresh = 0;
