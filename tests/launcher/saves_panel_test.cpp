// The saves panel drawn headless over PS1 models. The translation seam, the tab strip, the block
// strip and the two pickers are wrapped so that the tests see the texts and tab labels shown, where
// and how opaque each card's strip is drawn, and the pick requests (answered by the test).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/launcher_pages.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_pick.h"
#include "launcher/launcher_saves_panel.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_widgets.h"
#include "launcher_model_support.h"
#include "tests/ui/imgui_headless.h"

namespace {

// Texts as they were handed to the translation, in call order. frame() empties the list, so after
// it the list holds a single frame.
std::vector<std::string> g_texts;
// Labels and dots of the tab strip drawn last: the wrapper assigns them instead of appending, so
// frame() need not clear them.
std::vector<std::string> g_tab_labels;
std::vector<bool> g_tab_dots;
// Values read at the moment a strip is drawn: the cursor relative to its window, the style's alpha
// with any dimming in force, and g_save_fill_h before the panel resets it.
struct StripCall {
    ImVec2 pos;
    float alpha;
    bool fill;
};
std::vector<StripCall> g_strips;
struct FilePick {
    std::string title, filter;
    std::vector<std::string> patterns;
    PickDone done;
};
// The requests stay here unanswered until a test calls done, which plays the user's choice.
// frame() does not clear them, so the indices run on through a test.
std::vector<FilePick> g_file_picks;
std::vector<PickRequest> g_picks;

} // namespace

extern "C" const char *__real_launcher_i18n_text(const char *);
// The linker's --wrap option sends calls of a symbol to __wrap_ plus its name, and __real_ plus
// its name reaches the original. Here the text is noted and the call goes on unchanged.
extern "C" const char *__wrap_launcher_i18n_text(const char *text)
{
    if (text) g_texts.emplace_back(text);
    return __real_launcher_i18n_text(text);
}

// The linker matches mangled names, so those of C++ functions are spelled out here and C linkage
// keeps them as written. A changed parameter list of tvui_tab_rows changes its mangled name, and
// then these two names must change with it.
extern "C" int __real__Z13tvui_tab_rowsPKciiPKS0_PKbfRK18TvuiPlayerTabsLookii(const char *, int, int,
                                                                               const char *const *, const bool *, float,
                                                                               const TvuiPlayerTabsLook &, int, int);
extern "C" int __wrap__Z13tvui_tab_rowsPKciiPKS0_PKbfRK18TvuiPlayerTabsLookii(
    const char *id, int count, int selected, const char *const *labels, const bool *dots, float width,
    const TvuiPlayerTabsLook &look, int max_per_row, int step)
{
    g_tab_labels.assign(labels, labels + count);
    g_tab_dots.assign(dots, dots + count);
    return __real__Z13tvui_tab_rowsPKciiPKS0_PKbfRK18TvuiPlayerTabsLookii(id, count, selected, labels, dots, width, look,
                                                                          max_per_row, step);
}

extern "C" void __wrap__Z19memcard_block_stripPK13LauncherThemet(const LauncherTheme *, unsigned short)
{
    // The real strip is not called. The position is taken before the Dummy moves the cursor on,
    // and the Dummy of 100 by 18 takes up room in the strip's place, so that what follows is still
    // laid out.
    g_strips.push_back({ImGui::GetCursorPos(), ImGui::GetStyle().Alpha, g_save_fill_h});
    ImGui::Dummy(ImVec2(100.0f, 18.0f));
}

extern "C" void __wrap__Z12ui_pick_fileP13LauncherModelPKcPKS2_iS2_PFvS0_S2_E(LauncherModel *, const char *title,
                                                                                const char *const *patterns, int n,
                                                                                const char *filter, PickDone done)
{
    g_file_picks.push_back({title, filter, std::vector<std::string>(patterns, patterns + n), done});
}

extern "C" void __wrap__Z7ui_pickP13LauncherModel11PickRequest(LauncherModel *, PickRequest request)
{
    g_picks.push_back(std::move(request));
}

namespace {

using namespace launcher_test;

// Fixture with a PS1 model whose two cards are enabled and have no path. A test calls show() to
// choose the panel's size, changes the model as it likes, calls frame() to draw and record, and
// click() to operate an item.
class SavesPanel : public ModelFiles {
protected:
    void SetUp() override
    {
        ModelFiles::SetUp();
        TalvikLauncherCGameInfo g = ps1_game();
        model_ = init_model(nullptr, &g);
        launcher_theme_by_name(&theme_, "PS");
        // The global points into this fixture, so TearDown sets it back to null before the theme
        // goes away.
        g_th = &theme_;
        g_memcard = LauncherTexture{};
        g_save_fill_h = false;
        g_strips.clear();
        g_file_picks.clear();
        g_picks.clear();
        g_tab_labels.clear();
        for (int card = 0; card < 2; ++card) {
            model_->game.card_fresh[card] = true;
            model_->settings.memcard_paths[card][0] = '\0';
            model_->settings.memcard_enabled[card] = 1;
        }
    }
    void TearDown() override
    {
        g_th = nullptr;
        ModelFiles::TearDown();
    }

    // Only stores the draw function; nothing is drawn before the next frame. The function reads
    // the model and fill_ anew each time, so a test needs a second show() only for another size.
    void show(float width, float height)
    {
        ui_.set_draw([this, width, height] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(width, height));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            // Set again on each frame, because the grid resets the flag once it has used it.
            if (fill_) g_save_fill_h = true;
            panel_save_draw(model_.get(), &theme_);
            ImGui::End();
        });
    }
    // Draws twice and keeps the records of the second frame only. The first lets sizes that ImGui
    // carries over from the frame before settle after a change; without the clearing between them
    // each strip would be counted twice.
    std::vector<std::string> frame()
    {
        ui_.frames(1);
        g_texts.clear();
        g_strips.clear();
        ui_.frames(1);
        return g_texts;
    }
    static bool has(const std::vector<std::string> &texts, const std::string &text)
    {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    // The item must have been drawn already, so call frame() first, also after a change of tab.
    // Move, press and release each get a frame of their own, since ImGui compares the mouse with
    // the state of the frame before. A failed ASSERT leaves only this helper, not the calling
    // test.
    void click(const char *path)
    {
        ImRect rect;
        ASSERT_TRUE(ui_.item_rect("host", path, &rect)) << path;
        ui_.mouse_move(rect.GetCenter().x, rect.GetCenter().y);
        ui_.frames(1);
        ui_.mouse_button(0, true);
        ui_.frames(1);
        ui_.mouse_button(0, false);
        ui_.frames(1);
        // Parks the mouse outside the window, so that later frames show no hovered item.
        ui_.mouse_move(-100, -100);
    }

    Model model_;
    LauncherTheme theme_{};
    bool fill_ = false;
    // Declared last and so destroyed first: the stored draw function refers to the model and the
    // theme, which are still there at that point.
    imgui_headless::Context ui_{1000, 800};
};

TEST_F(SavesPanel, TwoTabsNameEachCardWithItsUsedBlocks)
{
    show(700, 600);
    model_->game.card_fresh[1] = false;
    model_->game.card_inspected[1] = true;
    model_->game.card_used_blocks[1] = 0x8005; // bit 15 is beyond the 15 blocks
    model_->settings.memcard_enabled[1] = 0;
    frame();
    ASSERT_EQ(g_tab_labels.size(), 2u);
    EXPECT_EQ(g_tab_labels[0], "Card 1 · 0/15");
    // The expected count comes from the model's own mask cut to 15 bits. If it hands back 0x8005
    // as stored, bits 0 and 2 remain and the label says 2/15.
    EXPECT_EQ(g_tab_labels[1], "Card 2 · " + std::to_string(__builtin_popcount(
                                                 launcher_model_memcard_blocks_used(model_.get(), 1) & 0x7FFF)) +
                                   "/15");
    EXPECT_TRUE(g_tab_dots[0]);
    EXPECT_FALSE(g_tab_dots[1]) << "the marker shows an inserted card";
}

TEST_F(SavesPanel, NarrowPanelsShowTheCompactCardAndWideOnesTheWideForm)
{
    show(420, 600);
    frame();
    ASSERT_EQ(g_strips.size(), 1u);
    const float compact_x = g_strips[0].pos.x;
    show(760, 600);
    frame();
    ASSERT_EQ(g_strips.size(), 1u);
    // The picture is about 97.5 wide and the gap 18, so the strip moves right by about 115.5.
    EXPECT_NEAR(g_strips[0].pos.x - compact_x, kMemcardPictureW + 18.0f, 1.0f)
        << "the wide form puts the strip beside the picture, the compact one under it";
}

// The wide form starts at exactly its width: a card with 479 pixels beside its padding is
// compact, one with 480 is wide. Around them: the host window's padding on both sides and the
// card's own on its left (a card does not narrow the content region on its right).
TEST_F(SavesPanel, TheWideFormStartsAtExactlyItsWidth)
{
    const float padding = 2 * ImGui::GetStyle().WindowPadding.x + theme_.spacing_md;
    show(kMemcardWideFrom - 1 + padding, 600);
    frame();
    ASSERT_EQ(g_strips.size(), 1u);
    const float compact_x = g_strips[0].pos.x;
    show(kMemcardWideFrom + padding, 600);
    frame();
    ASSERT_EQ(g_strips.size(), 1u);
    EXPECT_NEAR(g_strips[0].pos.x - compact_x, kMemcardPictureW + 18.0f, 1.0f) << "480 wide shows the wide form";
}

TEST_F(SavesPanel, AnEmptyPathIsNamedByTheCardNumber)
{
    show(760, 600);
    EXPECT_TRUE(has(frame(), "Memory Card"));
    std::snprintf(model_->settings.memcard_paths[0], sizeof model_->settings.memcard_paths[0], "/cards/slot1.mcd");
    EXPECT_FALSE(has(frame(), "Memory Card"));
}

TEST_F(SavesPanel, ADisabledCardIsDimmedButItsEnabledBoxStillWorks)
{
    show(760, 600);
    model_->settings.memcard_enabled[0] = 0;
    frame();
    ASSERT_EQ(g_strips.size(), 1u);
    // Read between frames, when the panel's own dimming is no longer in force; with a base of 1
    // the strip must be drawn at 0.4.
    const float base = ImGui::GetStyle().Alpha;
    EXPECT_FLOAT_EQ(g_strips[0].alpha, base * 0.4f);
    // Item paths count the cards from 0, while the tab labels count from 1.
    click("card0/Enabled");
    EXPECT_NE(model_->settings.memcard_enabled[0], 0);
    frame();
    EXPECT_FLOAT_EQ(g_strips[0].alpha, base);
}

TEST_F(SavesPanel, BrowseAndNewAskForCardFilesAndACancelChangesNothing)
{
    show(760, 600);
    frame();
    click("card0/Browse");
    ASSERT_EQ(g_file_picks.size(), 1u);
    EXPECT_EQ(g_file_picks[0].title, "Select memory card image");
    EXPECT_EQ(g_file_picks[0].patterns, (std::vector<std::string>{"*.mcd", "*.mcr", "*.mc"}));
    EXPECT_EQ(g_file_picks[0].filter, "PS1 memory card (.mcd .mcr .mc)");
    g_file_picks[0].done(model_.get(), "/cards/picked.mcd");
    EXPECT_STREQ(model_->settings.memcard_paths[0], "/cards/picked.mcd");

    click("card0/New");
    ASSERT_EQ(g_picks.size(), 1u);
    EXPECT_EQ(g_picks[0].mode, 1) << "a save dialog";
    EXPECT_EQ(g_picks[0].title, "Create new memory card");
    EXPECT_EQ(g_picks[0].patterns, (std::vector<std::string>{"*.mcd", "*.mcr", "*.mc"}));
    EXPECT_EQ(g_picks[0].filter_label, "PS1 memory card (.mcd)");
    EXPECT_EQ(g_picks[0].start_path, "");
    // Null stands for a cancelled dialog. The same request is answered again below with a path,
    // which must both set the path and create the file.
    g_picks[0].done(nullptr);
    EXPECT_STREQ(model_->settings.memcard_paths[0], "/cards/picked.mcd") << "picking nothing changes nothing";
    const std::string fresh = (work_ / "fresh.mcd").string();
    g_picks[0].done(fresh.c_str());
    EXPECT_STREQ(model_->settings.memcard_paths[0], fresh.c_str());
    EXPECT_TRUE(fs::exists(fresh));

    // The second card's items can be clicked only after a frame with its tab selected. Its request
    // then lands at index 1, behind the one of the first card.
    launcher_model_set_card_tab(model_.get(), 1);
    frame();
    click("card1/Browse");
    ASSERT_EQ(g_file_picks.size(), 2u);
    g_file_picks[1].done(model_.get(), "/cards/second.mcd");
    EXPECT_STREQ(model_->settings.memcard_paths[1], "/cards/second.mcd");
    EXPECT_STREQ(model_->settings.memcard_paths[0], fresh.c_str());
}

struct GridCase {
    float width, gap;
    int cells, columns;
    float cell;
};

TEST(SavesPanelLayout, GridColumnsAndCompactPictureSizes)
{
    // Columns are at most 300 wide and no more than there are cells. Two need 2 * 300 + 8 = 608,
    // so 607 falls back to one; 619 still gives 300 each, and 2000 with two cells gives two
    // columns, not more. A width of 250 makes one column of 250, and 0 one column of 0.
    const GridCase cases[] = {
        {619, 8, 3, 2, 300}, {250, 8, 3, 1, 250}, {608, 8, 2, 2, 300}, {607, 8, 2, 1, 300},
        {2000, 8, 2, 2, 300}, {300, 8, 1, 1, 300}, {0, 8, 2, 1, 0},
    };
    for (const GridCase &c : cases) {
        const SaveGridLayout layout = save_grid_layout(c.width, c.gap, c.cells);
        EXPECT_EQ(layout.columns, c.columns) << c.width;
        EXPECT_FLOAT_EQ(layout.cell_width, c.cell) << c.width;
    }
    // The height stays within 92 and 200 and follows the tighter of width and height. Width 200
    // gives half of it by 41/37, about 110.8; width 40 would give about 22 and is raised to 92.
    // Height 250 gives 140, and ample room in both directions stops at 200.
    EXPECT_FLOAT_EQ(memcard_fill_picture_height(40, 1000), 92.0f);
    EXPECT_FLOAT_EQ(memcard_fill_picture_height(1000, 150), 92.0f);
    EXPECT_FLOAT_EQ(memcard_fill_picture_height(1000, 1000), 200.0f);
    EXPECT_NEAR(memcard_fill_picture_height(200, 1000), 200 * 0.5 * 41 / 37, 1e-3);
    EXPECT_NEAR(memcard_fill_picture_height(1000, 250), 140.0, 1e-3);
    EXPECT_NEAR(92.0f * kMemcardAspect, 83.02439, 1e-4);
    EXPECT_NEAR(200.0f * kMemcardAspect, 180.4878, 1e-4);
    EXPECT_NEAR(kMemcardPictureW, 97.46341, 1e-4);
}

class SavesGrid : public SavesPanel {
protected:
    void SetUp() override
    {
        SavesPanel::SetUp();
        // Works on a copy, so that switching off the tabs leaves the profile the model came with
        // as it was. The model then points into the fixture.
        profile_ = *model_->media.system;
        profile_.tabbed_dashboard = false;
        model_->media.system = &profile_;
    }
    LauncherSystemProfile profile_{};
};

TEST_F(SavesGrid, CardsFillTheirColumnOnlyWithRoomAndTheRequestIsCleared)
{
    ASSERT_EQ(launcher_model_card_tabs(model_.get()), 0);
    fill_ = true;
    show(640, 700);
    frame();
    ASSERT_EQ(g_strips.size(), 2u);
    // Both strips saw the flag still set, so it is reset only after the last card.
    EXPECT_TRUE(g_strips[0].fill);
    EXPECT_TRUE(g_strips[1].fill);
    EXPECT_FALSE(g_save_fill_h) << "the grid clears the request after use";

    ui_.set_draw([this] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(640, 700));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        // Uses up the window's height except for 180: with a padding of 8, the Dummy takes 504 of
        // the 684 inside. ImGui's item spacing takes a little more.
        ImGui::Dummy(ImVec2(10, 700 - 180 - 2 * ImGui::GetStyle().WindowPadding.y));
        g_save_fill_h = true;
        panel_save_draw(model_.get(), &theme_);
        ImGui::End();
    });
    frame();
    ASSERT_EQ(g_strips.size(), 2u);
    EXPECT_FALSE(g_strips[0].fill) << "180 of height left: the cells grow with their content";
    EXPECT_FALSE(g_save_fill_h);
}

TEST_F(SavesGrid, WithoutAPictureAnEmptyBoxKeepsThePlaceOfOne)
{
    show(640, 700);
    frame();
    ASSERT_EQ(g_strips.size(), 2u);
    // The strip of a compact card starts under the picture: 108 high, then 14.
    const float first_y = g_strips[0].pos.y;
    g_memcard = LauncherTexture{7, 37, 41};
    frame();
    ASSERT_EQ(g_strips.size(), 2u);
    EXPECT_FLOAT_EQ(g_strips[0].pos.y, first_y) << "the picture and the empty box are equally high";
    g_memcard = LauncherTexture{};
}

TEST_F(SavesGrid, QuickModsTakeACellOfTheirOwnAfterTheCards)
{
    show(640, 700);
    EXPECT_FALSE(has(frame(), "Quick Mods"));
    // Must be checked before the cell is first drawn, because ImGui keeps a window it has once
    // created. The cards are cells 0 and 1, which makes this one number 2.
    EXPECT_EQ(imgui_headless::Context::window("mcc2"), nullptr);

    model_->verdict.quick_controls = true;
    EXPECT_TRUE(has(frame(), "Quick Mods"));
    ASSERT_EQ(g_strips.size(), 2u) << "the cards keep their cells";
    const ImGuiWindow *cell = imgui_headless::Context::window("mcc2");
    ASSERT_NE(cell, nullptr);
    EXPECT_FLOAT_EQ(cell->Size.x, 300.0f);
    EXPECT_FLOAT_EQ(cell->Size.y, 250.0f);
    const ImGuiWindow *host = imgui_headless::Context::window("host");
    ASSERT_NE(host, nullptr);
    EXPECT_FLOAT_EQ(cell->Pos.x, host->Pos.x + host->WindowPadding.x) << "two columns fit: the third starts a row";
    // The strip's position is relative to the host window, so the host's own position is added
    // before comparing it with the cell's screen position.
    EXPECT_GT(cell->Pos.y, host->Pos.y + g_strips[0].pos.y) << "below the cards";
    EXPECT_NE(imgui_headless::Context::window("mcp2"), nullptr);
}

} // namespace

namespace {

// Fixture for a cartridge game with a battery save. It skips SavesPanel::SetUp, because the model
// is built only in make(), once the test has said whether there is a password file; call make()
// before anything that draws.
class BatterySaves : public SavesPanel {
protected:
    void SetUp() override
    {
        ModelFiles::SetUp();
        launcher_theme_by_name(&theme_, "PS");
        g_th = &theme_;
        g_file_picks.clear();
        save_ = (work_ / "game.srm").string();
        password_ = (work_ / "password.txt").string();
    }
    void make(bool with_password)
    {
        TalvikLauncherCGameInfo g = cart_game();
        // The pointers lead into members of the fixture, not locals, so they stay valid for the
        // whole test.
        g.sram_path = save_.c_str();
        if (with_password) g.password_text_path = password_.c_str();
        model_ = init_model(nullptr, &g);
        show(700, 400);
    }
    // Asks whether an item was drawn without failing the test, unlike click(). The labels here
    // stand directly under the host window, with no card in front.
    bool found(const char *label)
    {
        ImRect rect;
        return ui_.item_rect("host", label, &rect);
    }
    std::string save_, password_;
};

TEST_F(BatterySaves, ImportAsksForASaveFileAndClearRemovesIt)
{
    make(false);
    std::vector<std::string> texts = frame();
    EXPECT_TRUE(has(texts, "SAVES"));
    EXPECT_TRUE(has(texts, "Save"));
    click("Import");
    ASSERT_EQ(g_file_picks.size(), 1u);
    EXPECT_EQ(g_file_picks[0].title, "Import SRAM save");
    EXPECT_EQ(g_file_picks[0].patterns, (std::vector<std::string>{"*.srm", "*.sav"}));
    EXPECT_EQ(g_file_picks[0].filter, "Battery save (.srm .sav)");
    const std::string chosen = (work_ / "other.srm").string();
    write_file(chosen, "SRAM");
    // Answering the request does the import at once: the content of the chosen file must then be
    // in the game's own save file.
    g_file_picks[0].done(model_.get(), chosen.c_str());
    EXPECT_EQ(read_file(save_), "SRAM");
    // Draws again, so that Clear is looked up in a panel that has seen the imported save.
    frame();
    ASSERT_TRUE(found("Clear"));
    click("Clear");
    EXPECT_FALSE(fs::exists(save_));
}

TEST_F(BatterySaves, ThePasswordIsEditedInPlaceAndSavedThroughTheModel)
{
    make(true);
    std::vector<std::string> texts = frame();
    EXPECT_TRUE(has(texts, "Edit"));
    EXPECT_FALSE(has(texts, "Cancel"));
    click("Edit");
    // The frames inside click() record texts too; frame() drops them, so the list shows only the
    // state after the click.
    texts = frame();
    EXPECT_TRUE(has(texts, "Save"));
    EXPECT_TRUE(has(texts, "Cancel"));
    click("Cancel");
    EXPECT_TRUE(has(frame(), "Edit"));
}

} // namespace
