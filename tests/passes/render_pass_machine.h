// The machine the render-pass tests run passes on.
#pragma once

#include "core/cpu_state.h"

// Memory, clock and every device as the guest runner brings them up, the scripted BIOS, the bus
// hooks of the passes, and a fresh render-pass session.
void render_pass_test_boot(CPUState &cpu);
