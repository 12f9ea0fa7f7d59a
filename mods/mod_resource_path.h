// The effective path of one resource for a given selection, shared by the manager's resource
// queries and by resolution.
#pragma once

#include <filesystem>
#include <string>

#include "mods/mod_package.h"
#include "mods/mod_selection.h"

namespace QuillfernV4 {

// The player's pick recorded in the feature selection, else the package's own default (only when
// it exists with the resource's kind inside the package folder), else `fallback`. Empty for an
// unknown or legacy feature.
std::filesystem::path effective_resource_path(const ModPackage &package, const ModSelection &selection,
                                              const std::string &feature_id, const std::string &resource_id,
                                              const std::filesystem::path &fallback);

} // namespace QuillfernV4
