// The HD-texture session as the mods' API sees it, recorded instead of opened (the link wraps the
// session's entry points): the session keeps the folder it was configured with, so that its
// diagnostics and reload answer as a session would; a test's answer for
// "gpu_hd_textures_configure" is the reason a configuration fails.
#include <cstdio>
#include <string>

#include "platform/standin_calls.h"
#include "texpacks/gpu_hd_textures.h"

namespace {

std::string s_hd_root;

void copy_text(char *out, int size, const std::string &text)
{
    if (out && size > 0)
        std::snprintf(out, static_cast<std::size_t>(size), "%s", text.c_str());
}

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
        copy_text(error, error_size, *reason);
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
        copy_text(message, message_size, "No texture-pack session is active.");
        return 0;
    }
    return 1;
}

} // extern "C"
