// Test helper: a title netplay profile registered as a title's start-up code would, for the tests of
// what its answers change elsewhere.
#pragma once

#include <gtest/gtest.h>

#include "netplay/mod_netplay.h"

namespace testsupport {

// A record with only the required texts; the caller fills in the rest.
inline ZIDOviNetplayProfile netplay_profile()
{
    ZIDOviNetplayProfile profile{};
    profile.id = "test.simulation";
    profile.version = "1";
    return profile;
}

// A record whose loading feature is the package's feature, resolving to a native plug-in.
inline ZIDOviNetplayProfile netplay_loading_profile(const char *package, const char *feature)
{
    ZIDOviNetplayProfile profile = netplay_profile();
    profile.loading_package = package;
    profile.loading_feature = feature;
    profile.loading_plugin = "test.loader";
    return profile;
}

// Forgets any earlier profile and registers this one. The registry keeps the pointer: the record
// must outlive its use.
inline void register_netplay_profile(const ZIDOviNetplayProfile *profile)
{
    psx_mod_netplay_reset_for_tests();
    ASSERT_EQ(psx_mod_register_netplay_profile(profile), 1);
}

// A registered profile that governs the session and forbids save states.
inline void forbid_netplay_savestates()
{
    static const ZIDOviNetplayProfile profile = [] {
        ZIDOviNetplayProfile p = netplay_profile();
        p.savestates = 0;
        return p;
    }();
    register_netplay_profile(&profile);
    psx_mod_netplay_set_active(1);
}

} // namespace testsupport
