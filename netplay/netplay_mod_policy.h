// What the netplay session allows the mods of a running session.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "mods/mod_package_manager.h"

namespace QuillfernV4 {

// True when the session lets the feature's options change on the host alone.
bool mod_runtime_feature_host_only(const std::string &package_id, const std::string &feature_id);

// For a plan installed for a netplay session: whether this machine's plan fingerprint is the
// session's. False with *error (when given) set for the player when they differ.
bool mod_runtime_verify_session_plan_fp(std::string *error);

// The plan fingerprint the netplay session agreed on; empty outside a session.
std::string &session_plan_fp();
// The catalog as it was before a netplay session replaced the selections, while one does.
std::optional<ModPackageManager> &offline_manager_before_netplay();

// The netplay commits fix the mods of the session for this disc: the title profile's plan, or the
// negotiated selections. False with *error set when they cannot.
bool mod_runtime_commit_netplay(const std::filesystem::path &disc, std::string *error);
bool mod_runtime_commit_for_netplay(const std::filesystem::path &disc, std::string *error);
// Installs an empty plan for a netplay start without negotiated mod content. False with *error set.
bool mod_runtime_clear_for_netplay(std::string *error);

} // namespace QuillfernV4
