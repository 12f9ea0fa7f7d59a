// Stand-ins for the services the GPU uses of subsystems that are not built yet.
// Each goes when its module lands.
//
// The renderer getters and the queries whose answers a GPU test has to steer (frame position,
// the present gates) are weak so that a test can put its own in their place.
#include "core/interrupts.h"
#include "gpu/gpu_widescreen.h"
#include "passes/frame_gen.h"
#include "gl/gpu_gl_renderer.h"
#include "texpacks/gpu_hd_textures.h"
