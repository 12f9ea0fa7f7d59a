// Built-in plug-in for the internal resolution: a resolution request the host merges over its
// own setting, and applies live when the renderer can.
#include "mods/mod_builtin_options.h"
#include "mods/mod_builtins.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"

namespace {

using namespace QuillfernV4::builtin;

void builtin_internal_resolution_activate(void)
{
    const OptionText<kOptionBytes> resolution =
        option<kOptionBytes>("psx.enhancement.internal-resolution", "internal-resolution", "resolution");
    psx_host_enh_request_resolution(psx_host_enh_parse_internal_resolution(resolution.text));
}

int builtin_internal_resolution_option_changed(const char *, const char *)
{
    builtin_internal_resolution_activate();
    return psx_host_enh_apply_resolution_live();
}

} // namespace

__attribute__((constructor)) void psx_register_builtin_internal_resolution_plugin(void)
{
    psx_mod_register_activation_plugin("psx.internal-resolution", builtin_internal_resolution_activate);
    psx_mod_register_option_changed_plugin("psx.internal-resolution", builtin_internal_resolution_option_changed);
}
