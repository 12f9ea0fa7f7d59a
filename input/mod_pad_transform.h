/* Mod pad transforms: a mod may rewrite each frame's final pad of a player (remapping, turbo, a
 * different pad type). The mod API registers them; the pad chain runs them. Emulation thread.
 * Plain C. */
#ifndef PSX_MOD_PAD_TRANSFORM_H
#define PSX_MOD_PAD_TRANSFORM_H

#include "core/psx_types.h"
#include "input/pad_external_input.h"

PSX_EXTERN_C_BEGIN

/* Writes into output (pre-filled with the proposed pad); non-zero delivers it, 0 keeps the
 * proposed pad. */
typedef int (*ZIDOviPadTransformFn)(const ZIDOviPadFrame *frame, ZIDOviPadOutput *output);

/* What a mod registers (24 bytes). */
typedef struct ZIDOviPadTransform {
    u32 struct_size;   /* 24 */
    u32 allowed_types; /* bit n allows pad type n; 1..15 */
    u32 initial_type;  /* 0..3, one of the allowed types */
    ZIDOviPadTransformFn transform;
} ZIDOviPadTransform;

/* ---- Mod API ---- */
/* Registers (copied) or, for null, removes the player's transform; 0 for a bad index or a refused
 * record (reported on standard error), else 1. */
int psx_mod_set_pad_transform(u32 index, const ZIDOviPadTransform *registration);

/* ---- Runtime ---- */
/* Session start: both players' transforms removed (a neutral pad pending for those active). */
void mod_pad_transform_reset(void);
/* The pad type a player's active transform starts with (0..3), -1 without one. */
int mod_pad_transform_initial_type(int index);
/* Runs the player's transform on the frame; 1 with output filled, 0 when no transform acts. */
int mod_pad_transform_run(int index, const ZIDOviPadFrame *frame, const ZIDOviPadOutput *proposed,
                          ZIDOviPadOutput *output);

PSX_EXTERN_C_END

#endif
