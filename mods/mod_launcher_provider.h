// The launcher's way into the mod catalog: the table of the launcher's mod interface, filled by the
// mod runtime. Every change made through it is checked by the catalog, saved to state.toml and
// resolved again into the preview plan the launcher shows; its commits install a plan.
//
// No lock: the launcher calls the listing and change operations from its UI thread and may run a
// commit on its mod-commit worker, never two at once and never during a game session's hooks.
#pragma once

#include "launcher/talvik_launcher_mods.h"

namespace QuillfernV4 {

// The one table (its quick-visibility slot is filled again on every call).
const TalvikLauncherCModProvider *mod_runtime_launcher_provider();

} // namespace QuillfernV4
