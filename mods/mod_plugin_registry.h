// The registry of native mod plug-ins, as the start-up's audit asks it: which plug-in ids are
// registered, and whether the mod manifests under some roots declare every one of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace QuillfernV4 {

struct ModPluginAudit {
    std::vector<std::string> undeclared; // registered ids that no audited manifest declares, ascending
    std::vector<std::string> declared;   // ids the audited manifests declare, ascending, no duplicates
    std::vector<std::string> errors;     // one text per unreadable manifest or unwalkable root
    std::uint64_t manifests = 0;         // manifests read successfully
};

// Walks the roots (folders, recursively) for "manifest.toml" files and compares the plug-in ids
// they declare with the registered ones.
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path> &roots);

// The ids of the registered plug-ins, in ascending order.
std::vector<std::string> mod_registered_plugin_ids();

} // namespace QuillfernV4
