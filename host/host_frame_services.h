// What the host frame calls in subsystems whose own modules do not exist yet (input routes, the
// latency ring and host-time rings, the widescreen layer's adaptive view, the in-game menus' modal loops). Each declaration moves to
// its owner's header when that module lands; until then platform/stubs answers "not active /
// nothing due / 0".
#pragma once

#include <cstddef>

#include "core/psx_types.h"
#include "host/live_video.h"
#include "netplay/psx_netplay.h"

extern "C" {

// Input routes: a status of 0 or more ends the process with it; the override word of the frame
// (negative for none); whether a route is armed.
int input_route_session_boundary(void);
int input_route_session_release_override(void);
int input_route_session_armed(void);

// (netplay's frame end, the rollback's resume flush and tip hold, and the catch-up budget of frames
// run without pacing: netplay/psx_netplay.h)

// (the pause flag the modal loops set for the freeze dump: debug/freeze_dump.h)

// (the post-load probe's VBlank: debug/post_load_probe.h)

// (the latency ring's frame stamps: debug/latency_ring.h)

// The OpenGL renderer's render and present threads and its frame generation.
int gl_renderer_render_thread_start(int frames_in_flight); // 1 when started
void gl_renderer_set_frame_generation(int on);
void gl_renderer_set_frame_generation_method(int method);
void gl_renderer_frame_gen_configure(double display_hz, double guest_hz);
void gl_renderer_render_thread_frame_boundary(void);

// The OSD status line (the in-game menus' OSD).
void host_osd_set_status(const char *text);
}
