// Stand-in for the shadow mixer beside the SPU's output until it is built: it is off and leaves
// every chunk as rendered.
#include "media/spu_shadow.h"

int spu_shadow_enabled(void) { return 0; }
void spu_shadow_reset(void) {}
void spu_shadow_process(s16 *, int) {}
