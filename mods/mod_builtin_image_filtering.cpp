// Built-in plug-in for image filtering: smoothing, texture and FMV filters the host merges over
// its own, live too.
#include "mods/mod_builtin_options.h"
#include "mods/mod_builtins.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"

namespace {

using namespace QuillfernV4::builtin;

// A missing or oversized option reaches its parser as the empty text, so each parser also decides
// what an unset option means.
void builtin_image_filtering_activate(void)
{
    const char *package = "psx.enhancement.image-filtering";
    const char *feature = "image-filtering";
    const OptionText<kOptionBytes> smoothing = option<kOptionBytes>(package, feature, "smoothing");
    const OptionText<kOptionBytes> texture = option<kOptionBytes>(package, feature, "texture_filtering");
    const OptionText<kOptionBytes> fmv = option<kOptionBytes>(package, feature, "fmv_filtering");
    psx_host_enh_request_image(psx_host_enh_parse_smoothing(smoothing.text),
                               psx_host_enh_parse_texture_filter(texture.text),
                               psx_host_enh_parse_fmv_filter(fmv.text));
}

// Ignores which option changed and requests all three filters again, so the request cannot mix old
// and new values. The result is whatever the host's live apply returns.
int builtin_image_filtering_option_changed(const char *, const char *)
{
    builtin_image_filtering_activate();
    return psx_host_enh_apply_live();
}

} // namespace

__attribute__((constructor)) void psx_register_builtin_image_filtering_plugin(void)
{
    // Both registrations use one id, which ties the live callback to the plug-in that the
    // activation callback belongs to.
    psx_mod_register_activation_plugin("psx.image-filtering", builtin_image_filtering_activate);
    psx_mod_register_option_changed_plugin("psx.image-filtering", builtin_image_filtering_option_changed);
}
