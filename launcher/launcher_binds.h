/* The launcher's binding interface, through which its controller pages and hotkey editor reach the
 * binding stores. So far the path of config.ini that the hotkeys use. Launcher UI thread only.
 * Plain C. */
#ifndef LAUNCHER_BINDS_H
#define LAUNCHER_BINDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The config.ini the bindings live in; null or empty means "config.ini". The text belongs to the
 * caller and must outlive the launcher run. */
extern const char *g_launcher_config_path;

/* The light gun's two switches (mouse aiming, crosshair), written to the NES keyboard bindings. */
void launcher_binds_set_zapper(int mouse, int crosshair);

PSX_EXTERN_C_END

#endif
