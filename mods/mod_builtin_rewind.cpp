// Built-in plug-in for rewind: asks the host to keep a rewind buffer of the chosen depth and
// capture interval.
#include "mods/mod_builtin_options.h"
#include "mods/mod_builtins.h"
#include "mods/mod_plugin_registry.h"

namespace {

using namespace QuillfernV4::builtin;

void builtin_rewind_activate(void)
{
    const char *package = "psx.feature.rewind";
    const char *feature = "rewind";
    const OptionText<kOptionBytes> buffer = option<kOptionBytes>(package, feature, "buffer");
    const OptionText<kOptionBytes> interval = option<kOptionBytes>(package, feature, "interval");
    psx_host_enh_request_rewind(psx_host_enh_parse_rewind_depth(buffer.text),
                                psx_host_enh_parse_rewind_interval(interval.text));
}

} // namespace

__attribute__((constructor)) void psx_register_builtin_rewind_plugin(void)
{
    psx_mod_register_activation_plugin("psx.rewind", builtin_rewind_activate);
}
