// The mod runtime under a title's netplay profile: the title fixes its sessions to its own
// simulation plug-in, with either its settings feature at values every peer agrees on or its
// loading feature, and its renderer plug-in when the session needs it. Nothing else runs.
//
// Emulation thread (or the launcher on it) only; no lock, like the rest of the runtime.
#include <cstdio>
#include <map>

#include "disc/psx_sha256.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime_internal.h"
#include "mods/mod_runtime_state.h"
#include "netplay/mod_netplay.h"
#include "netplay/netplay_labels.h"
#include "netplay/netplay_mod_policy.h"

namespace QuillfernV4 {

namespace fs = std::filesystem;

namespace {

constexpr const char *kOnlySettingsPackage = "Title netplay profile accepts only its declared settings package";
constexpr const char *kUnsupportedLoadingMod = "Unsupported mod in the title netplay loading plan";

// sizeof also counts the terminating zero: 23 + 1 + 1 = 25. The label starts the text that
// settings_fingerprint hashes, so a changed label would change every settings fingerprint.
static_assert(sizeof(PSX_NETPLAY_SETTINGS_LABEL) == 25, "the settings label is 23 characters and a line feed");

// The constant false result lets a failed check set its message and leave in one return statement.
bool refuse(std::string *error, std::string text)
{
    if (error)
        *error = std::move(text);
    return false;
}

// Building a std::string from a null pointer is undefined, and a profile may leave its package or
// feature names null.
std::string text_or_empty(const char *text) { return text ? text : ""; }

// The entries the host offers: none without a valid record.
int offered_entries(const PsxLobbyMatchCaps *offer) { return offer ? offer->mod_count : 0; }

bool has_feature(const ModPackage &package, const std::string &feature_id)
{
    for (const ModFeature &feature : package.features)
        if (feature.id == feature_id)
            return true;
    return false;
}

// Option identifier to the copy's value, in byte order of the identifier.
std::map<std::string, std::string> settings_values(const ModPackageManager &catalog, const ModPackage &package,
                                                   const std::string &feature)
{
    std::map<std::string, std::string> values;
    for (const ModOption &option : package.options)
        if (option.feature == feature)
            values[option.id] = catalog.feature_option_value(package.id, feature, option.id);
    return values;
}

// Joins the label, the package, its version, the feature and one "option=value" line per option,
// then returns the SHA-256 as 64 lowercase digits. Peers compare the result as text, so the order,
// the separators and the line feeds are part of the agreement between them.
std::string settings_fingerprint(const ModPackage &package, const std::string &feature,
                                 const std::map<std::string, std::string> &values)
{
    std::string text = PSX_NETPLAY_SETTINGS_LABEL;
    text += package.id + "\n" + package.version + "\n" + feature + "\n";
    for (const auto &[option, value] : values)
        text += option + "=" + value + "\n";
    u8 digest[32];
    psx_sha256_compute(reinterpret_cast<const u8 *>(text.data()), text.size(), digest);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (u8 byte : digest) {
        // The high half of the byte comes first: 0x3A becomes "3" and then "a".
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0xF]);
    }
    return hex;
}

// The offer's one entry must be the settings feature of the selected version, as one token; its
// options then apply over the defaults.
bool apply_settings_offer(ModPackageManager &copy, const ModPackage &package, const std::string &feature,
                          const PsxLobbyMatchMod &entry, std::string *error)
{
    // The package given here is the version already selected on this machine. A host with another
    // version is refused; unlike choose_loading, this path does not switch versions.
    if (package.id != entry.package || package.version != entry.version)
        return refuse(error, kOnlySettingsPackage);
    const std::string features = entry.features;
    std::string name;
    std::string options;
    feat_token_split(features, name, options);
    if (features.find(',') != std::string::npos || name != feature)
        return refuse(error, "Title netplay profile accepts only its declared settings feature");
    // The copy still holds the player's own values. Without this clearing, an option that the host
    // left out would keep the local choice and the two fingerprints would differ.
    copy.selections[package.id].features[feature].values.clear();
    return feat_csv_apply_options(copy, package.id, feature, features, error);
}

// The settings feature at the player's values, or at the host's when it offers one entry: written
// into the plan's selection and fingerprinted. A profile without settings leaves both empty.
bool prepare_title_settings(const ZIDOviNetplayProfile &profile, const PsxLobbyMatchCaps *offer, ModResolution &plan,
                            std::string &fingerprint, std::string *error)
{
    const RuntimeMods &s = state();
    fingerprint.clear();
    if (!s.initialized)
        return refuse(error, "Title netplay settings catalog is not initialized");
    if (!profile.settings_package)
        return true;
    const std::string feature = profile.settings_feature;
    const ModPackage *package = s.manager.selected_package(profile.settings_package);
    if (!package || !has_feature(*package, feature))
        return refuse(error, "Title netplay settings feature is not installed");
    // Enabling the feature and applying the host's values happen in this copy, so the player's
    // stored choices stay as they were.
    ModPackageManager copy = s.manager;
    std::string why;
    // The profile fixes the session to this feature, so it is switched on even when the player has
    // it off.
    if (!copy.set_feature_enabled(package->id, feature, true, &why))
        return refuse(error, why);
    const int entries = offered_entries(offer);
    if (entries > 1)
        return refuse(error, kOnlySettingsPackage);
    if (entries == 1 && !apply_settings_offer(copy, *package, feature, offer->mods[0], error))
        return false;
    // Read only after the offer was applied, so both the plan and the fingerprint carry the host's
    // values when there is an offer and the player's otherwise.
    const std::map<std::string, std::string> values = settings_values(copy, *package, feature);
    ModSelection &selection = plan.selections[package->id];
    selection.version = package->version;
    ModFeatureSelection &chosen = selection.features[feature];
    chosen.enabled = true;
    chosen.enabled_explicit = true;
    chosen.values = values;
    fingerprint = settings_fingerprint(*package, feature, values);
    return true;
}

// With on set, the plan must hold exactly one plug-in, the named one, and it must be registered
// here; otherwise it must hold none. Either way a single write, overlay, derived disc or resource
// fails the check, as it would bring in more than the plug-in.
bool plan_is_only(const ModResolution &plan, const char *plugin, bool on)
{
    if (!plan.ok || !plan.writes.empty() || !plan.overlays.empty() || !plan.derived_discs.empty() ||
        !plan.resources.empty())
        return false;
    if (!on)
        return plan.plugins.empty();
    return plan.plugins.size() == 1 && plan.plugins.front().id == plugin && mod_plugin_registered(plugin);
}

// The loading feature as the host offers it (one entry naming exactly that feature: on; none: off),
// or as the player chose it without an offer.
bool choose_loading(const ZIDOviNetplayProfile &profile, const PsxLobbyMatchCaps *offer, ModPackageManager &working,
                    std::string *error)
{
    // A copy again, since select_version below may change which version is selected.
    ModPackageManager catalog = state().manager;
    const int entries = offered_entries(offer);
    if (entries > 1)
        return refuse(error, kUnsupportedLoadingMod);
    std::string why;
    if (entries == 1) {
        const PsxLobbyMatchMod &entry = offer->mods[0];
        // The whole feature text is compared, so an entry that adds options or a second feature to
        // the right name is refused too.
        if (std::string(entry.package) != profile.loading_package ||
            std::string(entry.features) != profile.loading_feature)
            return refuse(error, kUnsupportedLoadingMod);
        if (!catalog.select_version(entry.package, entry.version, &why))
            return refuse(error, why);
    }
    working = title_loading_selection(catalog);
    // With an offer the host decides: one entry switches the feature on, none switches it off,
    // whatever the player chose. Without an offer this is skipped and the choice that
    // title_loading_selection preserved stands.
    if (offer && !working.set_feature_enabled(profile.loading_package, profile.loading_feature, entries == 1, &why))
        return refuse(error, why);
    return true;
}

// The loading profile's plan: the loading feature alone, resolved for this disc as measured now,
// which must bring the title's native loading plug-in and nothing else.
bool prepare_title_loading(const ZIDOviNetplayProfile &profile, const fs::path &disc, const PsxLobbyMatchCaps *offer,
                           ModResolution &plan, ModPackageManager &working, bool &loading, std::string *error)
{
    RuntimeMods &s = state();
    if (!choose_loading(profile, offer, working, error))
        return false;
    loading = working.feature_enabled(profile.loading_package, profile.loading_feature);
    std::string digest;
    if (!measured_disc_digest(disc, digest, error)) {
        // The disc is recorded without a digest before giving up, so the record does not go on
        // with one that was measured earlier.
        remember_disc_digest(s, disc, std::string());
        return false;
    }
    // Must come before resolve, which is handed the disc digest from the record.
    remember_disc_digest(s, disc, std::move(digest));
    plan = working.resolve(s.game_id, s.exe_sha256, s.disc_sha256, false);
    if (!plan_is_only(plan, profile.loading_plugin, loading))
        return refuse(error, "Title loading option must resolve to its native plugin");
    // An offer without entries needs no comparison: the feature was switched off, and the check
    // above has just shown that the plan is without plug-ins.
    if (offered_entries(offer) == 1 && plan.fingerprint != offer->plan_fp)
        return refuse(error, "Title loading option differs from the host's verified plan");
    return true;
}

// The renderer plug-in runs when the session is not 4:3 or the settings feature's renderer option
// selects it.
bool renderer_chosen(const ZIDOviNetplayProfile &profile, const ModResolution &plan)
{
    bool option_on = false;
    if (profile.renderer_option) {
        const ModPackageManager &catalog = state().manager;
        // Looks the option up in the plan rather than in the player's own selection, so a value
        // that came with the host's offer decides here as well.
        option_on = catalog.feature_option_value(plan, profile.settings_package, profile.settings_feature,
                                                 profile.renderer_option) == profile.renderer_option_value;
    }
    // A profile that names no renderer plug-in gets false whatever the aspect or the option says.
    return profile.renderer_plugin && (psx_mod_netplay_aspect() != 0 || option_on);
}

ModResolution::Plugin title_plugin(const char *id, const char *package, const char *feature)
{
    ModResolution::Plugin plugin;
    plugin.id = id;
    plugin.package = text_or_empty(package);
    plugin.feature = text_or_empty(feature);
    return plugin;
}

// The plan the title's session runs: its fingerprint names the profile (its version without
// settings, else the content identity that the stored options identity enters).
void finish_title_plan(const ZIDOviNetplayProfile &profile, ModResolution &plan, const std::string &settings_fp,
                       bool with_renderer)
{
    plan.ok = true;
    plan.fingerprint = profile.version;
    char identity[65];
    if (!settings_fp.empty() && psx_mod_netplay_content_identity("", identity))
        plan.fingerprint = identity;
    // Also removes the loading plug-in that resolve brought in; from here the loading choice is
    // carried by the flag given to psx_mod_netplay_set_loading. The simulation plug-in goes first,
    // the renderer after it.
    plan.plugins.clear();
    plan.plugins.push_back(title_plugin(profile.id, profile.settings_package, profile.settings_feature));
    if (with_renderer)
        plan.plugins.push_back(title_plugin(profile.renderer_plugin, nullptr, nullptr));
}

// The valid record of the match, when there is one; a record out of its bounds is refused.
bool read_offer(const PsxLobbyMatchCaps *&offer, std::string *error)
{
    const PsxLobbyMatchCaps *caps = psx_lobby_match_caps();
    offer = caps && caps->valid ? caps : nullptr;
    return !offer || match_caps_well_formed(*offer) || refuse(error, "Netplay mod plan is malformed.");
}

} // namespace

// Returns a copy in which packages other than the loading one are off, as are the features that
// are neither legacy nor counted as loading. The given catalog is not changed.
ModPackageManager title_loading_selection(const ModPackageManager &catalog)
{
    ModPackageManager copy = catalog;
    const ZIDOviNetplayProfile *profile = psx_mod_netplay_profile();
    const std::string loading_package = profile ? text_or_empty(profile->loading_package) : std::string();
    for (const auto &entry : catalog.packages) {
        const ModPackage *package = catalog.selected_package(entry.first);
        if (!package)
            continue;
        ModSelection &selection = copy.selections[package->id];
        if (package->id != loading_package)
            selection.enabled = false;
        for (const ModFeature &feature : package->features) {
            // Skipped features keep the setting they had, which is how the player's loading choice
            // reaches a session without an offer.
            if (feature.legacy || psx_mod_netplay_loading_feature(package->id.c_str(), feature.id.c_str()))
                continue;
            ModFeatureSelection &choice = selection.features[feature.id];
            choice.enabled = false;
            choice.enabled_explicit = true;
        }
    }
    return copy;
}

// Computes what this machine would get from the host's settings without committing anything: the
// plan goes into a scratch object that is dropped. The result is not compared with the offer's own
// fingerprint here; that is left to the caller.
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps &caps, std::string &fp, std::string *error)
{
    fp.clear();
    const ZIDOviNetplayProfile *profile = psx_mod_netplay_profile();
    if (!profile || !profile->settings_package || !caps.valid || !match_caps_well_formed(caps) || caps.mod_count != 1)
        return refuse(error, "Title netplay settings offer is missing");
    ModResolution scratch;
    return prepare_title_settings(*profile, &caps, scratch, fp, error);
}

// Checks first and installs afterwards: the record's plan and manager are replaced only once the
// last refusal is behind. A loading profile may already have changed the recorded disc digest by
// then.
bool mod_runtime_commit_netplay(const fs::path &disc, std::string *error)
{
    // Runs before the profile is looked up, so a title without a profile gets this clearing and
    // nothing more, and the call succeeds.
    mod_runtime_clear_for_netplay(error);
    const ZIDOviNetplayProfile *profile = psx_mod_netplay_profile();
    if (!profile)
        return true;
    RuntimeMods &s = state();
    if (!s.initialized || !mod_plugin_registered(profile->id))
        return refuse(error, "Title netplay simulation plugin is not registered");
    const PsxLobbyMatchCaps *offer = nullptr;
    if (!read_offer(offer, error))
        return false;
    const int entries = offered_entries(offer);
    ModResolution plan;
    ModPackageManager working;
    std::string settings_fp;
    bool loading = false;
    // A profile with a loading plug-in takes this branch alone and its settings feature is not
    // prepared. From here settings_fp holds whichever fingerprint the chosen branch made, and
    // stays empty for a profile with neither.
    if (profile->loading_plugin) {
        if (!prepare_title_loading(*profile, disc, offer, plan, working, loading, error))
            return false;
        settings_fp = plan.fingerprint;
    } else if (!prepare_title_settings(*profile, offer, plan, settings_fp, error)) {
        return false;
    }
    // Settings are compared here because prepare_title_settings does not do it; the loading branch
    // has already compared its plan. A mismatch means the same offer gave different values or a
    // different package version on the two machines.
    if (profile->settings_package && entries > 0 && settings_fp != offer->plan_fp)
        return refuse(error, "Title netplay settings fingerprint does not match the host offer");
    const bool with_renderer = renderer_chosen(*profile, plan);
    if (with_renderer && !mod_plugin_registered(profile->renderer_plugin))
        return refuse(error, "Title netplay renderer plugin is not registered");
    if (!profile->settings_package && !profile->loading_plugin && entries > 0)
        return refuse(error, "Title netplay profile does not accept package mod plans");
    // Has to precede finish_title_plan, whose content identity includes this value.
    if (!psx_mod_netplay_set_options_identity(settings_fp.c_str()))
        return refuse(error, "Title netplay settings identity is invalid");
    if (profile->loading_plugin)
        psx_mod_netplay_set_loading(loading ? 1 : 0);
    finish_title_plan(*profile, plan, settings_fp, with_renderer);

    s.plan = std::move(plan);
    // The loading branch has recorded this disc already. Otherwise the disc was not measured, and
    // a new one must not inherit the digest of the last.
    if (disc != s.committed_disc_path)
        remember_disc_digest(s, disc, std::string());
    s.plan_installed = true;
    // Values changed in game before the session are local to this machine and would set it apart
    // from its peers.
    reset_live_option_overrides();
    if (profile->loading_plugin) {
        // Save before the next line replaces the manager; in the other order the session's reduced
        // selection would be kept as the player's catalog.
        mod_runtime_save_offline_catalog(s.manager);
        s.manager = std::move(working);
        // finish_title_plan gave the installed plan another fingerprint, so the resolved loading
        // plan's one is kept separately for mod_runtime_session_plan_fp to report.
        mod_runtime_set_session_plan_fp(settings_fp);
        std::printf("quillfern: title netplay loading = %s\n", loading ? "resident assets" : "original disc loader");
    } else {
        // With no agreed fingerprint, mod_runtime_session_plan_fp falls back to that of the
        // installed plan.
        mod_runtime_set_session_plan_fp("");
    }
    // Switched on last, when the plan, the manager and the fingerprints are all in place.
    psx_mod_netplay_set_active(1);
    std::printf("quillfern: title netplay profile %s (%s)\n", profile->version, profile->id);
    std::fflush(stdout);
    // The clearing at the start was given the same string, so success empties it of anything left
    // there.
    if (error)
        error->clear();
    return true;
}

// A title profile takes precedence; the player's own features are committed only for a game
// without one.
bool mod_runtime_commit_netplay_view(const fs::path &disc, std::string *error)
{
    if (psx_mod_netplay_profile())
        return mod_runtime_commit_netplay(disc, error);
    return commit_netplay_own_features(disc, error, false);
}

} // namespace QuillfernV4
