// The files a lobby's mod plan needs on this machine, against the fake lobby client's plan and a
// fake mod provider whose features carry resources; the "Mod files needed" dialog's open rule.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_lobby_client.h"
#include "launcher/launcher_netplay_lobby.h"
#include "launcher/launcher_netplay_mod_files.h"
#include "launcher_model_support.h"
#include "tests/ui/imgui_headless.h"

namespace {

using namespace launcher_test;

// Resources by "package/feature".
std::map<std::string, std::vector<TalvikLauncherCModResource>> g_resources;

// Starts from a zeroed struct, and snprintf cuts an overlong id or label to fit its array with the
// terminator kept.
TalvikLauncherCModResource resource(const char *id, const char *label, bool required, bool ready)
{
    TalvikLauncherCModResource r{};
    std::snprintf(r.id, sizeof r.id, "%s", id);
    std::snprintf(r.label, sizeof r.label, "%s", label);
    r.required = required;
    r.ready = ready;
    return r;
}

// Uses find rather than the map's index operator, so asking about an unknown feature gives 0 and
// adds no empty entry to the map.
int resource_count(void *, const char *package, const char *feature)
{
    const auto it = g_resources.find(std::string(package) + "/" + feature);
    return it == g_resources.end() ? 0 : static_cast<int>(it->second.size());
}

// Returns 1 when *out was filled. An unknown feature or an index outside the list returns 0 and
// leaves *out untouched.
int resource_get(void *, const char *package, const char *feature, int index, TalvikLauncherCModResource *out)
{
    const auto it = g_resources.find(std::string(package) + "/" + feature);
    if (it == g_resources.end() || index < 0 || index >= static_cast<int>(it->second.size())) return 0;
    *out = it->second[index];
    return 1;
}

// The plan lives in a global because the slots are plain functions and these ignore their context
// argument. Tests change it between calls and the next query sees the change.
std::vector<LobbyModPlanEntry> g_plan;
int plan_count(void *) { return static_cast<int>(g_plan.size()); }
int plan_get(void *, int index, LobbyModPlanEntry *entry)
{
    if (index < 0 || index >= static_cast<int>(g_plan.size())) return 0;
    *entry = g_plan[index];
    return 1;
}

// files is a comma-separated list of feature ids within the package, such as "jp" or ",cd,".
LobbyModPlanEntry plan_entry(const char *package, const char *name, bool installed, const char *files)
{
    LobbyModPlanEntry e{};
    std::snprintf(e.package_id, sizeof e.package_id, "%s", package);
    std::snprintf(e.name, sizeof e.name, "%s", name);
    e.installed = installed;
    std::snprintf(e.files_needed, sizeof e.files_needed, "%s", files);
    return e;
}

// Joins the two sources a missing-files query needs: the client's table says which packages and
// features the lobby plans, and the mod provider says which resources those features have. Tests
// steer both through g_plan and g_resources.
class LobbyModFiles : public ModelFiles {
protected:
    void SetUp() override
    {
        ModelFiles::SetUp();
        game_ = ps1_game();
        game_.netplay_offered = 1;
        game_.netplay = &fake_.table;
        model_ = init_model(nullptr, &game_);
        provider_.feature_resource_count = resource_count;
        provider_.feature_resource_get = resource_get;
        // The model keeps a pointer to the fixture's provider, so a slot swapped or cleared in a
        // test takes effect on the next call.
        model_->options.mod_provider = &provider_;
        fake_.table.mod_plan_count = plan_count;
        fake_.table.mod_plan_get = plan_get;
        // Globals outlive a fixture, so entries from the previous test are removed here.
        g_resources.clear();
        g_plan.clear();
    }
    void TearDown() override
    {
        // The model is a member and still exists after this function, so its borrowed provider
        // pointer is cleared before the base tear-down.
        model_->options.mod_provider = nullptr;
        ModelFiles::TearDown();
    }

    std::vector<std::string> labels()
    {
        std::vector<std::string> out;
        for (const LobbyMissingFile &f : lobby_local_missing_files(model_.get(), &fake_.table))
            out.push_back(f.resource.label);
        return out;
    }

    FakeLobbyClient fake_;
    TalvikLauncherCGameInfo game_{};
    TalvikLauncherCModProvider provider_{};
    Model model_;
};

TEST_F(LobbyModFiles, SameLabelIsListedOnceAndOnlyRequiredMissingFilesCount)
{
    // Of four resources one remains: "extra" is not required, "ost" is already ready, and "bank2"
    // repeats the label "Voice bank". The first holder of a label is kept, hence package "voices".
    g_resources["voices/jp"] = {resource("bank", "Voice bank", true, false), resource("extra", "Extras", false, false)};
    g_resources["music/cd"] = {resource("bank2", "Voice bank", true, false), resource("ost", "Soundtrack", true, true)};
    // The stray commas around "cd" make empty pieces, which must not add entries.
    g_plan = {plan_entry("voices", "Voices", true, "jp"), plan_entry("music", "Music", true, ",cd,")};
    const std::vector<LobbyMissingFile> files = lobby_local_missing_files(model_.get(), &fake_.table);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].package_id, "voices");
    EXPECT_EQ(files[0].feature_id, "jp");
    EXPECT_EQ(files[0].package_name, "Voices");
    // The key is built from ids, not labels: package, feature and resource joined by slashes, with
    // a semicolon after each file.
    EXPECT_EQ(lobby_missing_files_key(files), "voices/jp/bank;");
}

TEST_F(LobbyModFiles, APackageThisMachineLacksGivesNoFiles)
{
    g_resources["voices/jp"] = {resource("bank", "Voice bank", true, false)};
    g_plan = {plan_entry("voices", "Voices", false, "jp")};
    EXPECT_TRUE(labels().empty());
    // Only the installed flag changes, which shows that the empty result above came from it and
    // not from the resources.
    g_plan[0].installed = 1;
    EXPECT_EQ(labels(), std::vector<std::string>{"Voice bank"});
}

TEST_F(LobbyModFiles, WithoutTheSlotsTheListIsEmpty)
{
    g_resources["voices/jp"] = {resource("bank", "Voice bank", true, false)};
    g_plan = {plan_entry("voices", "Voices", true, "jp")};
    provider_.feature_resource_get = nullptr;
    EXPECT_TRUE(labels().empty());
    // The provider's slot is put back first, so the second empty result is due to the client's
    // missing plan slot alone.
    provider_.feature_resource_get = resource_get;
    fake_.table.mod_plan_get = nullptr;
    EXPECT_TRUE(labels().empty());
}

TEST_F(LobbyModFiles, LabelsComeFromPackageFeaturePiecesOnly)
{
    // For "voices/jp" the optional "x" is left out and the repeated label is given once. The empty
    // piece and "loose" have no slash and are dropped. "maps/hd" has no resources here, so its
    // feature id "hd" stands in, giving "Voice bank, hd".
    g_resources["voices/jp"] = {resource("bank", "Voice bank", true, false), resource("x", "Optional", false, false),
                                resource("y", "Voice bank", true, true)};
    EXPECT_EQ(lobby_files_labels(model_.get(), "voices/jp;;loose;maps/hd"), "Voice bank, hd");
    EXPECT_EQ(lobby_files_labels(model_.get(), ""), "");
    EXPECT_EQ(lobby_files_labels(model_.get(), "a/b/c"), "b/c") << "the feature is all after the first slash";
    // Two packages whose features fall back to the same text are also merged into one label.
    EXPECT_EQ(lobby_files_labels(model_.get(), "maps/hd;other/hd"), "hd");
}

// ---- the dialog ----

class LobbyModFilesPopup : public LobbyModFiles {
protected:
    // Draws the popup from inside a host window, as a page would. Two frames run per call, so a
    // state change made while drawing the first is settled by the second.
    void frame()
    {
        ui_.set_draw([this] {
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(ImVec2(900.0f, 700.0f));
            ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            draw_lobby_mod_files_popup(model_.get(), &theme_, &fake_.table, false);
            ImGui::End();
        });
        ui_.frames(2);
    }

    imgui_headless::Context ui_{1280.0f, 800.0f};
    LauncherTheme theme_{};
};

// The missing set goes {a, b, c}, then {b, c} after Later, then {b, c, d}, then empty. Comparing
// for mere difference would reopen the dialog at {b, c}; it must reopen only when a file appears
// that was not missing when Later was chosen.
TEST_F(LobbyModFilesPopup, LaterHoldsUntilANewFileIsMissingAndTheLastPickCloses)
{
    g_resources["pack/f"] = {resource("a", "Disc A", true, false), resource("b", "Disc B", true, false),
                             resource("c", "Disc C", true, false)};
    g_plan = {plan_entry("pack", "Pack", true, "f")};
    frame();
    EXPECT_TRUE(lobby_mod_files_open());
    lobby_mod_files_later();
    g_resources["pack/f"][0].ready = 1; // one of three resolved
    frame();
    EXPECT_FALSE(lobby_mod_files_open()) << "a shrinking list does not reopen the dialog";
    g_resources["pack/f"].push_back(resource("d", "Disc D", true, false));
    frame();
    EXPECT_TRUE(lobby_mod_files_open()) << "a new missing file does";
    // With every resource ready the missing list is empty, and that closes the dialog without
    // another call to Later.
    for (TalvikLauncherCModResource &r : g_resources["pack/f"]) r.ready = 1;
    frame();
    EXPECT_FALSE(lobby_mod_files_open()) << "the last pick closes it";
}

// ---- the Lobby Mods dialog ----

std::vector<TalvikLauncherCModFeature> g_features;
// These two feature slots are not installed by the fixture; a test that needs them sets them on
// provider_ itself.
int feature_count(void *) { return static_cast<int>(g_features.size()); }
int feature_get(void *, int index, TalvikLauncherCModFeature *out)
{
    if (index < 0 || index >= static_cast<int>(g_features.size())) return 0;
    *out = g_features[index];
    return 1;
}

// The id doubles as the display name, as no test here depends on the name.
TalvikLauncherCModFeature feature(const char *package, const char *id, bool hidden)
{
    TalvikLauncherCModFeature f{};
    std::snprintf(f.package_id, sizeof f.package_id, "%s", package);
    std::snprintf(f.id, sizeof f.id, "%s", id);
    std::snprintf(f.name, sizeof f.name, "%s", id);
    f.hidden = hidden;
    return f;
}

// An entry is left out when three things hold together: it is installed, its package's feature is
// hidden, and the provider hides hidden features. Each later check changes one of them. A package
// that is not installed stays listed even if hidden.
TEST_F(LobbyModFiles, InstalledEntriesOfHiddenPackagesAreNotListedMissingOnesAlways)
{
    provider_.feature_count = feature_count;
    provider_.feature_get = feature_get;
    provider_.hide_hidden_features = 1;
    g_features = {feature("secret", "a", true), feature("open", "b", false)};
    EXPECT_FALSE(np_lobby_plan_entry_shown(&provider_, plan_entry("secret", "Secret", true, "")));
    EXPECT_TRUE(np_lobby_plan_entry_shown(&provider_, plan_entry("secret", "Secret", false, "")));
    EXPECT_TRUE(np_lobby_plan_entry_shown(&provider_, plan_entry("open", "Open", true, "")));
    provider_.hide_hidden_features = 0;
    EXPECT_TRUE(np_lobby_plan_entry_shown(&provider_, plan_entry("secret", "Secret", true, "")));
    // SetUp does not clear g_features, so the test empties it itself.
    g_features.clear();
}

TEST_F(LobbyModFiles, DownloadBarsOnlyWhileRunningAndTheButtonCountsTheMissing)
{
    // A download runs from 0 up to 99; 100 and negative states draw no bar.
    for (int state : {-2, -1, 100, 101}) EXPECT_FALSE(np_lobby_download_running(state)) << state;
    for (int state : {0, 50, 99}) EXPECT_TRUE(np_lobby_download_running(state)) << state;
    EXPECT_STREQ(np_lobby_download_label(1), "Download");
    EXPECT_STREQ(np_lobby_download_label(2), "Download All");
}

// One answer serves both slots, so each case below compares how the single and the whole download
// report the same code.
int g_download_answer = 0;
int download_mod(void *, int) { return g_download_answer; }
int download_all(void *) { return g_download_answer; }

TEST_F(LobbyModFiles, DownloadOutcomesGoToTheModStatus)
{
    fake_.table.download_mod = download_mod;
    fake_.table.download_all_mods = download_all;
    // Answer 0 clears the status. For a single mod, -2 gets its own "Already downloading" message
    // and 1 the general failure, while the download of all mods words both the same way. The
    // escaped bytes are a UTF-8 long dash.
    struct Case {
        int answer;
        const char *one, *all;
    } cases[] = {
        {0, "", ""},
        {-2, "Already downloading \xe2\x80\x94 let it finish, then get Voices.",
         "The download did not start. Leave and re-join to be offered these mods, or install them yourself."},
        {1, "Could not start the download for Voices.",
         "The download did not start. Leave and re-join to be offered these mods, or install them yourself."},
    };
    for (const Case &c : cases) {
        g_download_answer = c.answer;
        // Old text is planted before each call, so an empty status proves that a successful start
        // wipes the previous error.
        std::snprintf(model_->mods.mod_error, sizeof model_->mods.mod_error, "%s", "old");
        np_lobby_download_one(model_.get(), &fake_.table, 0, "Voices");
        EXPECT_STREQ(model_->mods.mod_error, c.one) << c.answer;
        std::snprintf(model_->mods.mod_error, sizeof model_->mods.mod_error, "%s", "old");
        np_lobby_download_all(model_.get(), &fake_.table);
        EXPECT_STREQ(model_->mods.mod_error, c.all) << c.answer;
    }
    // A client without the slot must report the same failure as a refusal. The status still holds
    // the message of the whole download from the loop, so leftover text cannot satisfy the check.
    fake_.table.download_mod = nullptr;
    np_lobby_download_one(model_.get(), &fake_.table, 0, "Voices");
    EXPECT_STREQ(model_->mods.mod_error, "Could not start the download for Voices.");
}

// The missing count is set apart from g_plan, so a test can change the button without editing the
// plan.
int g_missing = 0;
int plan_missing(void *) { return g_missing; }

TEST_F(LobbyModFilesPopup, GuestsPlanOffersDownloadForOneAndDownloadAllForMore)
{
    fake_.table.mod_plan_missing = plan_missing;
    g_plan = {plan_entry("a", "A", false, ""), plan_entry("b", "B", false, "")};
    model_->np.lobby_mods_open = true;
    // Same host window and two frames as the popup's helper, but drawing the Lobby Mods dialog. It
    // is called again after each change to g_missing.
    const auto draw_dialog = [this] {
        ui_.set_draw([this] {
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(ImVec2(900.0f, 700.0f));
            ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            draw_lobby_mods_dialog(model_.get(), &theme_, &fake_.table, false);
            ImGui::End();
        });
        ui_.frames(2);
    };
    ImRect r;
    g_missing = 2;
    draw_dialog();
    EXPECT_TRUE(ui_.item_rect("Lobby Mods", "Download All", &r));
    // Both plan entries are still not installed, so the label can only change because the client's
    // count dropped from 2 to 1.
    g_missing = 1;
    draw_dialog();
    EXPECT_TRUE(ui_.item_rect("Lobby Mods", "Download", &r));
    // The rect lookup goes by label, so this confirms that the plural button was replaced and not
    // merely joined by the single one.
    EXPECT_FALSE(ui_.item_rect("Lobby Mods", "Download All", &r));
    model_->np.lobby_mods_open = false;
}

} // namespace
