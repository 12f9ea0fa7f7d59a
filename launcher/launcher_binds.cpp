// The paths the launcher's binding stores share.
#include "launcher/launcher_binds.h"

extern "C" {

const char *g_launcher_config_path = nullptr;
const char *g_launcher_keybinds_path = nullptr;

} // extern "C"
