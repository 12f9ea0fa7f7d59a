// Which table of the OpenGL renderer the GPU device calls. On its own in this file so that a test
// executable can answer with a table of its own.
#include "gl/gpu_gl_renderer.h"

extern "C" GpuBackendOps *gl_backend_get(void) { return &GL_BACKEND; }
