// Frame generation's render-thread state and settings, the guest-rate rule its planning and its
// report share, and the allocation its growing arrays use.
#include <cstdlib>

#include "gl/gl_fg.h"

GlFgState s_fg{};
GlFgSettings s_fg_cfg{};

void *gl_fg_realloc(void *block, size_t bytes) { return std::realloc(block, bytes); }

double gl_fg_guest_hz(void)
{
    const double rate = s_fg_cfg.guest_hz.load();
    return rate > 1.0 ? rate : GL_FG_DEFAULT_GUEST_HZ;
}

double gl_fg_guest_interval(void) { return gl_fg_flip_length() / gl_fg_guest_hz(); }

double gl_fg_seconds(u64 ns) { return static_cast<double>(ns) / GL_FG_NS_PER_SECOND; }
