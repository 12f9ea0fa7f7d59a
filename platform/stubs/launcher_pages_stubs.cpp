// Stand-ins for the launcher's pages and panels until they are built: each draws nothing and every
// optional panel is unavailable.
#include "launcher/launcher_pages.h"

void draw_lobby(LauncherModel *, const LauncherTheme *) {}
void draw_lobby_footer(LauncherModel *, const LauncherTheme *, float, float, float) {}
