/* Mod pad transforms, as host input asks them. Plain C. */
#ifndef PSX_MOD_PAD_TRANSFORM_H
#define PSX_MOD_PAD_TRANSFORM_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The pad type a player's active transform starts with (0..3), -1 without one. */
int mod_pad_transform_initial_type(int index);

PSX_EXTERN_C_END

#endif
