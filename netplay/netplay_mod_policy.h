// What the netplay session allows the mods of a running session, and how it fixes them for one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mods/mod_package_manager.h"
#include "mods/mod_resolution.h"
#include "netplay/psx_lobby_client.h"

namespace QuillfernV4 {

// True while the runtime is initialised and the feature of the package's selected version is
// marked host-only; false without a selected version or such a feature.
bool mod_runtime_feature_host_only(const std::string &package_id, const std::string &feature_id);

// For a plan installed for a netplay session: whether this machine's portable plan fingerprint is
// the session's (always, when the session agreed on none). False with *error (when given) set for
// the player when they differ.
bool mod_runtime_verify_session_plan_fp(std::string *error);

// The fingerprint of the plan the runtime's catalog resolves to, which a peer can compare: empty
// unless the runtime is initialised, the plan is valid and every resource in it is loaded with its
// 64-digit SHA-256. The second form takes the disc the runtime committed last.
std::string mod_runtime_plan_fingerprint_portable(const std::filesystem::path &disc, std::string *error);
std::string mod_runtime_plan_fingerprint_portable();

// A netplay plan's features text: tokens separated by ",", each a feature identifier, optionally
// "=" and its options; options separated by "+", each "<option>~<value>". Empty: every feature.
// A token split at its first "=" (none: the whole token is the name, the value empty).
void feat_token_split(const std::string &token, std::string &name, std::string &value);
// Whether the text asks for the feature: it is empty or one of its tokens is named so.
bool feat_csv_wants(const std::string &features, const std::string &feature);
// Sets the options of the first token named after the feature that has any. False with *error set
// for a malformed item or an option the catalog refuses; an empty text sets nothing.
bool feat_csv_apply_options(ModPackageManager &catalog, const std::string &package, const std::string &feature,
                            const std::string &features, std::string *error);

// The plan fingerprint the netplay session agreed on; empty outside a session.
std::string &session_plan_fp();
// Setting it also makes the launcher read the catalog's listing again.
void mod_runtime_set_session_plan_fp(const std::string &fp);
// The catalog as it was before a netplay session replaced the selections, while one does.
std::optional<ModPackageManager> &offline_manager_before_netplay();
// Keeps `before` as the offline catalog unless one is kept already (the first change wins).
void mod_runtime_save_offline_catalog(const ModPackageManager &before);

// The netplay commits fix the mods of the session for this disc: the title profile's plan, or the
// negotiated selections. False with *error set when they cannot.
bool mod_runtime_commit_for_netplay(const std::filesystem::path &disc, std::string *error);
bool mod_runtime_commit_for_direct_netplay(const std::filesystem::path &disc, std::string *error);
// Under the title's netplay profile: only its simulation plug-in (with its settings feature at the
// values agreed on, or its loading feature) and its renderer plug-in run. Without a profile a vanilla
// session, true.
bool mod_runtime_commit_netplay(const std::filesystem::path &disc, std::string *error);
// The title's commit when it registered a profile, else the own-view commit that keeps host-only
// features.
bool mod_runtime_commit_netplay_view(const std::filesystem::path &disc, std::string *error);

// The fingerprint of the title's settings feature at the values of the offer's one entry. Empty
// and false with *error set unless a settings profile is registered and the record offers exactly
// one entry that the catalog accepts.
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps &caps, std::string &fp, std::string *error);
// A copy of the catalog in which only the title's loading feature can be on: every other package
// and every other feature of a selected package is switched off.
ModPackageManager title_loading_selection(const ModPackageManager &catalog);

// A vanilla session: plug-in sessions reset, the title profile off and, with an initialised
// runtime, every mod effect dropped behind an empty plan. Always true, *error emptied.
bool mod_runtime_clear_for_netplay(std::string *error);
// After a match: the title profile's effects go, and the offline catalog, when one was kept,
// becomes the runtime's catalog again with its preview plan.
void mod_runtime_end_netplay();

// The features of a plan that change only what this player sees or how this player's input is
// shaped: "<package>/<feature>", in ascending byte order.
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution &plan);
// A session without a shared plan that keeps this player's own-view features (with drop_host_only,
// not the host-only ones). True unless an error is worth refusing the session for; it never is:
// without such features, or when they cannot be installed, the session runs vanilla.
bool commit_netplay_own_features(const std::filesystem::path &disc, std::string *error, bool drop_host_only);
// The committed plan is an own-view plan with at least one plug-in.
bool mod_runtime_netplay_view_active();
// The committed plan is an own-view plan with a plug-in that shapes this player's input.
bool mod_runtime_netplay_input_active();

} // namespace QuillfernV4
