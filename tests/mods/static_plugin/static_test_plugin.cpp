// A plug-in as the game build links them: it lives in a static library, nothing calls it by name,
// and it registers itself from a start-up constructor. Linked whole, it must still be registered.
#include "mods/mod_plugin_registry.h"

namespace {

void on_vblank() {}

[[maybe_unused]] const bool g_registered = QuillfernV4::mod_register_vblank_plugin("static-test-plugin", on_vblank);

} // namespace
