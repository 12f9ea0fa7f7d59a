// The lobby's match record comes from a remote host: a mod count or a text that overruns its field
// must be refused before anything reads past it. Built with AddressSanitizer together with the
// netplay commits, and the record sits at the end of a heap block, so an overread fails here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime_state.h"
#include "netplay/mod_netplay.h"
#include "netplay/netplay_mod_policy.h"
#include "netplay/psx_lobby_client.h"

namespace {

std::unique_ptr<PsxLobbyMatchCaps> g_record;

} // namespace

extern "C" const PsxLobbyMatchCaps *__wrap_psx_lobby_match_caps(void) { return g_record.get(); }

namespace {

using namespace QuillfernV4;

// A well-formed record of twelve mods, each text as long as its field allows.
std::unique_ptr<PsxLobbyMatchCaps> full_record()
{
    auto caps = std::make_unique<PsxLobbyMatchCaps>();
    caps->valid = 1;
    std::snprintf(caps->plan_fp, sizeof caps->plan_fp, "%s", std::string(64, 'a').c_str());
    caps->mod_count = PSX_LOBBY_MATCH_MODS;
    for (PsxLobbyMatchMod &mod : caps->mods) {
        std::memset(mod.package, 'p', sizeof mod.package - 1);
        std::memset(mod.version, 'v', sizeof mod.version - 1);
        std::memset(mod.features, 'f', sizeof mod.features - 1);
    }
    return caps;
}

TEST(LobbyRecordAsan, AnOverrunningRecordIsRefusedBeforeItIsRead)
{
    const std::vector<std::function<void(PsxLobbyMatchCaps &)>> breakages = {
        [](PsxLobbyMatchCaps &caps) { caps.mod_count = PSX_LOBBY_MATCH_MODS + 1; },
        [](PsxLobbyMatchCaps &caps) { caps.mod_count = -1; },
        [](PsxLobbyMatchCaps &caps) { std::memset(caps.mods[11].features, 'f', sizeof caps.mods[11].features); },
    };
    // With a runtime (an empty catalog) the commit would read every entry of the record.
    state().initialized = true;
    for (std::size_t i = 0; i < breakages.size(); ++i) {
        SCOPED_TRACE(i);
        g_record = full_record();
        breakages[i](*g_record);
        mod_runtime_set_session_plan_fp("previous");
        std::string error;
        EXPECT_FALSE(mod_runtime_commit_for_netplay("disc.bin", &error));
        EXPECT_EQ(error, "Netplay mod plan is malformed.");
        EXPECT_EQ(session_plan_fp(), "previous");
    }
    reset_runtime_state();
    g_record.reset();
    session_plan_fp().clear();
}

TEST(LobbyRecordAsan, ARecordFilledToItsLimitsIsRead)
{
    state().initialized = true;
    g_record = full_record();
    mod_runtime_set_session_plan_fp("previous");
    std::string error;
    EXPECT_FALSE(mod_runtime_commit_for_netplay("disc.bin", &error));
    EXPECT_EQ(error, "package version is not installed") << "the catalog has none of the record's packages";
    EXPECT_EQ(session_plan_fp(), "previous");
    reset_runtime_state();
    g_record.reset();
    session_plan_fp().clear();
}

void no_reset() {}

TEST(LobbyRecordAsan, TheTitleCommitAndTheSettingsFingerprintRefuseAnOverrunningRecord)
{
    static const ZIDOviNetplayProfile profile = [] {
        ZIDOviNetplayProfile p{};
        p.id = "asan.sim";
        p.version = "1";
        p.settings_package = "p";
        p.settings_feature = "f";
        return p;
    }();
    psx_mod_netplay_reset_for_tests();
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    ASSERT_TRUE(mod_register_session_reset_plugin("asan.sim", no_reset));
    state().initialized = true;
    for (int count : {PSX_LOBBY_MATCH_MODS + 1, 1}) {
        SCOPED_TRACE(count);
        g_record = full_record();
        g_record->mod_count = count;
        std::memset(g_record->mods[0].features, 'f', sizeof g_record->mods[0].features);
        std::string error;
        EXPECT_FALSE(mod_runtime_commit_netplay("disc.bin", &error));
        EXPECT_EQ(error, "Netplay mod plan is malformed.");
        std::string fp = "stale";
        EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(*g_record, fp, &error));
        EXPECT_EQ(error, "Title netplay settings offer is missing");
        EXPECT_EQ(fp, "");
    }
    reset_runtime_state();
    mod_clear_plugins_for_tests();
    psx_mod_netplay_reset_for_tests();
    g_record.reset();
}

} // namespace
