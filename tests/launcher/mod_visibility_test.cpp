// The launcher's label seam and which mod features and packages its lists show, through a fake mod
// provider table of the mod runtime's type (any slot may be null).
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/launcher_i18n.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_mod_visibility.h"

namespace {

// Serves as the context of a provider: the two callbacks below cast the context pointer back to
// this type. The provider holds just the address, so the catalog must outlive it, and a test can
// change features, unfilled or asked between calls without building a new provider.
struct FakeCatalog {
    std::vector<TalvikLauncherCModFeature> features;
    // The default -1 matches no index of the vector, so each record is filled.
    int unfilled = -1; // an index feature_get does not fill
    int asked = 0;
};

int catalog_count(void *context) { return static_cast<int>(static_cast<FakeCatalog *>(context)->features.size()); }
// An index beyond the vector throws from at() instead of reading past its end, so asking for more
// records than feature_count reported does not go unnoticed.
int catalog_get(void *context, int index, TalvikLauncherCModFeature *out)
{
    auto *catalog = static_cast<FakeCatalog *>(context);
    // Counted before the unfilled test, so a refused record counts as asked too.
    ++catalog->asked;
    // Returning 0 leaves *out as the caller had it.
    if (index == catalog->unfilled) return 0;
    *out = catalog->features.at(static_cast<size_t>(index));
    return 1;
}

TalvikLauncherCModFeature feature(const char *package, u32 enabled, u32 hidden)
{
    TalvikLauncherCModFeature f{};
    lm_copy(f.package_id, package);
    // The same id for each feature: the tests tell records apart by package and index alone.
    lm_copy(f.id, "feature");
    f.enabled = enabled;
    f.hidden = hidden;
    return f;
}

TalvikLauncherCModProvider provider_of(FakeCatalog &catalog, bool conceal)
{
    TalvikLauncherCModProvider provider{};
    provider.context = &catalog;
    provider.feature_count = catalog_count;
    provider.feature_get = catalog_get;
    provider.hide_hidden_features = conceal ? 1 : 0;
    return provider;
}

TEST(LauncherI18n, TextPassesUnchanged)
{
    EXPECT_STREQ(launcher_i18n_language(), "en");
    EXPECT_STREQ(launcher_i18n_text(nullptr), "") << "the empty text for null";
    const char *label = "PLAY";
    // EXPECT_EQ on two char pointers compares addresses, where EXPECT_STREQ would accept an equal
    // copy.
    EXPECT_EQ(launcher_i18n_text(label), label) << "any other text gives the same pointer";
}

TEST(ModVisibility, FeatureListedAndConcealed)
{
    // Stays empty here, since each row hands its feature to the functions directly.
    FakeCatalog catalog;
    const TalvikLauncherCModProvider conceals = provider_of(catalog, true);
    const TalvikLauncherCModProvider shows = provider_of(catalog, false);
    struct Row {
        const char *rule;
        const TalvikLauncherCModProvider *provider;
        u32 enabled, hidden;
        bool listed, concealed;
    };
    // Concealed follows from hidden and the provider's flag and ignores enabled; listed needs a
    // feature that is not hidden, or one that is enabled and not concealed. The two are not
    // opposites: hidden 1, enabled 0 under a provider that shows gives false for both.
    const Row rows[] = {
        {"a hidden, enabled feature is listed when hidden features are not concealed", &shows, 1, 1, true, false},
        {"... and not listed when they are", &conceals, 1, 1, false, true},
        {"a hidden, disabled feature is never listed", &shows, 0, 1, false, false},
        {"a hidden, disabled feature is never listed", &conceals, 0, 1, false, true},
        {"a hidden, enabled feature is listed without a provider", nullptr, 1, 1, true, false},
        {"a feature that is not hidden is listed", &conceals, 0, 0, true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rule);
        const TalvikLauncherCModFeature f = feature("pkg", row.enabled, row.hidden);
        EXPECT_EQ(launcher_mod_feature_listed(row.provider, &f), row.listed);
        EXPECT_EQ(launcher_mod_feature_concealed(row.provider, &f), row.concealed);
    }
    EXPECT_FALSE(launcher_mod_feature_listed(&shows, nullptr)) << "false for a null feature";
    EXPECT_FALSE(launcher_mod_feature_concealed(&conceals, nullptr));
}

TEST(ModVisibility, PackageListedUnlessAllItsFeaturesAreConcealed)
{
    FakeCatalog catalog;
    // Indexes 0 and 2 belong to hud, 1 to other, 3 and 4 to mixed, so a package's records need not
    // be neighbours.
    catalog.features = {feature("hud", 1, 1), feature("other", 0, 0), feature("hud", 0, 1), feature("mixed", 0, 1),
                        feature("mixed", 0, 0)};
    // Index 4 is mixed's visible feature. Without it only the hidden record at index 3 counts, and
    // the package is not listed.
    catalog.unfilled = 4;
    TalvikLauncherCModProvider provider = provider_of(catalog, true);
    EXPECT_FALSE(launcher_mod_package_listed(&provider, "hud")) << "both features hidden, under concealment";
    EXPECT_TRUE(launcher_mod_package_listed(&provider, "other"));
    EXPECT_FALSE(launcher_mod_package_listed(&provider, "mixed")) << "a record the provider does not fill is skipped";
    catalog.unfilled = -1;
    EXPECT_TRUE(launcher_mod_package_listed(&provider, "mixed")) << "with one visible feature it is listed";
    EXPECT_TRUE(launcher_mod_package_listed(&provider, "absent")) << "a package without features";
    EXPECT_TRUE(launcher_mod_package_listed(&provider, nullptr)) << "no package id";
    provider.hide_hidden_features = 0;
    EXPECT_TRUE(launcher_mod_package_listed(&provider, "hud")) << "when it does not conceal hidden features";
    provider.hide_hidden_features = 1;
    // Concealment is on again, so with both callbacks hud would be unlisted, as in the first
    // check; without feature_get the answer falls back to listed.
    provider.feature_get = nullptr;
    EXPECT_TRUE(launcher_mod_package_listed(&provider, "hud")) << "one of its two callbacks missing";
    EXPECT_TRUE(launcher_mod_package_listed(nullptr, "hud"));
}

TEST(ModVisibility, ListedFeatureCount)
{
    FakeCatalog catalog;
    // Not concealing, indexes 0, 2 and 3 count and only the hidden, disabled index 1 drops out.
    // Concealing drops index 0 as well and leaves 2; with index 3 unfilled just index 2 remains.
    catalog.features = {feature("a", 1, 1), feature("a", 0, 1), feature("b", 0, 0), feature("b", 1, 0)};
    TalvikLauncherCModProvider provider = provider_of(catalog, false);
    EXPECT_EQ(launcher_mod_listed_feature_count(&provider), 3) << "hidden and enabled counts while not concealing";
    provider.hide_hidden_features = 1;
    EXPECT_EQ(launcher_mod_listed_feature_count(&provider), 2);
    catalog.unfilled = 3;
    EXPECT_EQ(launcher_mod_listed_feature_count(&provider), 1) << "only filled records count";
    provider.feature_count = nullptr;
    // The counts above went through feature_get, so the counter starts again before the check that
    // it stays at 0.
    catalog.asked = 0;
    EXPECT_EQ(launcher_mod_listed_feature_count(&provider), 0);
    EXPECT_EQ(catalog.asked, 0) << "nothing is asked through a provider without its slots";
    EXPECT_EQ(launcher_mod_listed_feature_count(nullptr), 0);
}

} // namespace
