// The standard settings items: which flags build which items, in what order, with what ranges,
// labels and confirmations.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/fake_owner.h"
#include "tests/ui/ui_alloc_fault.h"
#include "ui/talvik_runtime_ui.h"

namespace {

using ui_test::FakeOwner;
using ui_test::make_item;
using Ids = std::vector<std::string>;

// A standard model over a fake owner, destroyed with the fixture.
struct StandardMenu {
    // The destructor body runs before the members go, so the owner is still alive for any call the
    // model makes to it while being destroyed.
    FakeOwner owner;
    TalvikRuntimeUiStandardDesc desc{};
    TalvikRuntimeUi *ui = nullptr;

    // The base carries no items of its own; a test adds them through flags and extras before it
    // calls build().
    StandardMenu() { desc.base = owner.desc(nullptr, 0); }
    // Destroying null is allowed, so a fixture whose build failed or was never called needs no
    // special case.
    ~StandardMenu() { talvik_runtime_ui_destroy(ui); }
    // A copy would hold the same model pointer and destroy it a second time.
    StandardMenu(const StandardMenu &) = delete;
    StandardMenu &operator=(const StandardMenu &) = delete;

    // Call it once per fixture: a second call would overwrite ui, and the destructor destroys just
    // the last model. The owner gets the pointer after creation returns, null included when
    // creation fails.
    TalvikRuntimeUi *build()
    {
        ui = talvik_runtime_ui_create_standard(&desc);
        owner.ui = ui;
        return ui;
    }

    // Reads the model's own item array, not this fixture's description, so it needs a model that
    // was built; tests assert that first.
    Ids ids() const
    {
        Ids out;
        for (size_t i = 0; i < ui->desc.item_count; ++i) out.push_back(ui->desc.items[i].id);
        return out;
    }

    // Throws on an unknown id instead of returning null, so a missing item fails the test with its
    // name. The reference points into the model's array and ends with the model.
    const TalvikRuntimeUiItem &item(const std::string &id) const
    {
        for (size_t i = 0; i < ui->desc.item_count; ++i)
            if (id == ui->desc.items[i].id) return ui->desc.items[i];
        throw std::runtime_error("no item " + id);
    }

    Ids sections() const { return Ids(ui->sections, ui->sections + ui->section_count); }

    // Opens the section of id and selects its row.
    void select(const std::string &id)
    {
        // Kept as a reference because the loop below finds the row by address; a copy of the item
        // would match no entry.
        const TalvikRuntimeUiItem &wanted = item(id);
        ASSERT_EQ(talvik_runtime_ui_open_section(ui, wanted.section), 1);
        // A folder entry comes back as null and so can't match. The row is set directly, without
        // navigation, so a disabled item would be selected too.
        for (size_t n = 0; n < talvik_runtime_ui_page_entry_count(ui); ++n)
            if (talvik_runtime_ui_page_entry(ui, n, nullptr, 0) == &wanted) ui->row = n;
    }

    // A fresh press: down is 1 and repeat is 0.
    int press(int code) { return talvik_runtime_ui_handle_input(ui, code, 1, 0); }
};

TEST(RuntimeUiStandard, ThePs1SetWithExtrasInOrder)
{
    const TalvikRuntimeUiItem extras[] = {
        make_item("graphics.render_thread", "Graphics", TALVIK_RUNTIME_UI_TOGGLE),
        make_item("media.disc", "Disc", TALVIK_RUNTIME_UI_INTEGER, 1, 2),
        make_item("media.insert", "Disc", TALVIK_RUNTIME_UI_ACTION),
    };
    StandardMenu m;
    // 0x161001 is 0x1 | 0x1000 | 0x20000 | 0x40000 | 0x100000: fullscreen, resume, return to
    // launcher, quit and pause in menu.
    m.desc.flags = 0x161001;
    m.desc.extra_items = extras;
    m.desc.extra_count = 3;
    ASSERT_NE(m.build(), nullptr);
    // The order is not that of the bits: pause in menu (0x100000) comes before return to launcher
    // (0x20000). The extras follow the standard items in the order given.
    EXPECT_EQ(m.ids(), (Ids{"display.fullscreen", "system.resume", "system.pause_in_menu", "system.return_to_launcher",
                            "system.quit", "graphics.render_thread", "media.disc", "media.insert"}));
    // Sections stand in the order their first item appears, and the two Disc extras share one.
    EXPECT_EQ(m.sections(), (Ids{"Display", "System", "Graphics", "Disc"}));
    // The extras are copies.
    EXPECT_NE(&m.item("media.disc"), &extras[1]);
    EXPECT_EQ(m.item("media.disc").max, 2);

    const TalvikRuntimeUiItem &fullscreen = m.item("display.fullscreen");
    EXPECT_STREQ(fullscreen.label, "Fullscreen");
    EXPECT_STREQ(fullscreen.help, "Choose windowed or fullscreen output.");
    EXPECT_EQ(fullscreen.kind, static_cast<u32>(TALVIK_RUNTIME_UI_CHOICE));
    // An assertion that stops the test, because the next check reads the third label.
    ASSERT_EQ(fullscreen.choice_count, 3u);
    EXPECT_STREQ(fullscreen.choices[2], "Exclusive");
    // Without a value table the owner's value is counted from min, here 0, so 2 means "Exclusive".
    EXPECT_EQ(fullscreen.choice_values, nullptr);
    EXPECT_STREQ(m.item("system.quit").help, "Close the game. Press twice.");
}

TEST(RuntimeUiStandard, EveryFlagBuildsItsItems)
{
    struct Case {
        u64 flag;
        Ids ids;
        const char *section;
        u32 kind;
        s32 min, max, step;
    };
    // The rows stand in the order the items are built, since the last part of the test joins their
    // ids into the expected list. The description leaves the maxima at 0, so 8, 8 and 10 are the
    // fallbacks. The view mode keeps its range of 0 to 2 although no extra mode is allowed here.
    const Case cases[] = {
        {0x1, {"display.fullscreen"}, "Display", TALVIK_RUNTIME_UI_CHOICE, 0, 2, 1},
        {0x2, {"display.window_scale"}, "Display", TALVIK_RUNTIME_UI_INTEGER, 1, 8, 1},
        {0x4, {"display.view_mode"}, "Display", TALVIK_RUNTIME_UI_CHOICE, 0, 2, 1},
        {0x8, {"display.widescreen_hud"}, "Display", TALVIK_RUNTIME_UI_TOGGLE, 0, 1, 1},
        {0x80000, {"display.menu_dim", "display.menu_opacity"}, "Display", TALVIK_RUNTIME_UI_INTEGER, 0, 100, 10},
        {0x10, {"graphics.integer_scale"}, "Graphics", TALVIK_RUNTIME_UI_TOGGLE, 0, 1, 1},
        {0x20, {"graphics.linear_filter"}, "Graphics", TALVIK_RUNTIME_UI_TOGGLE, 0, 1, 1},
        {0x40, {"graphics.texture_filter"}, "Graphics", TALVIK_RUNTIME_UI_CHOICE, 0, 1, 1},
        {0x10000, {"graphics.fmv_filter"}, "Graphics", TALVIK_RUNTIME_UI_CHOICE, 0, 3, 1},
        {0x80, {"graphics.resolution_scale"}, "Graphics", TALVIK_RUNTIME_UI_INTEGER, 1, 8, 1},
        {0x100, {"graphics.color_correction"}, "Graphics", TALVIK_RUNTIME_UI_TOGGLE, 0, 1, 1},
        {0x200, {"graphics.lcd_ghosting"}, "Graphics", TALVIK_RUNTIME_UI_TOGGLE, 0, 1, 1},
        {0x400, {"audio.enabled"}, "Audio", TALVIK_RUNTIME_UI_TOGGLE, 0, 1, 1},
        {0x800, {"audio.volume"}, "Audio", TALVIK_RUNTIME_UI_INTEGER, 0, 100, 5},
        {0x1000, {"system.resume"}, "System", TALVIK_RUNTIME_UI_ACTION, 0, 0, 0},
        {0x200000, {"system.state_slot"}, "System", TALVIK_RUNTIME_UI_INTEGER, 1, 10, 1},
        {0x2000, {"system.save_state"}, "System", TALVIK_RUNTIME_UI_ACTION, 0, 0, 0},
        {0x4000, {"system.load_state"}, "System", TALVIK_RUNTIME_UI_ACTION, 0, 0, 0},
        {0x100000, {"system.pause_in_menu"}, "System", TALVIK_RUNTIME_UI_TOGGLE, 0, 1, 1},
        {0x8000, {"system.reset"}, "System", TALVIK_RUNTIME_UI_ACTION, 0, 0, 0},
        {0x20000, {"system.return_to_launcher"}, "System", TALVIK_RUNTIME_UI_ACTION, 0, 0, 0},
        {0x40000, {"system.quit"}, "System", TALVIK_RUNTIME_UI_ACTION, 0, 0, 0},
    };
    u64 all = 0;
    Ids all_ids;
    // A new fixture per row shows that the flag builds its items alone, without help from another
    // flag.
    for (const Case &c : cases) {
        StandardMenu m;
        m.desc.flags = c.flag;
        ASSERT_NE(m.build(), nullptr) << c.ids[0];
        EXPECT_EQ(m.ids(), c.ids);
        for (const std::string &id : c.ids) {
            const TalvikRuntimeUiItem &item = m.item(id);
            EXPECT_STREQ(item.section, c.section) << id;
            EXPECT_EQ(item.kind, c.kind) << id;
            EXPECT_EQ(item.min, c.min) << id;
            EXPECT_EQ(item.max, c.max) << id;
            EXPECT_EQ(item.step, c.step) << id;
        }
        all |= c.flag;
        all_ids.insert(all_ids.end(), c.ids.begin(), c.ids.end());
    }
    // Together they come in the table's order.
    StandardMenu m;
    // The 22 rows have one bit each, so all ends as 0x3fffff; 0x80000 builds two items, which
    // makes 23 ids.
    m.desc.flags = all;
    ASSERT_NE(m.build(), nullptr);
    EXPECT_EQ(m.ids(), all_ids);
    EXPECT_EQ(m.sections(), (Ids{"Display", "Graphics", "Audio", "System"}));
}

TEST(RuntimeUiStandard, ViewModesOfferNativeAndWhatTheHostAllows)
{
    struct Case {
        u32 view_modes;
        const char *adaptive_label;
        Ids labels;
        std::vector<s32> values;
    };
    // Bit n of view_modes allows the mode with value n: 2 is 1 << 1 and adds value 1, 4 is 1 << 2
    // and adds value 2, and 6 adds both. Native has value 0 and is offered even with no bit set.
    const Case cases[] = {
        {0, nullptr, {"Native"}, {0}},
        {4, nullptr, {"Native", "Adaptive"}, {0, 2}},
        {2, nullptr, {"Native", "16:9 fixed"}, {0, 1}},
        {6, "Fit window", {"Native", "16:9 fixed", "Fit window"}, {0, 1, 2}},
    };
    for (const Case &c : cases) {
        StandardMenu m;
        m.desc.flags = 0x4;
        m.desc.view_modes = c.view_modes;
        m.desc.adaptive_label = c.adaptive_label;
        ASSERT_NE(m.build(), nullptr);
        const TalvikRuntimeUiItem &view = m.item("display.view_mode");
        // Stops the test on a wrong count, as the loop would otherwise read past the model's
        // tables.
        ASSERT_EQ(view.choice_count, c.labels.size());
        for (size_t i = 0; i < c.labels.size(); ++i) {
            EXPECT_EQ(view.choices[i], c.labels[i]);
            EXPECT_EQ(view.choice_values[i], c.values[i]);
        }
    }

    StandardMenu m;
    m.desc.flags = 0x4;
    // Leaves the values 0 and 2 with a gap between them, so a step by value instead of by table
    // entry would give 1.
    m.desc.view_modes = 4;
    m.desc.native_label = "Original";
    ASSERT_NE(m.build(), nullptr);
    // The owner must have a value before the row is read; an unreadable one would show as "?".
    m.owner.values["display.view_mode"] = 0;
    m.select("display.view_mode");
    TalvikRuntimeUiRow row;
    talvik_runtime_ui_view_row(m.ui, 0, &row);
    EXPECT_STREQ(row.value, "Original");
    m.press(TALVIK_RUNTIME_UI_INPUT_RIGHT);
    EXPECT_EQ(m.owner.values["display.view_mode"], 2);
    // From the last entry a step right wraps back to the first, value 0.
    m.press(TALVIK_RUNTIME_UI_INPUT_RIGHT);
    EXPECT_EQ(m.owner.values["display.view_mode"], 0);
}

TEST(RuntimeUiStandard, MaximaFallBackWhenNotPositive)
{
    struct Case {
        s32 given;
        s32 window, resolution, slot;
    };
    // Zero and -3 both count as not given and bring the fallbacks 8, 8 and 10; 5 is taken as it
    // is, even though it is below them.
    for (const Case c : {Case{0, 8, 8, 10}, Case{-3, 8, 8, 10}, Case{5, 5, 5, 5}}) {
        StandardMenu m;
        m.desc.flags = 0x2 | 0x80 | 0x200000;
        m.desc.window_scale_max = c.given;
        m.desc.resolution_scale_max = c.given;
        m.desc.state_slot_max = c.given;
        ASSERT_NE(m.build(), nullptr);
        EXPECT_EQ(m.item("display.window_scale").max, c.window) << c.given;
        EXPECT_EQ(m.item("graphics.resolution_scale").max, c.resolution) << c.given;
        EXPECT_EQ(m.item("system.state_slot").max, c.slot) << c.given;
    }
}

TEST(RuntimeUiStandard, NothingToBuildGivesNoModel)
{
    // No flags and no extras: creation returns null instead of an empty model.
    StandardMenu none;
    EXPECT_EQ(none.build(), nullptr);
    EXPECT_EQ(talvik_runtime_ui_create_standard(nullptr), nullptr);
    // Flags outside the table are counted but build nothing.
    StandardMenu unknown;
    unknown.desc.flags = 1ull << 40;
    EXPECT_EQ(unknown.build(), nullptr);
    // Extras counted without an array build nothing either.
    StandardMenu no_array;
    no_array.desc.extra_count = 4;
    EXPECT_EQ(no_array.build(), nullptr);

    const TalvikRuntimeUiItem extra = make_item("host.thing", "Host", TALVIK_RUNTIME_UI_TOGGLE);
    StandardMenu mixed;
    // The unknown bit does no harm beside a known one: fullscreen and the extra are still built.
    mixed.desc.flags = (1ull << 40) | 0x1;
    mixed.desc.extra_items = &extra;
    mixed.desc.extra_count = 1;
    ASSERT_NE(mixed.build(), nullptr);
    EXPECT_EQ(mixed.ids(), (Ids{"display.fullscreen", "host.thing"}));

    // A count that no allocation could hold.
    StandardMenu huge;
    huge.desc.flags = 0x1;
    huge.desc.extra_items = &extra;
    // Adding the one flagged item to SIZE_MAX would wrap the total to 0. Creation has to refuse
    // before it reads the extras, as the array really holds one.
    huge.desc.extra_count = SIZE_MAX;
    EXPECT_EQ(huge.build(), nullptr);
}

TEST(RuntimeUiStandard, ExitActionsAskForASecondPress)
{
    struct Case {
        const char *id;
        const char *prompt;
    };
    for (const Case c : {Case{"system.quit", "Press again to quit"},
                         Case{"system.return_to_launcher", "Press again for the launcher"}}) {
        StandardMenu m;
        m.desc.flags = 0x161001;
        ASSERT_NE(m.build(), nullptr);
        m.select(c.id);
        // The first accept just shows the prompt; the count check below proves that the action has
        // not reached the owner.
        m.press(TALVIK_RUNTIME_UI_INPUT_ACCEPT);
        EXPECT_STREQ(m.ui->status, c.prompt);
        EXPECT_EQ(m.ui->status_frames, 180);
        EXPECT_EQ(m.owner.count(std::string("action ") + c.id), 0);
        // 179 of 180 frames leave the prompt up for one more, and an accept in that last frame
        // still confirms.
        talvik_runtime_ui_status_tick(m.ui, 179.0f);
        m.press(TALVIK_RUNTIME_UI_INPUT_ACCEPT);
        EXPECT_EQ(m.owner.count(std::string("action ") + c.id), 1);
        EXPECT_STREQ(m.ui->status, "Done");

        // Once the prompt has gone, the next accept asks again.
        m.press(TALVIK_RUNTIME_UI_INPUT_ACCEPT);
        // The accept above asked again, because the earlier confirmation was used up. Ticking all
        // 180 frames ends that prompt, so the next accept is a first press once more.
        talvik_runtime_ui_status_tick(m.ui, 180.0f);
        m.press(TALVIK_RUNTIME_UI_INPUT_ACCEPT);
        EXPECT_STREQ(m.ui->status, c.prompt);
        EXPECT_EQ(m.owner.count(std::string("action ") + c.id), 1);
    }

    // Unconfirmed actions run at once.
    StandardMenu m;
    m.desc.flags = 0x161001;
    ASSERT_NE(m.build(), nullptr);
    m.select("system.resume");
    m.press(TALVIK_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(m.owner.count("action system.resume"), 1);
}

TEST(RuntimeUiStandard, BuildingFailsCleanlyAtEveryAllocation)
{
    const TalvikRuntimeUiItem extra = make_item("host.thing", "Host", TALVIK_RUNTIME_UI_TOGGLE);
    int failed = 0;
    // Each pass makes a later allocation fail, until a build needs fewer than nth of them and so
    // runs without a failure.
    for (int nth = 1;; ++nth) {
        StandardMenu m;
        // The view mode brings label and value arrays and quit brings a confirmation, so these
        // flags reach the optional allocations as well.
        m.desc.flags = 0x4 | 0x40000;
        m.desc.extra_items = &extra;
        m.desc.extra_count = 1;
        ui_test::FailNthAllocation fail(nth);
        TalvikRuntimeUi *ui = m.build();
        if (fail.calls() < nth) {
            ASSERT_NE(ui, nullptr);
            EXPECT_EQ(m.ids(), (Ids{"display.view_mode", "system.quit", "host.thing"}));
            break;
        }
        EXPECT_EQ(ui, nullptr) << "allocation " << nth;
        // The total is four allocations for the standard set plus six for the model, three of them
        // names: Display, System and Host. A new allocation on this path changes the number.
        ++failed;
    }
    // Items, confirmations, view labels and values; then the model, its sections, its page and
    // three section names.
    EXPECT_EQ(failed, 10);
}

} // namespace
