// The mod runtime between netplay matches: the vanilla session, the session's agreed plan
// fingerprint, the player's offline catalog kept across a match, and the own-view plan that keeps
// only the features which cannot change the simulation the peers share.
//
// Emulation thread (or the launcher on it) only; no lock, like the rest of the runtime.
#include <algorithm>
#include <cstring>
#include <cstdio>
#include <set>

#include "disc/disc_roster.h"
#include "exec/func_override.h"
#include "mods/mod_hooks_internal.h"
#include "mods/mod_plan_install.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime_host.h"
#include "mods/mod_runtime_internal.h"
#include "mods/mod_runtime_state.h"
#include "netplay/mod_netplay.h"
#include "netplay/netplay_mod_policy.h"
#include "netplay/psx_lobby_client.h"

namespace QuillfernV4 {

namespace fs = std::filesystem;

namespace {

// A plug-in with none of the four roles is taken to affect the simulation the peers share, so
// mod_runtime_netplay_view_features refuses its feature.
bool has_any_role(const ModResolution::Plugin &plugin)
{
    return plugin.local_view || plugin.input || plugin.host_output || plugin.host_only;
}

// The names are split again at the first "/", in drop_host_only_features and for derived discs, so
// a package id must not contain one: "pack/wide" gives "pack" and "wide".
std::string feature_name(const std::string &package, const std::string &feature) { return package + "/" + feature; }

// Everything a committed plan left running, dropped for an empty plan.
void drop_running_mods(RuntimeMods &s)
{
    g_disc_request_provider = nullptr;
    g_disc_request_owner = nullptr;
    clear_function_entry_hooks();
    s.disc_extents.clear();
    s.record_patches.clear();
    s.replacement_sectors.clear();
    s.cdda_tracks.clear();
    s.extent_base_lba = 0;
    s.plan = ModResolution();
    // An empty plan counts as installed. The game id, the digests and the selections are left
    // alone, so the catalog can be resolved again afterwards.
    s.plan_installed = true;
    s.preview = ModResolution();
    reset_live_option_overrides();
    psx_mod_clear_function_replacements();
    func_override_reset_package_armed();
    s.raw_write_index.clear();
    s.user_write_index.clear();
    s.raw_overlay_index.clear();
    s.user_overlay_index.clear();
    s.effective_disc_path.clear();
    s.main_writes_done = false;
}

// The path's digest is measured again only when it is another path or none is held.
void settle_own_view_digest(RuntimeMods &s, const fs::path &disc)
{
    if (disc == s.committed_disc_path && !s.disc_sha256.empty())
        return;
    std::string digest;
    std::string ignored;
    if (!disc_content_sha256(disc, digest, &ignored))
        digest.clear();
    s.committed_disc_path = disc;
    s.disc_sha256 = std::move(digest);
}

void drop_host_only_features(std::vector<std::string> &features)
{
    std::erase_if(features, [](const std::string &name) {
        const std::size_t slash = name.find('/');
        return mod_runtime_feature_host_only(name.substr(0, slash), name.substr(slash + 1));
    });
}

// The catalog's selections with every feature of a selected package switched off explicitly
// unless it is one of `kept` (those keep their state). The one feature of a plain package follows
// its package and is left alone.
std::map<std::string, ModSelection> own_view_selections(const ModPackageManager &manager,
                                                        const std::vector<std::string> &kept)
{
    const std::set<std::string> keep(kept.begin(), kept.end());
    std::map<std::string, ModSelection> selections = manager.selections;
    for (const auto &entry : manager.packages) {
        const ModPackage *package = manager.selected_package(entry.first);
        if (!package)
            continue;
        for (const ModFeature &feature : package->features) {
            if (feature.legacy || keep.count(feature_name(package->id, feature.id)))
                continue;
            // operator[] adds an entry where the player made no choice, so a feature without a
            // stored choice is switched off in the copy too.
            ModFeatureSelection &choice = selections[package->id].features[feature.id];
            choice.enabled = false;
            choice.enabled_explicit = true;
        }
    }
    return selections;
}

ModResolution resolve_under(RuntimeMods &s, std::map<std::string, ModSelection> selections)
{
    std::swap(s.manager.selections, selections);
    ModResolution plan = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256, false);
    std::swap(s.manager.selections, selections);
    return plan;
}

bool plan_has_role(const ModResolution &plan, bool ModResolution::Plugin::*role)
{
    return std::any_of(plan.plugins.begin(), plan.plugins.end(),
                       [role](const ModResolution::Plugin &plugin) { return plugin.*role; });
}

bool own_view_in_force(const RuntimeMods &s) { return s.own_view_plan && s.plan.ok; }

// Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty part. That
// is why the feature lists are tested for being empty before they are split.
std::vector<std::string> split_at(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end = text.find(separator); end != std::string::npos; end = text.find(separator, start)) {
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// One mod of the host's plan, taken out of the lobby's record once it is known to be well formed.
struct PlanEntry {
    std::string package;
    std::string version;
    std::string features;
};

// The search stops at the size of the array, so a field without a terminating zero is not read
// past its end: eight bytes hold at most seven characters, and eight without a zero give 8 < 8,
// false.
template <std::size_t N> bool text_fits(const char (&text)[N]) { return strnlen(text, N) < N; }

// Relies on match_caps_well_formed having passed: it bounds mod_count and proves the end of the
// texts that become strings here.
std::vector<PlanEntry> plan_entries(const PsxLobbyMatchCaps &caps)
{
    std::vector<PlanEntry> entries;
    for (int i = 0; i < caps.mod_count; ++i)
        entries.push_back({caps.mods[i].package, caps.mods[i].version, caps.mods[i].features});
    return entries;
}

// The first entry for a package wins. The pointer goes into the vector and holds as long as the
// vector is unchanged; null means the host's plan does not name the package.
const PlanEntry *entry_for(const std::vector<PlanEntry> &entries, const std::string &package)
{
    for (const PlanEntry &entry : entries)
        if (entry.package == package)
            return &entry;
    return nullptr;
}

bool fail_with(std::string *error, std::string text)
{
    if (error)
        *error = std::move(text);
    return false;
}

bool is_plain_package(const ModPackage &package)
{
    return package.features.size() == 1 && package.features.front().legacy;
}

// An entry without a version keeps the version selected here. A version the catalog refuses ends
// the commit, with its own reason or, when it gives none, a text such as "pack 1.2 is not
// installed".
bool select_plan_versions(ModPackageManager &catalog, const std::vector<PlanEntry> &entries, std::string *error)
{
    for (const PlanEntry &entry : entries) {
        if (entry.package.empty() || entry.version.empty())
            continue;
        std::string why;
        if (!catalog.select_version(entry.package, entry.version, &why))
            return fail_with(error, !why.empty() ? why : entry.package + " " + entry.version + " is not installed");
    }
    return true;
}

// Sets the feature and tells whether its state changed; false from `ok` when the catalog refused.
bool set_feature_tracked(ModPackageManager &catalog, const std::string &package, const std::string &feature,
                         bool enabled, bool &changed, std::string *why)
{
    const bool before = catalog.feature_enabled(package, feature);
    const bool ok = catalog.set_feature_enabled(package, feature, enabled, why);
    // Compares the state before and after instead of going by ok, so setting what was set already
    // is no change. Earlier changes of the pass stay counted.
    changed = changed || catalog.feature_enabled(package, feature) != before;
    return ok;
}

// One pass of the plan's enablement over every package with a selected version.
bool enablement_pass(ModPackageManager &catalog, const std::vector<PlanEntry> &entries, bool &changed,
                     std::string *error)
{
    // The ids are copied first, and the features below too, because the setters work on the same
    // catalog while the loops run.
    std::vector<std::string> ids;
    for (const auto &entry : catalog.packages)
        ids.push_back(entry.first);
    for (const std::string &id : ids) {
        const ModPackage *package = catalog.selected_package(id);
        if (!package)
            continue;
        const PlanEntry *entry = entry_for(entries, id);
        std::string why;
        if (is_plain_package(*package)) {
            const bool before = catalog.selection_of(id).enabled;
            const bool ok = catalog.set_enabled(id, entry != nullptr, &why);
            changed = changed || catalog.selection_of(id).enabled != before;
            // Failing to switch on what the host has is an error; failing to switch off what it
            // does not have is passed over, and tried again in the next pass if there is one.
            if (!ok && entry)
                return fail_with(error, why);
            continue;
        }
        for (const ModFeature &feature : std::vector<ModFeature>(package->features)) {
            if (feature.netplay_host_only)
                continue;
            const bool wanted = entry && feat_csv_wants(entry->features, feature.id);
            if (!set_feature_tracked(catalog, id, feature.id, wanted, changed, &why) && wanted)
                return fail_with(error, why);
        }
    }
    return true;
}

// Repeats until a pass changes nothing, in case switching one feature altered another. A catalog
// that already agrees takes one pass. Eight passes are the limit and running out is not an error:
// apply_plan_features goes over the entries once more.
bool apply_plan_enablement(ModPackageManager &catalog, const std::vector<PlanEntry> &entries, std::string *error)
{
    bool changed = true;
    for (int pass = 0; pass < 8 && changed; ++pass) {
        changed = false;
        if (!enablement_pass(catalog, entries, changed, error))
            return false;
    }
    return true;
}

bool apply_entry_features(ModPackageManager &catalog, const PlanEntry &entry, const ModPackage &package,
                          std::string *error)
{
    std::string name;
    std::string value;
    // Names are checked before a feature of this entry is switched, so an unknown one is not
    // overlooked: the host would be running something this machine lacks. An empty list has no
    // names to check.
    if (!entry.features.empty()) {
        for (const std::string &token : split_at(entry.features, ',')) {
            feat_token_split(token, name, value);
            const bool known = std::any_of(package.features.begin(), package.features.end(),
                                           [&name](const ModFeature &feature) { return feature.id == name; });
            if (!known)
                return fail_with(error, entry.package + ": unknown netplay feature " + name);
        }
    }
    for (const ModFeature &feature : std::vector<ModFeature>(package.features)) {
        if (feature.netplay_host_only)
            continue;
        const bool wanted = feat_csv_wants(entry.features, feature.id);
        std::string why;
        if (!catalog.set_feature_enabled(entry.package, feature.id, wanted, &why))
            return fail_with(error, why);
        if (wanted && !feat_csv_apply_options(catalog, entry.package, feature.id, entry.features, error))
            return false;
    }
    return true;
}

bool apply_plan_features(ModPackageManager &catalog, const std::vector<PlanEntry> &entries, std::string *error)
{
    for (const PlanEntry &entry : entries) {
        if (entry.package.empty())
            continue;
        const ModPackage *package = catalog.selected_package(entry.package);
        // Catches an entry that the earlier steps let through: select_plan_versions skips one
        // without a version, and enablement_pass walks the packages of this catalog, not those of
        // the plan.
        if (!package)
            return fail_with(error, entry.package + " is not installed");
        std::string why;
        if (is_plain_package(*package)) {
            if (!catalog.set_enabled(entry.package, true, &why))
                return fail_with(error, why);
        } else if (!apply_entry_features(catalog, entry, *package, error)) {
            return false;
        }
    }
    return true;
}

// The catalog follows the host's plan: versions, then enablement until it settles, then each
// entry's features and options.
bool follow_host_plan(ModPackageManager &catalog, const std::vector<PlanEntry> &entries, std::string *error)
{
    // Stops at the first step that fails and leaves the catalog partly changed;
    // mod_runtime_commit_for_netplay puts its copy back.
    return select_plan_versions(catalog, entries, error) && apply_plan_enablement(catalog, entries, error) &&
           apply_plan_features(catalog, entries, error);
}

// A peer can only check content it can name: every resource loaded under its full digest.
bool every_resource_verified(const ModResolution &plan)
{
    // A SHA-256 digest has 64 hexadecimal digits, so a shorter name is not a full digest. A plan
    // without resources passes.
    return std::all_of(plan.resources.begin(), plan.resources.end(), [](const ModResolution::Resource &resource) {
        return resource.sha256.size() == 64 && resource.bytes;
    });
}

// The options of the token as "<option>~<value>" items; the first "~" ends the option.
bool apply_option_items(ModPackageManager &catalog, const std::string &package, const std::string &feature,
                        const std::string &options, std::string *error)
{
    // "size~2+mode~a~b" sets size to "2" and mode to "a~b". An item without "~", with nothing
    // before it, or left empty by a trailing "+" is malformed. Options set before a failing item
    // stay set, which the rollback in mod_runtime_commit_for_netplay covers.
    for (const std::string &item : split_at(options, '+')) {
        const std::size_t tilde = item.find('~');
        if (tilde == std::string::npos || tilde == 0) {
            if (error)
                *error = feature_name(package, feature) + ": malformed option in netplay mod plan";
            return false;
        }
        const std::string option = item.substr(0, tilde);
        std::string why;
        if (!catalog.set_feature_option(package, feature, option, item.substr(tilde + 1), &why)) {
            if (error)
                *error = !why.empty() ? why : feature_name(package, feature) + ": unsupported netplay option " + option;
            return false;
        }
    }
    return true;
}

} // namespace

bool match_caps_well_formed(const PsxLobbyMatchCaps &caps)
{
    // The count is tested first because it bounds the loop below. This has to run before the
    // record's count or texts are used, as in mod_runtime_commit_for_netplay.
    if (caps.mod_count < 0 || caps.mod_count > PSX_LOBBY_MATCH_MODS || !text_fits(caps.plan_fp))
        return false;
    for (int i = 0; i < caps.mod_count; ++i) {
        const PsxLobbyMatchMod &mod = caps.mods[i];
        if (!text_fits(mod.package) || !text_fits(mod.version) || !text_fits(mod.features))
            return false;
    }
    return true;
}

std::string &session_plan_fp()
{
    static std::string fingerprint;
    return fingerprint;
}

void mod_runtime_set_session_plan_fp(const std::string &fp)
{
    session_plan_fp() = fp;
    ++state().listing_changes;
}

std::optional<ModPackageManager> &offline_manager_before_netplay()
{
    static std::optional<ModPackageManager> manager;
    return manager;
}

void mod_runtime_save_offline_catalog(const ModPackageManager &before)
{
    // The first copy is kept. A second commit in the same session would otherwise store the
    // catalog as the host's plan left it, and the player's own selections would be lost.
    if (!offline_manager_before_netplay())
        offline_manager_before_netplay().emplace(before);
}

void feat_token_split(const std::string &token, std::string &name, std::string &value)
{
    // "wide=ratio~16" gives "wide" and "ratio~16". Without "=" the whole token is the name and the
    // value is empty, the same as for "wide=".
    const std::size_t equals = token.find('=');
    name = token.substr(0, equals);
    value = equals == std::string::npos ? std::string() : token.substr(equals + 1);
}

// An empty list stands for the whole package. Otherwise names must match exactly: "a=x~1,b" wants
// a and b but not c.
bool feat_csv_wants(const std::string &features, const std::string &feature)
{
    if (features.empty())
        return true;
    std::string name;
    std::string value;
    for (const std::string &token : split_at(features, ',')) {
        feat_token_split(token, name, value);
        if (name == feature)
            return true;
    }
    return false;
}

// The first token for the feature that carries options decides, and later ones are not read. No
// such token is a success and leaves the options as they are.
bool feat_csv_apply_options(ModPackageManager &catalog, const std::string &package, const std::string &feature,
                            const std::string &features, std::string *error)
{
    if (features.empty())
        return true;
    std::string name;
    std::string value;
    for (const std::string &token : split_at(features, ',')) {
        feat_token_split(token, name, value);
        if (name == feature && !value.empty())
            return apply_option_items(catalog, package, feature, value, error);
    }
    return true;
}

// A title with a loading feature agrees on that feature alone, resolved for the disc as it is now.
// Otherwise resolving only reads the catalog, so the runtime's own stands in for a copy.
std::string mod_runtime_plan_fingerprint_portable(const fs::path &disc, std::string *error)
{
    RuntimeMods &s = state();
    if (!s.initialized)
        return {};
    const ZIDOviNetplayProfile *profile = psx_mod_netplay_profile();
    ModResolution plan;
    if (profile && profile->loading_plugin) {
        std::string digest;
        // The path is kept without a digest, so a later commit measures again instead of using the
        // digest of an earlier disc.
        if (!measured_disc_digest(disc, digest, error)) {
            remember_disc_digest(s, disc, std::string());
            return {};
        }
        remember_disc_digest(s, disc, std::move(digest));
        plan = title_loading_selection(s.manager).resolve(s.game_id, s.exe_sha256, s.disc_sha256, false);
    } else {
        plan = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256, false);
    }
    // An empty result stands for a plan that cannot be resolved or verified; error is not set for
    // that here, so callers must test the string.
    return plan.ok && every_resource_verified(plan) ? plan.fingerprint : std::string();
}

std::string mod_runtime_plan_fingerprint_portable()
{
    std::string ignored;
    return mod_runtime_plan_fingerprint_portable(state().committed_disc_path, &ignored);
}

bool mod_runtime_verify_session_plan_fp(std::string *error)
{
    const std::string &host = session_plan_fp();
    // Without an agreed fingerprint there is nothing to compare. Otherwise an empty one on this
    // machine counts as a difference, and the text then leaves out the two prefixes.
    if (host.empty())
        return true;
    const std::string here = mod_runtime_plan_fingerprint_portable();
    if (here == host)
        return true;
    if (error) {
        *error = "this machine resolves the session's mods differently from the host";
        if (!here.empty())
            *error += " (host " + host.substr(0, 16) + ", here " + here.substr(0, 16) + ")";
    }
    return false;
}

bool mod_runtime_commit_for_netplay(const fs::path &disc, std::string *error)
{
    if (psx_mod_netplay_profile())
        return mod_runtime_commit_netplay(disc, error);
    const PsxLobbyMatchCaps *caps = psx_lobby_match_caps();
    if (!caps || !caps->valid)
        return mod_runtime_commit_for_direct_netplay(disc, error);
    if (!match_caps_well_formed(*caps))
        return fail_with(error, "Netplay mod plan is malformed.");
    // The host shares no mods, so the match runs without an agreed plan and this player keeps what
    // touches the own view, less the host-only features.
    if (caps->mod_count == 0) {
        mod_runtime_set_session_plan_fp("");
        return commit_netplay_own_features(disc, error, true);
    }
    if (caps->plan_fp[0] == '\0')
        return fail_with(error, "Netplay mod plan is missing its fingerprint.");
    RuntimeMods &s = state();
    // A full copy, since following the plan rewrites versions, switches and options. When a step
    // below fails it is moved back, together with the old fingerprint.
    ModPackageManager before = s.manager;
    const std::string previous_fp = session_plan_fp();
    mod_runtime_set_session_plan_fp(caps->plan_fp);
    // Before initialisation the catalog is not touched and the commit comes down to the
    // required-disc check. The player's catalog is saved after success alone, so a refused match
    // leaves no saved copy behind.
    if ((!s.initialized || follow_host_plan(s.manager, plan_entries(*caps), error)) &&
        mod_runtime_commit(disc, error, false)) {
        mod_runtime_save_offline_catalog(before);
        return true;
    }
    s.manager = std::move(before);
    mod_runtime_set_session_plan_fp(previous_fp);
    return false;
}

bool mod_runtime_commit_for_direct_netplay(const fs::path &disc, std::string *error)
{
    if (psx_mod_netplay_profile())
        return mod_runtime_commit_netplay(disc, error);
    RuntimeMods &s = state();
    if (!s.initialized) {
        mod_runtime_set_session_plan_fp("");
        return true;
    }
    ModPackageManager before = s.manager;
    const std::string previous_fp = session_plan_fp();
    // Cleared first so that this machine's plan is not committed under the fingerprint of an
    // earlier session; the new one is taken from the plan after the commit.
    mod_runtime_set_session_plan_fp("");
    if (mod_runtime_commit(disc, error, false)) {
        const std::string fingerprint = mod_runtime_plan_fingerprint_portable();
        if (fingerprint.size() == 64) {
            mod_runtime_set_session_plan_fp(fingerprint);
            mod_runtime_save_offline_catalog(before);
            return true;
        }
        if (error)
            *error = "LAN mods did not produce a verified content fingerprint.";
    }
    s.manager = std::move(before);
    mod_runtime_set_session_plan_fp(previous_fp);
    return false;
}

bool mod_runtime_clear_for_netplay(std::string *error)
{
    RuntimeMods &s = state();
    mod_reset_plugin_sessions();
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_loading(0);
    psx_mod_netplay_set_options_identity("");
    ++s.listing_changes;
    // The catalog, the session fingerprint and the saved offline catalog are not touched;
    // mod_runtime_end_netplay deals with those. Without initialisation there is no plan to drop.
    if (s.initialized) {
        drop_running_mods(s);
        s.own_view_plan = false;
        std::printf("quillfern: mods cleared for netplay (vanilla session)\n");
        std::fflush(stdout);
    }
    if (error)
        error->clear();
    return true;
}

void mod_runtime_end_netplay()
{
    if (psx_mod_netplay_is_active())
        mod_runtime_clear_for_netplay(nullptr);
    std::optional<ModPackageManager> &offline = offline_manager_before_netplay();
    if (!offline)
        return;
    mod_runtime_clear_for_netplay(nullptr);
    RuntimeMods &s = state();
    // Moving out leaves the optional with a value, so it is reset; otherwise the next match would
    // find a catalog there and not save the player's.
    s.manager = std::move(*offline);
    offline.reset();
    mod_runtime_set_session_plan_fp("");
    s.preview = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256, true);
}

std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution &plan)
{
    std::set<std::string> eligible;
    std::set<std::string> refused;
    // A feature with several plug-ins is refused when one of them has no role, because it then
    // stands in both sets.
    for (const ModResolution::Plugin &plugin : plan.plugins)
        (has_any_role(plugin) ? eligible : refused).insert(feature_name(plugin.package, plugin.feature));
    for (const ModResolution::Write &write : plan.writes)
        refused.insert(feature_name(write.package, write.feature));
    for (const ModResolution::Overlay &overlay : plan.overlays)
        refused.insert(feature_name(overlay.package, overlay.feature));
    // A derived disc is recorded here by its package alone, so it rules out the features of the
    // whole package.
    std::set<std::string> derived_packages;
    for (const ModResolution::DerivedDisc &disc : plan.derived_discs)
        derived_packages.insert(disc.package);
    std::vector<std::string> features;
    for (const std::string &name : eligible)
        if (!refused.count(name) && !derived_packages.count(name.substr(0, name.find('/'))))
            features.push_back(name);
    return features;
}

bool commit_netplay_own_features(const fs::path &disc, std::string *error, bool drop_host_only)
{
    std::string clear_error;
    // Starts from a vanilla session, so each early return below leaves one: not initialised, plan
    // not resolved, no feature left. These return true because a match without mods is not a
    // failure.
    mod_runtime_clear_for_netplay(&clear_error);
    RuntimeMods &s = state();
    if (error)
        *error = clear_error;
    if (!s.initialized)
        return true;
    settle_own_view_digest(s, disc);
    // Resolved in full first, because roles and writes are read from a plan; the kept features are
    // then resolved again by themselves.
    const ModResolution full = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256, false);
    if (!full.ok)
        return true;
    std::vector<std::string> kept = mod_runtime_netplay_view_features(full);
    if (drop_host_only)
        drop_host_only_features(kept);
    if (kept.empty())
        return true;
    std::string why;
    // A failed installation is reported on stderr and cleared away, and the session goes on
    // without mods.
    if (!install_plan(s, resolve_under(s, own_view_selections(s.manager, kept)), false, false, &why)) {
        std::fprintf(stderr, "quillfern: netplay own-view mods unavailable (%s)\n", why.c_str());
        return mod_runtime_clear_for_netplay(error);
    }
    s.own_view_plan = true;
    for (const std::string &name : kept)
        std::printf("quillfern: netplay keeps %s for this player's own view only\n", name.c_str());
    std::fflush(stdout);
    if (error)
        error->clear();
    return true;
}

bool mod_runtime_feature_host_only(const std::string &package_id, const std::string &feature_id)
{
    const RuntimeMods &s = state();
    if (!s.initialized)
        return false;
    const ModFeature *feature = s.manager.selected_feature(package_id, feature_id);
    return feature && feature->netplay_host_only;
}

bool mod_runtime_netplay_view_active()
{
    const RuntimeMods &s = state();
    return own_view_in_force(s) && !s.plan.plugins.empty();
}

bool mod_runtime_netplay_input_active()
{
    const RuntimeMods &s = state();
    // Narrower than mod_runtime_netplay_view_active: a plan whose plug-ins have no input role is
    // active there but not here.
    return own_view_in_force(s) && plan_has_role(s.plan, &ModResolution::Plugin::input);
}

} // namespace QuillfernV4
