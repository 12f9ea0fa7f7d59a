// Stand-ins for the diagnostics' host span ring until it is built: no span recorded.
#include "debug/host_span_ring.h"

u64 host_span_begin(void) { return 0; }
void host_span_end(int, u64, u32) {}
