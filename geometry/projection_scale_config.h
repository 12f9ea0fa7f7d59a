/* The projection (field-of-view) scale of the game's configuration. Plain C. */
#ifndef PSX_PROJECTION_SCALE_CONFIG_H
#define PSX_PROJECTION_SCALE_CONFIG_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* [video] fov_scale of the TOML file at path; 1.0 when absent or not usable (reported). */
double psx_projection_scale_load_config(const char *path);

PSX_EXTERN_C_END

#endif
