/* Which mod features and packages the mod pages, the quick-mods list and the lobby show. A mod may
 * mark a feature hidden, and the game's mod provider may ask the launcher to conceal hidden
 * features (hide_hidden_features). The walks call the provider once per feature on every call.
 * Plain C. */
#ifndef LAUNCHER_MOD_VISIBILITY_H
#define LAUNCHER_MOD_VISIBILITY_H

#include <stdbool.h>

#include "launcher/talvik_launcher_mods.h"

PSX_EXTERN_C_BEGIN

/* The feature is hidden and the provider conceals hidden features (false for a null pointer). */
bool launcher_mod_feature_concealed(const TalvikLauncherCModProvider *provider, const TalvikLauncherCModFeature *feature);
/* A feature that is not hidden is listed; a hidden one only when it is enabled and the provider is
 * null or does not conceal hidden features. False for a null feature. */
bool launcher_mod_feature_listed(const TalvikLauncherCModProvider *provider, const TalvikLauncherCModFeature *feature);
/* False only when hidden features are concealed and every feature of the package that the provider
 * reports is hidden; true without a provider, its feature slots or a package id. */
bool launcher_mod_package_listed(const TalvikLauncherCModProvider *provider, const char *package_id);
/* How many of the provider's features are listed (0 without a provider or its feature slots). */
int launcher_mod_listed_feature_count(const TalvikLauncherCModProvider *provider);

PSX_EXTERN_C_END

#endif
