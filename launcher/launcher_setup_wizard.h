// The first-run setup of a setup host: the "First-run setup" wizard (build tools, BIOS, disc images,
// generating, finishing) and the "Setup progress" modal that replaces it while a setup job runs.
// Both are drawn anew every frame from the model and keep nothing between frames; the wizard itself
// (draw_setup_wizard_modal, launcher_pages.h) is what the modal sequence calls. Main thread only.
#pragma once

#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

// The progress modal, drawn by the wizard while a job runs.
void draw_setup_progress_modal(LauncherModel *model, const LauncherTheme *theme);

// The progress modal's status line: the status ("Working…" when empty) as it fits wrapped at width
// within limit pixels of height, else its longest prefix that fits with "…" appended, never cut
// inside a UTF-8 character. Needs a current Dear ImGui frame (it measures with the font).
std::string setup_progress_line(const char *status, float width, float limit);
// Whether the status reads as a warning: it begins with "WARNING" or holds "Do not close" or "DO NOT".
bool setup_progress_warns(const char *status);
// 1 PlayStation, 2 Game Boy Advance, 3 Super Nintendo, 0 anything else, by the console's name.
int setup_platform_kind(const char *system_name);
