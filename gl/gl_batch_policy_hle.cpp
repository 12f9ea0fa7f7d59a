// The high-level policy: with mask checking off, everything but the subtractive mode shares the
// mixed class, whose primitives carry their blend mode per vertex and are drawn in one pass. Mode 2
// needs the reverse-subtract equation and mask checking the two-pass stencil scheme, so those keep
// the low-level answer.
#include "gl/gl_batch_policy.h"

extern "C" u64 gl_batch_policy_hle(int semi, int mask_check, int batchable)
{
    if (!mask_check && semi != 2) return gl_batch_answer(GL_BATCH_CLASS_MIXED, 0);
    return gl_batch_policy_lle(semi, mask_check, batchable);
}
