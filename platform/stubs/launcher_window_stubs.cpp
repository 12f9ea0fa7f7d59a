// Until a game session can hand back to the launcher window, the launcher counts as not built for
// the menus that would offer to go back to it.
#include "launcher/talvik_launcher.h"

int talvik_launcher_window_built(void) { return 0; }
