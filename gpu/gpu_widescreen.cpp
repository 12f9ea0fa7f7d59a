// Step points of the widescreen machinery inside the GP0 command path. The steps themselves
// (views, margins, tagging, census, backdrop bookkeeping) arrive with native-wide rendering; with
// widescreen off they leave every command as it is, which is all these points do today.
#include "gpu/gpu_widescreen.h"

SplitTrace split_trace_this, split_trace_last;
u16 split_recent_display_w, split_recent_display_h;
u8 split_recent_left_age = 255, split_recent_right_age = 255;

void gpu_ws_reset_frame_state(void)
{
    split_trace_this = SplitTrace{};
    split_trace_last = SplitTrace{};
    split_recent_left_age = 255;
    split_recent_right_age = 255;
}

void gpu_ws_command_steps(u8) {}

void gpu_ws_after_fill(int, int, int, int, u16) {}

void gpu_ws_transform_vertices(s32 *, s32 *, int) {}

void gpu_ws_transform_rect(s32 *, s32 *, int *, int *) {}
