// Recording stand-ins for what the session phases call in the mod runtime and its enhancement
// services, the lobby, save states and the runtime's per-session resets, until they are built.
// Each answers "nothing to do / accepted" unless a test set an answer (standin_answer_set): then
// a commit, scope or activation fails with that text, and a check reports what the test chose.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/session_services.h"
#include "platform/standin_calls.h"

namespace {

// The test's failure text for name, recorded with args; true when there is none.
bool accepted(const char *name, const std::string &args, std::string *error)
{
    standin_record(name, args);
    const std::optional<std::string> answer = standin_answer(name);
    if (!answer) return true;
    if (error) *error = *answer;
    return false;
}

// The test's number for name, or fallback.
int answer_number(const char *name, int fallback)
{
    const std::optional<std::string> answer = standin_answer(name);
    return answer ? std::atoi(answer->c_str()) : fallback;
}

void record(const char *name, std::string args = {}) { standin_record(name, std::move(args)); }

int s_netplay_aspect = 0;

} // namespace

namespace QuillfernV4 {

bool mod_runtime_commit(const std::filesystem::path &disc, bool final_commit, std::string *error)
{
    return accepted("mod_runtime_commit", standin_join({disc.string(), final_commit ? "1" : "0"}), error);
}

bool mod_runtime_commit_netplay(const std::filesystem::path &disc, std::string *error)
{
    return accepted("mod_runtime_commit_netplay", disc.string(), error);
}

bool mod_runtime_commit_for_netplay(const std::filesystem::path &disc, std::string *error)
{
    return accepted("mod_runtime_commit_for_netplay", disc.string(), error);
}

bool mod_runtime_commit_for_direct_netplay(const std::filesystem::path &disc, std::string *error)
{
    return accepted("mod_runtime_commit_for_direct_netplay", disc.string(), error);
}

bool mod_runtime_commit_netplay_view(const std::filesystem::path &disc, std::string *error)
{
    return accepted("mod_runtime_commit_netplay_view", disc.string(), error);
}

bool mod_runtime_netplay_view_active() { return answer_number("mod_runtime_netplay_view_active", 0) != 0; }

void mod_runtime_activate_plugins()
{
    record("mod_runtime_activate_plugins");
    standin_run_action("mod_runtime_activate_plugins");
}

std::string mod_runtime_activation_error() { return standin_answer("mod_runtime_activation_error").value_or(""); }

bool mod_runtime_savestate_scope(std::string *scope, std::string *error)
{
    scope->clear();
    return accepted("mod_runtime_savestate_scope", "", error);
}

void mod_runtime_enable_disc_patches() { record("mod_runtime_enable_disc_patches"); }
void mod_runtime_end_netplay() { record("mod_runtime_end_netplay"); }

void mod_runtime_set_mounted_disc_resolver(ModMountedDiscFn current_disc, ModMountedDiscFn disc_count)
{
    record("mod_runtime_set_mounted_disc_resolver", current_disc && disc_count ? "host" : "none");
}

} // namespace QuillfernV4

void mod_set_progress_hook(PsxModProgressHook hook)
{
    record("mod_set_progress_hook", hook == starvation_watchdog_heartbeat ? "starvation_watchdog_heartbeat" : "other");
}

void starvation_watchdog_heartbeat(void) {}
void mod_controller_source_reset(void) { record("mod_controller_source_reset"); }
void mod_pad_transform_reset(void) { record("mod_pad_transform_reset"); }
void mod_input_session_reset(void) { record("mod_input_session_reset"); }
void psx_mod_internal_resolution_reset(void) { record("psx_mod_internal_resolution_reset"); }
void psx_local_mouse_clear(void) { record("psx_local_mouse_clear"); }
void mod_texture_bank_resolver_clear(void) { record("mod_texture_bank_resolver_clear"); }

int mod_texture_banks_begin_session(int flag)
{
    record("mod_texture_banks_begin_session", std::to_string(flag));
    return answer_number("mod_texture_banks_begin_session", 1);
}

void gpu_ws_session_reset(void) { record("gpu_ws_session_reset"); }
void gpu_ws_set_local_view_only(int on) { record("gpu_ws_set_local_view_only", std::to_string(on)); }
void psx_mod_immediate_reset(void) { record("psx_mod_immediate_reset"); }
void psx_mod_immediate_begin_session(int netplay) { record("psx_mod_immediate_begin_session", std::to_string(netplay)); }
int psx_mod_immediate_session_valid(void) { return answer_number("psx_mod_immediate_session_valid", 1); }
void host_bezel_clear(void) { record("host_bezel_clear"); }
void psx_pgxp_session_reset(void) { record("psx_pgxp_session_reset"); }
void psx_host_enh_reset(void) { record("psx_host_enh_reset"); }
void render_pass_reset_session(void) { record("render_pass_reset_session"); }
void func_override_install(void) { record("func_override_install"); }

int savestate_set_content_scope(const char *scope, char *error, size_t error_size)
{
    std::string why;
    if (accepted("savestate_set_content_scope", scope ? scope : "null", &why)) return 1;
    if (error && error_size) std::snprintf(error, error_size, "%s", why.c_str());
    return 0;
}

void psx_mod_set_fixed_display_aspect(int num, int den)
{
    record("psx_mod_set_fixed_display_aspect", standin_join({std::to_string(num), std::to_string(den)}));
}

int psx_mod_netplay_aspect(void) { return s_netplay_aspect; }

// A test's answer "refuse" makes the profile refuse every aspect but 4:3.
int psx_mod_netplay_set_aspect(int code)
{
    record("psx_mod_netplay_set_aspect", std::to_string(code));
    if (code != 0 && standin_answer("psx_mod_netplay_set_aspect").value_or("") == "refuse") return 0;
    s_netplay_aspect = code;
    return 1;
}

int psx_mod_netplay_any_aspect(void) { return answer_number("psx_mod_netplay_any_aspect", 0); }

void apply_netplay_local_viewport_aspect(int netplay)
{
    record("apply_netplay_local_viewport_aspect", std::to_string(netplay));
}

void text_xlate_set_language(const char *language) { record("text_xlate_set_language", language ? language : "null"); }

// A test's answer "num:den" is a valid match record with that aspect.
PsxLobbyMatchCaps psx_lobby_match_caps(void)
{
    PsxLobbyMatchCaps caps = {0, 0, 0};
    const std::string answer = standin_answer("psx_lobby_match_caps").value_or("");
    if (std::sscanf(answer.c_str(), "%d:%d", &caps.aspect_num, &caps.aspect_den) == 2) caps.valid = 1;
    return caps;
}

void psx_disc_tray_reset_session(void) { record("psx_disc_tray_reset_session"); }
void starvation_ring_reset(void) { record("starvation_ring_reset"); }
void psx_netplay_cold_reset(void) { record("psx_netplay_cold_reset"); }
