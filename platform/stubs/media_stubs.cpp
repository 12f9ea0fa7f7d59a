// Stand-ins for the SPU and the MDEC until they are built.
#include "media/mdec.h"
#include "media/spu.h"

u32 spu_read(u32) { return 0; }
void spu_write(u32, u32) {}
void spu_cd_audio_reset(void) {}
u32 mdec_read(u32) { return 0; }
void mdec_write(u32, u32) {}
