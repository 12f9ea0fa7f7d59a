// The per-session state of the runtime that every session starts from zero: the video state the
// previous session applied, the generation that OpenXR readiness reports belong to, and the
// counters of the boot. The resets run while the BIOS choice binds disc and BIOS to the session.
#pragma once

#include <mutex>

#include "core/psx_types.h"

// Set once the boot's video mode is known; the presenters wait for it.
extern int g_video_boot_valid;
// The internal resolution and supersampling (thousandths) the renderer applied, under the mutex.
extern std::mutex g_video_res_applied_mutex;
extern int g_video_res_applied;
extern int g_video_ss_applied_milli;
// Whether changing the resolution live failed, and whether the renderer can do it at all.
extern int g_video_live_res_failed;
extern int g_video_live_res_capable;
// Bumped each session so that readiness reports of an earlier session can be told apart; never 0.
extern u32 g_openxr_ready_execution_generation;
