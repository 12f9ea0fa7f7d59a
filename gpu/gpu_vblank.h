/* The VBlank tick and the deferred-present handshake of netplay sessions. Plain C. */
#ifndef PSX_GPU_VBLANK_H
#define PSX_GPU_VBLANK_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The host frame, run once per guest frame; null removes it. */
void gpu_set_vblank_callback(void (*callback)(void));
void gpu_vblank_arm_deferred_present(void);
int gpu_vblank_present_pending(void);
/* Runs owed presents when it is safe; called by the interrupt checks during netplay. */
void gpu_vblank_flush_present(void);
void gpu_vblank_clear_deferred_present(void);
/* After a state load that may have cut a flush short. */
void gpu_vblank_release_present_flush_guard(void);

PSX_EXTERN_C_END

#endif
