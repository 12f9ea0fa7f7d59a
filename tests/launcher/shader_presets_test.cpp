// The shader presets found under assets/shaders in a program folder of the test process's own (the
// folder is resolved once, so each test empties and fills it): which files are listed, their names,
// which preset a stored path names from any working folder, and the shader row drawn headless.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/launcher_shader_presets.h"
#include "launcher/launcher_widgets.h"
#include "settings_panels_support.h"

namespace {

namespace fs = std::filesystem;
using panels_test::PanelFrame;

// Checks how files in the shaders folder become a sorted list of labels, how a stored path finds
// its preset again, and what the drawn row writes into the settings. SetUp empties the folder and
// notes the working folder; TearDown removes the test files and goes back there. The list tests
// create files with touch(), refresh the global list and compare it, while the row tests only draw
// and click. The preset list is shared by the whole process, so it shows a test's files only after
// a refresh.
class ShaderPresets : public ::testing::Test {
protected:
    void SetUp() override
    {
        shaders_ = panels_test::program_folder() / "assets" / "shaders";
        fs::remove_all(shaders_);
        fs::create_directories(shaders_);
        old_cwd_ = fs::current_path();
        launcher_theme_by_name(&theme_, "PS");
        // The theme pointer is global, so it has to be set to this fixture's own theme before a
        // row is drawn.
        g_th = &theme_;
        model_->options.shader_offered = true;
    }
    void TearDown() override
    {
        // Goes first because a test may still be standing in the work folder that is removed next,
        // and later relative paths depend on the working folder.
        fs::current_path(old_cwd_);
        fs::remove_all(panels_test::program_folder() / "work");
        fs::remove_all(shaders_);
    }
    // Creates the folders in between, so nested names can be given directly.
    void touch(const std::string &relative)
    {
        const fs::path path = shaders_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "void main() {}\n";
    }
    static std::vector<std::string> labels()
    {
        std::vector<std::string> out;
        for (const ShaderPresetEntry &e : g_shader_presets) out.push_back(e.label);
        return out;
    }

    fs::path shaders_;
    fs::path old_cwd_;
    LauncherTheme theme_{};
    std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
};

TEST_F(ShaderPresets, TheFolderIsBesideTheProgram)
{
    EXPECT_EQ(fs::path(shader_preset_folder()), shaders_);
}

TEST_F(ShaderPresets, ListsVisiblePresetFilesSortedByLabel)
{
    touch("crt.glsl");
    touch("scanline/soft_glow.glsl");
    // Checks that an extension in capitals is accepted as well.
    touch("Bright.GLSLP");
    touch("notes.txt");
    // Only the last extension counts, so this one is left out.
    touch("shader.glsl.bak");
    touch("_private/hidden.glsl");
    touch(".cache/hidden.glsl");
    // A leading underscore or dot hides everything beneath a folder, at this depth too.
    touch("deep/_draft/hidden.glsl");
    touch("_underscore.glsl");
    touch(".dot.glsl");
    // A folder whose name ends like a preset must not be listed.
    fs::create_directories(shaders_ / "folder.glsl");
    refresh_shader_presets();
    EXPECT_EQ(labels(), (std::vector<std::string>{"Bright", "Crt", "Scanline Soft Glow"}));
    ASSERT_EQ(g_shader_presets.size(), 3u);
    EXPECT_EQ(g_shader_presets[2].path, (shaders_ / "scanline/soft_glow.glsl").generic_string());
}

TEST_F(ShaderPresets, LinksToFilesAreListed)
{
    // The real file lies in a hidden folder, so the one label expected can only come from the
    // link.
    touch("_store/real.glsl");
    fs::create_symlink(shaders_ / "_store/real.glsl", shaders_ / "linked.glsl");
    fs::create_symlink(shaders_ / "missing.glsl", shaders_ / "dangling.glsl");
    // A link back to the folder itself: following it would lead round in circles or list presets
    // twice.
    fs::create_directory_symlink(shaders_, shaders_ / "loop");
    refresh_shader_presets();
    EXPECT_EQ(labels(), (std::vector<std::string>{"Linked"}));
}

TEST_F(ShaderPresets, LabelsTurnSeparatorsIntoCapitalisedWords)
{
    const struct {
        const char *relative;
        const char *label;
    } cases[] = {{"scanline/soft_glow.glsl", "Scanline Soft Glow"},
                 {"crt-royale.glslp", "Crt Royale"},
                 {"a__b.glsl", "A  B"},
                 {"already Upper.glsl", "Already Upper"},
                 {"x.y.glsl", "X.y"},
                 {"9lives.glsl", "9lives"}};
    for (const auto &c : cases) EXPECT_EQ(shader_preset_label(c.relative), c.label) << c.relative;
}

TEST_F(ShaderPresets, EqualLabelsKeepBothEntries)
{
    // The two names differ only in separator and extension, so they give the same label and must
    // not be merged.
    touch("soft_glow.glsl");
    touch("soft-glow.glslp");
    refresh_shader_presets();
    EXPECT_EQ(labels(), (std::vector<std::string>{"Soft Glow", "Soft Glow"}));
}

TEST_F(ShaderPresets, MissingFolderListsNothing)
{
    touch("crt.glsl");
    refresh_shader_presets();
    ASSERT_EQ(g_shader_presets.size(), 1u);
    // The refresh has to drop the entry found before, not just cope with the missing folder.
    fs::remove_all(shaders_);
    refresh_shader_presets();
    EXPECT_TRUE(g_shader_presets.empty());
}

TEST_F(ShaderPresets, AStoredPathMatchesItsPresetFromAnyWorkingFolder)
{
    touch("scanline/soft_glow.glsl");
    const std::string preset = (shaders_ / "scanline/soft_glow.glsl").generic_string();
    const fs::path elsewhere = panels_test::program_folder() / "work" / "deeper";
    fs::create_directories(elsewhere);
    // A path starting at assets must be taken from the program folder, since it matches even when
    // the working folder is the root.
    for (const fs::path &cwd : {panels_test::program_folder(), elsewhere, fs::path("/")}) {
        fs::current_path(cwd);
        EXPECT_TRUE(shader_path_matches(preset, "assets/shaders/scanline/soft_glow.glsl")) << cwd;
        EXPECT_TRUE(shader_path_matches(preset, preset.c_str())) << cwd;
        EXPECT_FALSE(shader_path_matches(preset, "assets/shaders/scanline/other.glsl")) << cwd;
    }
    fs::current_path(elsewhere);
    // From work/deeper two steps up reach the program folder, so a path relative to the working
    // folder matches too.
    EXPECT_TRUE(shader_path_matches(preset, "../../assets/shaders/scanline/soft_glow.glsl"));
    EXPECT_FALSE(shader_path_matches(preset, ""));
    EXPECT_FALSE(shader_path_matches(preset, nullptr));
}

TEST_F(ShaderPresets, EmptyListAndNoPathShowNoneWithClearDisabled)
{
    PanelFrame ui{[this] { draw_shader_row(model_.get(), &theme_); }};
    ui.frame();
    EXPECT_TRUE(ui.said("Shader"));
    EXPECT_TRUE(ui.shown("None"));
    ASSERT_TRUE(ui.button("Clear"));
    EXPECT_TRUE(ui.button("Clear")->disabled);
    EXPECT_FALSE(ui.button("Browse")->disabled);

    model_->options.shader_offered = false;
    ui.frame();
    EXPECT_FALSE(ui.said("Shader"));
}

TEST_F(ShaderPresets, ChoosingAPresetStoresItsPathForTheOpenGlOutput)
{
    touch("crt.glsl");
    fs::create_directories(panels_test::program_folder() / "work");
    // The working folder lies one level below the program folder, so the stored path must begin
    // with a single step up.
    fs::current_path(panels_test::program_folder() / "work");
    PanelFrame ui{[this] { draw_shader_row(model_.get(), &theme_); }};
    ui.frame();
    ImRect combo;
    ASSERT_TRUE(ui.item_rect("shader_row/##shader_preset", &combo));
    ui.click_at(combo.GetCenter());
    // ImGui puts a combo's list into a popup window of its own whose name begins like this, so the
    // entry is looked up there and not in the row.
    ImGuiWindow *popup = imgui_headless::Context::window("##Combo_");
    ASSERT_TRUE(popup);
    ImRect entry;
    // The number after ## is hidden in the list and keeps entries with equal labels apart.
    ASSERT_TRUE(ui.ui.item_rect(popup->Name, "Crt##0", &entry));
    ui.click_at(entry.GetCenter());
    EXPECT_STREQ(model_->settings.shader_path, "../assets/shaders/crt.glsl");
    EXPECT_EQ(model_->settings.renderer, 1);
    EXPECT_EQ(model_->settings.output_method, 2);
    ui.frame();
    EXPECT_TRUE(ui.shown("Crt"));
    EXPECT_FALSE(ui.button("Clear")->disabled);
}

TEST_F(ShaderPresets, TheProgramRelativeFamilyStoresThePathUnderAssets)
{
    touch("sub/crt.glsl");
    // This system name selects the other way of storing: the path begins at assets, although the
    // working folder is the root.
    model_->game.system_name = "SUPER NINTENDO";
    fs::current_path("/");
    PanelFrame ui{[this] { draw_shader_row(model_.get(), &theme_); }};
    ui.frame();
    ImRect combo;
    ASSERT_TRUE(ui.item_rect("shader_row/##shader_preset", &combo));
    ui.click_at(combo.GetCenter());
    ImGuiWindow *popup = imgui_headless::Context::window("##Combo_");
    ASSERT_TRUE(popup);
    ImRect entry;
    ASSERT_TRUE(ui.ui.item_rect(popup->Name, "Sub Crt##0", &entry));
    ui.click_at(entry.GetCenter());
    EXPECT_STREQ(model_->settings.shader_path, "assets/shaders/sub/crt.glsl");
    ui.frame();
    EXPECT_TRUE(ui.shown("Sub Crt")) << "the stored path still names the preset";
}

TEST_F(ShaderPresets, AStoredPathOfNoPresetIsCustom)
{
    touch("crt.glsl");
    // The path matches no listed preset, so the row says Custom instead of None, and Clear must
    // then empty it.
    std::snprintf(model_->settings.shader_path, sizeof model_->settings.shader_path, "%s", "/nowhere/mine.glsl");
    PanelFrame ui{[this] { draw_shader_row(model_.get(), &theme_); }};
    ui.frame();
    EXPECT_TRUE(ui.said("Custom"));
    ui.click_at(ui.button("Clear")->rect.GetCenter());
    EXPECT_STREQ(model_->settings.shader_path, "");
}

} // namespace
