/*
 * Paints the launcher's controls in immediate mode. A typical helper reads the cursor position,
 * submits a Dear ImGui item (a button or a Dummy) that claims the space and the input, then paints
 * over that rectangle on the window's draw list. Theme colours are packed by launcher_color, so
 * the style alpha in force at that moment is baked into them and a colour must be packed inside
 * the disabled block that should dim it. The theme comes from the argument or from g_th; helpers
 * using g_th draw nothing while it is null. The one stack kept here pairs begin_container with
 * end_container, so those calls must nest strictly.
 */
#include "launcher/launcher_widgets.h"

#include <algorithm>
#include <cstring>

#include "launcher/launcher_i18n.h"

const LauncherTheme *g_th = nullptr;
bool g_psx_compact_settings = false;

namespace {

// The UTF-8 bytes of "…". The array also holds the terminator, so its text length is sizeof minus
// one, which is 3.
const char kEllipsis[] = "\xE2\x80\xA6";
// elide_left's candidates are built in a buffer of this size.
constexpr size_t kElideWork = 320;

// Pairs a settings label with its tooltip. The label is the untranslated English text, because the
// lookup runs before translation.
struct RowHelp {
    const char *label;
    const char *help;
};

// Labels are matched byte for byte. Rewording one where a settings row is drawn, without the same
// change here, drops its tooltip silently.
const RowHelp kRowHelp[] = {
    {"Volume", "Adjust output volume without changing game speed."},
    {"Sample rate", "Choose the host audio output sample rate; game speed is unchanged."},
    {"High-quality SPU", "Enhanced audio processing where supported; audible differences can be subtle."},
    {"VSync",
     "Synchronize presentation with the display to reduce tearing. This does not increase game simulation speed."},
    {"Renderer", "Choose the graphics backend. OpenGL is needed for external texture replacements."},
    {"Internal resolution", "Choose the resolution used to draw the game; higher settings require more GPU work."},
    {"Dynamic resolution", "Allow internal resolution to decrease when the GPU cannot keep up."},
    {"Lowest resolution", "Lowest resolution permitted by dynamic resolution."},
    {"Antialiasing", "Smooth polygon edges; higher quality can require more GPU work."},
    {"FMV filtering", "Choose how original video frames are scaled. This does not add video detail."},
    {"Language", "Select the launcher interface language. The game's own language may be selected separately."},
};

// Which container each open begin_container opened: a growing card or a child window. Emptied by
// the matching end_container within the frame.
ImVector<bool> s_container_grows;

// The fitting code divides by width and height, so a texture has to pass this test before any
// scale is computed from it.
bool texture_usable(const LauncherTexture &texture)
{
    return texture.texture != 0 && texture.width > 0 && texture.height > 0;
}

ImTextureID texture_id(const LauncherTexture &texture) { return (ImTextureID)(intptr_t)texture.texture; }

float line_height() { return ImGui::GetTextLineHeight(); }

// Text that starts on a fraction of a pixel looks blurred, so centred labels are moved to whole
// coordinates first.
ImVec2 floored(ImVec2 v) { return ImVec2(IM_FLOOR(v.x), IM_FLOOR(v.y)); }

// The length of the UTF-8 character that starts with this byte (1 for a stray continuation byte).
int utf8_length(unsigned char lead)
{
    // Tested from the highest range down, so the first match decides: 0xE2, the lead byte of "…",
    // misses 0xF0 and gives 3. The result is at least 1, which keeps the loops that step by it
    // moving forward.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Copies text into out (out_size > 0), cut to whole characters.
void copy_cut(const char *text, char *out, size_t out_size)
{
    size_t length = 0;
    const size_t source = std::strlen(text);
    while (length < source) {
        const size_t next = length + (size_t)utf8_length((unsigned char)text[length]);
        // Stops before a character the source cuts short, and before one that would take the
        // terminator's byte. With out_size 4, "ab…" (5 bytes) gets to length 2; the next step
        // would be 5, so the result is "ab".
        if (next > source || next >= out_size) break;
        length = next;
    }
    std::memcpy(out, text, length);
    out[length] = '\0';
}

// A label centred in the rectangle, both coordinates floored.
void draw_centered_label(ImDrawList *draw, const ImVec2 &p0, const ImVec2 &p1, const char *label, ImU32 color)
{
    // Measuring and drawing both stop at "##", so an id suffix in a label neither shows nor pushes
    // the visible part off centre.
    const ImVec2 ts = ImGui::CalcTextSize(label, nullptr, true);
    const ImVec2 at = floored(ImVec2(p0.x + (p1.x - p0.x - ts.x) * 0.5f, p0.y + (p1.y - p0.y - ts.y) * 0.5f));
    draw->AddText(at, color, label, ImGui::FindRenderedTextEnd(label));
}

// Offsets are pixels from the centre c. The arrow and tray together span 16 x 16, the same extent
// as the screen icon, so either one sits alike in a corner button.
void draw_download_icon(ImDrawList *draw, ImVec2 c, ImU32 color)
{
    draw->AddLine(ImVec2(c.x, c.y - 8), ImVec2(c.x, c.y + 3), color, 2.0f);
    const ImVec2 head[] = {ImVec2(c.x - 5, c.y - 2), ImVec2(c.x, c.y + 3.5f), ImVec2(c.x + 5, c.y - 2)};
    draw->AddPolyline(head, 3, color, ImDrawFlags_None, 2.0f);
    const ImVec2 tray[] = {ImVec2(c.x - 8, c.y + 4), ImVec2(c.x - 8, c.y + 8), ImVec2(c.x + 8, c.y + 8),
                           ImVec2(c.x + 8, c.y + 4)};
    draw->AddPolyline(tray, 4, color, ImDrawFlags_None, 2.0f);
}

void draw_screen_icon(ImDrawList *draw, ImVec2 c, ImU32 color)
{
    draw->AddRect(ImVec2(c.x - 8, c.y - 8), ImVec2(c.x + 8, c.y + 8), color, 3.0f, 0, 2.0f);
    draw->AddRectFilled(ImVec2(c.x - 4, c.y - 4), ImVec2(c.x + 4, c.y + 4), color, 1.0f);
}

// The drawn cartridge scales with the card's width: at pw 100 the body is 52 wide and about 54
// high. It takes no layout space itself; the caller submits the Dummy.
void draw_cartridge_placeholder(ImDrawList *draw, ImVec2 p, float pw, float height, const LauncherTheme &th)
{
    const ImVec2 p1(p.x + pw, p.y + height);
    draw->AddRectFilled(p, p1, launcher_color(th.panel_raised), 6.0f);
    draw->AddRect(p, p1, launcher_color(th.border), 6.0f, 0, 1.0f);
    const float cx = p.x + pw * 0.5f, cy = p.y + height * 0.5f;
    const float s = 0.52f * pw, ih = 1.04f * s;
    const float left = cx - s / 2, top = cy - ih / 2, right = cx + s / 2, bottom = cy + ih / 2;
    draw->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom), launcher_color(th.accent_dim), 0.1f * s);
    for (int i = 0; i < 3; ++i) {
        // The three contacts start at 0.2, 0.44 and 0.68 of the body width and are 0.12 wide, so
        // the last ends at 0.8 and the margins match. They rise slightly above the body's top
        // edge.
        const float x = left + (0.2f + 0.24f * (float)i) * s;
        draw->AddRectFilled(ImVec2(x, top - 0.05f * ih), ImVec2(x + 0.12f * s, top + 0.1f * ih),
                            launcher_color(th.accent), 0.03f * s);
    }
    draw->AddRectFilled(ImVec2(left + 0.16f * s, top + 0.3f * ih), ImVec2(right - 0.16f * s, bottom - 0.16f * ih),
                        launcher_color(th.panel), 0.04f * s);
}

// Tabs per row and their width: as many as allowed while the widest label fits, else two, else one
// at full width.
void tab_layout(int n, int max_per_row, float width, float gap, float need, int *per_row, float *tab_width)
{
    // At least one tab per row, so width_of never divides by zero. Example with width 400, gap 4
    // and four tabs allowed: each is (400 - 12) / 4 = 97 wide. A need of 120 falls back to two per
    // row at 198, and a need of 250 to one at 400. Three per row is not tried as a fallback.
    int k = std::max(1, std::min(n, max_per_row));
    auto width_of = [&](int count) { return (width - (float)(count - 1) * gap) / (float)count; };
    float tw = k == 1 ? width : width_of(k);
    if (k > 2 && need > tw) {
        k = 2;
        tw = width_of(2);
    }
    if (k == 2 && need > tw) {
        k = 1;
        tw = width;
    }
    *per_row = k;
    *tab_width = tw;
}

// Moves the keyboard focus to the item just drawn (and so to its window, which may be a child that
// did not have it), with the navigation cursor shown. Buttons take no focus requests in this Dear
// ImGui, so the navigation target is set directly.
void focus_last_item()
{
    // Acts on the last submitted item, so it must follow that item's call directly. The highlight
    // flag is cleared afterwards because SetFocusID can itself hide the highlight.
    ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
    ImGui::GetCurrentContext()->NavDisableHighlight = false;
}

} // namespace

ImU32 launcher_color(const DazColor &color, float k)
{
    // k fades a theme colour without a second theme entry; GetColorU32 then multiplies in the
    // style alpha. The packed value is fixed from here on, so a later change of the style alpha
    // does not reach it.
    return ImGui::GetColorU32(ImVec4(color.r, color.g, color.b, color.a * k));
}

void launcher_text_in(const DazColor &color, const char *text)
{
    // The plain colour is pushed, not a packed one, because Dear ImGui applies the style alpha
    // itself when it draws the text.
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(color.r, color.g, color.b, color.a));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

void launcher_wrapped_in(const DazColor &color, const char *text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(color.r, color.g, color.b, color.a));
    // The text goes through "%s" so that a percent sign in it is printed and not read as a format.
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

void draw_crt_background(ImVec2 pos, ImVec2 size)
{
    if (!g_th) return;
    const LauncherTheme &th = *g_th;
    ImDrawList *draw = ImGui::GetBackgroundDrawList();
    // Two gradients meet 42% of the way down, bg to bg_mid and back to bg; on a 720 high window
    // the seam is at about 302. Both use the same colour there, so no edge shows.
    const float split = pos.y + 0.42f * size.y;
    const ImVec2 end(pos.x + size.x, pos.y + size.y);
    const ImU32 bg = launcher_color(th.bg), mid = launcher_color(th.bg_mid);
    draw->AddRectFilledMultiColor(pos, ImVec2(end.x, split), bg, bg, mid, mid);
    draw->AddRectFilledMultiColor(ImVec2(pos.x, split), end, mid, mid, bg, bg);
    // The glow fades to the same accent at zero alpha, so only its opacity changes over the 90
    // pixels and not its hue.
    const ImU32 glow = launcher_color(th.accent, 0.1f), clear = launcher_color(th.accent, 0.0f);
    draw->AddRectFilledMultiColor(pos, ImVec2(end.x, pos.y + 90.0f), glow, glow, clear, clear);
    if (!th.crt_scanlines) return;
    // The foreground list lies over the windows, which lets the lines cross their content too. One
    // line is drawn every 3 pixels, 240 of them for a height of 720.
    ImDrawList *over = ImGui::GetForegroundDrawList();
    const ImU32 shadow = launcher_color(th.shadow);
    for (float y = pos.y; y < end.y; y += 3.0f) over->AddLine(ImVec2(pos.x, y), ImVec2(end.x, y), shadow, 1.0f);
}

void eyebrow_tracked(const char *text)
{
    if (!g_th || !text) return;
    ImDrawList *draw = ImGui::GetWindowDrawList();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float lh = line_height();
    const ImU32 link = launcher_color(g_th->link);
    draw->AddRectFilled(ImVec2(p.x, p.y + 0.12f * lh), ImVec2(p.x + 3.0f, p.y + 0.9f * lh), link, 1.5f);
    // Letters are tracked whole: a character of several UTF-8 bytes moves the pen once.
    float pen = p.x + 10.0f;
    for (const char *c = text; *c;) {
        const char *next = c + utf8_length((unsigned char)*c);
        // If the string ends inside a multi-byte character, next is pulled back to the terminator
        // so nothing past the end is read. The first byte is known to be non-zero, so each pass
        // still advances.
        for (const char *b = c; b < next; ++b)
            if (!*b) next = b;
        draw->AddText(ImVec2(pen, p.y), link, c, next);
        pen += ImGui::CalcTextSize(c, next).x + 2.2f;
        c = next;
    }
    // Reserves the width the pen covered, from the bar's left edge to the spacing after the last
    // letter, so layout and scrolling take the heading into account.
    ImGui::Dummy(ImVec2(pen - p.x, lh));
    ImGui::Spacing();
}

// Takes the untranslated label and returns untranslated help; row_label_right translates it when
// it shows the tooltip.
const char *row_label_help(const char *label)
{
    if (!label) return nullptr;
    for (const RowHelp &row : kRowHelp)
        if (std::strcmp(row.label, label) == 0) return row.help;
    return nullptr;
}

void row_label(const char *label, const LauncherTheme *theme)
{
    // Lowers the text by the frame padding so that its baseline lines up with the framed control
    // that follows on the line.
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(theme->text_muted));
    ImGui::TextUnformatted(launcher_i18n_text(label));
    ImGui::PopStyleColor();
    ImGui::SameLine(0.0f, theme->spacing_md);
}

void row_label_right(const char *label, const LauncherTheme *theme, float control_width)
{
    const char *shown = launcher_i18n_text(label);
    const ImU32 muted = launcher_color(theme->text_muted);
    if (g_psx_compact_settings) {
        const ImVec2 at = ImGui::GetCursorPos();
        // The control column starts at 48% of the free width but no further than 190: with 300
        // free it is at 144, with 500 it is at 190. control_width plays no part in this layout.
        const float column = at.x + std::min(0.48f * ImGui::GetContentRegionAvail().x, 190.0f);
        ImGui::AlignTextToFramePadding();
        // The wrap position is in window coordinates, like the column, and ends spacing_sm short
        // of it so a long label does not touch the control.
        ImGui::PushTextWrapPos(column - theme->spacing_sm);
        ImGui::PushStyleColor(ImGuiCol_Text, muted);
        ImGui::TextUnformatted(shown);
        ImGui::PopStyleColor();
        ImGui::PopTextWrapPos();
        ImGui::SameLine();
        // Sets both coordinates, so the control starts level with the top of the row however many
        // lines the label took.
        ImGui::SetCursorPos(ImVec2(column, at.y));
        return;
    }
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, muted);
    ImGui::TextUnformatted(shown);
    ImGui::PopStyleColor();
    const char *help = row_label_help(label);
    // The hover test refers to the label just drawn, so it has to come before another item is
    // submitted.
    if (help && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_i18n_text(help));
    ImGui::SameLine(0.0f, 0.0f);
    const float avail = ImGui::GetContentRegionAvail().x;
    // With 400 left after the label and a control of 150, the cursor moves 250 to the right. When
    // the control does not fit, the gap stays at spacing_md, so it runs past the right edge and
    // not over the label.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(theme->spacing_md, avail - control_width));
}

// The strokes are placed by fractions of the line height, so the mark grows with the font. color
// affects the cross alone; the check mark uses the theme's good colour.
void state_mark(bool ok, const LauncherTheme *theme, const DazColor *color)
{
    ImDrawList *draw = ImGui::GetWindowDrawList();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float lh = line_height();
    const float x = p.x, cy = p.y + lh / 2;
    if (ok) {
        const ImVec2 check[] = {ImVec2(x + 0.16f * lh, cy), ImVec2(x + 0.4f * lh, cy + 0.26f * lh),
                                ImVec2(x + 0.84f * lh, cy - 0.26f * lh)};
        draw->AddPolyline(check, 3, launcher_color(theme->good), ImDrawFlags_None, 2.0f);
    } else {
        const ImU32 cross = launcher_color(color ? *color : theme->warn);
        draw->AddLine(ImVec2(x + 0.22f * lh, cy - 0.24f * lh), ImVec2(x + 0.78f * lh, cy + 0.24f * lh), cross, 2.0f);
        draw->AddLine(ImVec2(x + 0.78f * lh, cy - 0.24f * lh), ImVec2(x + 0.22f * lh, cy + 0.24f * lh), cross, 2.0f);
    }
    ImGui::Dummy(ImVec2(lh, lh));
}

// Must be called inside an open table of at least three columns. The key is translated, the value
// is shown as given, and a null value leaves its cell empty.
void kv_row(const char *key, const char *value, const LauncherTheme *theme, bool show_mark, bool ok,
            const DazColor *color)
{
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(theme->text_muted));
    ImGui::TextUnformatted(launcher_i18n_text(key));
    ImGui::PopStyleColor();
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted(value ? value : "");
    ImGui::TableSetColumnIndex(2);
    if (show_mark) state_mark(ok, theme, color);
}

void draw_dot(bool on, DazColor on_color, DazColor off_color)
{
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float lh = line_height();
    const ImVec2 centre(p.x + 5.0f, p.y + lh / 2);
    ImDrawList *draw = ImGui::GetWindowDrawList();
    if (on)
        draw->AddCircleFilled(centre, 5.0f, launcher_color(on_color));
    else
        draw->AddCircle(centre, 5.0f, launcher_color(off_color), 0, 1.5f);
    // The dot is 10 wide and the gap 8, so the text that follows starts 18 to the right of where
    // the dot began.
    ImGui::Dummy(ImVec2(10.0f, lh));
    ImGui::SameLine(0.0f, 8.0f);
}

bool segment_button(const char *id, const char *label, ImVec2 size, bool selected, bool enabled,
                    const LauncherTheme *theme)
{
    ImGui::PushID(id);
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    // The flag covers this one item; popping it straight after the button keeps the following
    // items reachable by keyboard or gamepad.
    ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
    const bool clicked = ImGui::InvisibleButton("##segment", size);
    ImGui::PopItemFlag();
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 p1(p0.x + size.x, p0.y + size.y);
    ImDrawList *draw = ImGui::GetWindowDrawList();
    // Selection outranks the other states, so a selected segment keeps its accent fill while
    // disabled. No disabled block is opened here, which is why the click is masked by enabled on
    // return.
    const DazColor &fill = selected ? theme->accent : (enabled && hovered) ? theme->control_hover : theme->control;
    draw->AddRectFilled(p0, p1, launcher_color(fill), theme->rounding_sm);
    draw->AddRect(p0, p1, launcher_color(theme->border), theme->rounding_sm, 0, 1.0f);
    const DazColor &text = selected ? theme->on_accent : enabled ? theme->text : theme->text_muted;
    draw_centered_label(draw, p0, p1, launcher_i18n_text(label), launcher_color(text));
    ImGui::PopID();
    return clicked && enabled;
}

bool glyph_button(const char *id, const char *glyph, ImVec2 size)
{
    ImGui::PushID(id);
    // The button's own label is hidden behind "##" and the pushed id tells instances apart, so the
    // glyph can change or repeat without changing the item. Centring uses the item's real
    // rectangle, which also holds when Dear ImGui chose the size.
    const bool clicked = ImGui::Button("##glyph", size);
    draw_centered_label(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), glyph,
                        ImGui::GetColorU32(ImGuiCol_Text));
    ImGui::PopID();
    return clicked;
}

bool centered_button(const char *id, const char *label, ImVec2 size)
{
    ImGui::PushID(id);
    const bool clicked = ImGui::Button("##centered", size);
    const ImVec2 p0 = ImGui::GetItemRectMin(), p1 = ImGui::GetItemRectMax();
    ImDrawList *draw = ImGui::GetWindowDrawList();
    // Clips a label wider than the button. The rectangle is intersected with the current clip, so
    // a button partly scrolled out of view does not paint outside its window.
    draw->PushClipRect(p0, p1, true);
    draw_centered_label(draw, p0, p1, label, ImGui::GetColorU32(ImGuiCol_Text));
    draw->PopClipRect();
    ImGui::PopID();
    return clicked;
}

bool corner_button(const char *id, bool enabled, int kind, const LauncherTheme *theme)
{
    // Read before the button is submitted, since submitting an item moves the cursor.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(30.0f, 30.0f));
    const bool hovered = enabled && ImGui::IsItemHovered();
    // The disabled block ends before the painting, so the frame keeps its full colour and only the
    // icon is dimmed, by the explicit 0.45 below.
    if (!enabled) ImGui::EndDisabled();
    ImDrawList *draw = ImGui::GetWindowDrawList();
    const ImVec2 p1(p.x + 30.0f, p.y + 30.0f);
    draw->AddRectFilled(p, p1, launcher_color(hovered ? theme->control_hover : theme->control), theme->rounding_sm);
    draw->AddRect(p, p1, launcher_color(theme->border), theme->rounding_sm, 0, 1.0f);
    const ImU32 icon = !enabled ? launcher_color(theme->text_muted, 0.45f)
                       : hovered ? launcher_color(theme->accent)
                                 : launcher_color(theme->text);
    const ImVec2 c(p.x + 15.0f, p.y + 15.0f);
    if (kind == 0)
        draw_download_icon(draw, c, icon);
    else
        draw_screen_icon(draw, c, icon);
    return clicked && enabled;
}

bool neon_cta(const char *id, const char *label, ImVec2 size, bool enabled, bool arrow)
{
    if (!g_th) return false;
    const LauncherTheme &th = *g_th;
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const ImVec2 p1(p0.x + size.x, p0.y + size.y);
    const float r = th.rounding_sm;
    // This block stays open until the label is drawn, so the colours packed below also carry the
    // disabled alpha on top of their muted choices.
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ImGui::InvisibleButton(id, size);
    const bool hovered = enabled && ImGui::IsItemHovered();
    const bool focused = ImGui::IsItemFocused();
    ImDrawList *draw = ImGui::GetWindowDrawList();
    if (enabled) {
        const float strength = hovered ? 0.16f : 0.1f;
        // Six layers, the largest and faintest first: i = 6 reaches 12 pixels out at a sixth of
        // the strength, i = 1 reaches 2 pixels at full strength. They overlap, so the glow builds
        // up towards the button. The item itself is only size large, so the glow spills over its
        // neighbours' space.
        for (int i = 6; i >= 1; --i) {
            const float grow = 2.0f * (float)i;
            draw->AddRectFilled(ImVec2(p0.x - grow, p0.y - grow), ImVec2(p1.x + grow, p1.y + grow),
                                launcher_color(th.accent, strength * (float)(7 - i) / 6.0f), r + grow);
        }
    }
    const ImU32 top = launcher_color(enabled ? th.accent : th.panel_raised);
    const ImU32 bottom = launcher_color(enabled ? th.accent_dim : th.panel);
    draw->AddRectFilled(p0, p1, bottom, r);
    draw->PushClipRect(p0, p1, true);
    draw->AddRectFilledMultiColor(p0, p1, top, top, bottom, bottom);
    draw->PopClipRect();
    const ImU32 outline = !enabled ? launcher_color(th.border) : launcher_color(th.accent, hovered ? 0.9f : 0.5f);
    draw->AddRect(p0, p1, outline, r, 0, 1.0f);
    if (focused)
        draw->AddRect(ImVec2(p0.x - 2, p0.y - 2), ImVec2(p1.x + 2, p1.y + 2), launcher_color(th.focus), r + 2.0f, 0,
                      th.focus_ring_width);
    const float tw = ImGui::CalcTextSize(label, nullptr, true).x;
    // The arrow is 11 wide with a gap of 10, and arrow and label are centred as one group. In a
    // button 200 wide with a label of 79, the group starts at 50 and the label at 71.
    const float aw = arrow ? 21.0f : 0.0f;
    const float start = p0.x + (size.x - (aw + tw)) * 0.5f;
    const float cy = p0.y + size.y * 0.5f;
    const float lh = line_height();
    const ImU32 text = launcher_color(enabled ? th.on_accent : th.text_muted);
    if (arrow)
        draw->AddTriangleFilled(ImVec2(start, cy - 6.05f), ImVec2(start, cy + 6.05f), ImVec2(start + 11.0f, cy), text);
    draw->AddText(ImVec2(start + aw, cy - lh / 2), text, label, ImGui::FindRenderedTextEnd(label));
    if (!enabled) ImGui::EndDisabled();
    return clicked && enabled;
}

void memcard_block_strip(const LauncherTheme *theme, uint16_t used_mask)
{
    // Fifteen cells have fourteen gaps of 4 between them, 56 in all. With 206 available a cell is
    // 10 wide, with 356 it is capped at 18, and below 56 it is zero and not negative. Bit 15 of
    // the mask is not drawn.
    const float cell = std::max(0.0f, std::min(18.0f, (ImGui::GetContentRegionAvail().x - 56.0f) / 15.0f));
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList *draw = ImGui::GetWindowDrawList();
    for (int i = 0; i < 15; ++i) {
        const ImVec2 a(p.x + (float)i * (cell + 4.0f), p.y);
        const ImVec2 b(a.x + cell, a.y + cell);
        const bool used = (used_mask >> i) & 1u;
        draw->AddRectFilled(a, b, launcher_color(used ? theme->accent : theme->control), 3.0f);
        draw->AddRect(a, b, launcher_color(theme->border), 3.0f, 0, 1.0f);
    }
    ImGui::Dummy(ImVec2(15.0f * cell + 56.0f, cell));
}

void image_fit(LauncherTexture texture, float w, float h)
{
    if (!texture_usable(texture)) {
        ImGui::Dummy(ImVec2(w, h));
        return;
    }
    const float tw = (float)texture.width, th = (float)texture.height;
    // The smaller ratio keeps both sides inside the box: 320 x 240 in 100 x 100 scales by 0.3125
    // to 100 x 75. Small textures are enlarged too. The item takes the scaled size, so what
    // follows moves up by the 25 not used.
    const float s = std::min(w / tw, h / th);
    ImGui::Image(texture_id(texture), ImVec2(tw * s, th * s), ImVec2(0, 0), ImVec2(1, 1));
}

void image_fit_centered(LauncherTexture texture, float w, float h, float available_width)
{
    float dw = w;
    if (texture_usable(texture))
        dw = (float)texture.width * std::min(w / (float)texture.width, h / (float)texture.height);
    // Repeats image_fit's scale to learn the drawn width in advance. An image wider than the
    // available space stays at the cursor and is not shifted left out of the column.
    const float offset = (available_width - dw) / 2.0f;
    if (offset > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + offset);
    image_fit(texture, w, h);
}

void hero_boxart_centered(LauncherTexture texture, float height, float width)
{
    if (!g_th) return;
    const LauncherTheme &th = *g_th;
    ImDrawList *draw = ImGui::GetWindowDrawList();
    if (!texture_usable(texture)) {
        const float pw = std::min(width, 0.72f * height);
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - pw) / 2.0f);
        const ImVec2 p = ImGui::GetCursorScreenPos();
        draw_cartridge_placeholder(draw, p, pw, height, th);
        ImGui::Dummy(ImVec2(pw, height));
        return;
    }
    const float tw = (float)texture.width, tht = (float)texture.height;
    float dh = height, dw = height / tht * tw;
    // Height is met first and gives way if the width is exceeded: a square cover with height 300
    // and width 250 becomes 250 x 250. The reserved item is then shorter than the height asked
    // for.
    if (dw > width) {
        dw = width;
        dh = width / tw * tht;
    }
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - dw) / 2.0f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImVec2 p1(p.x + dw, p.y + dh);
    draw->AddImageRounded(texture_id(texture), p, p1, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4.0f);
    draw->AddRect(p, p1, launcher_color(th.border), 4.0f, 0, 1.0f);
    ImGui::Dummy(ImVec2(dw, dh));
}

void begin_container(const char *id, ImVec2 size, int child_flags)
{
    // Stays pushed until end_container pops it, so the content in between sees it as well; a
    // nested child that needs a background has to push its own.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    const bool grows = (child_flags & kContainerGrowY) != 0;
    // Recorded so that end_container can choose the matching closer, because its caller passes no
    // flags.
    s_container_grows.push_back(grows);
    if (grows) {
        // Debian's Dear ImGui has no children that grow with their content: a card without
        // background or border takes the place of one.
        const imgui_compat::GrowStyle none = {0, 0, 0.0f, 0.0f, ImVec2(0, 0)};
        // A growing container takes its height from the content and ignores size.y. A width of
        // zero or less means the free width here.
        const float width = size.x > 0.0f ? size.x : ImGui::GetContentRegionAvail().x;
        imgui_compat::compat_begin_grow(id, width, none);
    } else {
        imgui_compat::begin_child(id, size, false, 0);
    }
}

void end_container(void)
{
    // A call without an open container returns before anything is popped, so a colour pushed by
    // someone else stays in place.
    if (s_container_grows.empty()) return;
    const bool grows = s_container_grows.back();
    s_container_grows.pop_back();
    if (grows)
        imgui_compat::compat_end_grow();
    else
        ImGui::EndChild();
    // The colour was pushed before the container opened, so it is popped after the container has
    // closed; this keeps the style stack balanced inside the child.
    ImGui::PopStyleColor();
}

// text and out must not overlap. A null or zero-sized out is returned untouched, and null text
// counts as empty. Text that fits max_width can still lose its end to out_size, and an out_size
// under 4 cannot hold "…", which leaves an empty string.
char *elide_left(const char *text, float max_width, char *out, size_t out_size)
{
    if (!out || out_size == 0) return out;
    if (!text) text = "";
    if (ImGui::CalcTextSize(text).x <= max_width) {
        copy_cut(text, out, out_size);
        return out;
    }
    // Whole characters leave the front, so a path's tail is never cut inside a character; a tail
    // too long for the work buffer is not a candidate (cutting its end would show a wrong path).
    const size_t length = std::strlen(text);
    const size_t prefix = sizeof(kEllipsis) - 1;
    char work[kElideWork];
    for (size_t from = (size_t)utf8_length((unsigned char)text[0]); from < length;
         from += (size_t)utf8_length((unsigned char)text[from])) {
        const size_t tail = length - from;
        // Prefix, tail and terminator must fit in 320 bytes, so the longest tail is 316. For 400
        // bytes of ASCII the candidates from 1 to 83 are passed over and measuring begins at 84.
        if (prefix + tail >= sizeof work) continue;
        std::memcpy(work, kEllipsis, prefix);
        // The extra byte copies the terminator along with the tail.
        std::memcpy(work + prefix, text + from, tail + 1);
        if (ImGui::CalcTextSize(work).x <= max_width) {
            copy_cut(work, out, out_size);
            return out;
        }
    }
    copy_cut(kEllipsis, out, out_size);
    return out;
}

// The colours hold the style alpha of this moment, so build the look in the same disabled state in
// which the strip is drawn.
TvuiPlayerTabsLook dash_tabs_look(const LauncherTheme *theme)
{
    TvuiPlayerTabsLook look;
    look.tab_fill = launcher_color(theme->control);
    look.tab_fill_hover = launcher_color(theme->control_hover);
    look.tab_fill_selected = launcher_color(theme->panel);
    look.tab_border_selected = launcher_color(theme->border);
    look.tab_text = launcher_color(theme->text_muted);
    look.tab_text_selected = launcher_color(theme->text);
    look.tab_bar = launcher_color(theme->accent);
    look.dot_on = launcher_color(theme->good);
    look.dot_off = launcher_color(theme->text_muted);
    look.tab_height = 34.0f;
    look.tab_gap = 4.0f;
    look.tab_rounding = theme->rounding_sm;
    return look;
}

int tvui_tab_rows(const char *id, int count, int selected, const char *const *labels, const bool *dots, float width,
                  const TvuiPlayerTabsLook &look, int max_per_row, int step)
{
    if (count <= 0) return 0;
    // Tabs past the eighth are dropped and selected is clamped to those left. labels and dots,
    // when given, need an entry for each tab drawn; a null label is drawn as empty text.
    const int n = std::min(count, 8);
    int sel = std::clamp(selected, 0, n - 1);
    // The remainder is taken twice because C++ keeps the sign of a negative one. With n = 3 and
    // sel = 0, step -1 gives 2; step -7 gives -1 first, and adding n turns that into 2.
    if (step != 0) sel = ((n + sel + step) % n + n) % n;
    auto label_of = [&](int i) { return labels && labels[i] ? labels[i] : ""; };
    float widest = 0.0f;
    for (int i = 0; i < n; ++i) widest = std::max(widest, ImGui::CalcTextSize(label_of(i)).x);
    int per_row = 1;
    float tw = width;
    // The 32 added to the widest label is 16 for the dot and its gap plus 8 of margin on each
    // side.
    tab_layout(n, max_per_row, width, look.tab_gap, widest + 32.0f, &per_row, &tw);

    const float lh = line_height();
    // Dear ImGui has already moved down by ItemSpacing.y after a row, so this is the correction
    // that makes the gap tab_gap. With a gap of 4 and a spacing of 8 it is -4.
    const float row_step = look.tab_gap - ImGui::GetStyle().ItemSpacing.y;
    ImDrawList *draw = ImGui::GetWindowDrawList();
    // A click changes the result but not sel, so this frame still paints the old tab as selected.
    // The caller has to pass the result back as selected on the next frame.
    int result = sel;
    ImGui::PushID(id);
    for (int i = 0; i < n; ++i) {
        if (i % per_row != 0)
            ImGui::SameLine(0.0f, look.tab_gap);
        else if (i > 0)
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + row_step);
        ImGui::PushID(i);
        const ImVec2 p = ImGui::GetCursorScreenPos();
        if (ImGui::InvisibleButton("##tab", ImVec2(tw, look.tab_height))) result = i;
        const bool hovered = ImGui::IsItemHovered();
        // Focus moves only in a frame with a step; doing it in every frame would hold the focus on
        // the strip. It must stay ahead of any further item, since focus_last_item reads the last
        // one.
        if (i == sel && step != 0) focus_last_item();
        const ImVec2 p1(p.x + tw, p.y + look.tab_height);
        if (i == sel) {
            draw->AddRectFilled(p, p1, look.tab_fill_selected, look.tab_rounding);
            draw->AddRect(p, p1, look.tab_border_selected, look.tab_rounding, 0, 1.0f);
            draw->AddRectFilled(ImVec2(p.x + look.tab_rounding, p.y + look.tab_height - 3.0f),
                                ImVec2(p.x + tw - look.tab_rounding, p.y + look.tab_height), look.tab_bar, 1.5f);
        } else {
            draw->AddRectFilled(p, p1, hovered ? look.tab_fill_hover : look.tab_fill, look.tab_rounding);
        }
        const char *label = label_of(i);
        const float label_width = ImGui::CalcTextSize(label).x;
        // Dot and label are centred as one group: in a tab 100 wide with a label of 44, the group
        // starts at 20, the dot's centre is at 25 and the label at 36.
        const float bx = p.x + (tw - (label_width + 16.0f)) * 0.5f;
        const ImVec2 dot(bx + 5.0f, p.y + look.tab_height * 0.5f);
        if (dots && dots[i])
            draw->AddCircleFilled(dot, 5.0f, look.dot_on);
        else
            draw->AddCircle(dot, 5.0f, look.dot_off, 0, 1.5f);
        draw->AddText(ImVec2(bx + 16.0f, p.y + (look.tab_height - lh) * 0.5f),
                      i == sel ? look.tab_text_selected : look.tab_text, label);
        ImGui::PopID();
    }
    ImGui::PopID();
    return result;
}
