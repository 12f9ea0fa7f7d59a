// Stand-ins for what save states and rewind call until texture packs and the netplay side exist:
// the texture residency blob is the one a test sets (none by default), its load is recorded, and
// netplay allows save states.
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
