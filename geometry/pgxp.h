/* Precision geometry shadows of guest memory. Plain C. */
#ifndef PSX_PGXP_H
#define PSX_PGXP_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void pgxp_invalidate_word(u32 address);

PSX_EXTERN_C_END

#endif
