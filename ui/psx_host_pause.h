/* The host pause stack, as the start-up sees it. Plain C. */
#ifndef PSX_HOST_PAUSE_H
#define PSX_HOST_PAUSE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Asked with the reason of a pause request; non-zero refuses the pause. */
typedef int (*PsxHostPauseRefuseProbe)(const char *reason);

/* Installs the probe, or removes it when null. */
void psx_host_pause_set_refuse_probe(PsxHostPauseRefuseProbe probe);

PSX_EXTERN_C_END

#endif
