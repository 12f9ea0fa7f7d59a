// What the machine calls of texpacks/: the HD-texture session, told by the GPU's gr_ layer of VRAM
// overwritten, uploaded, copied and sampled.
#include "gpu/gpu_hooks.h"
#include "host/host_wire_machine.h"
#include "texpacks/gpu_hd_textures.h"

void texpacks_wire_machine(void)
{
    g_gpu_hooks.gpu_hd_textures_active = gpu_hd_textures_active;
    g_gpu_hooks.gpu_hd_textures_dump_enabled = gpu_hd_textures_dump_enabled;
    g_gpu_hooks.gpu_hd_textures_set_vram = gpu_hd_textures_set_vram;
    g_gpu_hooks.gpu_hd_textures_begin_upload = gpu_hd_textures_begin_upload;
    g_gpu_hooks.gpu_hd_textures_track_upload = gpu_hd_textures_track_upload;
    g_gpu_hooks.gpu_hd_textures_invalidate = gpu_hd_textures_invalidate;
    g_gpu_hooks.gpu_hd_textures_begin_copy = gpu_hd_textures_begin_copy;
    g_gpu_hooks.gpu_hd_textures_end_copy = gpu_hd_textures_end_copy;
    g_gpu_hooks.gpu_hd_textures_observe_draw = gpu_hd_textures_observe_draw;
}
