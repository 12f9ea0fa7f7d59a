/*
 * Carries the launcher's ImGui frames from SDL and OpenGL to the screen, and draws widgets that
 * ImGui 1.86 does not have. A frame runs backends_new_frame, gamepad_nav_frame, ImGui::NewFrame,
 * the widgets, ImGui::Render and then backends_render. State between calls sits in file-scope
 * variables: the backend flags, the stack of open cards, the link opener and the pad's keys, with
 * no lock on any of them. Cards open and close in stack order, and pad keys pass through a claim
 * filter before navigation or the key queries see them.
 */
#include "ui/imgui_compat.h"

#include <SDL2/SDL.h>
#include <imgui/backends/imgui_impl_opengl3.h>
#include <imgui/backends/imgui_impl_sdl.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

static_assert(IMGUI_VERSION_NUM >= imgui_compat::kMinimumVersion, "the launcher needs Dear ImGui 1.86 or later");

namespace imgui_compat {
namespace {

// Two flags, so that a start that got only as far as SDL can be undone; s_gl_ready is set only
// when s_sdl_ready is.
bool s_sdl_ready;
bool s_gl_ready;

// ---- Grow cards ----

struct GrowFrame {
    // Key under which a scrolling card's content height is stored from one frame to the next.
    ImGuiID id;
    ImVec2 start;
    float width;
    GrowStyle style;
    bool scrolling;
    // One splitter per card, so a nested card can split the same draw list while the outer one is
    // still split.
    ImDrawListSplitter splitter;
};
// Holds pointers because ImVector moves its elements as raw bytes and runs no constructors or
// destructors, while a splitter owns buffers.
ImVector<GrowFrame *> s_grow;

void draw_card(ImDrawList *list, const ImVec2 &min, const ImVec2 &max, const GrowStyle &style)
{
    list->AddRectFilled(min, max, style.background, style.rounding);
    if (style.border && style.border_size > 0.0f)
        list->AddRect(min, max, style.border, style.rounding, 0, style.border_size);
}

// The card is painted into the parent's draw list before the child begins, so its size has to come
// from the stored height. With 300 stored, padding 10 and a limit of 200, the wanted 320 becomes
// 200 and the child scrolls. On a card's first frame the stored height is 0 and only the padding
// shows.
void begin_scrolling(GrowFrame &frame, float max_height)
{
    ImGuiStorage *storage = ImGui::GetStateStorage();
    const float content = storage->GetFloat(frame.id, 0.0f);
    float height = content + 2.0f * frame.style.padding.y;
    if (height > max_height) height = max_height;
    // The content's width is not known yet, so a width of 0 or less takes what is left of the
    // content region.
    const float width = frame.width > 0.0f ? frame.width : ImGui::GetContentRegionAvail().x;
    draw_card(ImGui::GetWindowDrawList(), frame.start, ImVec2(frame.start.x + width, frame.start.y + height),
              frame.style);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, frame.style.padding);
    // The child's own background is transparent, or it would paint over the card just drawn.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    // The scrollbar is decided against last frame's size, which lags the card's growth by a frame;
    // content that fits the limit never needs one.
    ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysUseWindowPadding;
    if (content + 2.0f * frame.style.padding.y <= max_height) flags |= ImGuiWindowFlags_NoScrollbar;
    ImGui::BeginChild(frame.id, ImVec2(width, height), false, flags);
    // BeginChild has already used both values; popping them here keeps them from windows opened
    // inside the card.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
}

// The child's content height this frame, kept in the parent's storage for next frame's size.
void end_scrolling(GrowFrame &frame)
{
    ImGuiWindow *child = ImGui::GetCurrentWindow();
    // Scrolling shifts both positions equally, so the difference is the full content height at any
    // scroll offset, without the padding.
    const float content = child->DC.CursorMaxPos.y - child->DC.CursorStartPos.y;
    ImGui::EndChild();
    // Has to follow EndChild: only then is the parent's storage current again, the one
    // begin_scrolling reads.
    ImGui::GetStateStorage()->SetFloat(frame.id, content);
}

void begin_group(GrowFrame &frame)
{
    // Content goes to channel 1 now, because the background beneath it can be drawn only once its
    // size is known.
    frame.splitter.Split(ImGui::GetWindowDrawList(), 2);
    frame.splitter.SetCurrentChannel(ImGui::GetWindowDrawList(), 1);
    ImGui::SetCursorScreenPos(ImVec2(frame.start.x + frame.style.padding.x, frame.start.y + frame.style.padding.y));
    ImGui::BeginGroup();
}

void end_group(GrowFrame &frame)
{
    ImGui::EndGroup();
    // After EndGroup the last item is the whole group, so this is the bottom right corner of
    // everything drawn in the card.
    const ImVec2 content_max = ImGui::GetItemRectMax();
    // Measured from the card's corner, so the left and top padding is already included. With
    // start.x 100, padding 10 and content 200 wide, the content ends at 310 and the card is 310 -
    // 100 + 10 = 220 wide.
    ImVec2 size(content_max.x - frame.start.x + frame.style.padding.x,
                content_max.y - frame.start.y + frame.style.padding.y);
    // A given width replaces the measured one even when the content is wider; nothing clips the
    // content to it.
    if (frame.width > 0.0f) size.x = frame.width;
    ImDrawList *list = ImGui::GetWindowDrawList();
    frame.splitter.SetCurrentChannel(list, 0);
    draw_card(list, frame.start, ImVec2(frame.start.x + size.x, frame.start.y + size.y), frame.style);
    frame.splitter.Merge(list);
    // The cursor goes back to the corner and one dummy item covers the card, so the parent's
    // layout counts the padding as well as the group.
    ImGui::SetCursorScreenPos(frame.start);
    ImGui::Dummy(size);
}

// ---- Links ----

bool open_with_desktop(const char *url) { return SDL_OpenURL(url) == 0; }

// Never null, since set_url_opener puts the default in place of null; open_url calls it unchecked.
UrlOpener s_opener = open_with_desktop;

bool has_web_scheme(const char *url)
{
    return strncasecmp(url, "https://", 8) == 0 || strncasecmp(url, "http://", 7) == 0;
}

// ---- Gamepad navigation ----

constexpr float kStickPress = 0.5f;

// down and pressed already leave out claimed keys, but value keeps the pad's reading even under a
// claim, so whoever uses it must check claimed.
struct PadKeys {
    bool down[kGamepadKeyCount];
    bool pressed[kGamepadKeyCount];
    bool claimed[kGamepadKeyCount];
    float value[kGamepadKeyCount]; // 0 to 1
    bool nav_was_on;
};
PadKeys s_pad;

float button(const PadInput &pad, int sdl_button) { return (pad.buttons >> sdl_button) & 1u ? 1.0f : 0.0f; }
// Gives one direction of an axis: -0.75 yields 0.75 for sign -1 and 0 for sign 1, so opposite
// directions are never both above 0.
float stick(float axis, float sign) { return axis * sign > 0.0f ? axis * sign : 0.0f; }

// Each key's analog value from the pad (SDL game-controller buttons and axes).
void key_values(const PadInput &pad, float out[kGamepadKeyCount])
{
    out[kGamepadStart] = button(pad, 6);
    out[kGamepadBack] = button(pad, 4);
    out[kGamepadFaceLeft] = button(pad, 2);
    out[kGamepadFaceRight] = button(pad, 1);
    out[kGamepadFaceUp] = button(pad, 3);
    out[kGamepadFaceDown] = button(pad, 0);
    out[kGamepadDpadLeft] = button(pad, 13);
    out[kGamepadDpadRight] = button(pad, 14);
    out[kGamepadDpadUp] = button(pad, 11);
    out[kGamepadDpadDown] = button(pad, 12);
    out[kGamepadL1] = button(pad, 9);
    out[kGamepadR1] = button(pad, 10);
    out[kGamepadL2] = stick(pad.axes[4], 1.0f);
    out[kGamepadR2] = stick(pad.axes[5], 1.0f);
    out[kGamepadL3] = button(pad, 7);
    out[kGamepadR3] = button(pad, 8);
    out[kGamepadLStickLeft] = stick(pad.axes[0], -1.0f);
    out[kGamepadLStickRight] = stick(pad.axes[0], 1.0f);
    out[kGamepadLStickUp] = stick(pad.axes[1], -1.0f);
    out[kGamepadLStickDown] = stick(pad.axes[1], 1.0f);
    out[kGamepadRStickLeft] = stick(pad.axes[2], -1.0f);
    out[kGamepadRStickRight] = stick(pad.axes[2], 1.0f);
    out[kGamepadRStickUp] = stick(pad.axes[3], -1.0f);
    out[kGamepadRStickDown] = stick(pad.axes[3], 1.0f);
}

void feed_nav_inputs(ImGuiIO &io)
{
    static const struct {
        ImGuiNavInput input;
        GamepadKey key;
    } kMap[] = {{ImGuiNavInput_Activate, kGamepadFaceDown},     {ImGuiNavInput_Cancel, kGamepadFaceRight},
                {ImGuiNavInput_Input, kGamepadFaceUp},          {ImGuiNavInput_Menu, kGamepadFaceLeft},
                {ImGuiNavInput_DpadLeft, kGamepadDpadLeft},     {ImGuiNavInput_DpadRight, kGamepadDpadRight},
                {ImGuiNavInput_DpadUp, kGamepadDpadUp},         {ImGuiNavInput_DpadDown, kGamepadDpadDown},
                {ImGuiNavInput_LStickLeft, kGamepadLStickLeft}, {ImGuiNavInput_LStickRight, kGamepadLStickRight},
                {ImGuiNavInput_LStickUp, kGamepadLStickUp},     {ImGuiNavInput_LStickDown, kGamepadLStickDown},
                {ImGuiNavInput_FocusPrev, kGamepadL1},          {ImGuiNavInput_FocusNext, kGamepadR1},
                {ImGuiNavInput_TweakSlow, kGamepadL2},          {ImGuiNavInput_TweakFast, kGamepadR2}};
    // Feeds the analog value, not the down state, so a stick below kStickPress still reaches
    // ImGui. Keys not in the map, such as Start and the right stick, can be read only through the
    // key queries.
    for (const auto &m : kMap) io.NavInputs[m.input] = s_pad.claimed[m.key] ? 0.0f : s_pad.value[m.key];
}

} // namespace

// ---- Backends ----

void check_version(void)
{
    IMGUI_CHECKVERSION();
    std::fprintf(stderr, "[tvui] Dear ImGui %s\n", ImGui::GetVersion());
}

bool backends_init(SDL_Window *window, void *gl_context)
{
    s_sdl_ready = ImGui_ImplSDL2_InitForOpenGL(window, gl_context);
    s_gl_ready = s_sdl_ready && ImGui_ImplOpenGL3_Init(kGlslVersion);
    // Stops the SDL2 backend when only the OpenGL one failed; does nothing when neither started.
    if (!s_gl_ready) backends_shutdown();
    return s_gl_ready;
}

bool backends_process_event(const SDL_Event *event) { return s_sdl_ready && ImGui_ImplSDL2_ProcessEvent(event); }

ImVec2 logical_mouse(const ImVec2 &window_units, float window_units_per_logical)
{
    // ImGui marks "no mouse" with a large negative position, which stays as it is.
    if (window_units.x <= -256000.0f || window_units.y <= -256000.0f) return window_units;
    const float r = window_units_per_logical > 0.0f ? window_units_per_logical : 1.0f;
    return ImVec2(window_units.x / r, window_units.y / r);
}

void backends_new_frame(float window_units_per_logical)
{
    // The SDL2 backend reads SDL's first controller itself while gamepad navigation is enabled;
    // the launcher's pad comes in through gamepad_nav_frame instead.
    ImGui::GetIO().ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
    if (s_gl_ready) ImGui_ImplOpenGL3_NewFrame();
    if (s_sdl_ready) ImGui_ImplSDL2_NewFrame();
    ImGuiIO &io = ImGui::GetIO();
    const float r = window_units_per_logical > 0.0f ? window_units_per_logical : 1.0f;
    // These adjustments must follow the SDL2 backend's NewFrame, which writes the fields in window
    // units. A window 1920 wide with r 1.5 becomes 1280 logical units and a framebuffer scale of 1
    // becomes 1.5, so their product is still 1920 pixels.
    io.DisplaySize = ImVec2(std::floor(io.DisplaySize.x / r), std::floor(io.DisplaySize.y / r));
    io.DisplayFramebufferScale = ImVec2(io.DisplayFramebufferScale.x * r, io.DisplayFramebufferScale.y * r);
    io.MousePos = logical_mouse(io.MousePos, r);
}

void backends_render(void)
{
    // ImGui::Render must have run first, as it produces the draw data.
    if (s_gl_ready) ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

void backends_recreate_font_texture(void)
{
    if (!s_gl_ready) return;
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
}

void backends_shutdown(void)
{
    // Stops in the reverse order of the start. Clearing the flags makes a second call harmless and
    // lets backends_init run again.
    if (s_gl_ready) ImGui_ImplOpenGL3_Shutdown();
    if (s_sdl_ready) ImGui_ImplSDL2_Shutdown();
    s_gl_ready = false;
    s_sdl_ready = false;
}

// ---- Grow cards ----

void compat_begin_grow(const char *id, float width, const GrowStyle &style, float max_height)
{
    GrowFrame *frame = IM_NEW(GrowFrame)();
    frame->id = ImGui::GetID(id);
    frame->start = ImGui::GetCursorScreenPos();
    frame->width = width;
    frame->style = style;
    frame->scrolling = max_height > 0.0f;
    s_grow.push_back(frame);
    if (frame->scrolling)
        begin_scrolling(*frame, max_height);
    else
        begin_group(*frame);
}

void compat_end_grow(void)
{
    IM_ASSERT(!s_grow.empty() && "compat_end_grow without compat_begin_grow");
    // Where asserts are compiled out, an unmatched end is ignored.
    if (s_grow.empty()) return;
    GrowFrame *frame = s_grow.back();
    s_grow.pop_back();
    if (frame->scrolling)
        end_scrolling(*frame);
    else
        end_group(*frame);
    IM_DELETE(frame);
}

float compat_grow_width(void) { return s_grow.empty() ? 0.0f : ImMax(s_grow.back()->width, 0.0f); }

// ---- Widgets ----

void indeterminate_block(double seconds, float width, float *left, float *right)
{
    // A block a quarter of the bar wide sweeps from beyond the left edge to beyond the right one
    // once a second and a half; the part outside the bar is clipped.
    const double period = 1.5;
    // On a bar 200 wide the block is 50. At 0.75 s the phase is 0.5, so x is 0.5 * 250 - 50 = 75
    // and the edges are 75 and 125. At 0 s x is -50 and both edges are 0, an empty block that
    // progress_bar does not draw.
    const float block = width * 0.25f;
    const double phase = std::fmod(seconds < 0.0 ? 0.0 : seconds, period) / period;
    const float x = (float)(phase * (width + block)) - block;
    *left = x < 0.0f ? 0.0f : x;
    *right = x + block > width ? width : x + block;
}

void progress_bar(float fraction, const ImVec2 &size, const char *overlay)
{
    if (fraction >= 0.0f) {
        ImGui::ProgressBar(fraction, size, overlay);
        return;
    }
    ImGuiWindow *window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    const ImGuiStyle &style = ImGui::GetStyle();
    const ImVec2 pos = window->DC.CursorPos;
    const float default_height = ImGui::GetFontSize() + style.FramePadding.y * 2.0f;
    // A size component of 0 takes the default given here; a negative one is measured back from the
    // right or bottom edge of the region.
    const ImVec2 area = ImGui::CalcItemSize(size, ImGui::CalcItemWidth(), default_height);
    const ImRect bb(pos, ImVec2(pos.x + area.x, pos.y + area.y));
    // Advances the layout before the clipping test, so a bar scrolled out of view still takes up
    // its space.
    ImGui::ItemSize(area, style.FramePadding.y);
    if (!ImGui::ItemAdd(bb, 0)) return;
    ImGui::RenderFrame(bb.Min, bb.Max, ImGui::GetColorU32(ImGuiCol_FrameBg), true, style.FrameRounding);
    // Inset by the frame's border so the moving block does not cover it.
    const ImRect inner(ImVec2(bb.Min.x + style.FrameBorderSize, bb.Min.y + style.FrameBorderSize),
                       ImVec2(bb.Max.x - style.FrameBorderSize, bb.Max.y - style.FrameBorderSize));
    float left = 0.0f;
    float right = 0.0f;
    indeterminate_block(ImGui::GetTime(), inner.GetWidth(), &left, &right);
    if (right > left)
        window->DrawList->AddRectFilled(ImVec2(inner.Min.x + left, inner.Min.y),
                                        ImVec2(inner.Min.x + right, inner.Max.y),
                                        ImGui::GetColorU32(ImGuiCol_PlotHistogram), style.FrameRounding);
    if (overlay) ImGui::RenderTextClipped(bb.Min, bb.Max, overlay, nullptr, nullptr, ImVec2(0.5f, 0.5f), &bb);
}

bool text_link(const char *label, ImU32 colour)
{
    ImGuiWindow *window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    // The id comes from the whole label but only the part before ## is drawn, so More##a and
    // More##b look alike and remain separate links.
    const ImGuiID id = window->GetID(label);
    const char *end = ImGui::FindRenderedTextEnd(label);
    const ImVec2 size = ImGui::CalcTextSize(label, end);
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    ImGui::ItemSize(size, 0.0f);
    if (!ImGui::ItemAdd(bb, id)) return false;
    bool hovered = false;
    bool held = false;
    const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    ImGui::RenderNavHighlight(bb, id);
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const float line_y = bb.Max.y - 1.0f;
    window->DrawList->AddLine(ImVec2(bb.Min.x, line_y), ImVec2(bb.Max.x, line_y), colour, hovered ? 2.0f : 1.0f);
    window->DrawList->AddText(pos, colour, label, end);
    return pressed;
}

bool text_link_open_url(const char *label, const char *url, ImU32 colour)
{
    const bool pressed = text_link(label, colour);
    // The result reports the click alone; it is true even when open_url refuses the address.
    if (pressed) open_url(url);
    return pressed;
}

bool open_url(const char *url)
{
    if (!url || !has_web_scheme(url)) return false;
    return s_opener(url);
}

void set_url_opener(UrlOpener opener) { s_opener = opener ? opener : open_with_desktop; }

void separator_text(const char *label)
{
    ImGui::TextUnformatted(label);
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const float x0 = max.x + ImGui::GetStyle().ItemSpacing.x;
    // The region's edge is relative to the window, so the window position is added to get the
    // screen coordinates the draw list needs.
    const float x1 = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (x1 > x0) {
        const float y = std::floor((min.y + max.y) * 0.5f);
        ImGui::GetWindowDrawList()->AddLine(ImVec2(x0, y), ImVec2(x1, y), ImGui::GetColorU32(ImGuiCol_Separator), 1.0f);
    }
}

bool item_hovered_for(float delay_seconds, ImGuiHoveredFlags flags)
{
    if (!ImGui::IsItemHovered(flags)) return false;
    const ImGuiContext &g = *GImGui;
    // Plain text has id 0, and HoveredId is also 0 when nothing with an id is hovered; without the
    // first test the two would match.
    return g.HoveredId != 0 && g.HoveredId == g.LastItemData.ID && g.HoveredIdTimer >= delay_seconds;
}

// ---- Navigation ----

bool nav_always_requested(const char *value) { return value && value[0] == '1'; }

void show_nav_cursor(void) { GImGui->NavDisableHighlight = false; }

void gamepad_nav_frame(const PadInput &pad, bool nav_on)
{
    float values[kGamepadKeyCount];
    key_values(pad, values);
    // Keys are followed with navigation off too, so a button that opened the menu is known to be
    // held when navigation turns on.
    const bool arming = nav_on && !s_pad.nav_was_on;
    for (int k = 0; k < kGamepadKeyCount; ++k) {
        const bool raw = values[k] >= kStickPress;
        // A button held at that moment is claimed and reads as up. Letting go clears the claim in
        // the next test, and the following press gives pressed for one frame.
        if (arming && raw) s_pad.claimed[k] = true;
        if (!raw) s_pad.claimed[k] = false;
        const bool down = raw && !s_pad.claimed[k];
        // Compares with last frame's down, so it must come before down is overwritten.
        s_pad.pressed[k] = down && !s_pad.down[k];
        s_pad.down[k] = down;
        s_pad.value[k] = values[k];
    }
    s_pad.nav_was_on = nav_on;
    ImGuiIO &io = ImGui::GetIO();
    // Clears what the last frame fed, so no input stays held once navigation is off.
    std::memset(io.NavInputs, 0, sizeof io.NavInputs);
    if (!nav_on) {
        io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
        return;
    }
    // backends_new_frame cleared this flag, so it is set again each frame; ImGui reads NavInputs
    // for a gamepad only with both flags set.
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    feed_nav_inputs(io);
}

bool gamepad_key_down(GamepadKey key) { return key >= 0 && key < kGamepadKeyCount && s_pad.down[key]; }

bool gamepad_key_pressed(GamepadKey key) { return key >= 0 && key < kGamepadKeyCount && s_pad.pressed[key]; }

// Also clears nav_was_on, so the next frame with navigation on claims the keys held then.
void gamepad_nav_reset(void) { s_pad = PadKeys{}; }

} // namespace imgui_compat
