// Stand-in for the launcher's main loop until its screens are built. Without a script there is
// nothing to show: it answers "play" at once, so the game starts as it did without a launcher. With
// a script (DAZ_SCRIPT) every frame clears the window to the theme's background, pumps events, runs
// the script driver and presents, until the window is closed or the script ends.
#include <SDL2/SDL.h>

#include <GL/glcorearb.h>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"

namespace {

void pump_events(LauncherPlatform *platform)
{
    SDL_Event event;
    while (SDL_PollEvent(&event))
        if (event.type == SDL_QUIT ||
            (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE))
            platform->quit_requested = true;
}

void clear(const LauncherPlatform *platform, const LauncherTheme *theme)
{
    auto viewport = (PFNGLVIEWPORTPROC)SDL_GL_GetProcAddress("glViewport");
    auto clear_color = (PFNGLCLEARCOLORPROC)SDL_GL_GetProcAddress("glClearColor");
    auto clear_buffer = (PFNGLCLEARPROC)SDL_GL_GetProcAddress("glClear");
    if (!viewport || !clear_color || !clear_buffer) return;
    viewport(0, 0, platform->pixel_width, platform->pixel_height);
    if (theme) clear_color(theme->bg.r, theme->bg.g, theme->bg.b, theme->bg.a);
    clear_buffer(GL_COLOR_BUFFER_BIT);
}

} // namespace

int launcher_backend_run(LauncherPlatform *platform, LauncherModel *model, const LauncherTheme *theme)
{
    launcher_debug_init();
    if (!launcher_debug_active()) return LAUNCHER_END_PLAY;
    int end = LAUNCHER_END_QUIT;
    while (true) {
        pump_events(platform);
        if (platform->quit_requested) break;
        launcher_platform_refresh_metrics(platform);
        clear(platform, theme);
        launcher_debug_step(platform, model);
        launcher_platform_present(platform);
        if (model->views.exit_request) {
            end = model->views.exit_request;
            break;
        }
        SDL_Delay(10);
    }
    launcher_input_shutdown();
    return end;
}
