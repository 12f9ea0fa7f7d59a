// A VR runtime for tests, put in front of the VR layer's entry points by link wraps: while on it
// reports a compiled, running, tracking session with a swapchain format and eye views, accepts
// frames, quads and surfaces, hands out the surfaces it was given, and at a frame's end calls the
// copy routine into its test texture. While off every call reaches the real layer (no runtime).
#pragma once

#include <GL/glcorearb.h>

#include "passes/psx_openxr.h"

struct FakeOpenxr {
    bool on = false;
    PsxOpenxrStats stats{};
    int begins = 0, ends = 0, quads = 0, last_submit = -1, copies = 0, copy_answer = -1;
    u64 metadata_cycle = 0;
    GLuint texture = 0; // the swapchain image the copy fills
    int tex_w = 0, tex_h = 0;
    int copy_eye = 0;
    bool has_surface[PSX_OPENXR_SURFACE_SLOTS] = {false, false};
    PsxOpenxrSurface surface[PSX_OPENXR_SURFACE_SLOTS]{};
};

extern FakeOpenxr g_fake_xr;

// On with a session: compiled, running, tracking, the format, eyes at the origin looking down -z
// with a 90-degree field of view, the frame open or not.
void fake_openxr_start(GLenum swapchain_format, bool frame_open);
