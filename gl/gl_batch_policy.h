/* How textured primitives are grouped into batches. Plain C. */
#ifndef PSX_GL_BATCH_POLICY_H
#define PSX_GL_BATCH_POLICY_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The name of the policy in use, as the context set-up logs it. */
const char *gl_batch_policy_name(void);

PSX_EXTERN_C_END

#endif
