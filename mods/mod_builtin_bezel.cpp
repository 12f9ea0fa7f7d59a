// Built-in plug-in for bezel artwork: the picture the player picked for the feature's "artwork".
#include <cstdio>

#include "mods/mod_builtin_options.h"
#include "mods/mod_builtins.h"
#include "mods/mod_plugin_registry.h"

namespace {

using namespace QuillfernV4::builtin;

void builtin_bezel_activate(void)
{
    char path[kPathBytes] = {};
    psx_mod_current_resource_path("artwork", path, sizeof path);
    if (!path[0]) {
        std::fputs("quillfern: bezel artwork enabled with no image selected\n", stdout);
        return;
    }
    psx_mod_set_bezel_artwork(path);
}

} // namespace

__attribute__((constructor)) void psx_register_builtin_bezel_plugin(void)
{
    psx_mod_register_activation_plugin("psx.bezel", builtin_bezel_activate);
}
