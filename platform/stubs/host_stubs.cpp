// Stand-ins for the host shell until it is built: no frame has run.
#include "host/host_frame.h"

u64 s_frame_count = 0;
