/* How textured primitives are grouped into batches. A policy answers, for a primitive's semi mode
 * (-1 opaque, 0..3 the PS1 blend mode), the mask-check flag and whether a texture-bank primitive
 * may batch, the batch class (-1 opaque, 0..3 one blend mode, 4 the mixed class drawn with
 * dual-source blending) in the low 32 bits and the split flag (the primitive is drawn in a batch
 * of its own) in the high 32 bits. Plain C. */
#ifndef PSX_GL_BATCH_POLICY_H
#define PSX_GL_BATCH_POLICY_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define GL_BATCH_CLASS_OPAQUE (-1)
#define GL_BATCH_CLASS_MIXED 4

/* One class per blend mode; every semi-transparent primitive that may not batch is split. */
u64 gl_batch_policy_lle(int semi, int mask_check, int batchable);
/* Without mask checking, opaque primitives and those of modes 0, 1 and 3 share the mixed class;
 * otherwise the LLE answer. */
u64 gl_batch_policy_hle(int semi, int mask_check, int batchable);
/* The policy in use (HLE). */
u64 gl_batch_classify(int semi, int mask_check, int batchable);
/* The name of the policy in use, as the context set-up logs it. */
const char *gl_batch_policy_name(void);

static inline int gl_batch_class_of(u64 answer) { return (int)(s32)(u32)(answer & 0xFFFFFFFFu); }
static inline int gl_batch_split_of(u64 answer) { return (int)(u32)(answer >> 32); }
static inline u64 gl_batch_answer(int cls, int split) { return (u64)(u32)cls | ((u64)(u32)split << 32); }

PSX_EXTERN_C_END

#endif
