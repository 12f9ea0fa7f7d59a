// A stand-in for the reference-timing GPU service, for the tests and for gpu_script --reference,
// until the service itself is built. It takes the GP0 words that the GPU hands it (binaries that
// use it link with -Wl,--wrap=source_gpu_runtime_gp0), gathers them into commands and hands them
// to the GPU's dispatch sink as the service would: whole commands as kind 1, quads as kinds 2 then
// 3, polyline segments as two-vertex lines, CPU-to-VRAM data words as kind 4. It keeps the drawing
// state the GPU copies from it, and stands in for the service's and the reference raster's parts
// of the GPU save-state section ("SGR1", 552 bytes; "ISR1", 92 bytes).
#pragma once

#include "core/psx_types.h"

// Turns the service on or off (g_source_gpu_runtime_on) and forgets any half-gathered command,
// the drawing state and the costs.
void source_standin_reset(int service_on);
// GP1 words as the service sees them: 08h sets the display-mode byte.
void source_standin_gp1(u32 word);
// The interlace field the service reports.
void source_standin_set_field(u32 field);
// Texture-fetch ticks the sink returned for the last command, and their sum since the reset.
s32 source_standin_last_cost(void);
s64 source_standin_total_cost(void);
// The reference raster's part of the section: present (92 bytes) only while on.
void source_standin_set_raster(int on);
