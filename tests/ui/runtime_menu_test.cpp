// The fallback game menu over a fake drive roster: its items and texts, opening and switching off,
// inserting a disc, and the overlay images the presenters composite.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/launcher_theme.h"
#include "tests/ui/fake_neighbours.h"
#include "tests/ui/fake_owner.h"
#include "ui/psx_disc_tray.h"
#include "ui/psx_host_menu.h"
#include "ui/psx_runtime_menu.h"

namespace {

using ui_test::fakes;
using ui_test::reset_fakes;
using ui_test::set_roster;

constexpr int kBack = TALVIK_RUNTIME_UI_INPUT_BACK;
constexpr int kDown = TALVIK_RUNTIME_UI_INPUT_DOWN;
constexpr int kUp = TALVIK_RUNTIME_UI_INPUT_UP;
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

// ---- What the menu's texts read like on its 640 x 480 picture ----

// A 640 x 480 menu picture (s = 2) read back as text: the panel's text column runs from x 92 to
// 548, exactly 38 glyph cells of 12 pixels, so every text (left- or right-aligned) sits on the
// same grid of cells.
class MenuPicture {
public:
    static constexpr int kLeft = 92, kRight = 548, kCells = 38, kS = 2;

    explicit MenuPicture(const u32 *pixels) : pixels_(pixels, pixels + 640 * 480) {}

    // The row of glyph cells whose tops are at y in the colour, blanks trimmed; '~' for a cell
    // that is no glyph of the font.
    std::string line(int y, u32 colour) const
    {
        std::string text;
        for (int cell = 0; cell < kCells; ++cell) {
            const u64 mask = cell_mask(kLeft + 12 * cell, y, colour);
            const auto known = alphabet().find(mask);
            text += mask == 0 ? ' ' : known == alphabet().end() ? '~' : known->second;
        }
        const size_t first = text.find_first_not_of(' ');
        return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
    }

    // Pixels of the colour in the band of rows [y0, y1) left of the text column or right of it,
    // the panel's outline (x 76, 77, 562 and 563) left out.
    int outside_the_column(int y0, int y1, u32 colour) const
    {
        int count = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < 640; ++x) {
                const bool outline = x == 76 || x == 77 || x == 562 || x == 563;
                if ((x < kLeft || x >= kRight) && !outline && at(x, y) == colour) ++count;
            }
        return count;
    }

    static u32 colour_of(const DazColor &c)
    {
        const auto channel = [](float v) { return static_cast<u32>(v * 255.0f) & 0xFF; };
        return 0xFF000000u | channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
    }

private:
    u32 at(int x, int y) const { return pixels_[static_cast<size_t>(y) * 640 + x]; }

    // One bit per 2 x 2 block of the 5 x 7 glyph cell at (x, y) that shows the colour.
    u64 cell_mask(int x, int y, u32 colour) const
    {
        u64 mask = 0;
        for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 5; ++c)
                if (at(x + c * kS, y + r * kS) == colour) mask |= u64{1} << (5 * r + c);
        return mask;
    }

    // The glyphs as the renderer draws them: titles of known characters on a menu of their own.
    static const std::map<u64, char> &alphabet()
    {
        static const std::map<u64, char> glyphs = [] {
            std::map<u64, char> out;
            for (const std::string chars : {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", ".,/:'-!?()<>"}) {
                ui_test::FakeOwner owner;
                TalvikRuntimeUiItem item = ui_test::make_item("x", "X", TALVIK_RUNTIME_UI_TOGGLE);
                TalvikRuntimeUiDesc desc = owner.desc(&item, 1);
                desc.title = chars.c_str();
                desc.platform = "psx";
                TalvikRuntimeUi *ui = talvik_runtime_ui_create(&desc);
                talvik_runtime_ui_open(ui);
                std::vector<u32> pixels(640 * 480, 0xFF000000u);
                talvik_runtime_ui_render_argb8888(ui, pixels.data(), 640, 480, 640 * 4);
                talvik_runtime_ui_destroy(ui);
                LauncherTheme theme;
                launcher_theme_by_name(&theme, "psx");
                const MenuPicture title(pixels.data());
                for (size_t i = 0; i < chars.size(); ++i)
                    out[title.cell_mask(kLeft + 12 * static_cast<int>(i), 28, colour_of(theme.link))] = chars[i];
            }
            return out;
        }();
        return glyphs;
    }

    std::vector<u32> pixels_;
};

// The fallback menu's own texts on its 640 x 480 picture: the two disc help texts and the footer
// hint wrap onto a second line, the message of a disc that cannot be opened onto two right-aligned
// lines, all inside the panel's text column; a text too long for two lines ends in "...".
TEST_F(RuntimeMenu, EveryTextIsWholeInsideThePanelAt640By480)
{
    LauncherTheme theme;
    launcher_theme_by_name(&theme, "psx");
    const u32 dim = MenuPicture::colour_of(theme.text_muted), accent = MenuPicture::colour_of(theme.link);
    const auto picture = [] {
        const u32 *pixels = nullptr;
        EXPECT_EQ(psx_runtime_menu_overlay_image(&pixels, nullptr, nullptr), 1);
        return MenuPicture(pixels);
    };
    // The footer rule at 412 - 8: the first footer line at 418, a second 18 below, the status at
    // 444 with the line before it 18 above.
    constexpr int kFooter = 418, kFooter2 = 436, kStatus1 = 426, kStatus2 = 444;
    set_roster({"/d/one.cue", "/d/two.cue"}, 1);
    fakes().failing = {2};
    psx_runtime_menu_init();
    ASSERT_EQ(psx_runtime_menu_open(), 1);

    MenuPicture p = picture();
    EXPECT_EQ(p.line(kFooter, dim), "UP/DOWN SELECT  LEFT/RIGHT CHANGE");
    EXPECT_EQ(p.line(kFooter2, dim), "ENTER ACCEPT");
    EXPECT_EQ(p.line(28, accent), "GAME MENU");

    psx_runtime_menu_input(kAccept, 0); // the Disc page, "Selected disc"
    p = picture();
    EXPECT_EQ(p.line(kFooter, dim), "CHOOSE A DISC, THEN SELECT INSERT DISC");
    EXPECT_EQ(p.line(kFooter2, dim), "AND RESUME.");
    EXPECT_EQ(p.outside_the_column(kFooter, kFooter2 + 14, dim), 0);

    psx_runtime_menu_input(kDown, 0); // "Insert disc and resume"
    p = picture();
    EXPECT_EQ(p.line(kFooter, dim), "CHANGE THE DISC WHILE KEEPING YOUR");
    EXPECT_EQ(p.line(kFooter2, dim), "GAME RUNNING.");

    psx_runtime_menu_input(kUp, 0);
    psx_runtime_menu_input(kRight, 0); // disc 2, whose image does not open
    psx_runtime_menu_input(kDown, 0);
    psx_runtime_menu_input(kAccept, 0);
    ASSERT_EQ(status(), "Could not open that disc. Check its image files and try again.");
    p = picture();
    EXPECT_EQ(p.line(kStatus1, accent), "COULD NOT OPEN THAT DISC. CHECK ITS");
    EXPECT_EQ(p.line(kStatus2, accent), "IMAGE FILES AND TRY AGAIN.");
    EXPECT_EQ(p.outside_the_column(kFooter, kStatus2 + 14, accent), 0) << "nothing left of the screen";
    EXPECT_EQ(p.line(kFooter, dim), "") << "the help gives way to a two-line message";

    talvik_runtime_ui_set_status(ui(), "Saved");
    p = picture();
    EXPECT_EQ(p.line(kStatus2, accent), "SAVED") << "a one-line message where the layout puts it";
    EXPECT_EQ(p.line(kFooter, dim), "CHANGE THE DISC WHILE KEEPING YOUR...") << "the help keeps to one line";
    EXPECT_EQ(p.line(kFooter2, dim), "");

    talvik_runtime_ui_set_status(ui(), std::string(40, 'W').append(" ").append(std::string(40, 'X')).c_str());
    p = picture();
    EXPECT_EQ(p.line(kStatus1, accent), std::string(38, 'W'));
    EXPECT_EQ(p.line(kStatus2, accent), "WW " + std::string(32, 'X') + "...");
}

} // namespace
