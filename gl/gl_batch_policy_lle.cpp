// The low-level policy: the fixed-function blend of each PS1 mode needs its own batch, and a
// semi-transparent primitive that the mod runtime does not let batch is drawn alone.
#include "gl/gl_batch_policy.h"

extern "C" u64 gl_batch_policy_lle(int semi, int mask_check, int batchable)
{
    int cls = GL_BATCH_CLASS_MIXED;
    if (semi < 0)
        cls = GL_BATCH_CLASS_OPAQUE;
    else if (mask_check || semi == 2)
        cls = semi;
    return gl_batch_answer(cls, semi >= 0 && !batchable ? 1 : 0);
}
