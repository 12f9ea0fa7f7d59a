// The adapter over Debian's Dear ImGui in a headless context: cards that grow with their content
// (same frame, nested, with a height limit), the link widget and its address check, the moving
// progress bar, hover delays on disabled items, the mouse in logical units, and the shared fixture's
// item lookup.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/launcher_platform.h"
#include "tests/ui/imgui_headless.h"
#include "ui/imgui_compat.h"

namespace {

using imgui_headless::Context;
namespace compat = imgui_compat;

// The tests find a part of the drawing by its vertex colour, so these must differ from one another
// and from the style colours drawn in the same window.
constexpr ImU32 kBackground = IM_COL32(10, 20, 30, 255);
constexpr ImU32 kBorder = IM_COL32(200, 100, 50, 255);
constexpr ImU32 kLink = IM_COL32(90, 160, 255, 255);

// The padding is the same on both axes, so an expected card height is the content plus twice this
// value.
compat::GrowStyle card_style(float padding)
{
    return compat::GrowStyle{kBackground, kBorder, 0.0f, 1.0f, ImVec2(padding, padding)};
}

// Draws the body inside a full-display window named "host" at (0, 0) with zero padding.
void in_host_window(const std::function<void()> &body)
{
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    // Begin reads the padding, so it is pushed before and popped straight after, which keeps it
    // from reaching windows the body opens. With no padding and no title bar, cursor positions in
    // the body equal display coordinates.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    body();
    ImGui::End();
}

// The position in drawing order (the index buffer; vertices are stored in the order they were
// made) of the first triangle corner with this colour, or -1.
int first_drawn(const ImDrawList *list, ImU32 colour)
{
    // Triangles are painted in index order, so of two results the lower one lies beneath the
    // other.
    for (int i = 0; i < list->IdxBuffer.Size; ++i)
        if (list->VtxBuffer[list->IdxBuffer[i]].col == colour) return i;
    return -1;
}

// The first vertex with this colour, or -1.
int first_vertex_of(const ImDrawList *list, ImU32 colour)
{
    // Goes by storage order, which says whether and where a colour was drawn but not what covers
    // what; for layering use first_drawn.
    for (int i = 0; i < list->VtxBuffer.Size; ++i)
        if (list->VtxBuffer[i].col == colour) return i;
    return -1;
}

TEST(ImguiCompatGrow, ThreeRowsAreContentAndPaddingHighInTheSameFrame)
{
    Context ui(800, 600);
    ImVec2 card_size(0, 0);
    float text_y = 0.0f;
    ui.set_draw([&] {
        in_host_window([&] {
            // The width of 300 is the whole card with its padding, as the size check below shows.
            compat::compat_begin_grow("card", 300.0f, card_style(10.0f));
            ImGui::TextUnformatted("one");
            text_y = ImGui::GetItemRectMin().y;
            ImGui::TextUnformatted("two");
            ImGui::TextUnformatted("three");
            compat::compat_end_grow();
            // After the end call the card itself is the last item, so its full size can be read
            // like that of any widget.
            card_size = ImGui::GetItemRectSize();
        });
    });
    // A single frame on purpose: a height remembered from an earlier frame could not pass here.
    ui.frames(1);
    // Default font 13 px, item spacing 4: 3 x 13 + 2 x 4 = 47, plus 2 x 10 padding.
    EXPECT_FLOAT_EQ(card_size.y, 67.0f);
    EXPECT_FLOAT_EQ(card_size.x, 300.0f);
    EXPECT_FLOAT_EQ(text_y, 10.0f) << "content starts inside the padding";
    const ImDrawList *list = Context::window("host")->DrawList;
    const int background = first_drawn(list, kBackground);
    const int border = first_drawn(list, kBorder);
    const int text = first_drawn(list, ImGui::GetColorU32(ImGuiCol_Text));
    // These must stop the test, because a missing colour gives -1, which would pass the "less
    // than" checks below.
    ASSERT_GE(background, 0);
    ASSERT_GE(border, 0) << "the border is drawn";
    ASSERT_GE(text, 0);
    EXPECT_LT(background, text) << "background beneath the content";
    EXPECT_LT(border, text);
}

TEST(ImguiCompatGrow, NestedCardsGrowWithTheirContent)
{
    Context ui(800, 600);
    ImVec2 outer(0, 0), inner(0, 0);
    float after_y = 0.0f;
    ui.set_draw([&] {
        in_host_window([&] {
            compat::compat_begin_grow("outer", 0.0f, card_style(10.0f));
            ImGui::TextUnformatted("title");
            compat::compat_begin_grow("inner", 0.0f, card_style(6.0f));
            ImGui::TextUnformatted("row");
            compat::compat_end_grow();
            // Has to be read before the outer card ends, since the last item is then the outer
            // card.
            inner = ImGui::GetItemRectSize();
            compat::compat_end_grow();
            outer = ImGui::GetItemRectSize();
            ImGui::TextUnformatted("after");
            after_y = ImGui::GetItemRectMin().y;
        });
    });
    ui.frames(1);
    EXPECT_FLOAT_EQ(inner.y, 25.0f) << "13 + 2 x 6";
    EXPECT_FLOAT_EQ(outer.y, 62.0f) << "13 + 4 + 25 + 2 x 10";
    // The card takes part in the layout as one item: its height of 62 plus the item spacing of 4
    // puts the next text at 66.
    EXPECT_FLOAT_EQ(after_y, 66.0f) << "the next item follows the card";
    EXPECT_GT(outer.x, inner.x);
}

TEST(ImguiCompatGrow, AHeightLimitMakesAScrollingChildFromLastFramesContent)
{
    // With padding of 10 on each side, 500 becomes 520 and is cut to the limit of 330 with a
    // scrollbar, while 100 becomes 120 and fits without one.
    const struct {
        float content, height;
        bool scrollbar;
    } cases[] = {{500.0f, 330.0f, true}, {100.0f, 120.0f, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        Context ui(800, 600);
        ImGuiWindow *child = nullptr;
        ui.set_draw([&] {
            in_host_window([&] {
                compat::compat_begin_grow("limited", 400.0f, card_style(10.0f), 330.0f);
                // With a height limit the card is a window of its own, so the current window here
                // is the child. ImGui owns it, and the pointer is good only while this pass's
                // Context lives.
                child = ImGui::GetCurrentWindow();
                ImGui::Dummy(ImVec2(100.0f, c.content));
                compat::compat_end_grow();
            });
        });
        // The first frame measures the content and the second sizes the child from it, so one
        // frame would not be enough.
        ui.frames(2);
        ASSERT_NE(child, nullptr);
        EXPECT_FLOAT_EQ(child->Size.y, c.height);
        EXPECT_FLOAT_EQ(child->Size.x, 400.0f);
        EXPECT_EQ(child->ScrollbarY, c.scrollbar);
    }
}

std::vector<std::string> g_opened;

// Takes the place of the real opener, so no browser starts, and reports success, which open_url
// passes on.
bool record_url(const char *url)
{
    g_opened.push_back(url);
    return true;
}

class ImguiCompatLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_opened.clear();
        compat::set_url_opener(record_url);
    }
    // Takes the recorder out again so that it does not stay installed after these tests.
    void TearDown() override { compat::set_url_opener(nullptr); }
};

TEST_F(ImguiCompatLink, OnlyWebAddressesReachTheOpener)
{
    // The scheme is matched without regard to case, but it must stand at the very first character
    // and be followed by two slashes: a leading space or "https:/" is refused.
    const struct {
        const char *url;
        bool opened;
    } cases[] = {{"https://example.org/a?b=c", true}, {"http://example.org", true}, {"HTTPS://EXAMPLE.ORG", true},
                 {"file:///etc/passwd", false},       {"javascript:alert(1)", false}, {"ftp://example.org", false},
                 {"mailto:a@example.org", false},      {" https://example.org", false}, {"https:/example.org", false},
                 {"", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        g_opened.clear();
        EXPECT_EQ(compat::open_url(c.url), c.opened);
        // Counts the calls as well as the answer, since a refused address must not reach the
        // opener even if false is returned.
        EXPECT_EQ(g_opened.size(), c.opened ? 1u : 0u);
    }
    EXPECT_FALSE(compat::open_url(nullptr));
}

TEST_F(ImguiCompatLink, AClickOpensTheLinksAddress)
{
    Context ui(800, 600);
    bool clicked = false;
    ui.set_draw([&] {
        in_host_window([&] {
            ImGui::SetCursorPos(ImVec2(40, 50));
            // The link reports a click on one frame only, so the result is latched. The call
            // stands on the left of || because the link must still be drawn on the frames after
            // the click.
            clicked = compat::text_link_open_url("Project page", "https://example.org/project", kLink) || clicked;
        });
    });
    // The link needs one frame of layout before its rectangle can be looked up and the mouse aimed
    // at it.
    ui.frames(1);
    ImRect rect;
    ASSERT_TRUE(ui.item_rect("host", "Project page", &rect));
    EXPECT_FLOAT_EQ(rect.Min.x, 40.0f);
    EXPECT_FLOAT_EQ(rect.Min.y, 50.0f);
    ui.mouse_move(rect.GetCenter().x, rect.GetCenter().y);
    // Hovering is worked out during a frame, so the hand cursor can be checked only after this
    // one.
    ui.frames(1);
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
    EXPECT_GE(first_vertex_of(Context::window("host")->DrawList, kLink), 0);
    // Press and release fall in separate frames, as ImGui needs to see the button go down on the
    // item and then come up on it.
    ui.mouse_button(0, true);
    ui.frames(1);
    ui.mouse_button(0, false);
    ui.frames(1);
    EXPECT_TRUE(clicked);
    // Exactly one address for the whole click: press and release must not each open it.
    ASSERT_EQ(g_opened.size(), 1u);
    EXPECT_EQ(g_opened[0], "https://example.org/project");
}

TEST(ImguiCompatProgress, TheIndeterminateBlockMovesAndStaysInsideTheBar)
{
    float a0 = 0, a1 = 0, b0 = 0, b1 = 0;
    // Both times fall within one sweep, so the later block must lie further right.
    compat::indeterminate_block(0.50, 200.0f, &a0, &a1);
    compat::indeterminate_block(0.80, 200.0f, &b0, &b1);
    EXPECT_NE(a0, b0);
    EXPECT_GT(b0, a0) << "it moves rightwards within a sweep";
    // Samples four seconds in steps of 0.05, so the ends of sweeps are covered as well as the
    // middle. The block is at most a quarter of the bar, 50 of 200.
    for (double t = 0.0; t < 4.0; t += 0.05) {
        float l = 0, r = 0;
        compat::indeterminate_block(t, 200.0f, &l, &r);
        EXPECT_GE(l, 0.0f);
        EXPECT_LE(r, 200.0f);
        EXPECT_LE(r - l, 50.0f);
    }
}

TEST(ImguiCompatProgress, TheDrawnBlockMovesBetweenFrames)
{
    Context ui(800, 600);
    // A negative fraction asks for the moving block instead of a filled share of the bar.
    ui.set_draw([&] { in_host_window([&] { compat::progress_bar(-1.0f, ImVec2(200, 20)); }); });
    const ImU32 block = ImGui::GetColorU32(ImGuiCol_PlotHistogram);
    // The left edge of the block, taken from the first vertex in its colour, or -1 if none was
    // drawn. The checks for at least 0 below are needed because -1 would also count as a different
    // position.
    auto block_left = [&] {
        const ImDrawList *list = Context::window("host")->DrawList;
        const int i = first_vertex_of(list, block);
        return i < 0 ? -1.0f : list->VtxBuffer[i].pos.x;
    };
    // The second argument is the time step, so the two pictures are 0.3 seconds apart.
    ui.frames(1, 0.5f);
    const float first = block_left();
    ui.frames(1, 0.3f);
    const float second = block_left();
    EXPECT_GE(first, 0.0f);
    EXPECT_GE(second, 0.0f);
    EXPECT_NE(first, second);
}

TEST(ImguiCompatHover, ATooltipOnADisabledItemWaitsForTheNormalDelay)
{
    Context ui(800, 600);
    bool shown = false;
    ui.set_draw([&] {
        in_host_window([&] {
            ImGui::SetCursorPos(ImVec2(100, 100));
            ImGui::BeginDisabled();
            ImGui::Button("Locked", ImVec2(120, 30));
            ImGui::EndDisabled();
            // ImGui does not report a disabled item as hovered without this flag, so the tooltip
            // could not explain why the button is locked.
            shown = compat::item_hovered_for(compat::kHoverDelayNormal, ImGuiHoveredFlags_AllowWhenDisabled);
        });
    });
    // The middle of the button: 100 + 120 / 2 and 100 + 30 / 2.
    ui.mouse_move(160, 115);
    // ImGui finds the window under the mouse from the layout of the frame before, so the hover can
    // begin only once a first frame has made the window.
    ui.frames(1);
    ui.frames(7, 0.05f); // 0.35 s
    EXPECT_FALSE(shown);
    ui.frames(2, 0.05f); // 0.45 s
    EXPECT_TRUE(shown);
    ui.mouse_move(600, 500);
    ui.frames(1);
    EXPECT_FALSE(shown) << "leaving resets the delay";
    ui.mouse_move(160, 115);
    // Only 0.15 seconds of hovering. Had the time from the first visit been kept, the tooltip
    // would show at once.
    ui.frames(3, 0.05f);
    EXPECT_FALSE(shown);
}

TEST(ImguiCompatBackends, TheMouseIsInLogicalUnits)
{
    // A ratio of 2 halves the position, and a ratio of 0 counts as no scaling instead of dividing
    // by zero. -FLT_MAX is ImGui's mark for no mouse and must pass through unchanged.
    const struct {
        ImVec2 in;
        float r;
        ImVec2 out;
    } cases[] = {{{300, 200}, 2.0f, {150, 100}}, {{300, 200}, 1.0f, {300, 200}}, {{300, 200}, 0.0f, {300, 200}},
                 {{-FLT_MAX, -FLT_MAX}, 2.0f, {-FLT_MAX, -FLT_MAX}}};
    for (const auto &c : cases) {
        const ImVec2 got = compat::logical_mouse(c.in, c.r);
        EXPECT_FLOAT_EQ(got.x, c.out.x);
        EXPECT_FLOAT_EQ(got.y, c.out.y);
    }
}

TEST(ImguiCompatBackends, TheVersionLineNamesTheLibrary)
{
    Context ui(100, 100);
    ::testing::internal::CaptureStderr();
    compat::check_version();
    const std::string line = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(line, std::string("[tvui] Dear ImGui ") + ImGui::GetVersion() + "\n");
    // Compares the headers this test was built against, whereas the printed line holds the version
    // the library reports.
    EXPECT_GE(IMGUI_VERSION_NUM, compat::kMinimumVersion);
}

TEST(ImguiHeadless, AnItemUnderAPushedIdIsFoundByItsPath)
{
    Context ui(800, 600);
    ui.set_draw([&] {
        in_host_window([&] {
            ImGui::SetCursorPos(ImVec2(20, 30));
            ImGui::Button("Play", ImVec2(90, 40));
            // Two buttons share one label, so the pushed id is what keeps their ImGui ids apart.
            // The lookup names it as a path, "footer/Play", while plain "Play" finds the button
            // outside it.
            ImGui::PushID("footer");
            ImGui::SetCursorPos(ImVec2(200, 300));
            ImGui::Button("Play", ImVec2(60, 20));
            ImGui::PopID();
        });
    });
    ui.frames(1);
    ImRect top, footer, none;
    ASSERT_TRUE(ui.item_rect("host", "Play", &top));
    ASSERT_TRUE(ui.item_rect("host", "footer/Play", &footer));
    EXPECT_FLOAT_EQ(top.Min.x, 20.0f);
    EXPECT_FLOAT_EQ(top.GetHeight(), 40.0f);
    EXPECT_FLOAT_EQ(footer.Min.y, 300.0f);
    EXPECT_FLOAT_EQ(footer.GetWidth(), 60.0f);
    // An unknown item and an unknown window both give false, so a test can also check that
    // something is absent.
    EXPECT_FALSE(ui.item_rect("host", "Quit", &none));
    EXPECT_FALSE(ui.item_rect("nowhere", "Play", &none));
}

TEST(ImguiCompatSeparator, TheLineRunsFromTheLabelToTheRightEdge)
{
    Context ui(800, 600);
    ImRect label;
    ui.set_draw([&] {
        in_host_window([&] {
            compat::separator_text("Display");
            // The last item is the label, so the line must begin to the right of this rectangle.
            label = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        });
    });
    ui.frames(1);
    const ImDrawList *list = Context::window("host")->DrawList;
    const ImU32 line = ImGui::GetColorU32(ImGuiCol_Separator);
    // Starts inverted so that the first matching vertex sets both ends. If none matches, right
    // stays at -1e9 and the last check fails.
    float left = 1e9f, right = -1e9f;
    for (const ImDrawVert &v : list->VtxBuffer)
        if (v.col == line && v.pos.y > label.Min.y + 3.0f && v.pos.y < label.Max.y - 3.0f) { // not the window border
            left = std::min(left, v.pos.x);
            right = std::max(right, v.pos.x);
        }
    EXPECT_GE(left, label.Max.x) << "after the label";
    // The host window fills the display, so its right edge is at 800.
    EXPECT_NEAR(right, 800.0f, 1.0f) << "to the right edge";
}

TEST(ImguiCompatNav, TheValueOfDazNavAlwaysBeginsWithOne)
{
    // The first character alone decides: "1yes" counts and " 1" does not. Empty and null are
    // false.
    EXPECT_TRUE(compat::nav_always_requested("1"));
    EXPECT_TRUE(compat::nav_always_requested("1yes"));
    EXPECT_FALSE(compat::nav_always_requested("0"));
    EXPECT_FALSE(compat::nav_always_requested(""));
    EXPECT_FALSE(compat::nav_always_requested(" 1"));
    EXPECT_FALSE(compat::nav_always_requested(nullptr));
}

// A window with two buttons, the first focused for navigation on the first frame; counts presses.
struct NavScreen {
    // The draw callback set in the constructor holds a pointer to this object, so a NavScreen must
    // stay where it was built and not be copied.
    Context ui{800, 600};
    int first_presses = 0;
    int second_presses = 0;
    bool always = false;
    bool focus = true;
    compat::PadInput pad{};
    bool nav_on = true;

    NavScreen()
    {
        // The navigation state is kept outside the ImGui context, so a new Context does not clear
        // it; buttons held in one test would otherwise reach the next.
        compat::gamepad_nav_reset();
        ui.set_draw([this] {
            // Called on every frame, before the window is drawn, so the cursor is already on when
            // the buttons are.
            if (always) compat::show_nav_cursor();
            in_host_window([this] {
                ImGui::SetCursorPos(ImVec2(50, 50));
                if (ImGui::Button("First", ImVec2(100, 30))) ++first_presses;
                // Once only: setting the focus on every frame would pull navigation back to the
                // first button.
                if (focus) {
                    ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
                    focus = false;
                }
                if (ImGui::Button("Second", ImVec2(100, 30))) ++second_presses;
            });
        });
    }
    ~NavScreen() { compat::gamepad_nav_reset(); }
    void frames(int n)
    {
        for (int i = 0; i < n; ++i) {
            // The pad is fed before the frame, because ImGui reads its navigation inputs as a
            // frame starts.
            compat::gamepad_nav_frame(pad, nav_on);
            ui.frames(1);
        }
    }
    void hold(int sdl_button, bool down)
    {
        // Changes one bit and leaves the others, so several buttons can be held together: button 6
        // is 1 << 6 = 64.
        pad.buttons = down ? pad.buttons | (1u << sdl_button) : pad.buttons & ~(1u << sdl_button);
    }
    // Looks for the cursor's colour in the finished drawing, so it tests what is seen and not just
    // ImGui's state.
    bool highlight_drawn() const
    {
        return first_vertex_of(Context::window("host")->DrawList, ImGui::GetColorU32(compat::kColNavCursor)) >= 0;
    }
};

// Bit positions in PadInput::buttons, as hold takes them. The tests read the same buttons back as
// kGamepadFaceDown and kGamepadStart.
constexpr int kSouth = 0;
constexpr int kStart = 6;

TEST(ImguiCompatNav, AnAlwaysShownCursorStaysAfterAMouseMove)
{
    // The pass with false is the control: it shows that the cursor is there because of
    // show_nav_cursor.
    for (const bool always : {true, false}) {
        SCOPED_TRACE(always);
        NavScreen s;
        s.always = always;
        s.frames(2);
        s.ui.mouse_move(400, 400);
        s.frames(1);
        // ImGui needs two known positions to see a movement, so the first one only places the
        // mouse and this one moves it.
        s.ui.mouse_move(420, 410);
        s.frames(2);
        EXPECT_EQ(s.highlight_drawn(), always);
        EXPECT_EQ(GImGui->NavDisableHighlight, !always);
    }
}

TEST(ImguiCompatNav, AButtonHeldWhenNavigationArmsActivatesNothingUntilReleased)
{
    NavScreen s;
    s.always = true;
    // The buttons go down while navigation is off, as when the press that switches it on is still
    // held.
    s.nav_on = false;
    s.hold(kSouth, true);
    s.hold(kStart, true);
    s.frames(2);
    s.nav_on = true; // the press that armed navigation is still down
    s.frames(5);
    EXPECT_EQ(s.first_presses, 0);
    EXPECT_FALSE(compat::gamepad_key_down(compat::kGamepadFaceDown));
    EXPECT_FALSE(compat::gamepad_key_pressed(compat::kGamepadStart));
    s.hold(kSouth, false);
    s.hold(kStart, false);
    // Releasing must be seen by a frame before the next press can count as a new one.
    s.frames(2);
    s.hold(kSouth, true);
    s.hold(kStart, true);
    s.frames(1);
    EXPECT_TRUE(compat::gamepad_key_pressed(compat::kGamepadStart)) << "a fresh press counts";
    EXPECT_TRUE(compat::gamepad_key_down(compat::kGamepadFaceDown));
    s.frames(2);
    // The button is still held here: down lasts as long as the hold, pressed only for the frame in
    // which it began.
    EXPECT_FALSE(compat::gamepad_key_pressed(compat::kGamepadStart)) << "pressed lasts one frame";
    s.hold(kSouth, false);
    s.frames(2);
    // Counted over the whole test, so the single press is the fresh one and the hold from before
    // navigation was on added nothing.
    EXPECT_EQ(s.first_presses, 1);
    EXPECT_EQ(s.second_presses, 0);
}

TEST(ImguiCompatNav, PadButtonsAndSticksReachTheNavigationInputs)
{
    // Each row holds one pad input, as a button bit or an axis value, and the single navigation
    // input it must feed. The sign of an axis chooses the direction and the value is passed on
    // positive: -0.8 on axis 0 is LStickLeft at 0.8.
    const struct {
        unsigned buttons;
        float axes[6];
        ImGuiNavInput input;
        float value;
    } cases[] = {{1u << 0, {}, ImGuiNavInput_Activate, 1.0f},   {1u << 1, {}, ImGuiNavInput_Cancel, 1.0f},
                 {1u << 3, {}, ImGuiNavInput_Input, 1.0f},      {1u << 2, {}, ImGuiNavInput_Menu, 1.0f},
                 {1u << 9, {}, ImGuiNavInput_FocusPrev, 1.0f},  {1u << 10, {}, ImGuiNavInput_FocusNext, 1.0f},
                 {1u << 11, {}, ImGuiNavInput_DpadUp, 1.0f},    {1u << 14, {}, ImGuiNavInput_DpadRight, 1.0f},
                 {0, {-0.8f, 0, 0, 0, 0, 0}, ImGuiNavInput_LStickLeft, 0.8f},
                 {0, {0, 0.6f, 0, 0, 0, 0}, ImGuiNavInput_LStickDown, 0.6f},
                 {0, {0, 0, 0, 0, 0.9f, 0}, ImGuiNavInput_TweakSlow, 0.9f}};
    Context ui(100, 100);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        compat::gamepad_nav_reset();
        // An idle frame with navigation on comes first, because a button already down when
        // navigation arms is ignored until released.
        compat::gamepad_nav_frame(compat::PadInput{0, {}}, true);
        compat::PadInput pad{c.buttons, {}};
        std::copy(std::begin(c.axes), std::end(c.axes), pad.axes);
        compat::gamepad_nav_frame(pad, true);
        // Goes through all inputs, so a button that also fed a second one would fail.
        for (int i = 0; i < ImGuiNavInput_COUNT; ++i)
            EXPECT_FLOAT_EQ(ui.io().NavInputs[i], i == c.input ? c.value : 0.0f) << i;
        EXPECT_TRUE(ui.io().ConfigFlags & ImGuiConfigFlags_NavEnableGamepad);
        // The pad is still held in this call, so the zero comes from switching navigation off and
        // not from a release.
        compat::gamepad_nav_frame(pad, false);
        EXPECT_FLOAT_EQ(ui.io().NavInputs[c.input], 0.0f) << "navigation off feeds nothing";
        EXPECT_FALSE(ui.io().ConfigFlags & ImGuiConfigFlags_NavEnableGamepad);
    }
    compat::gamepad_nav_reset();
}

// The width of a label in logical units with the launcher's font built for the display scale that
// the launcher's metrics give for the value of DAZ_FORCE_SCALE.
float label_width(const char *force_scale, const char *label)
{
    LauncherPlatform platform{};
    // The sizes are the same in each call, so a different ui_scale can come only from force_scale.
    launcher_platform_metrics_from(&platform, 1100, 880, 1100, 880, 0.0f, force_scale);
    Context ui(1100, 880);
    // No font files are named, so the built-in font is used. It is built before the first frame,
    // as ImGui needs a finished atlas when a frame starts.
    EXPECT_TRUE(compat::build_fonts(compat::FontFiles{}, 18.0f, platform.ui_scale));
    float width = 0.0f;
    // Measured inside a frame, because ImGui has no current font before one has started.
    ui.set_draw([&] { width = ImGui::CalcTextSize(label).x; });
    ui.frames(1);
    return width;
}

TEST(ImguiCompatFonts, TextKeepsItsLogicalWidthAtDoubleDensity)
{
    for (const char *label : {"Launcher settings", "PLAY", "Memory card 1: 15 blocks free"}) {
        SCOPED_TRACE(label);
        const float one = label_width(nullptr, label);
        const float two = label_width("2", label);
        // Two widths of zero would also be near each other, so the first must be more than
        // nothing.
        EXPECT_GT(one, 0.0f);
        EXPECT_NEAR(two, one, 1.0f);
    }
}

TEST(ImguiCompatFonts, OnlyTheBasicPlaneReachesTheAtlasAndAnEmojiDrawsTheFallback)
{
    Context ui(400, 300);
    // One path that does not exist, one that is a directory and one that opens but holds no data.
    const compat::FontFiles missing{"/nonexistent/Lato-Regular.ttf", "/", "/dev/null"};
    ASSERT_TRUE(compat::build_fonts(missing, 18.0f, 1.0f));
    ImFontAtlas *atlas = ui.io().Fonts;
    EXPECT_EQ(atlas->ConfigData.Size, 1) << "absent, directory and empty font files are skipped";
    ASSERT_EQ(atlas->Fonts.Size, 1);
    const ImFont *font = atlas->Fonts[0];
    for (const ImFontGlyph &glyph : font->Glyphs) EXPECT_LE(glyph.Codepoint, 0xFFFFu);
    // FindGlyph gives the fallback for a missing character where FindGlyphNoFallback gives null,
    // so equal answers mean a glyph of its own.
    EXPECT_EQ(font->FindGlyphNoFallback(0x41), font->FindGlyph(0x41)) << "A is in the base ranges";
    float emoji = 0.0f, fallback = 0.0f;
    ui.set_draw([&] {
        emoji = ImGui::CalcTextSize("\xF0\x9F\x98\x80").x; // U+1F600
        fallback = ImGui::CalcTextSize("?").x;
    });
    ui.frames(1);
    EXPECT_EQ(font->FallbackChar, '?');
    EXPECT_FLOAT_EQ(emoji, fallback) << "one fallback glyph";
    // Cut to 16 bits, 0x1F600 is 0xF600. A glyph stored under that code would show that the emoji
    // had been put in the atlas at the wrong place.
    EXPECT_EQ(font->FindGlyph(0x1F600 & 0xFFFF), font->FallbackGlyph) << "nothing sits at the truncated code";
}

// The screens write dashes, curly quotes and ellipses ("Build complete — restarting…"): the
// launcher's text font, as the build places it from the installed font package, holds them all,
// where the built-in fallback font would draw each as "?".
TEST(ImguiCompatFonts, TheLauncherTextFontHoldsTheScreensPunctuation)
{
    Context ui(400, 300);
    // The folder is a string literal supplied by the build and joined to the file name at compile
    // time. The other two fonts are left null, so the text font alone must provide the characters.
    const compat::FontFiles files{PSX_LAUNCHER_FONTS_DIR "/LatoLatin-Regular.ttf", nullptr, nullptr};
    ASSERT_TRUE(compat::build_fonts(files, 18.0f, 1.0f));
    ImFontAtlas *atlas = ui.io().Fonts;
    ASSERT_EQ(atlas->Fonts.Size, 1);
    const ImFont *font = atlas->Fonts[0];
    // En and em dash, the single and double curly quotes, and the ellipsis.
    for (ImWchar c : {0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x2026}) {
        // The lookup without fallback is needed here: FindGlyph would answer with the fallback
        // glyph and hide a missing character.
        const ImFontGlyph *glyph = font->FindGlyphNoFallback(c);
        ASSERT_NE(glyph, nullptr) << "U+" << std::hex << c << " is missing from the atlas";
        // A glyph can exist and still be blank, as a space is, so presence alone is not enough.
        EXPECT_TRUE(glyph->Visible) << "U+" << std::hex << c << " has no ink";
    }
}

} // namespace
