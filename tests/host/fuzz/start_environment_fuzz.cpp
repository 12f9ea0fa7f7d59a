// The PSX_* variables of the start: the input, split at NUL bytes, gives the values of the
// variables below in turn (a value beginning with 0x01 leaves its variable unset). Any values
// fill the netplay configuration and the start switches, never a crash or a hang.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/run_modes.h"
#include "host/start_options.h"
#include "netplay/psx_netplay_config.h"

extern "C" int psx_mod_netplay_rollback_supported(void) { return 0; }

namespace {

const char *const kVariables[] = {
    "PSX_HEADLESS",       "PSX_HIDDEN_WINDOW",       "PSX_NO_LAUNCHER",   "PSX_NETPLAY",
    "PSX_NET_SLOT",       "PSX_NET_SLOTS",           "PSX_NET_INPUT_PLAYER", "PSX_NET_DELAY",
    "PSX_NET_PREDICTION", "PSX_NET_SESSION_ID",      "PSX_NET_BIND",      "PSX_NET_PEER",
    "PSX_NET_TRANSPORT",  "PSX_NET_FORCE_TURN",      "PSX_NET_MODE",      "PSX_NET_GUEST_MEMCARD",
    "PSX_NET_HOST_SPECTATES",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::size_t at = 0;
    for (const char *name : kVariables) {
        const std::uint8_t *end = at < size ? static_cast<const std::uint8_t *>(std::memchr(data + at, 0, size - at))
                                            : nullptr;
        const std::size_t stop = end ? static_cast<std::size_t>(end - data) : size;
        const std::string value(reinterpret_cast<const char *>(data) + (at < size ? at : size),
                                at < size ? stop - at : 0);
        if (at >= size || (!value.empty() && value[0] == '\x01')) ::unsetenv(name);
        else ::setenv(name, value.c_str(), 1);
        at = stop + 1;
    }
    PsxNetplayConfig netplay;
    psx_netplay_config_defaults(&netplay);
    psx_netplay_apply_env(&netplay);
    if (std::memchr(netplay.bind, 0, sizeof netplay.bind) == nullptr ||
        std::memchr(netplay.peer, 0, sizeof netplay.peer) == nullptr || netplay.mode != 0)
        std::abort();
    StartOptions options;
    read_start_environment(options);
    if ((g_headless != 0 && g_headless != 1) || (s_start_interactive != 0 && s_start_interactive != 1)) std::abort();
    start_globals_reset();
    return 0;
}
