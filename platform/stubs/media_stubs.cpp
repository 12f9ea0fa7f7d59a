// Stand-ins for the SPU's output side (catch-up and CD-audio input) and the MDEC until they are
// built.
#include "media/mdec.h"
#include "media/spu.h"

void spu_catch_up(void) {}
void spu_cd_audio_reset(void) {}
void spu_cd_audio_push(const s16 *, int) {}
u32 mdec_read(u32) { return 0; }
void mdec_write(u32, u32) {}
