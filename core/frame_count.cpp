// The host frame count (see core/frame_count.h).
#include "core/frame_count.h"

u64 s_frame_count = 0;
