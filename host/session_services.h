// What the session phases call in subsystems whose own modules do not exist yet (the mod runtime
// and its enhancement services, replays and input routes, save states, netplay, traces and the
// debug server). Each declaration moves to its owner's header when that module lands; until then
// platform/stubs answers "not active / nothing due / 0" and records the call.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/cpu_state.h"
#include "core/psx_types.h"
#include "disc/cdrom.h"
#include "disc/disc_change.h"
#include "host/live_video.h"
#include "media/spu_shadow.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_host.h"
#include "mods/mod_snapshot.h"
#include "netplay/netplay_mod_policy.h"
#include "netplay/psx_selfcheck.h"
#include "netplay/psx_lobby_client.h"
#include "netplay/psx_netplay.h"
#include "states/input_route_session.h"
#include "ui/psx_disc_tray.h"
#include "ui/psx_runtime_menu.h"

// (the mod runtime's netplay commits: netplay/netplay_mod_policy.h)

PSX_EXTERN_C_BEGIN

// ---- What mods may change in the host for one session ----
// (the host loop's watchdog heartbeat: debug/starvation_ring.h)
void mod_controller_source_reset(void);
void mod_pad_transform_reset(void);
// Direct shortcuts disallowed, player 1's claimed buttons, the mod rumble values and the title's
// rewind and save-state blocks cleared.
void mod_input_session_reset(void);
void psx_local_mouse_clear(void);
void mod_texture_bank_resolver_clear(void);
int mod_texture_banks_begin_session(int flag);
void gpu_ws_session_reset(void); // adaptive view off (max 16:9), scene predicates, projection fix, preload, clamp
void host_bezel_clear(void);
void render_pass_reset_session(void);

// (the lobby's match capabilities: netplay/psx_lobby_client.h)

// ---- The per-session resets of the runtime ----
// (the disc tray's psx_disc_tray_reset_session is in ui/psx_disc_tray.h)
// (the starvation ring's reset: debug/starvation_ring.h)
// (the netplay session's cold reset, binds and shutdown: netplay/psx_netplay.h)

// ---- Runtime initialisation of the session ----
void source_gpu_runtime_init(void);
// (the disc tray's host hook and the fallback game menu: ui/psx_disc_tray.h, ui/psx_runtime_menu.h)

// ---- Replays and input routes ----
void host_osd_set_rec(int on);
// (the input-route session's product, admission and identity: states/input_route_session.h)
// (the freeze dump's backend name: debug/freeze_dump.h)

// ---- Guest run ----
// (the netplay boot-mode settle: netplay/netplay_bios_settle.h)
extern int g_rewind_enabled; // the player's rewind setting (host input reads it too)
extern int g_rewind_depth, g_rewind_interval; // the rewind ring's settings
// (the readiness receipt's load request: debug/openxr_ready.h)
extern u64 g_slice_fired;
extern u32 g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_dispatchable, g_slice_exit_dirty,
    g_slice_exit_in_text, g_slice_exit_want;

// ---- Shutdown ----
void overlay_loader_tier_release(u32 holder);
void autocompile_shutdown(void);
void overlay_autocapture_shutdown(void);
void overlay_capture_wait_pending(void);
void overlay_capture_write_json(void);

PSX_EXTERN_C_END
