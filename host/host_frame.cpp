// The host shell's per-VBlank frame state that the guest machine reads.
#include "host/host_frame.h"

u64 s_frame_count = 0;
