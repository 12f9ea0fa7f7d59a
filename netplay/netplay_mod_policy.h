// What the netplay session allows the mods of a running session.
#pragma once

#include <string>

namespace QuillfernV4 {

// True when the session lets the feature's options change on the host alone.
bool mod_runtime_feature_host_only(const std::string &package_id, const std::string &feature_id);

// For a plan installed for a netplay session: whether this machine's plan fingerprint is the
// session's. False with *error (when given) set for the player when they differ.
bool mod_runtime_verify_session_plan_fp(std::string *error);

} // namespace QuillfernV4
