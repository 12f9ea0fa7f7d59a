// The machine the render-pass benchmarks run passes on.
#pragma once

#include "core/cpu_state.h"

// Memory, clock and every device brought up over a blank BIOS image, the bus hooks of the passes,
// and a fresh render-pass session.
void render_pass_bench_boot(CPUState &cpu);
