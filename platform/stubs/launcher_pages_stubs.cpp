// Stand-ins for the launcher's pages and panels until they are built: each draws nothing and every
// optional panel is unavailable.
#include "launcher/launcher_pages.h"

void panel_video_draw(LauncherModel *, const LauncherTheme *) {}
void panel_audio_draw(LauncherModel *, const LauncherTheme *) {}
void panel_input_draw(LauncherModel *, const LauncherTheme *) {}
void panel_solar_draw(LauncherModel *, const LauncherTheme *) {}
void panel_hotkeys_draw(LauncherModel *, const LauncherTheme *) {}
void draw_audio_controls(LauncherModel *, const LauncherTheme *) {}
void draw_input_controls(LauncherModel *, const LauncherTheme *) {}
bool avail_solar(const LauncherModel *) { return false; }

void draw_lobby(LauncherModel *, const LauncherTheme *) {}
void draw_lobby_footer(LauncherModel *, const LauncherTheme *, float, float, float) {}
