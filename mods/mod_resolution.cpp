#include "mods/mod_resolution.h"

#include "mods/mod_package_manager.h"

namespace QuillfernV4 {

std::shared_ptr<const ModPackage> plan_package_reference(const ModPackage &package)
{
    return std::make_shared<const ModPackage>(package);
}

std::string ModPackageManager::feature_option_value(const ModResolution &plan, const std::string &package_id,
                                                    const std::string &feature_id,
                                                    const std::string &option_key) const
{
    const ModPackage *package = selected_package(package_id);
    if (!package) return {};
    const auto planned = plan.selections.find(package_id);
    const ModSelection empty;
    return effective_option_value(*package, planned == plan.selections.end() ? empty : planned->second, feature_id,
                                  option_key);
}

} // namespace QuillfernV4
