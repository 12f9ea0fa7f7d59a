// Stand-ins for the launcher's screen switch, binding capture and asset paths until they are built:
// the screens count as not built, capture takes no event and assets resolve as given.
#include "launcher/launcher_screens.h"

bool try_capture(LauncherModel *, const SDL_Event *) { return false; }

void cover_show(LauncherModel *) {}

std::string asset(const char *name) { return name ? name : ""; }

bool launcher_screens_built(void) { return false; }
