// Stand-ins for the GTE's replay sandbox and speculative precision scopes until the precision
// bookkeeping lands: entering the sandbox always succeeds, and there is nothing to leave or close.
#include "geometry/gte.h"

int gte_replay_side_effects_begin(void) { return 1; }
void gte_replay_side_effects_end(void) {}
void gte_precision_speculative_end(void) {}
