/* Video telemetry: presents and failed presents, the intervals between successive presents (as the
 * host API completes them, not as the display scans out), and what the present path composed.
 * Every presenter reports after each present, possibly from its own thread; readers (the window
 * title's FPS readout, the debug server) summarise the most recent intervals. Writers never block
 * or allocate; shared data is published under even/odd sequence counters and readers retry up to
 * three times. Plain C. */
#ifndef PSX_VIDEO_TELEMETRY_H
#define PSX_VIDEO_TELEMETRY_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Present paths of the composition. */
enum { PSX_PRESENT_PATH_SDL = 1, PSX_PRESENT_PATH_OPENGL = 2, PSX_PRESENT_PATH_VULKAN = 3 };

/* Summary of the most recent present intervals (microseconds). */
typedef struct PsxVideoCadenceSummary {
    u32 valid;
    u32 swaps; /* intervals used */
    u32 mean_us;
    u32 p50_us;
    u32 p95_us;
    u32 p99_us;
    u32 max_us;
    u32 hitches; /* intervals above 1.5 x p50 */
    double span_ms;
    double fps;
} PsxVideoCadenceSummary;

typedef struct PsxVideoTelemetrySnapshot {
    u64 presents;
    u64 errors;
    u32 composition_valid;
    s32 path;
    s32 output_scale;
    u32 status_available;
    s32 frame_sizes[6];
} PsxVideoTelemetrySnapshot;

/* The session's video configuration as tools see it. */
typedef struct PsxVideoConfigTelemetry {
    s32 present_path; /* 2 OpenGL, 3 Vulkan, 1 SDL with a window, 0 headless */
    s32 internal_resolution; /* the code in force; automatic (-2) reads as -1 */
    s32 aspect_num;
    s32 aspect_den;
    s32 widescreen; /* the widescreen layer is engaged and the aspect is not 4:3 */
} PsxVideoConfigTelemetry;

/* Publishes what the present path composed: path, output scale and six frame-size numbers of the
 * presenter's own (the software presenter: 0, 0, output width, output height, 0, 0). */
void psx_video_telemetry_compose(int path, int scale, int a, int b, int c, int d, int e, int f);

/* Records one present (ok non-zero) or failed present, at the steady clock's time or at the
 * caller's (microseconds). A failure only counts an error. */
void psx_video_telemetry_present(int ok);
void psx_video_telemetry_present_at(int ok, u64 time_us);

/* Counters and the composition (composition_valid 0 when no consistent copy was read). */
void psx_video_telemetry_snapshot(PsxVideoTelemetrySnapshot *out);

/* Summary of the newest intervals whose sum stays within window_ms (all kept ones when
 * window_ms <= 0). With reset, the next present restarts the measurement. Returns the fps. */
double psx_video_telemetry_cadence(int window_ms, int reset, PsxVideoCadenceSummary *out);

/* The summary as JSON members (no braces) into buf; nothing (an empty text) when they do not fit
 * whole. Returns the length written. */
size_t psx_video_telemetry_cadence_json(int window_ms, int reset, char *buf, size_t size);

void psx_video_config_telemetry(PsxVideoConfigTelemetry *out);

/* Forgets every present, error, interval and the composition. */
void psx_video_telemetry_reset(void);

PSX_EXTERN_C_END

#endif
