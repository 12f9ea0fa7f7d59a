// What the netplay session allows the mods of a running session.
#pragma once

#include <string>

namespace QuillfernV4 {

// True when the session lets the feature's options change on the host alone.
bool mod_runtime_feature_host_only(const std::string &package_id, const std::string &feature_id);

} // namespace QuillfernV4
