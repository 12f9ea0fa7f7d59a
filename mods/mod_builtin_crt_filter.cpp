// Built-in plug-in for the CRT filter: a look request the host merges over its own, live too.
#include "mods/mod_builtin_options.h"
#include "mods/mod_builtins.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"

namespace {

using namespace QuillfernV4::builtin;

// The package and feature are spelled out, so the same read serves at activation and from the
// option-changed callback.
void builtin_crt_filter_activate(void)
{
    const char *package = "psx.enhancement.crt-filter";
    const char *feature = "crt-filter";
    // screen_model gets the wide buffer, 31 characters and the NUL; in the 15-character one a
    // longer name would come back as the empty text.
    const OptionText<kWideOptionBytes> screen = option<kWideOptionBytes>(package, feature, "screen_model");
    const OptionText<kOptionBytes> scanlines = option<kOptionBytes>(package, feature, "scanlines");
    const OptionText<kOptionBytes> strength = option<kOptionBytes>(package, feature, "scanline_strength");
    psx_host_enh_request_crt(psx_host_enh_parse_screen_kind(screen.text), psx_host_enh_parse_tristate(scanlines.text),
                             psx_host_enh_parse_strength(strength.text));
}

int builtin_crt_filter_option_changed(const char *, const char *)
{
    // The new values have to be requested before the host applies them. Which option changed does
    // not matter, since all three are read again.
    builtin_crt_filter_activate();
    return psx_host_enh_apply_live();
}

} // namespace

__attribute__((constructor)) void psx_register_builtin_crt_filter_plugin(void)
{
    psx_mod_register_activation_plugin("psx.crt-filter", builtin_crt_filter_activate);
    psx_mod_register_option_changed_plugin("psx.crt-filter", builtin_crt_filter_option_changed);
}
