// Stand-ins for render passes until they are built: no pass ever runs, so the bus never asks and
// no VRAM write is refused.
#include "passes/render_pass.h"

int render_pass_mmio_read_allowed(u32, u32) { return 1; }
int pass_refuse_write(const char *, int, int, int, int) { return 0; }
