// Stand-ins for the launcher's screen switch until it is built: the screens count as not built.
#include "launcher/launcher_screens.h"

bool launcher_screens_built(void) { return false; }
