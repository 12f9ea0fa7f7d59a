// Stand-ins for netplay's state digests until that side is built: each answers the hexadecimal
// value a test set under its name (0 by default), so that a replay can be made to match or differ.
#include <cstdlib>
#include <string>

#include "netplay/psx_netplay.h"
#include "platform/standin_calls.h"

namespace {

u32 answer(const char *name)
{
    const std::optional<std::string> text = standin_answer(name);
    return text ? static_cast<u32>(std::strtoul(text->c_str(), nullptr, 16)) : 0u;
}

} // namespace

u32 netplay_core_digest(CPUState *cpu) { return cpu ? answer("netplay_core_digest") : 0u; }

void netplay_core_digest_parts(CPUState *, u32 parts[5])
{
    for (int i = 0; i < 5; ++i) parts[i] = 0;
}

u32 netplay_av_digest(void) { return answer("netplay_av_digest"); }
u32 netplay_aux_digest(void) { return answer("netplay_aux_digest"); }
u32 netplay_baseline_ext_digest(void) { return answer("netplay_baseline_ext_digest"); }
