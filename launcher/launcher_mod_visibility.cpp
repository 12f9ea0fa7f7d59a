// Which mod features and packages the launcher's mod lists show.
#include "launcher/launcher_mod_visibility.h"

#include <cstring>

namespace {

// Decides visibility from a feature's hidden and enabled marks and the provider's
// hide_hidden_features, keeping no state between calls. The feature tests judge one record; the
// package test and the count fetch records by index and apply those tests. can_walk_features has
// to pass before a walk, because get_feature calls the slot unchecked.
bool conceals_hidden(const TalvikLauncherCModProvider *provider)
{
    return provider && provider->hide_hidden_features != 0;
}

bool can_walk_features(const TalvikLauncherCModProvider *provider)
{
    return provider && provider->feature_count && provider->feature_get;
}

// Asks for one feature into a cleared record; false when the provider does not fill it.
bool get_feature(const TalvikLauncherCModProvider *provider, int index, TalvikLauncherCModFeature &feature)
{
    // The callers reuse one record for a whole walk, so fields the provider leaves unset must not
    // carry over from the previous index.
    std::memset(&feature, 0, sizeof feature);
    return provider->feature_get(provider->context, index, &feature) != 0;
}

} // namespace

extern "C" {

bool launcher_mod_feature_concealed(const TalvikLauncherCModProvider *provider, const TalvikLauncherCModFeature *feature)
{
    return feature && feature->hidden && conceals_hidden(provider);
}

bool launcher_mod_feature_listed(const TalvikLauncherCModProvider *provider, const TalvikLauncherCModFeature *feature)
{
    if (!feature) return false;
    return !feature->hidden || (feature->enabled && !conceals_hidden(provider));
}

bool launcher_mod_package_listed(const TalvikLauncherCModProvider *provider, const char *package_id)
{
    if (!can_walk_features(provider) || !package_id || !conceals_hidden(provider)) return true;
    const int count = provider->feature_count(provider->context);
    bool package_seen = false;
    TalvikLauncherCModFeature feature;
    for (int i = 0; i < count; ++i) {
        if (!get_feature(provider, i, feature) || std::strcmp(feature.package_id, package_id) != 0) continue;
        if (!launcher_mod_feature_concealed(provider, &feature)) return true;
        package_seen = true;
    }
    // Reaching this point with package_seen set means each matching feature was concealed. A
    // package without a matching record stays listed, since nothing shows that it is hidden.
    return !package_seen;
}

int launcher_mod_listed_feature_count(const TalvikLauncherCModProvider *provider)
{
    if (!can_walk_features(provider)) return 0;
    const int count = provider->feature_count(provider->context);
    int listed = 0;
    TalvikLauncherCModFeature feature;
    for (int i = 0; i < count; ++i)
        if (get_feature(provider, i, feature) && launcher_mod_feature_listed(provider, &feature)) ++listed;
    return listed;
}

} // extern "C"
