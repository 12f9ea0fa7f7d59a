// Stand-ins for the shadow mixer beside the SPU's output and for the MDEC until they are built:
// the shadow mixer is off and leaves every chunk as rendered.
#include "media/mdec.h"
#include "media/spu_shadow.h"

int spu_shadow_enabled(void) { return 0; }
void spu_shadow_reset(void) {}
void spu_shadow_process(s16 *, int) {}
u32 mdec_read(u32) { return 0; }
void mdec_write(u32, u32) {}
