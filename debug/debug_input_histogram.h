/* The instruction histogram of a preloaded input route: for each frame of a window of at most
 * eight frames (PSX_INPUT_HISTOGRAM_RANGE "first,last"), the instruction fetches by PC, the first
 * fetch of each PC, optional selected sites (PSX_INPUT_HISTOGRAM_SITES) with their context, and the
 * DMA and serial-port traces, written as files in the input-route observer's directory at the
 * next frame's boundary (or as "partial-" files at exit). Emulation thread only. Plain C. */
#ifndef PSX_DEBUG_INPUT_HISTOGRAM_H
#define PSX_DEBUG_INPUT_HISTOGRAM_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Reads the switches: 1 when configured or not asked for, 0 for a malformed switch. When the
 * window starts at frame 0, measuring starts at once. */
int debug_input_histogram_configure(void);
/* At each frame boundary: writes the frame being measured (a failing close ends the process with
 * status 4), then starts measuring `frame` when it is in the window. -1 starts nothing. */
void debug_input_histogram_boundary(s64 frame);
/* The exit writer: a frame still measured is written as "partial-" files. */
void debug_input_histogram_exit(void);
void debug_input_histogram_reset(void);

PSX_EXTERN_C_END

#endif
