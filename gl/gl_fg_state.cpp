// Frame generation's render-thread state and settings, and the allocation its growing arrays use.
#include <cstdlib>

#include "gl/gl_fg.h"

GlFgState s_fg{};
GlFgSettings s_fg_cfg{};

void *gl_fg_realloc(void *block, size_t bytes) { return std::realloc(block, bytes); }
