// Video standard timing. Both periods derive from the 33,868,800 Hz CPU clock: 60 and 50 fields.
#include "core/psx_video_timing.h"

extern "C" {
// Holds the three timing values of the selected standard and replaces them together when it
// changes, counting each change so that a caller can compare generations.
u32 g_psx_vblank_cycles = PSX_NTSC_VBLANK_CYCLES;
u32 g_psx_hblank_cycles = PSX_NTSC_HBLANK_CYCLES;
u32 g_psx_lines_per_frame = PSX_NTSC_LINES_PER_FRAME;
}

namespace {
u32 s_pal = 0;
u32 s_generation = 0;
} // namespace

extern "C" {

s32 psx_video_timing_set_pal(int pal)
{
    const u32 want = pal ? 1 : 0;
    // Returning early keeps the generation still when the same standard is selected again, so
    // callers do not re-sync for nothing.
    if (want == s_pal)
        return 0;
    s_pal = want;
    g_psx_vblank_cycles = want ? PSX_PAL_VBLANK_CYCLES : PSX_NTSC_VBLANK_CYCLES;
    g_psx_hblank_cycles = want ? PSX_PAL_HBLANK_CYCLES : PSX_NTSC_HBLANK_CYCLES;
    g_psx_lines_per_frame = want ? PSX_PAL_LINES_PER_FRAME : PSX_NTSC_LINES_PER_FRAME;
    s_generation++;
    return 1;
}

u32 psx_video_timing_is_pal(void) { return s_pal; }

u32 psx_video_timing_generation(void) { return s_generation; }

} // extern "C"
