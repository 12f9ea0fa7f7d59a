/* The mod texture banks as the GPU, the OpenGL renderer and the host shell reach them (the
 * plug-ins' side is in mod_guest_services.h; the packet queries are in mod_runtime.h). Emulation
 * thread only. Plain C. */
#ifndef PSX_MOD_TEXTURE_BANKS_H
#define PSX_MOD_TEXTURE_BANKS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The bank's pixels (width x height 16-bit texels) or null; a bank not defined is first offered
 * to the resolver unless it is running already. */
const u16 *mod_texture_bank_pixels(u32 bank, s32 *width, u32 *height);
/* 0 keeps everything (answers 1). Non-zero, like mod_texture_banks_reset_session: every bank, arena,
 * the resolver and batching go; refused (0) while the resolver or a render pass runs. */
int mod_texture_banks_begin_session(int reset);
int mod_texture_banks_reset_session(void);
/* The host's reset of what a session's plug-ins installed: no resolver, batching off. */
void mod_texture_bank_resolver_clear(void);

PSX_EXTERN_C_END

#endif
