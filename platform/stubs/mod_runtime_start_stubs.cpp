// Recording stand-ins for what start-up sets in the mod runtime and the netplay profile of the
// title, until they are built: no title registers a netplay profile, the mods folder opens
// with nothing in it and no mod builds a private disc, unless a test answers otherwise.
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

bool mod_runtime_initialize(const std::filesystem::path &mods_root, const std::string &game_id, u32 entry_pc,
                            const std::filesystem::path &exe_path, std::string *)
{
    standin_record("mod_runtime_initialize",
                   standin_join({mods_root.string(), game_id, standin_hex(entry_pc), exe_path.string()}));
    return true;
}

} // namespace QuillfernV4

namespace QuillfernV4 {

std::filesystem::path mod_runtime_effective_disc_path(const std::filesystem::path &stock_disc)
{
    standin_record("mod_runtime_effective_disc_path", stock_disc.string());
    return standin_answer("mod_runtime_effective_disc_path").value_or("");
}

} // namespace QuillfernV4
