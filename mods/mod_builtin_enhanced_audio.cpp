// Built-in plug-in for enhanced audio: asks the host for its high-quality sound path.
#include "mods/host_enhancements.h"
#include "mods/mod_builtins.h"
#include "mods/mod_plugin_registry.h"

namespace {

void builtin_enhanced_audio_activate(void) { psx_host_enh_request_audio(); }

} // namespace

__attribute__((constructor)) void psx_register_builtin_enhanced_audio_plugin(void)
{
    psx_mod_register_activation_plugin("psx.enhanced-audio", builtin_enhanced_audio_activate);
}
