// The HD-texture session as the mods' API sees it, recorded instead of opened (the link wraps the
// session's entry points): the session keeps the folder it was configured with, so that its
// diagnostics and reload answer as a session would; a test's answer for
// "gpu_hd_textures_configure" is the reason a configuration fails.
#include <algorithm>
#include <cstdio>
#include <string>

#include "core/psx_text.h"
#include "platform/standin_calls.h"
#include "texpacks/gpu_hd_textures.h"

namespace {

std::string s_hd_root;

} // namespace

extern "C" {

void __wrap_gpu_hd_textures_shutdown(void)
{
    standin_record("gpu_hd_textures_shutdown", "");
    s_hd_root.clear();
}

int __wrap_gpu_hd_textures_configure(const char *root, int replacements, int dumping, char *error, int error_size)
{
    standin_record("gpu_hd_textures_configure",
                   standin_join({root ? root : "null", std::to_string(replacements), std::to_string(dumping)}));
    if (const std::optional<std::string> reason = standin_answer("gpu_hd_textures_configure")) {
        psx_copy_text(error, static_cast<std::size_t>(std::max(error_size, 0)), reason->c_str());
        return 0;
    }
    s_hd_root = root ? root : "";
    return 1;
}

void __wrap_gpu_hd_textures_get_diag(GpuHdTexturesDiag *out)
{
    *out = GpuHdTexturesDiag{};
    out->root = s_hd_root.c_str();
    out->diagnostic = "";
}

void __wrap_gpu_hd_textures_set_dump_enabled(int on)
{
    if (!s_hd_root.empty())
        standin_record("gpu_hd_textures_set_dump_enabled", std::to_string(on));
}

int __wrap_gpu_hd_textures_reload(char *message, int message_size)
{
    standin_record("gpu_hd_textures_reload", "");
    if (s_hd_root.empty()) {
        psx_copy_text(message, static_cast<std::size_t>(std::max(message_size, 0)), "No texture-pack session is active.");
        return 0;
    }
    return 1;
}

} // extern "C"
