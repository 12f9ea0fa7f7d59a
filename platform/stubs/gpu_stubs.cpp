// Stand-ins for the GPU device until it is built: an idle GPU that accepts and drops words.
#include "gpu/gpu.h"

u32 gpu_read_gpuread(void) { return 0; }
u32 gpu_read_gpustat(void) { return 0; }
void gpu_write_gp0(u32) {}
void gpu_write_gp1(u32) {}
void gpu_set_gp0_source(u32) {}
void gpu_vblank_tick(void) {}
