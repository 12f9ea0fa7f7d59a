// Built-in plug-in for precise geometry: asks the geometry code to run PGXP this session.
#include "geometry/pgxp.h"
#include "mods/mod_builtin_options.h"
#include "mods/mod_builtins.h"
#include "mods/mod_plugin_registry.h"

namespace {

using namespace QuillfernV4::builtin;

void builtin_pgxp_activate(void)
{
    const char *package = "psx.enhancement.pgxp";
    const char *feature = "pgxp";
    const bool culling = is_true(option<kOptionBytes>(package, feature, "culling").text);
    const bool cpu_mode = is_true(option<kOptionBytes>(package, feature, "cpu_mode").text);
    pgxp_mod_request(1, cpu_mode ? 1 : 0, culling ? 1 : 0);
}

} // namespace

__attribute__((constructor)) void psx_register_builtin_pgxp_plugin(void)
{
    psx_mod_register_activation_plugin("psx.pgxp", builtin_pgxp_activate);
}
