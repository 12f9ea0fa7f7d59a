#include "gl/gl_pgxp_depth.h"

s32 s_depth_used = 0;
s32 s_depth_need_clear = 1;
s32 s_depth_need_reason = GL_DEPTH_CLEAR_SWITCHED;
s32 s_ws_ablate = 0;

extern "C" void depth_request_clear(int reason)
{
    s_depth_need_clear = 1;
    s_depth_need_reason = reason;
}
