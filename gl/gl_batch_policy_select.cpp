// The renderer groups textured primitives by the HLE policy: opaque primitives and those of blend
// modes 0, 1 and 3 share one mixed batch unless mask checking is on.
#include "gl/gl_batch_policy.h"

extern "C" {

u64 gl_batch_classify(int semi, int mask_check, int batchable)
{
    return gl_batch_policy_hle(semi, mask_check, batchable);
}

const char *gl_batch_policy_name(void) { return "HLE"; }

} // extern "C"
