/* The picture and sound enhancements of a session, settled right after the GPU starts: internal
 * resolution and supersampling, the look, enhanced audio, rewind, precise geometry, the renderer
 * switches and the widescreen set-up, from the game's values, the built-in mods' requests and the
 * PSX_ environment (strongest last), with one summary line per subject. Emulation thread. */
#pragma once

#include "core/psx_types.h"

// PSX_SUPERSAMPLE's form: digits, optionally "." and more digits (the first three count), optionally
// "x" or "X"; the integer part at most 100. True with the value in thousandths; the caller checks
// the 1000..4000 range.
bool psx_supersample_parse(const char *text, int *milli);

// The whole step: netplay says whether the session runs netplay (the simulation keeps 1x).
void host_enhancements_apply(bool netplay);

// The internal-resolution and supersampling lines with the scale the renderer uses. The step prints
// them itself, except for OpenGL, whose start settles the scale: it prints them once its context
// is up (or it fell back).
void host_enhancements_report_resolution(int scale);
