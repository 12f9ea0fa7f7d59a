// The START FROM panel: Power on, the save states and the replays that the scan installed in the
// model, one selectable row each with its thumbnail, and the warnings about other builds. Main
// thread only; the panel keeps no state but the thumbnail textures, which live for the process.
#pragma once

#include <cstddef>

#include "launcher/launcher_image.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

// One selectable row at the cursor, width wide; the tall form has room for a 56 x 42 picture
// (texture may be null, badge null or empty). True when clicked.
bool start_row(const char *id, bool selected, bool tall, const LauncherTexture *texture, const char *title,
               const char *subtitle, float width, const char *badge, const LauncherTheme *theme);

// The title and subtitle an entry's row shows (each cut to its buffer).
void start_entry_texts(const LauncherStartEntry *entry, char *title, size_t title_size, char *subtitle,
                       size_t subtitle_size);

// The entry's thumbnail texture, loaded on its first call and kept for the process: null when the
// entry has no picture or its pixels could not be read (that failure is kept too).
const LauncherTexture *start_entry_thumbnail(const LauncherStartEntry *entry);
