// The preset parser's fuzz target runs without OpenGL: no stage holds GL objects and no effect
// wants the mask or depth inputs.
#include "gl/postfx.h"

void pfx_mask_wanted_update(void) {}
void pfx_stage_release_gl(int) {}
