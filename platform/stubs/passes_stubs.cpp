// Stand-in for the render passes' VRAM write refusal until it is built: no VRAM write is refused.
#include "passes/render_pass.h"

int pass_refuse_write(const char *, int, int, int, int) { return 0; }
