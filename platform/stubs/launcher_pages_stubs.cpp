// Stand-ins for the launcher's pages and panels until they are built: each draws nothing and every
// optional panel is unavailable.
#include "launcher/launcher_pages.h"

void draw_lobby(LauncherModel *, const LauncherTheme *) {}
void draw_mod_features(LauncherModel *, const LauncherTheme *) {}
void draw_mod_packages(LauncherModel *, const LauncherTheme *) {}
void prompt_missing_mod_resources(LauncherModel *, const char *, const char *, int) {}
void draw_lobby_footer(LauncherModel *, const LauncherTheme *, float, float, float) {}
