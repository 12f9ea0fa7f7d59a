// Test helpers for resolution: a mods folder whose package manifests the test writes, a manager
// over it, and the registries reset around each test.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mods/mod_package_files.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_plugin_registry.h"
#include "tests/mods/mods_folder.h"

namespace QuillfernV4::testing {

inline std::string sha_of(const std::string &bytes) { return fingerprint_text(bytes); }

inline const std::string kGame = "SLUS-00001";
inline const std::string kExe = sha_of("exe");
inline const std::string kDisc = sha_of("disc");
inline const std::string kAnyGame = "[[target]]\ngame_id = \"*\"\n";
// Disc overlays need every target to name the disc.
inline const std::string kThisDisc = "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + kDisc + "\"\n";

// A manifest: the header, top-level keys `top`, the targets, then `tables`.
inline std::string manifest(const std::string &id, const std::string &version, const std::string &tables,
                            const std::string &top = "", const std::string &targets = kAnyGame)
{
    return "format_version = 11\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id + "\"\n" + top +
           "\n" + targets + tables;
}

inline std::string feature(const std::string &id, bool default_enabled = true)
{
    return "[[feature]]\nid = \"" + id + "\"\nname = \"Feature " + id + "\"\ndefault_enabled = " +
           (default_enabled ? "true" : "false") + "\n";
}

inline std::string integer_option(const std::string &feature_id, const std::string &id, long long min, long long max,
                                  long long fallback)
{
    return "[[option]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"Option " + id +
           "\"\ntype = \"integer\"\nmin = " + std::to_string(min) + "\nmax = " + std::to_string(max) +
           "\ndefault = " + std::to_string(fallback) + "\n";
}

inline std::string plugin(const std::string &feature_id, const std::string &id, const std::string &extra = "")
{
    return "[[plugin]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\n" + extra;
}

// A plain main-executable patch.
inline std::string exe_patch(const std::string &feature_id, const std::string &address, const std::string &expected,
                             const std::string &replace, const std::string &extra = "")
{
    return "[[patch]]\nfeature = \"" + feature_id + "\"\ntarget = \"main_exe\"\naddress = " + address +
           "\nexpected = \"" + expected + "\"\nreplace = \"" + replace + "\"\n" + extra;
}

inline void plugin_activation() {}

class ResolutionTest : public ::testing::Test {
public:
    void SetUp() override { reset_registries(); }
    void TearDown() override { reset_registries(); }

    static void reset_registries()
    {
        mod_clear_plugins_for_tests();
        mod_clear_builtin_resolvers_for_tests();
        mod_reset_resolution_media_loads_for_tests();
    }

    // Writes installed/<id>/<version>/manifest.toml.
    void add(const std::string &id, const std::string &version, const std::string &text)
    {
        folder.write(std::filesystem::path("installed") / id / version / "manifest.toml", text);
    }
    // Writes a file into a package version's folder; returns its path.
    std::filesystem::path add_file(const std::string &id, const std::string &version, const std::string &name,
                                   const std::string &bytes)
    {
        return folder.write(std::filesystem::path("installed") / id / version / name, bytes);
    }

    // Scans the folder; every manifest the test wrote must be read.
    void scan()
    {
        manager.set_root(folder.root());
        std::string error;
        ASSERT_TRUE(manager.scan(&error)) << error;
        for (const std::string &ignored : manager.ignored_manifests) ADD_FAILURE() << ignored;
    }

    static void register_plugin(const std::string &id)
    {
        ASSERT_TRUE(mod_register_activation_plugin(id, plugin_activation));
    }

    ModFeatureSelection &choice(const std::string &package, const std::string &feature_id)
    {
        return manager.selections[package].features[feature_id];
    }
    void turn(const std::string &package, const std::string &feature_id, bool on)
    {
        choice(package, feature_id).enabled = on;
        choice(package, feature_id).enabled_explicit = true;
    }

    ModResolution resolve(const std::string &disc = kDisc, bool preview = false) const
    {
        return manager.resolve(kGame, kExe, disc, preview);
    }

    // The offsets the plan writes with option "o" of p/f set to value; the plan must resolve.
    std::vector<u64> offsets_written_with(const char *value)
    {
        choice("p", "f").values["o"] = value;
        const ModResolution plan = resolve();
        EXPECT_TRUE(plan.ok) << ::testing::PrintToString(plan.errors);
        std::vector<u64> written;
        for (const auto &write : plan.writes) written.push_back(write.offset);
        return written;
    }

    ModsFolder folder;
    ModPackageManager manager;
};

} // namespace QuillfernV4::testing
