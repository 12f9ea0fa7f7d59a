// PGXP's switches as the host tests see them: the link wraps each so that it is recorded
// (standin_calls.h) in order with the stand-ins' calls, then runs.
#include <string>

#include "core/psx_types.h"
#include "platform/standin_calls.h"

extern "C" {
void __real_gpu_pgxp_rederive_enable(void);
void __wrap_gpu_pgxp_rederive_enable(void)
{
    standin_record("gpu_pgxp_rederive_enable", "");
    __real_gpu_pgxp_rederive_enable();
}

void __real_gpu_texture_correction_set(int on);
void __wrap_gpu_texture_correction_set(int on)
{
    standin_record("gpu_texture_correction_set", std::to_string(on));
    __real_gpu_texture_correction_set(on);
}
}
