// Stand-ins for the SPU's output side (catch-up and CD-audio input) until it is built.
#include "media/spu.h"

void spu_catch_up(void) {}
void spu_cd_audio_reset(void) {}
