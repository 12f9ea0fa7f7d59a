// The ImGui renderer of the settings menu in a headless ImGui context (no backend, no window): the
// window and pane sizes of both layouts, what the rows show, the "-"/"+" buttons, the footer, the
// toast, the backdrop and the status time; clicks and hovers are fed through io.MousePos/MouseDown.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/launcher_theme.h"
#include "tests/ui/fake_owner.h"
#include "tests/ui/imgui_headless.h"
#include "ui/imgui_compat.h"
#include "ui/runtime_ui_imgui.h"

namespace {

using ui_test::FakeOwner;
using ui_test::make_item;

// The shared headless context; frames are begun and ended around the renderer.
class Imgui : public imgui_headless::Context {
public:
    Imgui(float w, float h) : imgui_headless::Context(w, h) {}

    // Draws one frame of ui. The DeltaTime already in io is passed on, so a frame rate set by a
    // test stays in force.
    void frame(TalvikRuntimeUi *ui)
    {
        set_draw([ui] { talvik_runtime_ui_render_imgui(ui); });
        frames(1, io().DeltaTime);
    }
    static bool active(const char *text) { return window(text) != nullptr; }
};

// Display, Graphics and System sections: a toggle, an integer, a choice, an action, a text and the
// gyro sensitivity.
struct Menu {
    // The fixture has to stay where it was built: an item points at the choices array inside it,
    // and the destructor destroys ui, so a copy would share the array and destroy the model twice.
    FakeOwner owner;
    std::vector<TalvikRuntimeUiItem> items;
    TalvikRuntimeUi *ui = nullptr;
    const char *const choices[3] = {"Nearest", "Linear", "Sharp"};

    // The tests pass 0 for the normal layout and 1 for the touch layout.
    explicit Menu(u32 layout_flags = 0)
    {
        items.push_back(make_item("display.fullscreen", "Display", TALVIK_RUNTIME_UI_TOGGLE));
        items.push_back(make_item("display.scale", "Display", TALVIK_RUNTIME_UI_INTEGER, 1, 8));
        TalvikRuntimeUiItem filter = make_item("graphics.filter", "Graphics", TALVIK_RUNTIME_UI_CHOICE, 0, 2);
        filter.choices = choices;
        filter.choice_count = 3;
        items.push_back(filter);
        items.push_back(make_item("input.gyro_sensitivity", "Graphics", TALVIK_RUNTIME_UI_INTEGER, 10, 400));
        items.push_back(make_item("system.resume", "System", TALVIK_RUNTIME_UI_ACTION));
        items.push_back(make_item("system.name", "System", TALVIK_RUNTIME_UI_TEXT));
        owner.values = {{"display.fullscreen", 1}, {"display.scale", 3}, {"graphics.filter", 1},
                        {"input.gyro_sensitivity", 125}};
        owner.texts = {{"system.name", ""}};
        // data() is taken after the last push_back, since a growing vector may move its elements
        // and leave the pointer dangling.
        TalvikRuntimeUiDesc d = owner.desc(items.data(), items.size());
        d.title = "Game menu";
        d.subtitle = "Mounted: Disc 1";
        d.platform = "psx";
        d.accept_hint = "Enter / Cross";
        d.back_hint = "Esc / Circle";
        d.layout_flags = layout_flags;
        ui = talvik_runtime_ui_create(&d);
        owner.ui = ui;
    }
    // The destructor body runs before the members are destroyed, so owner, items and choices are
    // still alive while the model is torn down.
    ~Menu() { talvik_runtime_ui_destroy(ui); }
};

// A window that isn't found gives (-1, -1), which fails the size checks instead of dereferencing
// null.
ImVec2 size_of(const char *name)
{
    ImGuiWindow *w = Imgui::window(name);
    return w ? w->Size : ImVec2(-1, -1);
}

TEST(RuntimeUiImgui, NormalLayoutWindowSizesAndPanes)
{
    // Each height is the display's less 48, for example 720 - 48 = 672. The width follows the same
    // rule until it is capped: 800 - 48 = 752, but 1280 gives 1040 and not 1232. The 552-wide
    // window falls back to a single pane.
    const struct {
        float w, h;
        float ww, wh;
        bool two_panes;
    } cases[] = {{1280, 720, 1040, 672, true}, {800, 600, 752, 552, true}, {600, 480, 552, 432, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.w)) + "x" + std::to_string(static_cast<int>(c.h)));
        Menu m;
        Imgui g(c.w, c.h);
        talvik_runtime_ui_open(m.ui);
        g.frame(m.ui);
        const ImVec2 s = size_of("##talvik-runtime-ui");
        EXPECT_FLOAT_EQ(s.x, c.ww);
        EXPECT_FLOAT_EQ(s.y, c.wh);
        ImGuiWindow *w = Imgui::window("##talvik-runtime-ui");
        ASSERT_NE(w, nullptr);
        EXPECT_FLOAT_EQ(w->Pos.x, (c.w - c.ww) / 2) << "centred";
        // ImGui names a child window after its parent, a slash and its own name, hence the leading
        // slash for panes. The two-pane layout has sections and items; the narrow one has content
        // in their place.
        EXPECT_EQ(Imgui::active("/##sections"), c.two_panes);
        EXPECT_EQ(Imgui::active("/##items"), c.two_panes);
        EXPECT_EQ(Imgui::active("/##content"), !c.two_panes);
        if (c.two_panes) {
            EXPECT_FLOAT_EQ(size_of("/##sections").x, 190.0f);
        }
        const ImGuiWindowFlags wanted = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                        ImGuiWindowFlags_NoSavedSettings;
        // Masking with wanted lets the window carry further flags without failing the check.
        EXPECT_EQ(w->Flags & wanted, wanted);
        EXPECT_EQ(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard, 0) << "keyboard navigation off";
    }
}

TEST(RuntimeUiImgui, TouchLayoutScalesFromTheRowHeight)
{
    Menu m(1);
    Imgui g(1920, 1080);
    talvik_runtime_ui_open(m.ui);
    g.frame(m.ui);
    const ImVec2 s = size_of("##talvik-runtime-ui");
    // The 54 comes off each dimension once: 1920 - 54 = 1866 and 1080 - 54 = 1026.
    EXPECT_FLOAT_EQ(s.x, 1866.0f) << "margin 0.05 x 1080 = 54";
    EXPECT_FLOAT_EQ(s.y, 1026.0f);
    // 0.2 x 1866 is 373.2, so the tolerance accepts a width rounded to whole pixels.
    EXPECT_NEAR(size_of("/##sections").x, 373.0f, 0.5f) << "0.2 x 1866 within 280..520";
    ImGuiWindow *w = Imgui::window("##talvik-runtime-ui");
    // 0.036 x 1080 = 38.88 (within 34..48) over the default 13-pixel font.
    EXPECT_NEAR(w->FontWindowScale, 38.88f / 13.0f, 1e-4);
    // Row 0.085 x 1080 = 91.8 -> 92; padding 24 x 92 / 44.
    EXPECT_NEAR(w->WindowPadding.x, 24.0f * 92.0f / 44.0f, 1e-3);
}

TEST(RuntimeUiImgui, TheStatusLastsItsFramesAt60HzWhateverTheFrameRate)
{
    // The same three seconds should take about 90, 180 and 432 frames at these rates, so the
    // countdown has to follow DeltaTime and not the number of calls.
    for (const float rate : {30.0f, 60.0f, 144.0f}) {
        SCOPED_TRACE(rate);
        Menu m;
        Imgui g(1280, 720);
        ImGui::GetIO().DeltaTime = 1.0f / rate;
        talvik_runtime_ui_open(m.ui);
        talvik_runtime_ui_set_status(m.ui, "Applies after the match"); // 180 frames = 3 s
        int frames = 0;
        // The cap ends the loop if the status is never cleared; the count of 10000 then fails the
        // check below.
        while (m.ui->status[0] && frames < 10000) {
            g.frame(m.ui);
            ++frames;
        }
        EXPECT_NEAR(frames, 3.0f * rate, 1.0f);
    }
}

TEST(RuntimeUiImgui, RowValuesByKind)
{
    Menu m;
    m.owner.texts["system.name"] = "Cid";
    // The item numbers follow the push order in Menu. The gyro value is shown in hundredths, so
    // 125 reads "1.25x", while the action shows a fixed word because it has no value. No ImGui
    // context exists in this test, so the formatting has to work without one.
    const struct {
        size_t item;
        const char *value;
    } cases[] = {{0, "On"}, {1, "3"}, {2, "Linear"}, {3, "1.25x"}, {4, "OPEN"}, {5, "Cid"}};
    char out[TALVIK_RUNTIME_UI_TEXT_SIZE];
    for (const auto &c : cases) {
        talvik_runtime_ui_imgui_value_text(m.ui, &m.items[c.item], out, sizeof out);
        EXPECT_STREQ(out, c.value) << m.items[c.item].id;
    }
    m.owner.texts["system.name"] = "";
    talvik_runtime_ui_imgui_value_text(m.ui, &m.items[5], out, sizeof out);
    EXPECT_STREQ(out, "(not set)");
    // Without an entry in values the owner can't supply the number, and the row must say so
    // instead of showing a stale or zero value.
    m.owner.values.erase("display.scale");
    talvik_runtime_ui_imgui_value_text(m.ui, &m.items[1], out, sizeof out);
    EXPECT_STREQ(out, "Unavailable") << "unreadable";
    // The filter has three labels, for 0 to 2, so 7 must not be used as an index into them.
    m.owner.values["graphics.filter"] = 7;
    talvik_runtime_ui_imgui_value_text(m.ui, &m.items[2], out, sizeof out);
    EXPECT_STREQ(out, "Unavailable") << "a value without a label";
    // 7 is below the item's minimum of 10 but is still shown as it stands; the hundredths are
    // padded to two digits, giving 0.07 and not 0.7.
    m.owner.values["input.gyro_sensitivity"] = 7;
    talvik_runtime_ui_imgui_value_text(m.ui, &m.items[3], out, sizeof out);
    EXPECT_STREQ(out, "0.07x");
}

TEST(RuntimeUiImgui, FooterTexts)
{
    Menu m;
    char out[256];
    talvik_runtime_ui_imgui_footer_text(m.ui, 0, out, sizeof out);
    EXPECT_STREQ(out, "Enter / Cross  Select    Esc / Circle  Back    D-pad / Arrows  Navigate");
    // With null hints the key part falls back to the action's own word, which is why "Select" and
    // "Back" each appear twice.
    m.ui->desc.accept_hint = nullptr;
    m.ui->desc.back_hint = nullptr;
    talvik_runtime_ui_imgui_footer_text(m.ui, 0, out, sizeof out);
    EXPECT_STREQ(out, "Select  Select    Back  Back    D-pad / Arrows  Navigate");
    talvik_runtime_ui_imgui_footer_text(m.ui, 1, out, sizeof out);
    EXPECT_STREQ(out, "Tap a section or setting");
}

// ---- Pointer input: scans of the hovered widget along a line ----

ImGuiID hovered_at(Imgui &g, TalvikRuntimeUi *ui, float x, float y)
{
    // ImGui picks the hovered window at NewFrame from windows that already exist, so the menu must
    // have been drawn once before a scan begins.
    ImGui::GetIO().MousePos = ImVec2(x, y);
    g.frame(ui);
    // ImGui clears HoveredId at the start of a frame, so this is the widget hit in the frame just
    // drawn, or 0 for none.
    return ImGui::GetCurrentContext()->HoveredId;
}

// Takes three frames: hover, press and release. ImGui detects button changes between frames, and
// an ordinary button fires on release, so pressing and releasing within one frame would be missed.
void click_at(Imgui &g, TalvikRuntimeUi *ui, float x, float y)
{
    ImGuiIO &io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    g.frame(ui);
    io.MouseDown[0] = true;
    g.frame(ui);
    io.MouseDown[0] = false;
    g.frame(ui);
}

// Rebuilds the ID that ImGui gives a widget inside PushID(n): the bytes of n are hashed with the
// pane's ID as seed, then the label with that result as seed. n must stay an int, since a type of
// another size would hash differently. The renderer's labels and ID nesting have to match this.
ImGuiID row_id(ImGuiWindow *pane, int n, const char *widget)
{
    return ImHashStr(widget, 0, ImHashData(&n, sizeof n, pane->ID));
}

// The y of the middle of page row n (found by hovering down the pane), or -1.
float row_middle(Imgui &g, TalvikRuntimeUi *ui, ImGuiWindow *pane, int n)
{
    const ImGuiID id = row_id(pane, n, "##setting");
    // 30 pixels inside the left padding keeps the scan on the row itself, away from the step
    // buttons at the right edge.
    const float x = pane->Pos.x + pane->WindowPadding.x + 30.0f;
    float first = -1.0f, last = -1.0f;
    // Every pixel step renders a whole frame, so the scan is slow but relies on real hit testing
    // instead of copied layout sums.
    for (float y = pane->Pos.y; y < pane->Pos.y + pane->Size.y; y += 1.0f) {
        if (hovered_at(g, ui, x, y) == id) {
            if (first < 0) first = y;
            last = y;
        }
    }
    // For example, hits from y = 100 to y = 143 give 121.5.
    return first < 0 ? -1.0f : (first + last) * 0.5f;
}

struct Span {
    float from = -1, to = -1; // first and last pixel
    // Both ends are inclusive, hence the + 1: pixels 10 to 47 are 38 wide. A negative from means
    // the widget was not hit, giving width 0.
    float width() const { return from < 0 ? 0 : to - from + 1; }
};

// Records just the first and last hit between x0 and x1, both included, so a gap inside the widget
// would still count towards its width.
Span span_of(Imgui &g, TalvikRuntimeUi *ui, ImGuiID id, float x0, float x1, float y)
{
    Span s;
    for (float x = x0; x <= x1; x += 1.0f)
        if (hovered_at(g, ui, x, y) == id) {
            if (s.from < 0) s.from = x;
            s.to = x;
        }
    return s;
}

TEST(RuntimeUiImgui, IntegerRowsHaveStepButtonsOnlyWhenEnabled)
{
    Menu m;
    m.owner.disabled.insert("graphics.filter");
    // Display: fullscreen (row 0), scale (row 1, enabled integer).
    Imgui g(1280, 720);
    talvik_runtime_ui_open(m.ui);
    talvik_runtime_ui_enter_section(m.ui, 0);
    // This frame creates the items pane, which can't be looked up before it has been drawn.
    g.frame(m.ui);
    ImGuiWindow *items = Imgui::window("/##items");
    ASSERT_NE(items, nullptr);
    const float y = row_middle(g, m.ui, items, 1);
    ASSERT_GT(y, 0.0f);
    const float right = items->Pos.x + items->Size.x;
    // Two buttons of 38 with a gap of 6 take 82 pixels, so the last 140 of the pane hold both.
    const Span minus = span_of(g, m.ui, row_id(items, 1, "-"), right - 140, right, y);
    const Span plus = span_of(g, m.ui, row_id(items, 1, "+"), right - 140, right, y);
    EXPECT_EQ(minus.width(), 38.0f);
    EXPECT_EQ(plus.width(), 38.0f);
    // Both edges are inclusive pixels, so 1 is subtracted to count just those between the buttons.
    EXPECT_EQ(plus.from - minus.to - 1, 6.0f) << "6 apart";

    // The selection starts on another row so that the check after the click can show it moved.
    m.ui->row = 0;
    // 19 is half of the 38-pixel button, so the click lands in its middle.
    click_at(g, m.ui, plus.from + 19, y);
    EXPECT_EQ(m.owner.values["display.scale"], 4);
    EXPECT_EQ(m.ui->row, 1u) << "the button selects its row";
    // Two clicks down undo the step to 4 and go one below the initial 3, ending at 2.
    click_at(g, m.ui, minus.from + 19, y);
    click_at(g, m.ui, minus.from + 19, y);
    EXPECT_EQ(m.owner.values["display.scale"], 2);
    click_at(g, m.ui, items->Pos.x + items->WindowPadding.x + 60, y);
    EXPECT_EQ(m.owner.values["display.scale"], 2) << "a click on an integer row only selects it";

    // The same integer, disabled: no buttons, and a click where "+" was changes nothing.
    m.owner.disabled.insert("display.scale");
    g.frame(m.ui);
    // The ID is not hit anywhere in the range, so the span stays empty and its width is 0.
    EXPECT_EQ(span_of(g, m.ui, row_id(items, 1, "+"), right - 140, right, y).width(), 0.0f);
    EXPECT_EQ(span_of(g, m.ui, row_id(items, 1, "-"), right - 140, right, y).width(), 0.0f);
    // plus still holds the position measured while the row was enabled.
    click_at(g, m.ui, plus.from + 19, y);
    EXPECT_EQ(m.owner.values["display.scale"], 2);
}

TEST(RuntimeUiImgui, TouchStepButtonsAreWiderAndFurtherApart)
{
    Menu m(1);
    Imgui g(1920, 1080);
    talvik_runtime_ui_open(m.ui);
    talvik_runtime_ui_enter_section(m.ui, 0);
    g.frame(m.ui);
    ImGuiWindow *items = Imgui::window("/##items");
    ASSERT_NE(items, nullptr);
    const float y = row_middle(g, m.ui, items, 1);
    ASSERT_GT(y, 0.0f);
    const float right = items->Pos.x + items->Size.x;
    // The touch buttons need about 83 + 12 + 83 = 178 pixels, more than the 140 scanned in the
    // normal layout, hence the wider range.
    const Span minus = span_of(g, m.ui, row_id(items, 1, "-"), right - 260, right, y);
    const Span plus = span_of(g, m.ui, row_id(items, 1, "+"), right - 260, right, y);
    // 0.9 x 92 is 82.8, above the floor of 76. Scanning counts whole pixels, so the result can be
    // off by a fraction of one.
    EXPECT_NEAR(minus.width(), 0.9f * 92.0f, 1.0f) << "max(76, 0.9 x 92)";
    EXPECT_NEAR(plus.width(), 0.9f * 92.0f, 1.0f);
    EXPECT_NEAR(plus.from - minus.to - 1, 12.0f, 1.0f);
}

TEST(RuntimeUiImgui, ResumeClosesTheMenuAndClicksAdjustOtherKinds)
{
    Menu m;
    Imgui g(1280, 720);
    talvik_runtime_ui_open(m.ui);
    talvik_runtime_ui_enter_section(m.ui, 0);
    g.frame(m.ui);
    ImGuiWindow *items = Imgui::window("/##items");
    const float y = row_middle(g, m.ui, items, 0);
    click_at(g, m.ui, items->Pos.x + items->WindowPadding.x + 60, y);
    EXPECT_EQ(m.owner.values["display.fullscreen"], 0) << "a click toggles";
    ImGuiWindow *footer = Imgui::window("/##footer");
    ASSERT_NE(footer, nullptr);
    // Resume is hashed straight from the footer's ID, without the row number that row_id adds.
    const ImGuiID resume = ImHashStr("Resume", 0, footer->ID);
    float found = -1;
    for (float yy = footer->Pos.y; yy < footer->Pos.y + footer->Size.y && found < 0; yy += 1.0f)
        if (hovered_at(g, m.ui, footer->Pos.x + footer->Size.x - 20, yy) == resume) found = yy;
    ASSERT_GT(found, 0.0f);
    click_at(g, m.ui, footer->Pos.x + footer->Size.x - 20, found + 2);
    EXPECT_EQ(talvik_runtime_ui_is_open(m.ui), 0);
}

TEST(RuntimeUiImgui, AClosedModelDrawsOnlyItsToastAndNothingWithoutAModelOrContext)
{
    Menu m;
    Imgui g(1280, 720);
    talvik_runtime_ui_set_toast(m.ui, "Disc 2", "Inserted");
    g.frame(m.ui);
    g.frame(m.ui); // an auto-sized window takes its size in its second frame
    EXPECT_FALSE(Imgui::active("##talvik-runtime-ui/"));
    // ImGui keeps a window after it stops being drawn, so the menu may be absent or merely
    // inactive.
    ImGuiWindow *menu = ImGui::FindWindowByName("##talvik-runtime-ui");
    EXPECT_TRUE(menu == nullptr || !menu->Active);
    ImGuiWindow *toast = Imgui::window("##talvik-runtime-ui-toast");
    ASSERT_NE(toast, nullptr);
    // The toast must not catch clicks or take the focus from what lies under it.
    EXPECT_TRUE(toast->Flags & ImGuiWindowFlags_NoInputs);
    EXPECT_TRUE(toast->Flags & ImGuiWindowFlags_NoFocusOnAppearing);
    EXPECT_FLOAT_EQ(toast->Pos.y, 24.0f);
    EXPECT_NEAR(toast->Pos.x + toast->Size.x * 0.5f, 640.0f, 0.5f) << "top centre";
    // The toast is not submitted in this frame, so its window from the earlier frames goes
    // inactive and adds no draw list.
    ImGui::NewFrame();
    talvik_runtime_ui_render_imgui(nullptr);
    ImGui::Render();
    EXPECT_EQ(ImGui::GetDrawData()->CmdListsCount, 0) << "a null model draws nothing";
    ImGuiContext *current = ImGui::GetCurrentContext();
    // Most ImGui calls dereference the current context, so the renderer has to return before
    // making one. The context is put back afterwards for g's teardown.
    ImGui::SetCurrentContext(nullptr);
    talvik_runtime_ui_render_imgui(m.ui); // no context: returns
    ImGui::SetCurrentContext(current);
}

TEST(RuntimeUiImgui, TheBackdropIsBlackWithTheDimAsAlpha)
{
    for (const float dim : {0.5f, 0.3f, 1.0f}) {
        Menu m;
        Imgui g(1280, 720);
        talvik_runtime_ui_set_backdrop(m.ui, dim, 1.0f);
        talvik_runtime_ui_open(m.ui);
        g.frame(m.ui);
        ImDrawList *background = ImGui::GetBackgroundDrawList();
        // A plain filled rectangle has four vertices, starting at the top left, so vertex 2 is the
        // bottom right corner and must match the display size.
        ASSERT_GE(background->VtxBuffer.Size, 4);
        const ImU32 col = background->VtxBuffer[0].col;
        // lround takes halves upwards here, so a dim of 0.5 gives 127.5 and an alpha of 128.
        EXPECT_EQ(col, IM_COL32(0, 0, 0, static_cast<int>(std::lround(255.0f * dim)))) << dim;
        EXPECT_EQ(background->VtxBuffer[2].pos.x, 1280.0f);
        EXPECT_EQ(background->VtxBuffer[2].pos.y, 720.0f);
    }
}

TEST(RuntimeUiImgui, WindowColoursComeFromThePaletteSlots)
{
    Menu m;
    Imgui g(1280, 720);
    // The second 0.5 scales the window's own alpha and is the last factor in the expected colour;
    // the first dims the backdrop.
    talvik_runtime_ui_set_backdrop(m.ui, 0.5f, 0.5f);
    talvik_runtime_ui_open(m.ui);
    g.frame(m.ui);
    LauncherTheme t;
    // The name has to match the platform set in Menu, from which the renderer takes its palette.
    launcher_theme_by_name(&t, "psx");
    ImGuiWindow *w = Imgui::window("##talvik-runtime-ui");
    ASSERT_NE(w, nullptr);
    // The window's background is the first shape of its draw list: slot 0 at alpha x 0.98 x 0.5.
    const ImU32 expected = ImGui::ColorConvertFloat4ToU32(ImVec4(t.bg.r, t.bg.g, t.bg.b, t.bg.a * 0.98f * 0.5f));
    ASSERT_GT(w->DrawList->VtxBuffer.Size, 0);
    // The expected value went through ImGui's own float-to-byte conversion, so the packed colours
    // can be compared exactly.
    EXPECT_EQ(w->DrawList->VtxBuffer[0].col, expected);
}

} // namespace
