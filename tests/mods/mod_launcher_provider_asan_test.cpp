// Installing a package through the launcher rescans the catalog while an installed plan and the
// preview still refer to the packages of the earlier scan: they must stay readable. Built with
// AddressSanitizer, so that a plan left pointing into the replaced catalog fails here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "mods/mod_launcher_provider.h"
#include "tests/mods/mods_folder.h"
#include "tests/mods/runtime_fixture.h"

namespace {

using namespace QuillfernV4;
using QuillfernV4::testing::feature_table;
using QuillfernV4::testing::ModsFolder;
using QuillfernV4::testing::package_manifest;
namespace fs = std::filesystem;

class ProviderInstallAsan : public runtime_test::ModRuntime {};

TEST_F(ProviderInstallAsan, ThePlanAndPreviewSurviveTheRescanOfAnInstall)
{
    ModsFolder mods;
    mods.write_package("installed", "kept", "1.0.0", feature_table("f", "description = \"" +
                                                                        std::string(200, 'k') + "\"\n"));
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(mods.root(), "SLUS-01234", 0x80010000u, {}, &error)) << error;
    const TalvikLauncherCModProvider *p = mod_runtime_launcher_provider();
    ASSERT_EQ(p->feature_enable(p->context, "kept", "f", 1), 1) << p->error(p->context);
    ASSERT_EQ(p->commit(p->context, nullptr), 1) << p->error(p->context);
    ASSERT_EQ(state().plan.packages.size(), 1u);
    state().committed_disc_path = "game.cue"; // the preview is resolved again after the install
    ASSERT_EQ(p->feature_enable(p->context, "kept", "f", 1), 1) << p->error(p->context);
    ASSERT_EQ(state().preview.packages.size(), 1u);

    ModsFolder source;
    source.write("manifest.toml", package_manifest("added", "1.0.0", feature_table("z")));
    const fs::path archive = source.root().parent_path() / (source.root().filename().string() + ".zip");
    ASSERT_EQ(std::system(("cd '" + source.root().string() + "' && zip -q -r '" + archive.string() + "' .").c_str()),
              0);
    const ModPackage *plan_package = state().plan.packages.front().get();
    ASSERT_EQ(p->install(p->context, archive.c_str()), 1) << p->error(p->context);
    fs::remove(archive);

    // The plan keeps the package it was resolved from; reading all of it must not touch freed memory.
    ASSERT_EQ(state().plan.packages.size(), 1u);
    EXPECT_EQ(state().plan.packages.front().get(), plan_package);
    EXPECT_EQ(plan_package->id, "kept");
    ASSERT_EQ(plan_package->features.size(), 1u);
    EXPECT_EQ(plan_package->features.front().description, std::string(200, 'k'));
    ASSERT_EQ(state().preview.packages.size(), 1u);
    EXPECT_EQ(state().preview.packages.front()->id, "kept");
    EXPECT_NE(state().manager.selected_package("added"), nullptr);
}

} // namespace
