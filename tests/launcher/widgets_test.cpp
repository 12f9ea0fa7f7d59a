// The launcher's themed drawing helpers in a headless Dear ImGui context: what they put into the draw
// lists (found by colour), where their items lie, and what their clicks report.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/launcher_widgets.h"
#include "tests/ui/imgui_headless.h"

namespace {

// Shared by the fixture's window and the right-edge test, which expects a control to end exactly
// here because the window has no padding or scrollbar.
constexpr float kWindowWidth = 1000.0f;
constexpr const char *kWindow = "widgets";

// A theme whose colours are all told apart by their packed value.
LauncherTheme distinct_theme()
{
    // The named theme supplies the fields that are not colours, such as rounding_sm and
    // focus_ring_width; the loop then overwrites the colours. A colour left out of the array would
    // keep its named value and could match another one, so a search by colour would count the
    // wrong shape.
    LauncherTheme th;
    launcher_theme_by_name(&th, "PS");
    DazColor *colours[] = {&th.bg,     &th.bg_mid,     &th.panel,  &th.panel_raised, &th.control,   &th.control_hover,
                           &th.border, &th.accent,     &th.accent_dim, &th.on_accent, &th.link,     &th.text,
                           &th.text_muted, &th.good,   &th.warn,   &th.focus,        &th.shadow};
    int i = 0;
    // Index i gives red 10 + 13i, green 200 - 7i and blue 30 + 11i. For the last of the 17 colours
    // (i = 16) that is 218, 88, 206, so the channels stay within a byte and red alone separates
    // them. Alpha is 1, so a fade by the style's alpha shows up as a different packed value.
    for (DazColor *c : colours) {
        *c = DazColor{(float)(10 + i * 13) / 255.0f, (float)(200 - i * 7) / 255.0f, (float)(30 + i * 11) / 255.0f, 1.0f};
        ++i;
    }
    // Scanlines are off by default so that only the background test, which sets the field itself,
    // draws them.
    th.crt_scanlines = 0;
    return th;
}

// Converts without applying the style's alpha, unlike ImGui::GetColorU32. Something drawn inside a
// disabled block therefore does not match the plain theme colour and must be looked up with the
// faded one.
ImU32 packed(const DazColor &c) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a)); }

// Vertices of exactly this colour in a draw list, and their bounds.
struct ColourHits {
    int count = 0;
    // Starts inside out, so the first vertex added sets both corners. With no hits it stays
    // inverted, which is why most tests assert the count before they read the bounds.
    ImRect bounds{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
};

// Matches the whole packed value, alpha included. The list holds what the last frame drew, so the
// wanted state must be on screen in that frame.
ColourHits hits(const ImDrawList *list, ImU32 colour)
{
    ColourHits out;
    for (const ImDrawVert &v : list->VtxBuffer)
        if (v.col == colour) {
            ++out.count;
            out.bounds.Add(v.pos);
        }
    return out;
}

// Holds a headless context and a theme for one test. A test hands draw() a body, runs frames, then
// inspects the draw list, asks item() for a rectangle or calls click(). The style and g_th are set
// in the constructor, before a frame runs.
class Widgets : public ::testing::Test {
protected:
    Widgets() : ui(kWindowWidth, 800.0f), theme(distinct_theme())
    {
        // The widgets that take no theme argument, such as neon_cta, get theirs through this
        // pointer. It points at the fixture's own member, so a test can change theme between
        // frames and the next frame sees it.
        g_th = &theme;
        // Without anti-aliasing a shape's vertices lie on its own edges.
        ImGuiStyle &style = ImGui::GetStyle();
        style.AntiAliasedFill = false;
        style.AntiAliasedLines = false;
        style.AntiAliasedLinesUseTex = false;
    }
    ~Widgets() override
    {
        // The theme dies with the fixture, so the global pointer must not outlive it. The compact
        // flag is reset as well because the row label test changes it, and it would otherwise
        // carry over into later tests.
        g_th = nullptr;
        g_psx_compact_settings = false;
    }

    // Each frame draws body inside a fixed window at the origin without padding.
    void draw(std::function<void()> body)
    {
        // The body is kept and run again on each frame until the next draw() replaces it. Bodies
        // capture the test's locals by reference, so those must stay in scope for as long as
        // frames are run.
        ui.set_draw([body = std::move(body)] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(kWindowWidth, 800.0f));
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            ImGui::Begin(kWindow, nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
            // Begin has already read the padding, so it is popped before the body; child windows
            // and tooltips opened by the body then see the normal style.
            ImGui::PopStyleVar();
            body();
            ImGui::End();
        });
    }

    const ImDrawList *list() { return imgui_headless::Context::window(kWindow)->DrawList; }

    // Whether the item was drawn in the last frame, and its rectangle: one more frame with the item
    // as the navigation target.
    bool item(ImGuiID id, ImRect *rect = nullptr)
    {
        ImGuiContext &g = *ImGui::GetCurrentContext();
        ImGuiWindow *w = imgui_headless::Context::window(kWindow);
        g.NavWindow = w;
        g.NavId = id;
        g.NavLayer = ImGuiNavLayer_Main;
        // Cleared so that a rectangle from an earlier lookup cannot be mistaken for this one.
        w->NavRectRel[ImGuiNavLayer_Main] = ImRect();
        ui.frames(1);
        const bool alive = g.NavIdIsAlive && g.NavId == id;
        // The stored rectangle is relative to the window, so its position is added back to give
        // screen coordinates, which click() and the vertex bounds use.
        if (alive && rect) {
            const ImRect rel = w->NavRectRel[ImGuiNavLayer_Main];
            *rect = ImRect(rel.Min.x + w->Pos.x, rel.Min.y + w->Pos.y, rel.Max.x + w->Pos.x, rel.Max.y + w->Pos.y);
        }
        // Focus is dropped again so that later frames show no focus ring; a test that wants the
        // ring must set NavId itself.
        g.NavId = 0;
        return alive;
    }

    // Presses and releases the left button over the point, one frame each.
    void click(ImVec2 at)
    {
        ui.mouse_move(at.x, at.y);
        ui.frames(1);
        ui.mouse_button(0, true);
        ui.frames(1);
        ui.mouse_button(0, false);
        ui.frames(1);
    }

    imgui_headless::Context ui;
    LauncherTheme theme;
};

// Rebuilds the id of a tab from the same stack the strip uses: strip name, index, then "##tab". It
// depends on the current window's id stack, so it must be called inside the draw body, in the
// window that holds the strip.
ImGuiID tab_id(const char *strip, int i)
{
    ImGui::PushID(strip);
    ImGui::PushID(i);
    const ImGuiID id = ImGui::GetID("##tab");
    ImGui::PopID();
    ImGui::PopID();
    return id;
}

TEST_F(Widgets, TabRowsWithoutTabsReturnZeroAndDrawNothing)
{
    // Both start at -1, a value the expectations reject, so the test also fails if the body never
    // runs.
    int result = -1;
    int vertices = -1;
    draw([&] {
        const int before = ImGui::GetWindowDrawList()->VtxBuffer.Size;
        // With a count of 0 the labels are null and must not be read; the selection of 3 and the
        // step of 1 have nothing to act on, and the result is 0.
        result = tvui_tab_rows("tabs", 0, 3, nullptr, nullptr, 400.0f, dash_tabs_look(&theme), 4, 1);
        vertices = ImGui::GetWindowDrawList()->VtxBuffer.Size - before;
    });
    ui.frames(2);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(vertices, 0);
}

TEST_F(Widgets, TabRowsDrawAtMostEightAndClampTheSelection)
{
    const char *labels[12] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L"};
    int result = -1;
    ImGuiID ids[9] = {};
    draw([&] {
        // Asks for 12 tabs with index 9 selected. Only indices 0 to 7 are drawn, so the selection
        // comes back as 7. The id for index 8 is still computed, to show that no item carries it.
        result = tvui_tab_rows("tabs", 12, 9, labels, nullptr, 800.0f, dash_tabs_look(&theme), 8, 0);
        for (int i = 0; i < 9; ++i) ids[i] = tab_id("tabs", i);
    });
    ui.frames(2);
    EXPECT_EQ(result, 7);
    ImRect last;
    ASSERT_TRUE(item(ids[7], &last));
    EXPECT_FALSE(item(ids[8]));
    // The selection bar (accent) lies under tab 8 (index 7) only.
    const ColourHits bar = hits(list(), packed(theme.accent));
    ASSERT_GT(bar.count, 0);
    EXPECT_GE(bar.bounds.Min.x, last.Min.x);
    EXPECT_LE(bar.bounds.Max.x, last.Max.x);
    EXPECT_FLOAT_EQ(bar.bounds.Max.y, last.Max.y);
}

TEST_F(Widgets, TabRowsStepLeftFromTheFirstSelectsAndFocusesTheLast)
{
    const char *labels[5] = {"One", "Two", "Three", "Four", "Five"};
    int result = -1;
    ImGuiID last = 0;
    draw([&] {
        // Stepping by -1 from index 0 wraps to 4. A single frame is run, so the new selection and
        // the navigation focus must both take effect in the frame that carries the step.
        result = tvui_tab_rows("tabs", 5, 0, labels, nullptr, 800.0f, dash_tabs_look(&theme), 8, -1);
        last = tab_id("tabs", 4);
    });
    ui.frames(1);
    EXPECT_EQ(result, 4);
    EXPECT_EQ(ImGui::GetCurrentContext()->NavId, last);
}

TEST_F(Widgets, TabRowsStepFocusesATabInsideAnUnfocusedChild)
{
    const char *labels[3] = {"One", "Two", "Three"};
    ImGuiID second = 0;
    // Captured by reference: the strip first settles for two frames without a step, then the test
    // sets it to 1 for one frame.
    int step = 0;
    draw([&] {
        ImGui::Button("outside");
        imgui_compat::begin_child("panel", ImVec2(400, 100), false);
        tvui_tab_rows("tabs", 3, 0, labels, nullptr, 380.0f, dash_tabs_look(&theme), 3, step);
        second = tab_id("tabs", 1);
        ImGui::EndChild();
    });
    ui.frames(2);
    // Puts the focus on the outer window, so the step has to move both the focused item and the
    // focused window into the child.
    ImGui::FocusWindow(imgui_headless::Context::window(kWindow));
    step = 1;
    ui.frames(1);
    const ImGuiContext &g = *ImGui::GetCurrentContext();
    EXPECT_EQ(g.NavId, second);
    ASSERT_NE(g.NavWindow, nullptr);
    // ImGui builds a child's name from its parent's name, the given name and an id, hence the
    // search for a part of it.
    EXPECT_NE(std::strstr(g.NavWindow->Name, "panel"), nullptr) << "the focus is in the tab's own window";
}

TEST_F(Widgets, TabRowsClickSelectsTheTab)
{
    const char *labels[3] = {"One", "Two", "Three"};
    int result = -1, clicked = -1;
    ImGuiID second = 0;
    draw([&] {
        result = tvui_tab_rows("tabs", 3, 0, labels, nullptr, 600.0f, dash_tabs_look(&theme), 3, 0);
        // The strip is given selection 0 on each frame, so the new index is returned only in the
        // frame of the click. It is latched here, or the next frame would overwrite it with 0.
        if (result != 0) clicked = result;
        second = tab_id("tabs", 1);
    });
    ui.frames(2);
    ImRect rect;
    ASSERT_TRUE(item(second, &rect));
    click(rect.GetCenter());
    EXPECT_EQ(clicked, 1);
}

// Four tabs allowed per row in 400 units (gaps of 4): 97 each, then 198 for two, 400 for one.
TEST_F(Widgets, TabRowsFallBackToTwoThenOnePerRow)
{
    struct Case {
        float need; // the widest label's width + 32
        float tab_width;
        int per_row;
    };
    // A need of 90 fits the 97 of four per row. 150 does not but fits 198, so two per row; 300
    // fits only the full 400. 500 fits nowhere and still gets one tab per row, no wider than the
    // strip.
    const Case cases[] = {{90.0f, 97.0f, 4}, {150.0f, 198.0f, 2}, {300.0f, 400.0f, 1}, {500.0f, 400.0f, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.need);
        std::string label;
        ImGuiID ids[4] = {};
        draw([&] {
            // A label as wide as the case asks, from the default font's fixed-width 'W's.
            const float w = ImGui::CalcTextSize("W").x;
            // Whole glyphs only come near the wanted width: rounding down first, then adding one
            // while more than half a glyph short. With a glyph of 7 units, a need of 150 starts at
            // 16 letters (144 with the 32) and grows to 17 (151).
            label.assign((size_t)((c.need - 32.0f) / w), 'W');
            while (ImGui::CalcTextSize(label.c_str()).x + 32.0f < c.need - 0.5f * w) label.push_back('W');
            const char *labels[4] = {label.c_str(), "a", "b", "c"};
            tvui_tab_rows("tabs", 4, 0, labels, nullptr, 400.0f, dash_tabs_look(&theme), 4, 0);
            for (int i = 0; i < 4; ++i) ids[i] = tab_id("tabs", i);
        });
        ui.frames(2);
        ImRect r[4];
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(item(ids[i], &r[i]));
        EXPECT_FLOAT_EQ(r[0].GetWidth(), c.tab_width);
        int first_row = 0;
        for (int i = 0; i < 4; ++i)
            if (r[i].Min.y == r[0].Min.y) ++first_row;
        EXPECT_EQ(first_row, c.per_row);
        // Index per_row is the first tab of the second row. With four per row there is no such
        // tab, and the index would be past the array.
        if (c.per_row < 4) {
            EXPECT_FLOAT_EQ(r[c.per_row].Min.y - r[0].Max.y, 4.0f);
        }
    }
}

TEST_F(Widgets, SegmentButtonReportsClicksOnlyWhileEnabled)
{
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        bool clicked = false;
        // A click is reported in a single frame, so the result is gathered with |= over all
        // frames. The button starts at the origin, which puts its centre at (60, 15).
        draw([&] { clicked |= segment_button("seg", "Slot", ImVec2(120, 30), false, enabled, &theme); });
        ui.frames(2);
        click(ImVec2(60, 15));
        EXPECT_EQ(clicked, enabled);
    }
}

TEST_F(Widgets, NeonCtaReportsClicksOnlyWhileEnabled)
{
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        bool clicked = false;
        draw([&] {
            ImGui::SetCursorPos(ImVec2(20, 20));
            clicked |= neon_cta("##play", "PLAY", ImVec2(200, 50), enabled, true);
        });
        ui.frames(2);
        // The centre of the button: 20 + 200 / 2 across and 20 + 50 / 2 down.
        click(ImVec2(120, 45));
        EXPECT_EQ(clicked, enabled);
    }
}

TEST_F(Widgets, DisabledNeonCtaWithFocusShowsTheFocusRing)
{
    ImGuiID id = 0;
    draw([&] {
        ImGui::SetCursorPos(ImVec2(20, 20));
        id = ImGui::GetID("##play");
        neon_cta("##play", "PLAY", ImVec2(200, 50), false, false);
    });
    ui.frames(2);
    EXPECT_EQ(hits(list(), packed(theme.focus)).count, 0);
    ASSERT_TRUE(item(id));
    // item() leaves the focus on the button for its frame: draw that frame again and look.
    ImGuiContext &g = *ImGui::GetCurrentContext();
    g.NavWindow = imgui_headless::Context::window(kWindow);
    g.NavId = id;
    ui.frames(1);
    // Disabled blocks fade what they draw by the style's disabled alpha.
    const DazColor faded{theme.focus.r, theme.focus.g, theme.focus.b, ImGui::GetStyle().DisabledAlpha};
    const ColourHits ring = hits(list(), packed(faded));
    ASSERT_GT(ring.count, 0);
    // Two units outside the button at x = 20; outlines run through pixel centres (+0.5).
    EXPECT_NEAR(ring.bounds.Min.x, 18.5f - 0.5f * theme.focus_ring_width, 0.01f);
    EXPECT_EQ(hits(list(), packed(theme.accent)).count, 0) << "no glow while disabled";
}

TEST_F(Widgets, CornerButtonCannotBeClickedWhileDisabled)
{
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        bool clicked = false;
        draw([&] { clicked |= corner_button("##cover_fetch", enabled, 0, &theme); });
        ui.frames(2);
        // The button's size is not given here; the enabled pass shows that this point lies on it,
        // which is what gives the disabled pass its meaning.
        click(ImVec2(15, 15));
        EXPECT_EQ(clicked, enabled);
    }
}

TEST_F(Widgets, ElideLeftKeepsTheTailThatFits)
{
    ui.frames(1);
    // Text is measured with the frame's current font, so a frame is opened by hand around the
    // checks and closed by EndFrame at the end.
    ImGui::NewFrame();
    const float w = ImGui::CalcTextSize("a").x;
    const float ellipsis = ImGui::CalcTextSize("\xE2\x80\xA6").x;
    char out[64];
    EXPECT_STREQ(elide_left("/home/abc", 9 * w, out, sizeof out), "/home/abc");
    // The literal is split after the ellipsis because a hex escape takes as many hex digits as
    // follow, and a, b and c are hex digits.
    EXPECT_STREQ(elide_left("/home/abc", ellipsis + 3 * w, out, sizeof out), "\xE2\x80\xA6" "abc");
    EXPECT_STREQ(elide_left("/home/abc", ellipsis + 0.5f * w, out, sizeof out), "\xE2\x80\xA6");
    EXPECT_STREQ(elide_left("/home/abc", 0.0f, out, sizeof out), "\xE2\x80\xA6");
    // The copy is cut to the buffer, never inside a character.
    char small[4];
    EXPECT_STREQ(elide_left("abcdef", 100 * w, small, sizeof small), "abc");
    // The ellipsis takes three bytes in UTF-8, so with the terminator it fills the four-byte
    // buffer and the tail is dropped.
    EXPECT_STREQ(elide_left("/home/abc", ellipsis + 3 * w, small, sizeof small), "\xE2\x80\xA6");
    // A tail longer than the work buffer still comes out whole.
    const std::string long_path = std::string(600, 'x') + "/tail.bin";
    std::string wide(700, '\0');
    EXPECT_STREQ(elide_left(long_path.c_str(), ellipsis + 9 * w, wide.data(), wide.size()), "\xE2\x80\xA6" "/tail.bin");
    ImGui::EndFrame();
}

TEST_F(Widgets, MemcardStripCellsFollowTheRegionWidth)
{
    struct Case {
        float region;
        float cell;
    };
    for (const Case c : {Case{326.0f, 18.0f}, Case{206.0f, 10.0f}, Case{600.0f, 18.0f}}) {
        SCOPED_TRACE(c.region);
        ImVec2 after;
        draw([&] {
            // The fixture has already popped its own zero padding, so it is pushed again to give
            // the strip the child's full width.
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            imgui_compat::begin_child("strip", ImVec2(c.region, 100), false, 0);
            memcard_block_strip(&theme, 0x7FFF);
            after = ImGui::GetCursorPos();
            ImGui::EndChild();
            ImGui::PopStyleVar();
        });
        ui.frames(2);
        ImGuiWindow *child = imgui_headless::Context::window("strip");
        ASSERT_NE(child, nullptr);
        const ColourHits used = hits(child->DrawList, packed(theme.accent));
        ASSERT_GT(used.count, 0);
        // Fifteen cells with fourteen gaps of 4. At 326 units each cell is (326 - 56) / 15 = 18,
        // at 206 it is 10, and at 600 it stays at 18, so the strip is again 326 wide.
        EXPECT_FLOAT_EQ(used.bounds.GetWidth(), 14.0f * (c.cell + 4.0f) + c.cell);
        EXPECT_FLOAT_EQ(used.bounds.GetHeight(), c.cell);
        EXPECT_EQ(hits(child->DrawList, packed(theme.control)).count, 0) << "all 15 cells used";
        EXPECT_FLOAT_EQ(after.y, c.cell + ImGui::GetStyle().ItemSpacing.y);
    }
}

TEST_F(Widgets, MemcardStripShowsBitZeroAsTheFirstBlock)
{
    // Bits 0 and 15 are set. Cells stand for bits 0 to 14, so one block is lit, from x = 0 to 18.
    draw([&] { memcard_block_strip(&theme, 0x8001); });
    ui.frames(2);
    const ColourHits used = hits(list(), packed(theme.accent));
    EXPECT_FLOAT_EQ(used.bounds.Min.x, 0.0f);
    EXPECT_FLOAT_EQ(used.bounds.Max.x, 18.0f) << "one block; the 16th bit is not shown";
}

TEST_F(Widgets, ImageFitWithoutTextureKeepsTheBoxAndDrawsNothing)
{
    // One texture has no id and the other no width. Either way the layout must still advance by
    // the box height of 80, so what follows does not move.
    for (LauncherTexture texture : {LauncherTexture{0, 64, 64}, LauncherTexture{5, 0, 64}}) {
        int vertices = -1;
        ImVec2 after;
        draw([&] {
            const int before = ImGui::GetWindowDrawList()->VtxBuffer.Size;
            image_fit(texture, 120, 80);
            vertices = ImGui::GetWindowDrawList()->VtxBuffer.Size - before;
            after = ImGui::GetCursorPos();
        });
        ui.frames(2);
        EXPECT_EQ(vertices, 0);
        EXPECT_FLOAT_EQ(after.y, 80.0f + ImGui::GetStyle().ItemSpacing.y);
    }
}

TEST_F(Widgets, ImageFitScalesKeepingTheAspect)
{
    ImVec2 size;
    draw([&] {
        // The smaller of 120 / 200 and 120 / 100 is 0.6, which turns 200 by 100 into 120 by 60.
        image_fit(LauncherTexture{7, 200, 100}, 120, 120);
        size = ImGui::GetItemRectSize();
    });
    ui.frames(2);
    EXPECT_FLOAT_EQ(size.x, 120.0f);
    EXPECT_FLOAT_EQ(size.y, 60.0f);
}

TEST_F(Widgets, HeroBoxartWithoutTextureDrawsTheCartridgePlaceholder)
{
    struct Case {
        float height, width, box_width;
    };
    // At a height of 200 the box is 144 wide and is centred in 400 at x = 128. A width of 100 is
    // too narrow for that, so the box shrinks to 100 and starts at 0.
    for (const Case c : {Case{200, 400, 144}, Case{200, 100, 100}}) {
        draw([&] { hero_boxart_centered(LauncherTexture{}, c.height, c.width); });
        ui.frames(2);
        const ColourHits box = hits(list(), packed(theme.panel_raised));
        ASSERT_GT(box.count, 0);
        EXPECT_NEAR(box.bounds.GetWidth(), c.box_width, 0.01f);
        EXPECT_NEAR(box.bounds.Min.x, (c.width - c.box_width) / 2.0f, 0.01f);
        EXPECT_GT(hits(list(), packed(theme.accent_dim)).count, 0);
    }
}

TEST_F(Widgets, CrtBackgroundDrawsScanlinesOnlyWhenTheThemeAsks)
{
    for (int scanlines : {0, 1}) {
        SCOPED_TRACE(scanlines);
        theme.crt_scanlines = scanlines;
        // Set directly rather than through draw(), since the background goes to ImGui's background
        // and foreground lists and needs no window.
        ui.set_draw([] { draw_crt_background(ImVec2(0, 0), ImVec2(300, 30)); });
        ui.frames(1);
        const ImDrawList *over = ImGui::GetForegroundDrawList();
        const ColourHits lines = hits(over, packed(theme.shadow));
        // Lines at y = 0, 3, ..., 27: ten of them.
        EXPECT_EQ(lines.count > 0, scanlines != 0);
        if (scanlines) {
            EXPECT_EQ(lines.count, 10 * 4);
            EXPECT_NEAR(lines.bounds.Max.y, 28.0f, 0.01f) << "the last line is at y = 27, one unit thick";
        }
        EXPECT_GT(hits(ImGui::GetBackgroundDrawList(), packed(theme.bg_mid)).count, 0);
    }
}

TEST_F(Widgets, RowLabelRightShowsHelpOnlyForKnownLabelsInTheNormalLayout)
{
    struct Case {
        const char *label;
        bool compact;
        bool tooltip;
    };
    // "Volumes" shows that a label must match in full, not just by its beginning. The case with a
    // tooltip runs first and ImGui keeps windows it no longer shows, so the later cases rely on
    // the lookup returning null for a hidden one.
    for (const Case c : {Case{"Volume", false, true}, Case{"Volume", true, false}, Case{"Volumes", false, false}}) {
        SCOPED_TRACE(c.label);
        g_psx_compact_settings = c.compact;
        draw([&] {
            row_label_right(c.label, &theme, 200);
            ImGui::Button("control", ImVec2(200, 20));
        });
        ui.mouse_move(4, 8);
        ui.frames(3);
        ImGuiWindow *tip = imgui_headless::Context::window("##Tooltip");
        EXPECT_EQ(tip != nullptr, c.tooltip);
    }
    EXPECT_STREQ(row_label_help("VSync"),
                 "Synchronize presentation with the display to reduce tearing. This does not increase game "
                 "simulation speed.");
}

TEST_F(Widgets, RowLabelRightEndsTheControlAtTheRightEdge)
{
    ImRect control;
    draw([&] {
        // The width passed here must equal the control's own: the cursor is placed so that 200
        // units remain, from x = 800 to 1000.
        row_label_right("Renderer", &theme, 200);
        ImGui::Button("control", ImVec2(200, 20));
        control = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    });
    ui.frames(2);
    EXPECT_FLOAT_EQ(control.Max.x, kWindowWidth);
}

TEST_F(Widgets, DashTabsLookTakesTheThemesColours)
{
    ui.frames(1);
    const TvuiPlayerTabsLook look = dash_tabs_look(&theme);
    EXPECT_EQ(look.tab_fill_selected, packed(theme.panel));
    EXPECT_EQ(look.dot_on, packed(theme.good));
    EXPECT_EQ(look.tab_bar, packed(theme.accent));
    EXPECT_FLOAT_EQ(look.tab_height, 34.0f);
    // The tab row tests build on this gap: four tabs in 400 units are (400 - 3 * 4) / 4 = 97 wide.
    EXPECT_FLOAT_EQ(look.tab_gap, 4.0f);
    EXPECT_FLOAT_EQ(look.tab_rounding, theme.rounding_sm);
}

} // namespace
