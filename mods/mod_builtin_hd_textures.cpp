// Built-in plug-in for HD texture packs: the folder of the feature's "pack" resource, with
// replacements on unless the player turned them off, and dumping only when asked.
#include "mods/mod_builtin_options.h"
#include "mods/mod_builtins.h"
#include "mods/mod_plugin_registry.h"

namespace {

using namespace QuillfernV4::builtin;

void builtin_hd_textures_activate(void)
{
    const bool dump = is_true(current_option<kOptionBytes>("dump").text);
    const OptionText<kOptionBytes> replacements = current_option<kOptionBytes>("replacements");
    const bool replace = !replacements.text[0] || is_true(replacements.text);
    psx_mod_set_hd_texture_pack("pack", replace ? 1 : 0, dump ? 1 : 0);
}

} // namespace

__attribute__((constructor)) void psx_register_builtin_hd_textures_plugin(void)
{
    psx_mod_register_activation_plugin("psx.hd-textures", builtin_hd_textures_activate);
}
