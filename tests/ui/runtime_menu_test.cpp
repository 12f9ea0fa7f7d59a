// The fallback game menu over a fake drive roster: its items and texts, opening and switching off,
// inserting a disc, and the overlay images the presenters composite.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/fake_neighbours.h"
#include "ui/psx_disc_tray.h"
#include "ui/psx_host_menu.h"
#include "ui/psx_runtime_menu.h"

namespace {

using ui_test::fakes;
using ui_test::reset_fakes;
using ui_test::set_roster;

constexpr int kBack = TALVIK_RUNTIME_UI_INPUT_BACK;
constexpr int kDown = TALVIK_RUNTIME_UI_INPUT_DOWN;
constexpr int kRight = TALVIK_RUNTIME_UI_INPUT_RIGHT;
constexpr int kLeft = TALVIK_RUNTIME_UI_INPUT_LEFT;
constexpr int kAccept = TALVIK_RUNTIME_UI_INPUT_ACCEPT;

class RuntimeMenu : public testing::Test {
protected:
    void SetUp() override
    {
        reset_fakes();
        psx_disc_tray_set_host_hook(nullptr, nullptr);
    }
    void TearDown() override
    {
        psx_runtime_menu_close();
        psx_runtime_menu_set_fallback_enabled(1);
        reset_fakes();
    }

    static TalvikRuntimeUi *ui() { return psx_runtime_menu_model(); }

    // The rows now shown as "label=value" (value left out for section and folder rows), "(off)" for
    // disabled ones.
    static std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        for (size_t n = 0; n < talvik_runtime_ui_view_row_count(ui()); ++n) {
            TalvikRuntimeUiRow row;
            talvik_runtime_ui_view_row(ui(), n, &row);
            std::string text = row.label;
            if (row.item) text += "=" + std::string(row.value);
            if (!row.enabled) text += " (off)";
            out.push_back(text);
        }
        return out;
    }

    // Opens the menu on the Disc section's page.
    static void open_disc_page()
    {
        ASSERT_EQ(psx_runtime_menu_open(), 1);
        psx_runtime_menu_input(kAccept, 0);
        ASSERT_EQ(ui()->in_section, 1);
    }

    static std::string status() { return ui()->status_frames > 0 ? ui()->status : ""; }
};

using Rows = std::vector<std::string>;

TEST_F(RuntimeMenu, ItemsTitleHintsAndTheDiscRange)
{
    set_roster({"/d/one.cue", "/d/two.cue", "/d/three.cue"}, 2);
    psx_runtime_menu_init();
    ASSERT_NE(ui(), nullptr);
    EXPECT_STREQ(ui()->desc.title, "Game menu");
    EXPECT_STREQ(ui()->desc.platform, "psx");
    EXPECT_STREQ(ui()->desc.accept_hint, "Enter / Cross");
    EXPECT_STREQ(ui()->desc.back_hint, "Esc / Circle");
    ASSERT_EQ(ui()->desc.item_count, 3u);
    const TalvikRuntimeUiItem *items = ui()->desc.items;
    EXPECT_STREQ(items[0].id, "media.disc");
    EXPECT_EQ(items[0].kind, static_cast<u32>(TALVIK_RUNTIME_UI_INTEGER));
    EXPECT_EQ(items[0].min, 1);
    EXPECT_EQ(items[0].max, 3);
    EXPECT_EQ(items[0].step, 1);
    EXPECT_STREQ(items[1].id, "media.insert");
    EXPECT_STREQ(items[2].id, "system.resume");
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 0);

    ASSERT_EQ(psx_runtime_menu_open(), 1);
    EXPECT_STREQ(ui()->desc.subtitle, "Mounted: Disc 2");
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 2);
    EXPECT_EQ(rows(), (Rows{"Disc", "Game"}));
    psx_runtime_menu_input(kAccept, 0);
    EXPECT_EQ(rows(), (Rows{"Selected disc=2", "Insert disc and resume=>"}));

    set_roster({}, 0);
    psx_runtime_menu_init();
    EXPECT_EQ(ui()->desc.items[0].max, 1);
}

TEST_F(RuntimeMenu, SubtitlesAndDisabledDiscItems)
{
    struct Case {
        std::vector<std::string> paths;
        int selected;
        int netplay;
        const char *subtitle;
        int disc;
        Rows disc_page;
    };
    const Case cases[] = {
        {{"/d/one.cue", "/d/two.cue"}, 1, 0, "Mounted: Disc 1", 1, {"Selected disc=1", "Insert disc and resume=>"}},
        {{"/d/one.cue", "/d/two.cue"}, 0, 0, "No disc inserted", 1, {"Selected disc=1", "Insert disc and resume=>"}},
        {{}, 0, 0, "No disc roster configured", 1,
         {"Selected disc=1 (off)", "Insert disc and resume=> (off)"}},
    };
    for (const Case &c : cases) {
        set_roster(c.paths, c.selected);
        fakes().netplay = c.netplay;
        psx_runtime_menu_init();
        open_disc_page();
        EXPECT_STREQ(ui()->desc.subtitle, c.subtitle);
        EXPECT_EQ(psx_runtime_menu_selected_disc(), c.disc);
        EXPECT_EQ(rows(), c.disc_page) << c.subtitle;
        psx_runtime_menu_close();
    }
    // During netplay the disc items are disabled too (seen on a menu opened before netplay began).
    set_roster({"/d/one.cue", "/d/two.cue"}, 1);
    psx_runtime_menu_init();
    open_disc_page();
    fakes().netplay = 1;
    EXPECT_EQ(rows(), (Rows{"Selected disc=1 (off)", "Insert disc and resume=> (off)"}));
    psx_runtime_menu_input(kBack, 0);
    psx_runtime_menu_input(kDown, 0);
    psx_runtime_menu_input(kAccept, 0);
    EXPECT_EQ(rows(), (Rows{"Resume=>"}));
}

TEST_F(RuntimeMenu, NetplayAndAProviderKeepTheMenuShut)
{
    set_roster({"/d/one.cue"}, 1);
    psx_runtime_menu_init();
    fakes().netplay = 1;
    EXPECT_EQ(psx_runtime_menu_open(), 0);
    EXPECT_EQ(psx_runtime_menu_is_open(), 0);
    fakes().netplay = 0;
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    // Attaching a provider switches the fallback off: closed, and it cannot reopen.
    psx_runtime_menu_set_fallback_enabled(0);
    EXPECT_EQ(psx_runtime_menu_is_open(), 0);
    EXPECT_EQ(psx_runtime_menu_open(), 0);
    psx_runtime_menu_input(TALVIK_RUNTIME_UI_INPUT_TOGGLE, 0);
    EXPECT_EQ(psx_runtime_menu_open(), 0);
    psx_runtime_menu_set_fallback_enabled(1);
    EXPECT_EQ(psx_runtime_menu_open(), 1);
    // A new session's menu starts switched on.
    psx_runtime_menu_set_fallback_enabled(0);
    psx_runtime_menu_init();
    EXPECT_EQ(psx_runtime_menu_open(), 1);
}

TEST_F(RuntimeMenu, SelectingADiscObeysTheRosterTheMenuAndNetplay)
{
    set_roster({"/d/one.cue", "/d/two.cue"}, 1);
    psx_runtime_menu_init();
    EXPECT_EQ(psx_runtime_menu_select_disc(2), 0) << "closed";
    open_disc_page();
    EXPECT_EQ(psx_runtime_menu_select_disc(3), 0);
    EXPECT_EQ(psx_runtime_menu_select_disc(0), 0);
    EXPECT_EQ(psx_runtime_menu_select_disc(2), 1);
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 2);
    fakes().netplay = 1;
    EXPECT_EQ(psx_runtime_menu_select_disc(1), 0);
    fakes().netplay = 0;

    // Through the model: right and left move within 1..2.
    psx_runtime_menu_input(kLeft, 0);
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 1);
    psx_runtime_menu_input(kLeft, 0);
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 1);
    psx_runtime_menu_input(kRight, 1);
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 2);
    EXPECT_EQ(status(), "Saved");
    // Codes outside 0..6 are ignored.
    psx_runtime_menu_input(7, 0);
    psx_runtime_menu_input(-1, 0);
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 2);
    EXPECT_EQ(ui()->row, 0u);
}

TEST_F(RuntimeMenu, TheSetCallbackAcceptsOnlyWhileOpenOutsideNetplayAndInRange)
{
    set_roster({"/d/one.cue", "/d/two.cue"}, 1);
    psx_runtime_menu_init();
    const TalvikRuntimeUiItem *disc = &ui()->desc.items[0];
    // Closed: refused.
    EXPECT_EQ(ui()->desc.set(ui()->desc.user, disc, 2), 0);
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    EXPECT_EQ(ui()->desc.set(ui()->desc.user, disc, 3), 0);
    EXPECT_EQ(ui()->desc.set(ui()->desc.user, disc, 0), 0);
    fakes().netplay = 1;
    EXPECT_EQ(ui()->desc.set(ui()->desc.user, disc, 2), 0);
    fakes().netplay = 0;
    EXPECT_EQ(ui()->desc.set(ui()->desc.user, disc, 2), 1);
    int value = 0;
    EXPECT_EQ(ui()->desc.get(ui()->desc.user, &ui()->desc.items[2], &value), 1);
    EXPECT_EQ(value, 2);
}

TEST_F(RuntimeMenu, InsertingADisc)
{
    struct Case {
        const char *name;
        std::vector<std::string> paths;
        int selected;
        std::set<int> failing;
        int netplay;
        int disc;
        int result;
        const char *status;
        const char *subtitle;
        int mounted_after;
    };
    const Case cases[] = {
        {"success", {"/d/one.cue", "/d/two.cue"}, 1, {}, 0, 2, 1, "", "Mounted: Disc 1", 2},
        {"open failed", {"/d/one.cue", "/d/two.cue"}, 1, {2}, 0, 2, 0,
         "Could not open that disc. Check its image files and try again.", "No disc inserted", 0},
        {"netplay", {"/d/one.cue", "/d/two.cue"}, 1, {}, 1, 2, 0, "Disc changes are unavailable in this game mode.",
         "Mounted: Disc 1", 1},
        // Nothing is mounted afterwards, so the subtitle says so, roster or not.
        {"no roster", {}, 0, {}, 0, 1, 0, "Disc changes are unavailable in this game mode.", "No disc inserted", 0},
    };
    for (const Case &c : cases) {
        set_roster(c.paths, c.selected);
        fakes().failing = c.failing;
        psx_runtime_menu_init();
        ASSERT_EQ(psx_runtime_menu_open(), 1);
        if (c.disc != psx_runtime_menu_selected_disc()) {
            ASSERT_EQ(psx_runtime_menu_select_disc(c.disc), 1);
        }
        fakes().netplay = c.netplay;
        EXPECT_EQ(psx_runtime_menu_insert(), c.result) << c.name;
        EXPECT_EQ(psx_runtime_menu_is_open(), c.result ? 0 : 1) << c.name;
        EXPECT_EQ(status(), c.status) << c.name;
        EXPECT_STREQ(ui()->desc.subtitle, c.subtitle) << c.name;
        EXPECT_EQ(fakes().selected, c.mounted_after) << c.name;
        // The change went through the tray as the menu's.
        const PsxDiscTrayChange *ring = nullptr;
        const u64 total = psx_disc_tray_log(&ring);
        EXPECT_EQ(ring[(total - 1) % PSX_DISC_TRAY_LOG_SIZE].origin, PSX_DISC_TRAY_FROM_MENU) << c.name;
        EXPECT_EQ(ring[(total - 1) % PSX_DISC_TRAY_LOG_SIZE].requested, c.disc) << c.name;
        psx_runtime_menu_close();
        reset_fakes();
    }
    // Closed: nothing is inserted.
    set_roster({"/d/one.cue", "/d/two.cue"}, 1);
    psx_runtime_menu_init();
    const u64 before = psx_disc_tray_log(nullptr);
    EXPECT_EQ(psx_runtime_menu_insert(), 0);
    EXPECT_EQ(psx_disc_tray_log(nullptr), before);
}

TEST_F(RuntimeMenu, TheMenusActionsFromItsPages)
{
    set_roster({"/d/one.cue", "/d/two.cue"}, 1);
    fakes().failing = {2};
    psx_runtime_menu_init();
    open_disc_page();
    psx_runtime_menu_input(kRight, 0); // disc 2
    psx_runtime_menu_input(kDown, 0);
    psx_runtime_menu_input(kAccept, 0); // insert: fails, stays open with its message
    EXPECT_EQ(psx_runtime_menu_is_open(), 1);
    EXPECT_EQ(status(), "Could not open that disc. Check its image files and try again.");
    fakes().failing.clear();
    psx_runtime_menu_input(kAccept, 0);
    EXPECT_EQ(psx_runtime_menu_is_open(), 0);
    EXPECT_EQ(fakes().selected, 2);

    // Resume closes the menu without a change.
    const u64 before = psx_disc_tray_log(nullptr);
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    psx_runtime_menu_input(kDown, 0);
    psx_runtime_menu_input(kAccept, 0);
    EXPECT_EQ(rows(), (Rows{"Resume=>"}));
    psx_runtime_menu_input(kAccept, 0);
    EXPECT_EQ(psx_runtime_menu_is_open(), 0);
    EXPECT_EQ(psx_disc_tray_log(nullptr), before);
}

TEST_F(RuntimeMenu, OpeningClearsAnOldStatus)
{
    set_roster({}, 0);
    psx_runtime_menu_init();
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    talvik_runtime_ui_set_status(ui(), "old news");
    psx_runtime_menu_close();
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    EXPECT_EQ(status(), "");
}

// ---- Overlay images ----

TEST_F(RuntimeMenu, TheOverlayImageExistsOnlyWhileOpen)
{
    set_roster({"/d/one.cue"}, 1);
    psx_runtime_menu_init();
    const u32 *pixels = reinterpret_cast<const u32 *>(1);
    int width = -1, height = -1;
    EXPECT_EQ(psx_runtime_menu_overlay_image(&pixels, &width, &height), 0);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    EXPECT_EQ(psx_runtime_menu_overlay_image(nullptr, nullptr, nullptr), 0);

    ASSERT_EQ(psx_runtime_menu_open(), 1);
    ASSERT_EQ(psx_runtime_menu_overlay_image(&pixels, &width, &height), 1);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    // 0xFF10151C under the default backdrop (alpha 130): 16 * 125 / 255 = 7, 21 * 125 / 255 = 10,
    // 28 * 125 / 255 = 13; the panel's outline (psx accent) at x = 76 on rows 2560 bytes apart.
    EXPECT_EQ(pixels[0], 0xFF070A0Du);
    EXPECT_EQ(pixels[639 + 479 * 640], 0xFF070A0Du);
    EXPECT_EQ(pixels[76 + 240 * 640], 0xFF2D7CFFu);
    EXPECT_EQ(pixels[563 + 240 * 640], 0xFF2D7CFFu);
    EXPECT_EQ(pixels[75 + 240 * 640], 0xFF070A0Du);

    // Re-rendered on every call: the selection bar follows the selected section (row 0 at y 70,
    // row 1 at y 100), and the old picture does not show through.
    const u32 selection = 0xFF202C45u;
    EXPECT_EQ(pixels[84 + 70 * 640], selection);
    psx_runtime_menu_input(kDown, 0);
    ASSERT_EQ(psx_runtime_menu_overlay_image(&pixels, nullptr, nullptr), 1);
    EXPECT_NE(pixels[84 + 70 * 640], selection);
    EXPECT_EQ(pixels[84 + 100 * 640], selection);
    EXPECT_EQ(pixels[0], 0xFF070A0Du);
}

TEST_F(RuntimeMenu, TheHostMenuImageIsTheMenuElseTheSaveStatePanel)
{
    set_roster({"/d/one.cue"}, 1);
    psx_runtime_menu_init();
    const u32 *pixels = nullptr;
    int width = -1, height = -1;
    EXPECT_EQ(psx_host_menu_overlay_image(&pixels, &width, &height), 0);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(width, 0);

    fakes().panel_image.assign(8, 0xFF123456u);
    fakes().panel_width = 4;
    fakes().panel_height = 2;
    ASSERT_EQ(psx_host_menu_overlay_image(&pixels, &width, &height), 1);
    EXPECT_EQ(pixels, fakes().panel_image.data());
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 2);

    ASSERT_EQ(psx_runtime_menu_open(), 1);
    ASSERT_EQ(psx_host_menu_overlay_image(&pixels, &width, &height), 1);
    EXPECT_NE(pixels, fakes().panel_image.data());
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
}

} // namespace
