/* Mod pad transforms, as host input asks them. Plain C. */
#ifndef PSX_MOD_PAD_TRANSFORM_H
#define PSX_MOD_PAD_TRANSFORM_H

#include "core/psx_types.h"
#include "input/pad_external_input.h"

PSX_EXTERN_C_BEGIN

/* The pad type a player's active transform starts with (0..3), -1 without one. */
int mod_pad_transform_initial_type(int index);
/* Runs the player's transform on the frame; 1 with output filled, 0 when no transform acts. */
int mod_pad_transform_run(int index, const ZIDOviPadFrame *frame, const ZIDOviPadOutput *proposed,
                          ZIDOviPadOutput *output);

PSX_EXTERN_C_END

#endif
