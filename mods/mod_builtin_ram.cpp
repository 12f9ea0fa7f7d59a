// Built-in plug-in for the 8 MB main RAM of the development consoles.
#include "core/memory.h"
#include "mods/mod_builtins.h"
#include "mods/mod_plugin_registry.h"

namespace {

void builtin_8mb_ram_activate(void) { psx_mod_set_main_ram_8mb(1); }

} // namespace

__attribute__((constructor)) void psx_register_builtin_ram_plugins(void)
{
    psx_mod_register_activation_plugin("psx.8mb-ram", builtin_8mb_ram_activate);
}
