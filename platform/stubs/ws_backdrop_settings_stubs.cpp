// Stand-in for the backdrop gate's threshold the widescreen machinery will own: 0 (no slack) until
// it lands. A plain settable variable, weak so that the machinery's own definition takes its place.
#include "gl/gl_wide.h"

__attribute__((weak)) s32 g_ws_bd_phase_thresh = 0;
