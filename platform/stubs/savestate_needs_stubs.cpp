// Stand-ins for what save states and rewind call until the host frontend, the CD-ROM's post-load
// boost and texture packs exist: each records its call; the texture residency blob is the one a
// test sets (none by default) and netplay allows save states. Key labels come from the key
// bindings (input/host_keymap.cpp).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/standin_calls.h"
#include "platform/standin_savestate_host.h"
#include "states/psx_rewind.h"
#include "states/savestate.h"

namespace {
StandinSavestateHost s_host;
}

StandinSavestateHost &standin_savestate_host() { return s_host; }
void standin_savestate_host_reset() { s_host = StandinSavestateHost{}; }

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok)
{
    standin_record("psx_frontend_on_savestate_notify",
                   standin_join({std::to_string(is_load), std::to_string(slot), std::to_string(ok)}));
}

void psx_frontend_on_savestate_refused(int is_load, int slot, const char *message)
{
    standin_record("psx_frontend_on_savestate_refused",
                   standin_join({std::to_string(is_load), std::to_string(slot), message ? message : "(null)"}));
}

void psx_frontend_on_savestate_loaded(void) { standin_record("psx_frontend_on_savestate_loaded", ""); }

int gpu_hd_textures_residency_save(u8 **out, size_t *out_len)
{
    *out = nullptr;
    *out_len = 0;
    if (s_host.residency.empty())
        return 0;
    *out = static_cast<u8 *>(std::malloc(s_host.residency.size()));
    if (!*out)
        return 0;
    std::memcpy(*out, s_host.residency.data(), s_host.residency.size());
    *out_len = s_host.residency.size();
    return 1;
}

int gpu_hd_textures_residency_load(const u8 *, size_t len)
{
    standin_record("gpu_hd_textures_residency_load", std::to_string(len));
    return s_host.residency_ok;
}

int psx_mod_netplay_savestates_supported(void) { return s_host.savestates_supported; }
int psx_netplay_is_host(void) { return 0; }
