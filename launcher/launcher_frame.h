// What the launcher's frame loop decides and draws every frame, apart from the loop itself: the
// fonts and the Dear ImGui style made from the theme, when the fonts are built again, whether the
// gamepad navigates, the pad capture of the PS1 d-pad read from the pad's button state, the
// "Preparing game" modal shown while a mod commit job runs, and when mods may be prepared in the
// background.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "ui/imgui_compat.h"

// Dear ImGui's dark style with the theme's colours and sizes, copied over the current context's
// style. The sizes are logical: the display scale reaches the screen through the framebuffer scale
// and the font density, never through the style.
void launcher_frame_apply_style(const LauncherTheme *theme);

// Whether the fonts must be built again: the display scale (values at or below 0 count as 1)
// differs from the one they were built for (0 before the first build), or a new emoji sprite
// waits for the atlas.
bool launcher_frame_fonts_due(float display_scale, float built_scale, bool emoji_atlas_dirty);

// Whether the gamepad navigates this frame: only with no commit job running, no key, pad, hotkey
// or camera capture and no Map All walk, and once a gamepad button press armed it.
bool launcher_frame_pad_nav_on(const LauncherModel *model, bool job_running, bool pad_nav_armed);

// While a PS1 pad capture of one of the d-pad's four directions waits, the configured player's pad
// is read directly: SDL's d-pad buttons are not always reported as button events. Once the pad is
// at rest after the capture began, the expected direction held binds it (then Map All moves on or
// the capture ends).
void launcher_frame_poll_dpad_capture(LauncherModel *model);

// What the "Preparing game" modal shows of a running commit job, copied by the loop (the progress
// under the job's lock).
struct LauncherPreparingView {
    float progress_fraction; // below 0: unknown, the bar keeps moving
    const char *progress_text; // may be null or empty
    bool close_when_done;      // the window closes when the job ends
    bool cancel_offered;       // the job reports progress and can be canceled
    bool cancel_requested;
};

// Draws the modal that stands in for the launcher while a commit job runs, over the backdrop:
// centred, 420 wide, as tall as its content. True when the player clicked Cancel this frame.
bool launcher_frame_draw_preparing(const LauncherPreparingView &view);

// Whether mods may be prepared in the background after this frame: the player is idle (no item
// active, no popup open at any level) outside the netplay views, nothing ends or runs (no commit
// job, no setup job, no end action, no quit request), a medium is selected and has a path, the
// launcher is not open over a running game, and the mod provider commits asynchronously with its
// commit, prepare and generation slots. Called after the frame is built.
bool launcher_frame_idle_preparation_allowed(const LauncherModel *model, bool commit_job_running, bool quit_requested);

// Builds the launcher's fonts at the theme's font size for the display scale (at or below 0: 1)
// and applies the style; *built_scale becomes the scale built for. The emoji sprites are rendered
// again when the atlas's pixel size changed, and every ready one is placed in the atlas as the
// glyph of its code point; the atlas is then no longer dirty. The first build of the process
// names the colour emoji backend and where flags come from on standard error. The caller recreates
// the renderer's font texture. False when the atlas could not be built.
bool launcher_frame_build_fonts(const LauncherTheme *theme, float display_scale, const imgui_compat::FontFiles &files,
                                float *built_scale);
