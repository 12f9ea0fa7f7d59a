// Which table of the OpenGL renderer the GPU device calls: the recording table while the render
// thread runs, else the direct one. On its own in this file so that a test executable can answer
// with a table of its own.
#include "gl/gpu_gl_renderer.h"
#include "gl/render_thread.h"
#include "gl/rt_records.h"

extern "C" GpuBackendOps *gl_backend_get(void) { return rt_running() ? &GL_RT_BACKEND : &GL_BACKEND; }
