/* The shadow mixer beside the SPU's output: a floating-point re-mix of the voices that replaces a
 * rendered chunk while a verifier judges that it agrees with the SPU's own mix. Plain C. */
#ifndef PSX_SPU_SHADOW_H
#define PSX_SPU_SHADOW_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Whether the shadow mixer runs (PSX_AUDIO_SHADOW, else the configured setting); evaluated once.
 * While it runs the mixer keeps the per-voice tap it needs and never takes its reduced loop. */
int spu_shadow_enabled(void);
/* Clears the verifier and the CD bypass; called by spu_init. */
void spu_shadow_reset(void);
/* Called with every rendered chunk of count interleaved stereo frames; may replace them. */
void spu_shadow_process(s16 *frames, int count);

PSX_EXTERN_C_END

#endif
