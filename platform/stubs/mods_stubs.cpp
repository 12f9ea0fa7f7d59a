// Stand-ins for the mod plug-in registry and launch timing until the mod subsystems are built.
// No plug-in is registered and no manifest can be read yet, so an audit finds nothing to compare;
// a root that is no folder is still reported, as the real audit does.
#include <system_error>

#include "mods/host_launch_timing.h"
#include "mods/mod_plugin_registry.h"

namespace QuillfernV4 {

ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path> &roots)
{
    ModPluginAudit audit;
    for (const std::filesystem::path &root : roots) {
        std::error_code ec;
        if (!std::filesystem::is_directory(root, ec)) audit.errors.push_back(root.string() + ": not a directory");
    }
    return audit;
}

std::vector<std::string> mod_registered_plugin_ids() { return {}; }

HostLaunchTimingScope::HostLaunchTimingScope(HostLaunchStage, const char *, const char *) {}
HostLaunchTimingScope::~HostLaunchTimingScope() = default;

} // namespace QuillfernV4
