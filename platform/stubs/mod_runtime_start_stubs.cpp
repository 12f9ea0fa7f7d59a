// Recording stand-ins for what start-up sets in the mod runtime and the netplay profile of the
// title, until they are built: no title registers a netplay profile unless a test answers
// otherwise.
#include "mods/mod_runtime_host.h"
#include "netplay/psx_netplay.h"
#include "platform/standin_calls.h"

// A test's answer (any text) registers an empty profile for the title.
const ZIDOviNetplayProfile *psx_mod_netplay_profile(void)
{
    static const ZIDOviNetplayProfile s_profile = {nullptr, 0};
    standin_record("psx_mod_netplay_profile", "");
    return standin_answer("psx_mod_netplay_profile") ? &s_profile : nullptr;
}

namespace QuillfernV4 {

void mod_runtime_set_hide_hidden_features(bool on)
{
    standin_record("mod_runtime_set_hide_hidden_features", on ? "1" : "0");
}

} // namespace QuillfernV4
