/* The built-in enhancement plug-ins. Each module registers its plug-ins from a start-up
 * constructor before main; registering again is harmless (a taken id is refused and the
 * option-changed callback is replaced by the same one), which is how a test puts them back after
 * emptying the registry. Plain C. */
#ifndef PSX_MOD_BUILTINS_H
#define PSX_MOD_BUILTINS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void psx_register_builtin_speed_plugins(void);           /* "psx.fast-loading", "psx.cd-speed" */
void psx_register_builtin_pgxp_plugin(void);             /* "psx.pgxp" */
void psx_register_builtin_bezel_plugin(void);            /* "psx.bezel" */
void psx_register_builtin_ram_plugins(void);             /* "psx.8mb-ram" */
void psx_register_builtin_hd_textures_plugin(void);      /* "psx.hd-textures" */
void psx_register_builtin_crt_filter_plugin(void);       /* "psx.crt-filter" */
void psx_register_builtin_image_filtering_plugin(void);  /* "psx.image-filtering" */
void psx_register_builtin_enhanced_audio_plugin(void);   /* "psx.enhanced-audio" */
void psx_register_builtin_rewind_plugin(void);           /* "psx.rewind" */
void psx_register_builtin_internal_resolution_plugin(void); /* "psx.internal-resolution" */

PSX_EXTERN_C_END

#endif
