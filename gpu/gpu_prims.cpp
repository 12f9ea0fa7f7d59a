// GP0 primitive assembly: polygons, lines and rectangles into renderer calls.
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"

void parse_vertex(u32 word, s32 *x, s32 *y)
{
    *x = (s32)(word << 21) >> 21;
    *y = (s32)((word >> 16) << 21) >> 21;
}

void gp0_exec_polygon(u8) {}
void gp0_exec_line(u8) {}
void gp0_exec_rect(u8) {}
