// The settings menu model over a fake owner: sections and folders from the items' paths,
// navigation, value changes, statuses and confirmations, the row view and text entry.
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/fake_owner.h"
#include "tests/ui/ui_alloc_fault.h"
#include "ui/talvik_runtime_ui.h"

namespace {

using ui_test::FakeOwner;
using ui_test::make_item;

// This is the input that opens and closes the menu and has nothing to do with toggle items. Many
// tests start with kToggle and then kAccept, which leads from the section list into the first
// section.
constexpr int kToggle = TALVIK_RUNTIME_UI_INPUT_TOGGLE;
constexpr int kBack = TALVIK_RUNTIME_UI_INPUT_BACK;
constexpr int kUp = TALVIK_RUNTIME_UI_INPUT_UP;
constexpr int kDown = TALVIK_RUNTIME_UI_INPUT_DOWN;
constexpr int kLeft = TALVIK_RUNTIME_UI_INPUT_LEFT;
constexpr int kRight = TALVIK_RUNTIME_UI_INPUT_RIGHT;
constexpr int kAccept = TALVIK_RUNTIME_UI_INPUT_ACCEPT;

// A model over its own items and fake owner, destroyed with the fixture.
struct Menu {
    // Must outlive the model, which tells its owner when it is destroyed while open. The
    // destructor body runs before the members go, so this holds.
    FakeOwner owner;
    // The description points into this vector, so it stays unchanged for as long as the model
    // lives. The strings inside the items belong to the caller and must outlive the fixture too.
    std::vector<TalvikRuntimeUiItem> items;
    TalvikRuntimeUi *ui = nullptr;

    explicit Menu(std::vector<TalvikRuntimeUiItem> list, u8 nav_flags = 0) : items(std::move(list))
    {
        // A local that ends with the constructor; tests read the model's own ui->desc afterwards.
        TalvikRuntimeUiDesc desc = owner.desc(items.data(), items.size());
        desc.nav_flags = nav_flags;
        ui = talvik_runtime_ui_create(&desc);
        // Set after creation because the pointer does not exist before. Null if creation failed.
        owner.ui = ui;
    }
    // A test that destroys the model itself sets ui to null, so that this does not destroy it
    // again.
    ~Menu() { talvik_runtime_ui_destroy(ui); }
    Menu(const Menu &) = delete;
    Menu &operator=(const Menu &) = delete;

    // Sends a press; repeat 1 stands for a held key. Tests of releases call the input function
    // directly with down set to 0.
    int press(int code, int repeat = 0) { return talvik_runtime_ui_handle_input(ui, code, 1, repeat); }

    // The current page as "id" for items and "[Name]" for folders.
    std::vector<std::string> page()
    {
        // Changes nothing in the model, so a test can call it between presses.
        std::vector<std::string> out;
        for (size_t n = 0; n < talvik_runtime_ui_page_entry_count(ui); ++n) {
            char name[64];
            // Null means a folder here, as the loop stays below the entry count; the folder's name
            // is then in the buffer. Names of 64 characters or more would come out cut.
            const TalvikRuntimeUiItem *item = talvik_runtime_ui_page_entry(ui, n, name, sizeof name);
            out.push_back(item ? std::string(item->id) : "[" + std::string(name) + "]");
        }
        return out;
    }

    std::vector<std::string> sections() const
    {
        return std::vector<std::string>(ui->sections, ui->sections + ui->section_count);
    }

    std::string title() const
    {
        // Titles are cut four characters short of the buffer, so 252 characters fit here.
        char text[256];
        talvik_runtime_ui_page_title(ui, text, sizeof text);
        return text;
    }
};

using Pages = std::vector<std::string>;

// Items of one folder are deliberately apart in the list: "vsync" and "filter" share
// Display/Advanced, with "volume" from another section between them. The tests thereby see both
// the grouping and the order it gives.
std::vector<TalvikRuntimeUiItem> display_tree()
{
    return {
        make_item("fullscreen", "Display", TALVIK_RUNTIME_UI_TOGGLE),
        make_item("vsync", "Display/Advanced", TALVIK_RUNTIME_UI_TOGGLE),
        make_item("scale", "Display", TALVIK_RUNTIME_UI_INTEGER, 1, 8),
        make_item("gamma", "Display/Advanced/Colour", TALVIK_RUNTIME_UI_INTEGER, 0, 10),
        make_item("volume", "Audio", TALVIK_RUNTIME_UI_INTEGER, 0, 100),
        make_item("filter", "Display/Advanced", TALVIK_RUNTIME_UI_TOGGLE),
    };
}

// ---- Sections and folders ----

TEST(RuntimeUiSections, SectionPathsGiveSectionsFoldersAndTitles)
{
    Menu m(display_tree());
    ASSERT_NE(m.ui, nullptr);
    // A section is the part of the path before the first slash, listed where it first appears.
    // Folder names add no sections.
    EXPECT_EQ(m.sections(), (Pages{"Display", "Audio"}));

    talvik_runtime_ui_enter_section(m.ui, 0);
    // The folder sits where its first item stands in the list.
    EXPECT_EQ(m.page(), (Pages{"fullscreen", "[Advanced]", "scale"}));
    EXPECT_EQ(m.title(), "Display");

    ASSERT_EQ(talvik_runtime_ui_enter_folder(m.ui, 1), 1);
    // Colour stands before "filter" because its item "gamma" comes earlier in the list, though it
    // lies one level deeper.
    EXPECT_EQ(m.page(), (Pages{"vsync", "[Colour]", "filter"}));
    EXPECT_EQ(m.title(), "Display > Advanced");
    // The path leaves the section out and joins folders with a slash, while the title starts with
    // the section and uses " > ".
    EXPECT_STREQ(m.ui->path, "Advanced");

    ASSERT_EQ(talvik_runtime_ui_enter_folder(m.ui, 1), 1);
    EXPECT_EQ(m.page(), (Pages{"gamma"}));
    EXPECT_EQ(m.title(), "Display > Advanced > Colour");

    // Entering a section from two folders deep drops the folder path, so the page and title start
    // at the new section's top.
    talvik_runtime_ui_enter_section(m.ui, 1);
    EXPECT_EQ(m.page(), (Pages{"volume"}));
    EXPECT_EQ(m.title(), "Audio");
    // An item is no folder.
    EXPECT_EQ(talvik_runtime_ui_enter_folder(m.ui, 0), 0);
}

TEST(RuntimeUiSections, InvalidPathsPutTheirItemNowhere)
{
    Menu m({
        make_item("lead", "/Video", TALVIK_RUNTIME_UI_TOGGLE),
        make_item("trail", "Video/", TALVIK_RUNTIME_UI_TOGGLE),
        make_item("double", "Vi//deo", TALVIK_RUNTIME_UI_TOGGLE),
        make_item("slash", "/", TALVIK_RUNTIME_UI_TOGGLE),
        make_item("good", "Display", TALVIK_RUNTIME_UI_TOGGLE),
        make_item("under", "Display/", TALVIK_RUNTIME_UI_TOGGLE),
        make_item("empty_folder", "Display//Advanced", TALVIK_RUNTIME_UI_TOGGLE),
    });
    // Six of the seven paths have an empty part, yet the model is still created; such items are
    // left out, not treated as an error.
    ASSERT_NE(m.ui, nullptr);
    EXPECT_EQ(m.sections(), (Pages{"Display"}));
    talvik_runtime_ui_enter_section(m.ui, 0);
    // "under" and "empty_folder" begin with a valid section name, but they add neither an item nor
    // a nameless folder to its page.
    EXPECT_EQ(m.page(), (Pages{"good"}));
}

TEST(RuntimeUiSections, ItemsWithoutSectionsShareOneSettingsSection)
{
    Menu m({
        make_item("null_section", nullptr, TALVIK_RUNTIME_UI_TOGGLE),
        make_item("empty_section", "", TALVIK_RUNTIME_UI_TOGGLE),
    });
    ASSERT_NE(m.ui, nullptr);
    // A null section and an empty one mean the same, so a single section appears for both.
    EXPECT_EQ(m.sections(), (Pages{"Settings"}));
    talvik_runtime_ui_enter_section(m.ui, 0);
    EXPECT_EQ(m.page(), (Pages{"null_section", "empty_section"}));
    // Counted only when the section text itself names it.
    EXPECT_EQ(talvik_runtime_ui_section_item_count(m.ui, 0), 0u);
}

TEST(RuntimeUiSections, SectionItemsAreThoseNamingTheSectionExactly)
{
    Menu m({
        make_item("a", "Display", TALVIK_RUNTIME_UI_TOGGLE),
        make_item("folder_item", "Display/Advanced", TALVIK_RUNTIME_UI_TOGGLE),
        make_item("lower", "display", TALVIK_RUNTIME_UI_TOGGLE),
        make_item("b", "Display", TALVIK_RUNTIME_UI_TOGGLE),
        make_item("none", nullptr, TALVIK_RUNTIME_UI_TOGGLE),
        make_item("named", "Settings", TALVIK_RUNTIME_UI_TOGGLE),
    });
    ASSERT_NE(m.ui, nullptr);
    // Names compare by case, so "display" is a section of its own. The item without a section
    // joins the "Settings" that another item names, and no second one appears.
    EXPECT_EQ(m.sections(), (Pages{"Display", "display", "Settings"}));
    // The page of this section also has the Advanced folder, but the count covers items whose
    // section text is exactly "Display".
    EXPECT_EQ(talvik_runtime_ui_section_item_count(m.ui, 0), 2u);
    EXPECT_STREQ(talvik_runtime_ui_section_item(m.ui, 0, 0)->id, "a");
    EXPECT_STREQ(talvik_runtime_ui_section_item(m.ui, 0, 1)->id, "b");
    EXPECT_EQ(talvik_runtime_ui_section_item(m.ui, 0, 2), nullptr);
    EXPECT_EQ(talvik_runtime_ui_section_item_count(m.ui, 1), 1u);
    // Two items belong to this section, yet the one with a null section is not counted because its
    // text does not name it.
    EXPECT_EQ(talvik_runtime_ui_section_item_count(m.ui, 2), 1u);
    EXPECT_STREQ(talvik_runtime_ui_section_item(m.ui, 2, 0)->id, "named");
    // Index 3 is one past the last section: the count is 0 and the item null.
    EXPECT_EQ(talvik_runtime_ui_section_item_count(m.ui, 3), 0u);
    EXPECT_EQ(talvik_runtime_ui_section_item(m.ui, 3, 0), nullptr);
}

TEST(RuntimeUiSections, PageTitleStaysFourCharactersShortOfItsBuffer)
{
    Menu m(display_tree());
    talvik_runtime_ui_enter_section(m.ui, 0);
    talvik_runtime_ui_enter_folder(m.ui, 1);
    struct Case {
        size_t cap;
        const char *title;
    };
    // The title has 18 characters, so a capacity of 22 is the smallest that holds it whole. 21
    // leaves 17 characters, 12 leaves 8, 5 leaves 1, and 4 or less leaves an empty string.
    for (const Case c : {Case{64, "Display > Advanced"}, Case{22, "Display > Advanced"}, Case{21, "Display > Advance"},
                         Case{12, "Display "}, Case{5, "D"}, Case{4, ""}, Case{1, ""}}) {
        char text[64];
        // Filled with a character that is not in the title, so a missing terminator would show in
        // the comparison.
        std::memset(text, 'x', sizeof text);
        talvik_runtime_ui_page_title(m.ui, text, c.cap);
        EXPECT_STREQ(text, c.title) << "cap " << c.cap;
    }
}

TEST(RuntimeUiSections, PageEntryEmptiesTheNameAndCutsFolderNames)
{
    Menu m(display_tree());
    talvik_runtime_ui_enter_section(m.ui, 0);
    char name[8] = "junk";
    // An item has no folder name, so the buffer is emptied; otherwise a caller could show the text
    // of an earlier entry.
    EXPECT_STREQ(talvik_runtime_ui_page_entry(m.ui, 0, name, sizeof name)->id, "fullscreen");
    EXPECT_STREQ(name, "");
    // Capacity 4 leaves room for three characters and the terminator.
    EXPECT_EQ(talvik_runtime_ui_page_entry(m.ui, 1, name, 4), nullptr);
    EXPECT_STREQ(name, "Adv");
    std::strcpy(name, "junk");
    // The page has three entries, so 3 is past the end. It returns null as a folder does, and the
    // empty name tells the two apart.
    EXPECT_EQ(talvik_runtime_ui_page_entry(m.ui, 3, name, sizeof name), nullptr);
    EXPECT_STREQ(name, "");
}

// ---- Navigation ----

TEST(RuntimeUiNavigation, UpAndDownWrapAround)
{
    Menu m({
        make_item("a", "S", TALVIK_RUNTIME_UI_TOGGLE),
        make_item("b", "S", TALVIK_RUNTIME_UI_TOGGLE),
        make_item("c", "S", TALVIK_RUNTIME_UI_TOGGLE),
        make_item("t", "T", TALVIK_RUNTIME_UI_TOGGLE),
    });
    m.press(kToggle);
    // In the section list the section index moves, with wrap-around too.
    m.press(kUp);
    // From section 0 of two, up wraps to 1. The selected row stands for the section while the list
    // is showing.
    EXPECT_EQ(talvik_runtime_ui_view_selected_row(m.ui), 1u);
    m.press(kDown);
    EXPECT_EQ(talvik_runtime_ui_view_selected_row(m.ui), 0u);
    m.press(kAccept);
    ASSERT_EQ(m.ui->in_section, 1);
    EXPECT_EQ(m.ui->row, 0u);
    m.press(kUp);
    // The page of S has three items, so up from row 0 goes to row 2.
    EXPECT_EQ(m.ui->row, 2u);
    m.press(kDown, 1); // repeats move too
    EXPECT_EQ(m.ui->row, 0u);
    m.press(kDown);
    EXPECT_EQ(m.ui->row, 1u);
}

TEST(RuntimeUiNavigation, SkippingDisabledItems)
{
    // after_up is the row after the down press and then the up press, not after an up press from
    // first_row.
    struct Case {
        u8 nav_flags;
        std::vector<std::string> disabled;
        size_t first_row;
        size_t after_down;
        size_t after_up;
    };
    // With "b" disabled, down goes from 0 past 1 to 2, and up goes back past 1 to 0. With "a"
    // disabled the page opens on row 1 instead of 0.
    const Case cases[] = {
        {TALVIK_RUNTIME_UI_NAV_SKIP_DISABLED, {"b"}, 0, 2, 0},
        {TALVIK_RUNTIME_UI_NAV_SKIP_DISABLED, {"a"}, 1, 2, 1},
        // Nothing qualifies: the row stays at 0 and does not move.
        {TALVIK_RUNTIME_UI_NAV_SKIP_DISABLED, {"a", "b", "c"}, 0, 0, 0},
        // Without the flag disabled items are selectable.
        {0, {"a", "b", "c"}, 0, 1, 0},
    };
    for (const Case &c : cases) {
        Menu m(
            {
                make_item("a", "S", TALVIK_RUNTIME_UI_TOGGLE),
                make_item("b", "S", TALVIK_RUNTIME_UI_TOGGLE),
                make_item("c", "S", TALVIK_RUNTIME_UI_TOGGLE),
            },
            c.nav_flags);
        // Must come before the section is entered, because entering picks the first row that may
        // be selected.
        for (const std::string &id : c.disabled) m.owner.disabled.insert(id);
        m.press(kToggle);
        m.press(kAccept);
        EXPECT_EQ(m.ui->row, c.first_row) << c.disabled.size();
        m.press(kDown);
        EXPECT_EQ(m.ui->row, c.after_down) << c.disabled.size();
        m.press(kUp);
        EXPECT_EQ(m.ui->row, c.after_up) << c.disabled.size();
    }
}

TEST(RuntimeUiNavigation, ANinthFolderLevelIsRefused)
{
    // Eight folders is the deepest a page may lie, so "deep" can be reached while "deeper" sits in
    // a ninth folder that can be seen but not entered.
    Menu m({
        make_item("deep", "S/1/2/3/4/5/6/7/8", TALVIK_RUNTIME_UI_TOGGLE),
        make_item("deeper", "S/1/2/3/4/5/6/7/8/9", TALVIK_RUNTIME_UI_TOGGLE),
    });
    m.press(kToggle);
    m.press(kAccept);
    for (int level = 1; level <= 8; ++level) {
        ASSERT_EQ(m.page().back(), "[" + std::to_string(level) + "]");
        // The folder is the page's last entry at all eight levels, so the row is set to it
        // directly.
        m.ui->row = m.page().size() - 1;
        m.press(kAccept);
        ASSERT_EQ(m.ui->depth, level);
    }
    EXPECT_EQ(m.page(), (Pages{"deep", "[9]"}));
    m.press(kDown);
    ASSERT_EQ(m.ui->row, 1u);
    m.press(kAccept);
    // A refused accept leaves depth, row and path as they were, so the user stays on the same
    // page.
    EXPECT_EQ(m.ui->depth, 8);
    EXPECT_EQ(m.ui->row, 1u);
    EXPECT_STREQ(m.ui->path, "1/2/3/4/5/6/7/8");
    // The direct call refuses as well, so the limit does not depend on the input handling.
    EXPECT_EQ(talvik_runtime_ui_enter_folder(m.ui, 1), 0);
    EXPECT_EQ(m.ui->depth, 8);
}

TEST(RuntimeUiNavigation, AFolderPathLongerThan191CharactersIsRefused)
{
    struct Case {
        size_t name_len;
        int entered;
    };
    // 191 is the longest path that is entered and 192 the shortest that is refused; 300 is well
    // beyond the limit.
    for (const Case c : {Case{191, 1}, Case{192, 0}, Case{300, 0}}) {
        // Declared before the menu so that it is destroyed after it; the item's section points
        // into this string.
        const std::string section = "S/" + std::string(c.name_len, 'f');
        Menu m({make_item("x", "S", TALVIK_RUNTIME_UI_TOGGLE), make_item("long", section.c_str(), TALVIK_RUNTIME_UI_TOGGLE)});
        m.press(kToggle);
        m.press(kAccept);
        m.press(kDown);
        m.press(kAccept);
        EXPECT_EQ(m.ui->depth, c.entered) << c.name_len;
        // A refused path is not stored in part: a cut name would stand for a folder that has no
        // items.
        EXPECT_EQ(std::strlen(m.ui->path), c.entered ? c.name_len : 0u) << c.name_len;
        // Entering a folder starts at row 0; a refusal leaves the selection on the folder in row
        // 1.
        EXPECT_EQ(m.ui->row, c.entered ? 0u : 1u) << c.name_len;
    }
}

TEST(RuntimeUiNavigation, BackRestoresTheRowsTheFoldersWereEnteredFrom)
{
    Menu m(display_tree());
    m.press(kToggle);
    m.press(kAccept);
    m.press(kDown);
    m.press(kAccept); // into Advanced from row 1
    m.press(kDown);
    m.press(kAccept); // into Colour from row 1
    ASSERT_STREQ(m.ui->path, "Advanced/Colour");
    // Back removes the last folder from the path and selects that folder's own row in the page
    // above.
    m.press(kBack);
    EXPECT_STREQ(m.ui->path, "Advanced");
    EXPECT_EQ(m.ui->row, 1u);
    m.press(kDown); // row 2, "filter"
    // The row left behind in Advanced was 2, but the top page returns to its own remembered row,
    // 1. The rows are kept per level.
    m.press(kBack);
    EXPECT_STREQ(m.ui->path, "");
    EXPECT_EQ(m.ui->row, 1u);
    // At the top of a section there is no folder to leave, so the call returns 0.
    EXPECT_EQ(talvik_runtime_ui_leave_folder(m.ui), 0);
}

TEST(RuntimeUiNavigation, BackOnATopPageKeepsTheSectionHighlighted)
{
    Menu m(display_tree());
    m.press(kToggle);
    m.press(kDown);
    m.press(kAccept);
    ASSERT_EQ(m.ui->in_section, 1);
    EXPECT_EQ(m.page(), (Pages{"volume"}));
    m.press(kBack, 1); // a repeated back does nothing
    EXPECT_EQ(m.ui->in_section, 1);
    m.press(kBack);
    EXPECT_EQ(m.ui->in_section, 0);
    // The list highlights Audio, the section just left, rather than going back to the first.
    EXPECT_EQ(talvik_runtime_ui_view_selected_row(m.ui), 1u);
    EXPECT_EQ(talvik_runtime_ui_is_open(m.ui), 1);
    // In the section list a second back closes the menu, so leaving a top page takes two presses.
    m.press(kBack);
    EXPECT_EQ(talvik_runtime_ui_is_open(m.ui), 0);
    // Reopened, the section list shows the section last used.
    m.press(kToggle);
    EXPECT_EQ(talvik_runtime_ui_view_selected_row(m.ui), 1u);
    EXPECT_EQ(m.ui->in_section, 0);
}

TEST(RuntimeUiNavigation, EveryOpenAndEveryCloseTellsTheOwnerOnce)
{
    Menu m(display_tree());
    EXPECT_EQ(m.press(kBack), 0); // closed: only a fresh toggle is taken
    // A held key must not open the menu, and neither does the release on the next line; the input
    // is left for others.
    EXPECT_EQ(m.press(kToggle, 1), 0);
    EXPECT_EQ(talvik_runtime_ui_handle_input(m.ui, kToggle, 0, 0), 0);
    EXPECT_EQ(m.press(kToggle), 1);
    // The menu is already open, so neither this call nor the section change after it tells the
    // owner again.
    talvik_runtime_ui_open(m.ui);
    EXPECT_EQ(talvik_runtime_ui_open_section(m.ui, "Audio"), 1);
    EXPECT_EQ(talvik_runtime_ui_handle_input(m.ui, kToggle, 0, 0), 1); // releases are taken and ignored
    m.press(kToggle, 1);                                                // a repeated toggle does not close
    EXPECT_EQ(talvik_runtime_ui_is_open(m.ui), 1);
    m.press(kToggle);
    // Already closed by the toggle before it, so nothing is reported.
    talvik_runtime_ui_close(m.ui);
    // Opening a section of a closed menu opens the menu too, which is the second "visibility 1".
    EXPECT_EQ(talvik_runtime_ui_open_section(m.ui, "Display"), 1);
    // The first back returns to the section list and the second closes the menu, so this pair
    // reports one change.
    m.press(kBack);
    m.press(kBack);
    talvik_runtime_ui_open(m.ui);
    EXPECT_EQ(m.owner.calls_starting("visibility"),
              (Pages{"visibility 1", "visibility 0", "visibility 1", "visibility 0", "visibility 1"}));
    // Destroying an open model closes it once; a closed one says nothing.
    talvik_runtime_ui_destroy(m.ui);
    // Keeps the fixture's destructor from destroying the same model again.
    m.ui = nullptr;
    // Five changes from above plus the one from destroying the open model.
    EXPECT_EQ(m.owner.calls_starting("visibility").size(), 6u);
    EXPECT_EQ(m.owner.calls.back(), "visibility 0");

    Menu closed(display_tree());
    talvik_runtime_ui_destroy(closed.ui);
    closed.ui = nullptr;
    EXPECT_TRUE(closed.owner.calls_starting("visibility").empty());
}

TEST(RuntimeUiNavigation, OpenSectionNeedsTheExactName)
{
    Menu m(display_tree());
    // The cast gives the null entry the same type as the strings, which the braced list needs to
    // have one element type. The names differ by case, by being a prefix, by a trailing space, or
    // by being empty or missing.
    for (const char *name : {"display", "Disp", "Display ", "", static_cast<const char *>(nullptr)})
        EXPECT_EQ(talvik_runtime_ui_open_section(m.ui, name), 0) << (name ? name : "null");
    // A failed lookup must not open the menu as a side effect.
    EXPECT_EQ(talvik_runtime_ui_is_open(m.ui), 0);
    EXPECT_EQ(talvik_runtime_ui_open_section(m.ui, "Audio"), 1);
    EXPECT_EQ(talvik_runtime_ui_is_open(m.ui), 1);
    EXPECT_EQ(m.ui->in_section, 1);
    EXPECT_EQ(m.page(), (Pages{"volume"}));
}

// ---- Value changes ----

struct ChangeCase {
    const char *name;
    TalvikRuntimeUiItem item;
    // The value the owner holds before the first press.
    int start;
    // Paired by index with expected, so both lists need the same length.
    std::vector<int> codes;
    std::vector<int> expected; // the value after each press
};

TEST(RuntimeUiValues, ChoicesWrapAndIntegersClamp)
{
    // Static, because the items hold pointers to these tables and are copied into the cases and
    // the menus.
    static const char *const kTwo[] = {"Zero", "Two"};
    static const s32 kZeroTwo[] = {0, 2};
    static const char *const kThree[] = {"Low", "Mid", "High"};
    TalvikRuntimeUiItem valued = make_item("v", "S", TALVIK_RUNTIME_UI_CHOICE, 0, 2);
    valued.choices = kTwo;
    valued.choice_count = 2;
    valued.choice_values = kZeroTwo;
    // Three values, unevenly spaced: a step goes to the neighbouring entry of the table, so a wrong
    // direction or a step by value would show (with two entries both neighbours are the same).
    static const char *const kSpread[] = {"Off", "Some", "Many"};
    // From 2, entry 1, two steps left give 0 and then wrap to 7; three steps right give 0, 2 and
    // 7.
    static const s32 kZeroTwoSeven[] = {0, 2, 7};
    TalvikRuntimeUiItem spread = make_item("t", "S", TALVIK_RUNTIME_UI_CHOICE, 0, 7);
    spread.choices = kSpread;
    spread.choice_count = 3;
    spread.choice_values = kZeroTwoSeven;
    // Has labels but no values, so the entry is the value minus min: 12 is entry 2, a step right
    // wraps to 10, and two steps left give 12 and 11.
    TalvikRuntimeUiItem labelled = make_item("l", "S", TALVIK_RUNTIME_UI_CHOICE, 10, 12);
    labelled.choices = kThree;
    labelled.choice_count = 3;
    // The value -4 in a choice from 1 to 3 has offset -5; one step right makes -4, which wraps
    // into 0 to 2 as 2 and gives 3, where a plain remainder would give -1. Integers stop at the
    // limit instead: 98 + 5 gives 100, and -50 - 1 gives 10. A step of 0 counts as 1, and accept
    // steps up, so 9 + 3 gives 10.
    const ChangeCase cases[] = {
        {"choice without labels", make_item("c", "S", TALVIK_RUNTIME_UI_CHOICE, 1, 3), 1,
         {kRight, kRight, kRight, kLeft}, {2, 3, 1, 3}},
        // An absent value counts as index 0.
        {"choice values, absent value", valued, 5, {kRight}, {2}},
        {"choice values, absent value left", valued, 5, {kLeft}, {2}},
        {"choice values", valued, 2, {kRight, kRight, kLeft}, {0, 2, 0}},
        {"three choice values", spread, 2, {kLeft, kLeft, kRight, kRight, kRight}, {0, 7, 0, 2, 7}},
        {"labels without values", labelled, 12, {kRight, kLeft, kLeft}, {10, 12, 11}},
        {"choice from below its range", make_item("c", "S", TALVIK_RUNTIME_UI_CHOICE, 1, 3), -4, {kRight}, {3}},
        {"integer right", make_item("i", "S", TALVIK_RUNTIME_UI_INTEGER, 0, 100, 5), 98, {kRight}, {100}},
        {"integer left", make_item("i", "S", TALVIK_RUNTIME_UI_INTEGER, 0, 100, 5), 98, {kLeft}, {93}},
        {"integer repeats", make_item("i", "S", TALVIK_RUNTIME_UI_INTEGER, 0, 100, 5), 50, {kRight, kRight}, {55, 60}},
        {"integer step below 1", make_item("i", "S", TALVIK_RUNTIME_UI_INTEGER, 0, 10, 0), 5, {kRight, kLeft}, {6, 5}},
        {"integer below min", make_item("i", "S", TALVIK_RUNTIME_UI_INTEGER, 10, 20, 1), -50, {kLeft}, {10}},
        {"integer accept", make_item("i", "S", TALVIK_RUNTIME_UI_INTEGER, 0, 10, 3), 9, {kAccept}, {10}},
    };
    for (const ChangeCase &c : cases) {
        Menu m({c.item});
        // Set before the presses, since an item whose value cannot be read is not changed.
        m.owner.values[c.item.id] = c.start;
        m.press(kToggle);
        m.press(kAccept);
        for (size_t i = 0; i < c.codes.size(); ++i) {
            // The repeat flag hangs on the case's name, so renaming that case would turn its
            // presses into fresh ones without failing the test.
            m.press(c.codes[i], c.name == std::string("integer repeats"));
            EXPECT_EQ(m.owner.values[c.item.id], c.expected[i]) << c.name << " press " << i;
        }
        // One change report per press, so a case whose press leaves the value as it was does not
        // belong in this table.
        EXPECT_EQ(m.owner.count("changed"), static_cast<int>(c.codes.size())) << c.name;
    }
}

TEST(RuntimeUiValues, UnchangedOrImpossibleValuesAreNotSet)
{
    // At the limits, clamping gives back the old value: 100 + 5 is 100 again. A choice from 3 to 1
    // has 1 - 3 + 1 = -1 values, so there is nothing to step through, and a choice from 4 to 4
    // wraps to itself.
    const ChangeCase cases[] = {
        {"integer at max", make_item("i", "S", TALVIK_RUNTIME_UI_INTEGER, 0, 100, 5), 100, {kRight}, {100}},
        {"integer at min", make_item("i", "S", TALVIK_RUNTIME_UI_INTEGER, 0, 100, 5), 0, {kLeft}, {0}},
        {"choice of no values", make_item("c", "S", TALVIK_RUNTIME_UI_CHOICE, 3, 1), 2, {kRight}, {2}},
        {"choice of one value", make_item("c", "S", TALVIK_RUNTIME_UI_CHOICE, 4, 4), 4, {kRight}, {4}},
    };
    for (const ChangeCase &c : cases) {
        Menu m({c.item});
        m.owner.values[c.item.id] = c.start;
        m.press(kToggle);
        m.press(kAccept);
        m.press(c.codes[0]);
        // Checks the calls, because setting the same value again would not show in the stored
        // values.
        EXPECT_TRUE(m.owner.calls_starting("set").empty()) << c.name;
        // No "Saved" either when nothing was saved.
        EXPECT_EQ(m.ui->status_frames, 0) << c.name;
    }
    // An item whose value cannot be read is never set; nor one that is disabled.
    Menu unreadable({make_item("i", "S", TALVIK_RUNTIME_UI_INTEGER, 0, 10)});
    unreadable.press(kToggle);
    unreadable.press(kAccept);
    unreadable.press(kRight);
    EXPECT_TRUE(unreadable.owner.calls_starting("set").empty());
    Menu disabled({make_item("i", "S", TALVIK_RUNTIME_UI_INTEGER, 0, 10)});
    disabled.owner.values["i"] = 1;
    disabled.owner.disabled.insert("i");
    disabled.press(kToggle);
    disabled.press(kAccept);
    disabled.press(kRight);
    EXPECT_TRUE(disabled.owner.calls_starting("set").empty());
    // A disabled item is turned away before its value is even read.
    EXPECT_TRUE(disabled.owner.calls_starting("get").empty());
}

TEST(RuntimeUiValues, TogglesAndActionsIgnoreKeyRepeat)
{
    Menu m({make_item("t", "S", TALVIK_RUNTIME_UI_TOGGLE), make_item("go", "S", TALVIK_RUNTIME_UI_ACTION)});
    m.owner.values["t"] = 0;
    m.press(kToggle);
    m.press(kAccept);
    // A held key would otherwise flip the toggle back and forth.
    m.press(kRight, 1);
    EXPECT_EQ(m.owner.values["t"], 0);
    m.press(kAccept, 1);
    EXPECT_EQ(m.owner.values["t"], 0);
    EXPECT_TRUE(m.owner.calls_starting("set").empty());
    m.press(kRight);
    EXPECT_EQ(m.owner.values["t"], 1);
    m.press(kAccept); // accept flips a toggle too
    EXPECT_EQ(m.owner.values["t"], 0);
    // Left flips the toggle as well; it does not mean "off", as the value goes from 0 to 1.
    m.press(kLeft);
    EXPECT_EQ(m.owner.values["t"], 1);

    m.press(kDown);
    // Neither a held accept nor left or right runs an action; it takes a fresh accept.
    m.press(kAccept, 1);
    m.press(kRight);
    m.press(kLeft);
    EXPECT_EQ(m.owner.count("action go"), 0);
    m.press(kAccept);
    EXPECT_EQ(m.owner.count("action go"), 1);
    EXPECT_STREQ(m.ui->status, "Done");
    EXPECT_EQ(m.ui->status_frames, 90);
}

// ---- Status ----

TEST(RuntimeUiStatus, StatusTextsAndTheirFrames)
{
    struct Case {
        const char *name;
        // Text the fake owner reports as a status while a value is being set; empty for none.
        std::string status_from_set;
        bool refuse;
        bool action_fails;
        int code_row; // 0: change the integer, 1: run the action
        const char *status;
        int frames;
        // How many change reports the owner should get. Running an action is not a change, so
        // those cases expect 0.
        int changed;
    };
    const Case cases[] = {
        {"set", "", false, false, 0, "Saved", 90, 1},
        {"set with its own status", "Applies after a restart", false, false, 0, "Applies after a restart", 180, 1},
        {"refused set", "", true, false, 0, "", 0, 0},
        {"action", "", false, false, 1, "Done", 90, 0},
        {"failed action", "", false, true, 1, "", 0, 0},
    };
    for (const Case &c : cases) {
        Menu m({make_item("i", "S", TALVIK_RUNTIME_UI_INTEGER, 0, 10), make_item("go", "S", TALVIK_RUNTIME_UI_ACTION)});
        m.owner.values["i"] = 1;
        // The owner's own message has to survive the set: "Saved" must not replace it, and it
        // stays for 180 frames instead of 90.
        m.owner.status_from_set = c.status_from_set;
        if (c.refuse) m.owner.refused.insert("i");
        if (c.action_fails) m.owner.failing_actions.insert("go");
        m.press(kToggle);
        m.press(kAccept);
        if (c.code_row) m.press(kDown);
        m.press(c.code_row ? kAccept : kRight);
        EXPECT_STREQ(m.ui->status, c.status) << c.name;
        EXPECT_EQ(m.ui->status_frames, c.frames) << c.name;
        EXPECT_EQ(m.owner.count("changed"), c.changed) << c.name;
    }

    Menu m({make_item("i", "S", TALVIK_RUNTIME_UI_INTEGER, 0, 10)});
    // The menu has not been opened, and a status can be set all the same.
    talvik_runtime_ui_set_status(m.ui, "Owner says");
    EXPECT_STREQ(m.ui->status, "Owner says");
    EXPECT_EQ(m.ui->status_frames, 180);
    // An empty text removes the status at once, as null does below, instead of showing a blank
    // line for 180 frames.
    talvik_runtime_ui_set_status(m.ui, "");
    EXPECT_EQ(m.ui->status_frames, 0);
    talvik_runtime_ui_set_status(m.ui, nullptr);
    EXPECT_STREQ(m.ui->status, "");
    EXPECT_EQ(m.ui->status_frames, 0);
    // The provider's longest message fits whole.
    const char *longest = "Applies with a quick restart when you close the menu";
    talvik_runtime_ui_set_status(m.ui, longest);
    EXPECT_STREQ(m.ui->status, longest);
    talvik_runtime_ui_set_status(m.ui, std::string(400, 's').c_str());
    // Longer texts are cut to 159 characters, not refused.
    EXPECT_EQ(std::strlen(m.ui->status), 159u);
}

TEST(RuntimeUiStatus, StatusCountsDownByFrames)
{
    Menu m({make_item("i", "S", TALVIK_RUNTIME_UI_INTEGER, 0, 10)});
    talvik_runtime_ui_set_status(m.ui, "Owner says");
    talvik_runtime_ui_status_tick(m.ui, 1.0f);
    EXPECT_EQ(m.ui->status_frames, 179);
    // Parts of a frame add up: 0.5 and 0.25 make no whole frame, and the next 0.25 completes one,
    // so 179 becomes 178. These fractions are exact in binary, so rounding plays no part.
    talvik_runtime_ui_status_tick(m.ui, 0.5f);
    talvik_runtime_ui_status_tick(m.ui, 0.25f);
    EXPECT_EQ(m.ui->status_frames, 179);
    talvik_runtime_ui_status_tick(m.ui, 0.25f);
    EXPECT_EQ(m.ui->status_frames, 178);
    talvik_runtime_ui_status_tick(m.ui, 177.0f);
    EXPECT_EQ(m.ui->status_frames, 1);
    // The text stays whole until the count reaches 0 and is then emptied together with it.
    EXPECT_STREQ(m.ui->status, "Owner says");
    talvik_runtime_ui_status_tick(m.ui, 1.0f);
    EXPECT_EQ(m.ui->status_frames, 0);
    EXPECT_STREQ(m.ui->status, "");
}

TEST(RuntimeUiStatus, AConfirmationNeedsASecondPressWhileItsPromptShows)
{
    Menu m({make_item("quit", "S", TALVIK_RUNTIME_UI_ACTION), make_item("reset", "S", TALVIK_RUNTIME_UI_ACTION)});
    // Points into the model's own items, so it must not be used after the model is destroyed.
    const TalvikRuntimeUiItem *quit = &m.ui->desc.items[0];
    const TalvikRuntimeUiItem *reset = &m.ui->desc.items[1];

    // Returns 0 for "asked" and 1 for "confirmed". A null prompt brings the default text.
    EXPECT_EQ(talvik_runtime_ui_confirm(m.ui, quit, nullptr), 0);
    EXPECT_STREQ(m.ui->status, "Press again to confirm");
    EXPECT_EQ(m.ui->status_frames, 180);
    talvik_runtime_ui_status_tick(m.ui, 179.0f);
    // One frame is left, so this counts as the second press. The prompt text differs from the
    // first call's, which does not matter: the item decides.
    EXPECT_EQ(talvik_runtime_ui_confirm(m.ui, quit, "Sure?"), 1);
    // Consumed: the next press asks again.
    EXPECT_EQ(talvik_runtime_ui_confirm(m.ui, quit, "Sure?"), 0);
    EXPECT_STREQ(m.ui->status, "Sure?");

    // Expired prompt: asked again.
    talvik_runtime_ui_status_tick(m.ui, 180.0f);
    EXPECT_EQ(talvik_runtime_ui_confirm(m.ui, quit, "Sure?"), 0);
    EXPECT_EQ(talvik_runtime_ui_confirm(m.ui, quit, "Sure?"), 1);

    // Another confirmed item restarts the prompt; so does any status or closing.
    EXPECT_EQ(talvik_runtime_ui_confirm(m.ui, quit, nullptr), 0);
    // Just one item can be waiting. Asking for reset drops quit, so quit on the next line has to
    // ask again.
    EXPECT_EQ(talvik_runtime_ui_confirm(m.ui, reset, nullptr), 0);
    EXPECT_EQ(talvik_runtime_ui_confirm(m.ui, quit, nullptr), 0);
    // Replacing the prompt also cancels the confirmation, since the user no longer sees what a
    // second press would do.
    talvik_runtime_ui_set_status(m.ui, "Something else");
    EXPECT_EQ(talvik_runtime_ui_confirm(m.ui, quit, nullptr), 0);
    talvik_runtime_ui_close(m.ui);
    EXPECT_EQ(m.ui->status_frames, 0);
    EXPECT_STREQ(m.ui->status, "");
    // Asks again after closing. It also leaves quit waiting, which the copy below relies on.
    EXPECT_EQ(talvik_runtime_ui_confirm(m.ui, quit, nullptr), 0);

    // Items compare by id (a null id as empty), not by address.
    TalvikRuntimeUiItem copy = *quit;
    EXPECT_EQ(talvik_runtime_ui_confirm(m.ui, &copy, nullptr), 1);
    TalvikRuntimeUiItem no_id = make_item(nullptr, "S", TALVIK_RUNTIME_UI_ACTION);
    TalvikRuntimeUiItem empty_id = make_item("", "S", TALVIK_RUNTIME_UI_ACTION);
    EXPECT_EQ(talvik_runtime_ui_confirm(m.ui, &no_id, nullptr), 0);
    // The call with the null id asked, and the empty id confirms it, as both count as the same
    // item.
    EXPECT_EQ(talvik_runtime_ui_confirm(m.ui, &empty_id, nullptr), 1);
}

// ---- Rows and text ----

TEST(RuntimeUiRows, RowValuesByKind)
{
    static const char *const kLabels[] = {"Low", "High"};
    static const s32 kValues[] = {7, 9};
    // With min 3 and two labels, 4 is entry 1, "High", while 5 would be entry 2, past the labels,
    // and shows "?".
    TalvikRuntimeUiItem labelled = make_item("labelled", "S", TALVIK_RUNTIME_UI_CHOICE, 3, 4);
    labelled.choices = kLabels;
    labelled.choice_count = 2;
    TalvikRuntimeUiItem valued = labelled;
    valued.id = valued.label = "valued";
    // With a value table the range no longer matters: 9 is found and shows "High", while 3 lies
    // within 3 to 4 but is not in the table and shows "?".
    valued.choice_values = kValues;
    TalvikRuntimeUiItem valued_miss = valued;
    valued_miss.id = valued_miss.label = "valued_miss";
    TalvikRuntimeUiItem labelled_miss = labelled;
    labelled_miss.id = labelled_miss.label = "labelled_miss";
    struct Case {
        TalvikRuntimeUiItem item;
        // False leaves the owner without a value for the item, which an integer shows as "?" while
        // an action shows ">" anyway.
        bool has_value;
        int value;
        const char *text;
    };
    // The toggle holding 5 shows "On", so a value other than 1 counts as on too.
    const Case cases[] = {
        {make_item("act", "S", TALVIK_RUNTIME_UI_ACTION), false, 0, ">"},
        {make_item("unreadable", "S", TALVIK_RUNTIME_UI_INTEGER), false, 0, "?"},
        {make_item("on", "S", TALVIK_RUNTIME_UI_TOGGLE), true, 5, "On"},
        {make_item("off", "S", TALVIK_RUNTIME_UI_TOGGLE), true, 0, "Off"},
        {labelled, true, 4, "High"},
        {labelled_miss, true, 5, "?"},
        {valued, true, 9, "High"},
        {valued_miss, true, 3, "?"},
        {make_item("plain_choice", "S", TALVIK_RUNTIME_UI_CHOICE, 0, 3), true, 2, "2"},
        {make_item("int", "S", TALVIK_RUNTIME_UI_INTEGER, -10, 10), true, -7, "-7"},
    };
    std::vector<TalvikRuntimeUiItem> items;
    for (const Case &c : cases) items.push_back(c.item);
    Menu m(items);
    // A disabled row still shows its value, -7; what changes is its enabled flag.
    m.owner.disabled.insert("int");
    for (const Case &c : cases)
        if (c.has_value) m.owner.values[c.item.id] = c.value;
    talvik_runtime_ui_open_section(m.ui, "S");
    ASSERT_EQ(talvik_runtime_ui_view_row_count(m.ui), std::size(cases));
    for (size_t n = 0; n < std::size(cases); ++n) {
        TalvikRuntimeUiRow row;
        ASSERT_EQ(talvik_runtime_ui_view_row(m.ui, n, &row), 1);
        // All the items lie directly in one section, so row n is item n, and the row points at the
        // model's own item.
        EXPECT_EQ(row.item, &m.ui->desc.items[n]);
        EXPECT_STREQ(row.label, cases[n].item.id);
        EXPECT_STREQ(row.value, cases[n].text) << cases[n].item.id;
        EXPECT_EQ(row.enabled, std::string(cases[n].item.id) != "int") << cases[n].item.id;
    }
    TalvikRuntimeUiRow row;
    EXPECT_EQ(talvik_runtime_ui_view_row(m.ui, std::size(cases), &row), 0);
}

TEST(RuntimeUiRows, TextRowsSectionRowsAndFolderRows)
{
    // Its label is null, which the row must turn into an empty string rather than pass on.
    TalvikRuntimeUiItem nameless = make_item("nameless", "Display", TALVIK_RUNTIME_UI_TEXT);
    nameless.label = nullptr;
    Menu m({
        make_item("name", "Display", TALVIK_RUNTIME_UI_TEXT),
        make_item("broken", "Display", TALVIK_RUNTIME_UI_TEXT),
        nameless,
        make_item("deep", "Display/Advanced", TALVIK_RUNTIME_UI_TOGGLE),
        make_item("volume", "Audio", TALVIK_RUNTIME_UI_INTEGER, 0, 100),
    });
    // "broken" gets no text, so reading it fails in the checks below.
    m.owner.texts["name"] = std::string(200, 'n');
    m.owner.texts["nameless"] = "Player";
    m.press(kToggle);
    ASSERT_EQ(talvik_runtime_ui_view_row_count(m.ui), 2u);
    TalvikRuntimeUiRow row;
    ASSERT_EQ(talvik_runtime_ui_view_row(m.ui, 1, &row), 1);
    // Rows without an item are sections or folders; they carry a label and can be selected.
    EXPECT_EQ(row.item, nullptr);
    EXPECT_STREQ(row.label, "Audio");
    EXPECT_EQ(row.enabled, 1);

    m.press(kAccept);
    ASSERT_EQ(talvik_runtime_ui_view_row_count(m.ui), 4u);
    ASSERT_EQ(talvik_runtime_ui_view_row(m.ui, 0, &row), 1);
    // A row holds 95 characters of a value; the other 105 are dropped.
    EXPECT_EQ(std::string(row.value), std::string(95, 'n'));
    ASSERT_EQ(talvik_runtime_ui_view_row(m.ui, 1, &row), 1);
    // Text that cannot be read shows as empty, unlike a number, which shows "?".
    EXPECT_STREQ(row.value, "");
    ASSERT_EQ(talvik_runtime_ui_view_row(m.ui, 2, &row), 1);
    EXPECT_STREQ(row.label, "");
    EXPECT_STREQ(row.value, "Player");
    ASSERT_EQ(talvik_runtime_ui_view_row(m.ui, 3, &row), 1);
    EXPECT_EQ(row.item, nullptr);
    EXPECT_STREQ(row.label, "Advanced");
    EXPECT_STREQ(row.value, "");
}

TEST(RuntimeUiText, TextEntryLoadsCommitsAndEnds)
{
    Menu m({make_item("name", "S", TALVIK_RUNTIME_UI_TEXT), make_item("broken", "S", TALVIK_RUNTIME_UI_TEXT),
            make_item("long", "S", TALVIK_RUNTIME_UI_TEXT)});
    m.owner.texts["name"] = "Rhea";
    m.owner.texts["long"] = std::string(300, 'l');
    m.press(kToggle);
    m.press(kAccept);
    EXPECT_EQ(talvik_runtime_ui_wants_text_input(m.ui), 0);
    m.press(kRight); // changing is not activating
    EXPECT_EQ(talvik_runtime_ui_wants_text_input(m.ui), 0);
    // A held accept must not start text entry, just as it does not flip a toggle.
    m.press(kAccept, 1);
    EXPECT_EQ(talvik_runtime_ui_wants_text_input(m.ui), 0);
    m.press(kAccept);
    EXPECT_EQ(talvik_runtime_ui_wants_text_input(m.ui), 1);
    // Entry starts from the owner's current text, not from an empty field.
    EXPECT_STREQ(m.ui->text, "Rhea");

    const TalvikRuntimeUiItem *name = &m.ui->desc.items[0];
    // A commit goes through the same steps as a value change: the owner stores it, is told of the
    // change, and "Saved" shows for 90 frames.
    EXPECT_EQ(talvik_runtime_ui_commit_text(m.ui, name, "Io"), 1);
    EXPECT_EQ(m.owner.texts["name"], "Io");
    EXPECT_STREQ(m.ui->status, "Saved");
    EXPECT_EQ(m.ui->status_frames, 90);
    EXPECT_EQ(m.owner.count("changed"), 1);

    m.owner.refused.insert("name");
    // Removes the "Saved" from before, so that the zero below proves the refused commit set no
    // status of its own.
    talvik_runtime_ui_set_status(m.ui, "");
    EXPECT_EQ(talvik_runtime_ui_commit_text(m.ui, name, "Europa"), 0);
    EXPECT_EQ(m.ui->status_frames, 0);
    EXPECT_EQ(m.owner.count("changed"), 1);
    EXPECT_EQ(talvik_runtime_ui_commit_text(m.ui, name, nullptr), 0);
    EXPECT_EQ(talvik_runtime_ui_commit_text(m.ui, nullptr, "x"), 0);

    m.press(kDown);
    m.press(kAccept);
    // The unreadable text leaves an empty field, and nothing of "Rhea" from the earlier entry
    // stays behind.
    EXPECT_STREQ(m.ui->text, "");
    m.press(kDown);
    m.press(kAccept);
    // The entry buffer takes 127 of the 300 characters.
    EXPECT_EQ(std::string(m.ui->text), std::string(127, 'l'));

    // Closing ends text entry, so the host does not keep a keyboard open for a hidden menu.
    talvik_runtime_ui_close(m.ui);
    EXPECT_EQ(m.ui->text_active, 0);
    EXPECT_EQ(talvik_runtime_ui_wants_text_input(m.ui), 0);
}

TEST(RuntimeUiText, CurrentTextAndValueReadThroughTheOwner)
{
    Menu m({make_item("name", "S", TALVIK_RUNTIME_UI_TEXT), make_item("t", "S", TALVIK_RUNTIME_UI_TOGGLE)});
    m.owner.texts["name"] = "Callisto";
    m.owner.values["t"] = 7;
    const TalvikRuntimeUiItem *name = &m.ui->desc.items[0];
    const TalvikRuntimeUiItem *toggle = &m.ui->desc.items[1];
    char buf[5] = "zzzz";
    talvik_runtime_ui_current_text(m.ui, name, buf, sizeof buf);
    // Five bytes hold four characters and the terminator.
    EXPECT_STREQ(buf, "Call");
    std::strcpy(buf, "zzzz");
    // Even without a model the buffer is emptied, so a caller can use it without checking first.
    talvik_runtime_ui_current_text(nullptr, name, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    int value = 0;
    EXPECT_EQ(talvik_runtime_ui_current_value(m.ui, toggle, &value), 1);
    // The owner's raw value comes back; it is not reduced to 1 although the item is a toggle.
    EXPECT_EQ(value, 7);
    // The owner has a text for this item but no value, so the read reports failure.
    EXPECT_EQ(talvik_runtime_ui_current_value(m.ui, name, &value), 0);
    EXPECT_EQ(talvik_runtime_ui_current_value(m.ui, toggle, nullptr), 0);
}

TEST(RuntimeUiText, BackdropValuesAreClampedToZeroToOne)
{
    Menu m({make_item("t", "S", TALVIK_RUNTIME_UI_TOGGLE)});
    // A new model starts with a dim of 150 / 255, about 0.59, and full opacity.
    EXPECT_FLOAT_EQ(m.ui->dim, 150.0f / 255.0f);
    EXPECT_FLOAT_EQ(m.ui->opacity, 1.0f);
    struct Case {
        float dim, opacity, want_dim, want_opacity;
    };
    // NaN has to be handled by itself: comparisons with it are false, so tests for below 0 and
    // above 1 would both let it through. It becomes 0.
    for (const Case c : {Case{-0.5f, 2.0f, 0.0f, 1.0f}, Case{0.25f, 0.75f, 0.25f, 0.75f}, Case{7.0f, -1.0f, 1.0f, 0.0f},
                         Case{std::nanf(""), 0.5f, 0.0f, 0.5f}}) {
        talvik_runtime_ui_set_backdrop(m.ui, c.dim, c.opacity);
        EXPECT_FLOAT_EQ(m.ui->dim, c.want_dim);
        EXPECT_FLOAT_EQ(m.ui->opacity, c.want_opacity);
    }
}

TEST(RuntimeUiText, ToastTextsAreCopiedAndCut)
{
    Menu m({make_item("t", "S", TALVIK_RUNTIME_UI_TOGGLE)});
    EXPECT_EQ(talvik_runtime_ui_toast_visible(m.ui), 0);
    // A body alone is enough to show the toast; the missing title becomes an empty string.
    talvik_runtime_ui_set_toast(m.ui, nullptr, "Body");
    EXPECT_EQ(talvik_runtime_ui_toast_visible(m.ui), 1);
    EXPECT_STREQ(m.ui->toast_title, "");
    // Both strings are temporaries that end with this statement, so the lengths checked next come
    // from the model's own copies.
    talvik_runtime_ui_set_toast(m.ui, std::string(200, 't').c_str(), std::string(500, 'b').c_str());
    EXPECT_EQ(std::strlen(m.ui->toast_title), 95u);
    EXPECT_EQ(std::strlen(m.ui->toast_body), 319u);
    // An empty title and a null body together hide the toast.
    talvik_runtime_ui_set_toast(m.ui, "", nullptr);
    EXPECT_EQ(talvik_runtime_ui_toast_visible(m.ui), 0);
}

// ---- Creation and null models ----

TEST(RuntimeUiLifecycle, CreateRefusesEmptyDescriptions)
{
    FakeOwner owner;
    const TalvikRuntimeUiItem item = make_item("t", "S", TALVIK_RUNTIME_UI_TOGGLE);
    EXPECT_EQ(talvik_runtime_ui_create(nullptr), nullptr);
    // A count of 1 without an array must be refused before an item is read.
    TalvikRuntimeUiDesc no_items = owner.desc(nullptr, 1);
    EXPECT_EQ(talvik_runtime_ui_create(&no_items), nullptr);
    TalvikRuntimeUiDesc zero = owner.desc(&item, 0);
    EXPECT_EQ(talvik_runtime_ui_create(&zero), nullptr);
}

TEST(RuntimeUiLifecycle, CreateFailsCleanlyAtEveryAllocation)
{
    const std::vector<TalvikRuntimeUiItem> items = display_tree();
    // No fixture here: a Menu would create its model before the failure is set up. The test
    // therefore destroys the finished model itself.
    FakeOwner owner;
    const TalvikRuntimeUiDesc desc = owner.desc(items.data(), items.size());
    int failed = 0;
    // Lets a later allocation fail on each pass, and ends when a creation makes fewer than nth of
    // them and so had none fail.
    for (int nth = 1;; ++nth) {
        ui_test::FailNthAllocation fail(nth);
        TalvikRuntimeUi *ui = talvik_runtime_ui_create(&desc);
        if (fail.calls() < nth) {
            // Every allocation passed: the model is whole.
            ASSERT_NE(ui, nullptr);
            EXPECT_EQ(ui->section_count, 2u);
            talvik_runtime_ui_destroy(ui);
            break;
        }
        EXPECT_EQ(ui, nullptr) << "allocation " << nth;
        // With the two sections of this tree that is 3 + 2 = 5. Another section would add a name
        // and raise the count.
        ++failed;
    }
    // The model, its section list, its page and two section names.
    EXPECT_EQ(failed, 5);
}

TEST(RuntimeUiLifecycle, EveryEntryPointTakesANullModel)
{
    const TalvikRuntimeUiItem item = make_item("t", "S", TALVIK_RUNTIME_UI_TOGGLE);
    char text[16] = "junk";
    int value = 0;
    TalvikRuntimeUiRow row;
    // The calls without a result have nothing to compare; they pass by returning without a crash.
    talvik_runtime_ui_destroy(nullptr);
    talvik_runtime_ui_open(nullptr);
    talvik_runtime_ui_close(nullptr);
    talvik_runtime_ui_enter_section(nullptr, 0);
    talvik_runtime_ui_leave_section(nullptr);
    talvik_runtime_ui_adjust_current(nullptr, 1, 1, 0);
    talvik_runtime_ui_set_backdrop(nullptr, 0, 0);
    talvik_runtime_ui_set_status(nullptr, "x");
    talvik_runtime_ui_status_tick(nullptr, 1);
    talvik_runtime_ui_set_toast(nullptr, "a", "b");
    EXPECT_EQ(talvik_runtime_ui_is_open(nullptr), 0);
    EXPECT_EQ(talvik_runtime_ui_open_section(nullptr, "S"), 0);
    EXPECT_EQ(talvik_runtime_ui_handle_input(nullptr, kToggle, 1, 0), 0);
    EXPECT_EQ(talvik_runtime_ui_item_enabled(nullptr, &item), 0);
    EXPECT_EQ(talvik_runtime_ui_current_value(nullptr, &item, &value), 0);
    EXPECT_EQ(talvik_runtime_ui_commit_text(nullptr, &item, "x"), 0);
    EXPECT_EQ(talvik_runtime_ui_wants_text_input(nullptr), 0);
    EXPECT_EQ(talvik_runtime_ui_confirm(nullptr, &item, "x"), 0);
    EXPECT_EQ(talvik_runtime_ui_toast_visible(nullptr), 0);
    EXPECT_EQ(talvik_runtime_ui_section_item_count(nullptr, 0), 0u);
    EXPECT_EQ(talvik_runtime_ui_section_item(nullptr, 0, 0), nullptr);
    EXPECT_EQ(talvik_runtime_ui_page_entry_count(nullptr), 0u);
    // The name buffer is emptied even though there is no model to take an entry from.
    EXPECT_EQ(talvik_runtime_ui_page_entry(nullptr, 0, text, sizeof text), nullptr);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(talvik_runtime_ui_enter_folder(nullptr, 0), 0);
    EXPECT_EQ(talvik_runtime_ui_leave_folder(nullptr), 0);
    // Filled again, as the page entry check emptied it and the title check would otherwise prove
    // nothing.
    std::strcpy(text, "junk");
    talvik_runtime_ui_page_title(nullptr, text, sizeof text);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(talvik_runtime_ui_view_row_count(nullptr), 0u);
    EXPECT_EQ(talvik_runtime_ui_view_selected_row(nullptr), 0u);
    // Returns 0, so the row, which was never initialised, is not read here.
    EXPECT_EQ(talvik_runtime_ui_view_row(nullptr, 0, &row), 0);
}

} // namespace
