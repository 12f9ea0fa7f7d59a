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

namespace QuillfernV4 {

// ---- The mod runtime ----
// Each commit fixes the mods of the session for this disc; false with *error set when it cannot.
bool mod_runtime_commit(const std::filesystem::path &disc, bool final_commit, std::string *error);
bool mod_runtime_commit_netplay(const std::filesystem::path &disc, std::string *error);
bool mod_runtime_commit_for_netplay(const std::filesystem::path &disc, std::string *error);
bool mod_runtime_commit_for_direct_netplay(const std::filesystem::path &disc, std::string *error);
bool mod_runtime_commit_netplay_view(const std::filesystem::path &disc, std::string *error);
bool mod_runtime_netplay_view_active();
void mod_runtime_activate_plugins();
// The activation's error, empty when the plug-ins came up.
std::string mod_runtime_activation_error();
// The save-state scope of the committed mods (empty: shared); false with *error set.
bool mod_runtime_savestate_scope(std::string *scope, std::string *error);
void mod_runtime_enable_disc_patches();
void mod_runtime_end_netplay();

// The host's answer to "which disc is mounted / how many discs", for mods that change discs.
using ModMountedDiscFn = int (*)(void);
void mod_runtime_set_mounted_disc_resolver(ModMountedDiscFn current_disc, ModMountedDiscFn disc_count);

} // namespace QuillfernV4

PSX_EXTERN_C_BEGIN

// ---- What mods may change in the host for one session ----
typedef void (*PsxModProgressHook)(void);
void mod_set_progress_hook(PsxModProgressHook hook);
void starvation_watchdog_heartbeat(void);
void mod_controller_source_reset(void);
void mod_pad_transform_reset(void);
// Direct shortcuts disallowed, player 1's claimed buttons, the mod rumble values and the title's
// rewind and save-state blocks cleared.
void mod_input_session_reset(void);
void psx_mod_internal_resolution_reset(void);
void psx_local_mouse_clear(void);
void mod_texture_bank_resolver_clear(void);
int mod_texture_banks_begin_session(int flag);
void gpu_ws_session_reset(void); // adaptive view off (max 16:9), scene predicates, projection fix, preload, clamp
void gpu_ws_set_local_view_only(int on);
void psx_mod_immediate_reset(void);
void psx_mod_immediate_begin_session(int netplay);
int psx_mod_immediate_session_valid(void);
void host_bezel_clear(void);
void psx_pgxp_session_reset(void);
void psx_host_enh_reset(void);
void render_pass_reset_session(void);
void func_override_install(void);
// 0 with the reason in error (when given) when the scope cannot be used.
int savestate_set_content_scope(const char *scope, char *error, size_t error_size);
void psx_mod_set_fixed_display_aspect(int num, int den);
int psx_mod_netplay_aspect(void);
int psx_mod_netplay_set_aspect(int code); // 0 when the title's profile refuses the code
int psx_mod_netplay_any_aspect(void);
void apply_netplay_local_viewport_aspect(int netplay);
void text_xlate_set_language(const char *language);

// ---- Netplay lobby ----
typedef struct PsxLobbyMatchCaps {
    u32 valid;
    s32 aspect_num;
    s32 aspect_den;
} PsxLobbyMatchCaps;
PsxLobbyMatchCaps psx_lobby_match_caps(void);

// ---- The per-session resets of the runtime ----
void psx_disc_tray_reset_session(void);
void starvation_ring_reset(void);
void psx_netplay_cold_reset(void);

PSX_EXTERN_C_END
