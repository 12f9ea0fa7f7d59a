// What the reference captures share: their settings, the capture directory, exclusive creation of
// capture files and the one way they stop a run. Emulation thread only.
#pragma once

#include <cstdio>

#include "core/psx_types.h"

namespace source_capture {

// Ends the run with status 2 and one short line naming the cause.
[[noreturn]] void fatal(const char *cause);

// Exactly "1" in the named setting.
bool setting_is_one(const char *name);
// PSX_INPUT_ROUTE_CAPTURE_DIR, read once; null when unset or empty.
const char *capture_dir();
// A new file in the capture directory (which must be set), created exclusively with mode 0666
// before the umask; any failure, an existing file included, is fatal.
FILE *create(const char *name);
// Writes what is buffered at once, so that a stopped run loses no row.
void flush(FILE *file);

// A frame limit setting: 20000 while unset, else a nonzero decimal number up to 1000000 (4000000
// with PSX_SOURCE_OBSERVER_CAPACITY_V1); anything else is fatal.
u32 frame_limit(const char *name);
// A nonzero decimal frame number of at most limit in [text, end); false for anything else.
bool parse_frame(const char *text, const char *end, u32 limit, u32 *frame);

// PSX_SOURCE_CPU_BOUNDARY_WINDOW, read once: present and in the form "%llu,%llu".
struct Window {
    bool set;
    bool parsed;
    u64 low, high;
};
const Window &boundary_window();

// The device-history capture: on when PSX_SOURCE_DEVICE_HISTORY_PROBE is "1", decided at first use;
// the latest return's frame number (the boundary rows use it plus 1).
bool device_history_enabled();
extern u32 g_device_history_frame;

} // namespace source_capture
