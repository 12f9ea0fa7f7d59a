// Recording stand-ins for what the mods' API reaches in subsystems that are not built yet: the
// widescreen machinery's views, the HD-texture session and the netplay session's policy
// for live option changes and installed plans. The HD-texture session keeps the folder it was
// configured with, so that its diagnostics and reload answer as a session would; a test's answer
// for "gpu_hd_textures_configure" is the reason a configuration fails, and for
// "mod_runtime_verify_session_plan_fp" the reason a netplay plan is.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "geometry/widescreen.h"
#include "netplay/netplay_mod_policy.h"
#include "netplay/psx_netplay.h"
#include "platform/standin_calls.h"
#include "texpacks/gpu_hd_textures.h"

namespace {

std::string num(long long value) { return std::to_string(value); }
std::string s_hd_root;

void copy_text(char *out, int size, const std::string &text)
{
    if (out && size > 0)
        std::snprintf(out, static_cast<std::size_t>(size), "%s", text.c_str());
}

} // namespace

void gpu_ws_set_adaptive_backdrop_preload(int on) { standin_record("gpu_ws_set_adaptive_backdrop_preload", num(on)); }

void gpu_hd_textures_shutdown(void)
{
    standin_record("gpu_hd_textures_shutdown", "");
    s_hd_root.clear();
}

int gpu_hd_textures_configure(const char *root, int replacements, int dumping, char *error, int error_size)
{
    standin_record("gpu_hd_textures_configure", standin_join({root ? root : "null", num(replacements), num(dumping)}));
    if (const std::optional<std::string> reason = standin_answer("gpu_hd_textures_configure")) {
        copy_text(error, error_size, *reason);
        return 0;
    }
    s_hd_root = root ? root : "";
    return 1;
}

void gpu_hd_textures_get_diag(GpuHdTexturesDiag *out)
{
    std::memset(out, 0, sizeof *out);
    copy_text(out->root, sizeof out->root, s_hd_root);
}

void gpu_hd_textures_set_dump_enabled(int on)
{
    if (!s_hd_root.empty())
        standin_record("gpu_hd_textures_set_dump_enabled", num(on));
}

int gpu_hd_textures_reload(char *message, int message_size)
{
    standin_record("gpu_hd_textures_reload", "");
    if (s_hd_root.empty()) {
        copy_text(message, message_size, "No texture-pack session is active.");
        return 0;
    }
    return 1;
}

int psx_netplay_input_player(void)
{
    const std::optional<std::string> answer = standin_answer("psx_netplay_input_player");
    return answer ? std::atoi(answer->c_str()) : 0;
}

bool QuillfernV4::mod_runtime_feature_host_only(const std::string &package_id, const std::string &feature_id)
{
    standin_record("mod_runtime_feature_host_only", standin_join({package_id, feature_id}));
    return standin_answer("mod_runtime_feature_host_only").value_or("") == "1";
}

bool QuillfernV4::mod_runtime_verify_session_plan_fp(std::string *error)
{
    standin_record("mod_runtime_verify_session_plan_fp", "");
    const std::optional<std::string> reason = standin_answer("mod_runtime_verify_session_plan_fp");
    if (reason && error)
        *error = *reason;
    return !reason;
}
