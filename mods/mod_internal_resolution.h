/* The internal resolution a plug-in asks for in output lines, read by the host shell whenever it
 * computes the effective internal resolution. Emulation thread; no lock. Plain C. */
#ifndef PSX_MOD_INTERNAL_RESOLUTION_H
#define PSX_MOD_INTERNAL_RESOLUTION_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* 1 and stored when lines is 0 (no request) or 120..8192; else 0 and the old request stays. */
int psx_mod_set_internal_resolution(int lines);
/* The requested lines, 0 when none. */
int psx_mod_internal_resolution_request(void);
void psx_mod_internal_resolution_reset(void);

PSX_EXTERN_C_END

#endif
