// Stand-ins for the launcher's screen switch and binding capture until they are built: the screens
// count as not built and capture takes no event.
#include "launcher/launcher_screens.h"

bool try_capture(LauncherModel *, const SDL_Event *) { return false; }

bool launcher_screens_built(void) { return false; }
