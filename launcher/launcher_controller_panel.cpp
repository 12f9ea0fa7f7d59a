// The dashboard's controller panel: per player seat the pad picture, the controller type, the input
// source, a PS1 Mouse paired with a pad in single-player PS1 games, the "Configure" button and
// whether the seat is connected. The PS1 dashboard shows the players as tabs that the shoulder
// buttons switch; the other families get a row of player buttons. Also the controller-type choices
// and the texts of gamepad buttons and model-held pad codes that the controller pages share.
#include "launcher/launcher_controller_panel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/psx_text.h"
#include "host/sdl_facade.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_config_cards.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_model_features.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_netplay_lobby.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_source_card.h"
#include "launcher/launcher_widgets.h"
#include "ui/imgui_compat.h"

namespace {

// Draws the controller panel in one of two layouts: a tab strip with a card for the chosen player,
// or player buttons above a single card. Both build their card from the same helpers for picture,
// pad type, input source, Configure and pak picker, and write choices straight to the model. The
// tabbed layout keeps its selection in the model, the other one in s_player_tab. In the tabbed
// layout the first tab may stand for a mouse and pad pair, and then several controls act on the
// partner pad's seat instead of the tab's own. The list of pad types comes from one function that
// feeds both the combo and the button row.
constexpr const char *kNoType = "\xe2\x80\x94"; // an em dash
constexpr const char *kNegconTip =
    "Namco neGcon for racing games. Twist: left stick. I / II: right / left trigger (or Cross / Square). A: Circle. "
    "B: Triangle. R: R1. L: L1.";
// Sizes the label and dot arrays in draw_player_tabs and caps the player count in both layouts.
constexpr int kMaxTabs = 8;
constexpr int kTabsPerRow = 4;
constexpr float kWideBody = 480.0f;
constexpr float kWidePictureW = 132.0f, kWidePictureH = 86.0f;
constexpr float kNarrowPictureW = 120.0f, kNarrowPictureH = 78.0f;
constexpr float kPictureGap = 18.0f;
constexpr float kBelowPicture = 6.0f;
constexpr float kTypeColumn = 150.0f;
constexpr float kConfigureW = 150.0f, kConfigureH = 32.0f;
constexpr float kStatusGap = 16.0f;
constexpr float kPortButtonH = 28.0f;
constexpr float kButtonGap = 4.0f;
constexpr float kPlayerButtonMaxW = 120.0f, kPlayerButtonH = 30.0f;
constexpr float kSelectorH = 28.0f;
constexpr float kPakBesideMinW = 600.0f;
constexpr size_t kPadLabelBuild = 97;
// These split the integer pad codes into ranges: 1 to 99 for a button, 100 to 999 for an axis
// direction and above 1000 for a button mask. settings_pad_label decodes them.
constexpr int kPadAxisBase = 100, kPadMaskBase = 1000, kPadMaskBits = 32;

// The player chosen in the untabbed layout. draw_untabbed checks it on each draw, since the number
// of visible players can shrink.
int s_player_tab = 0;

const char *tr(const char *text) { return launcher_i18n_text(text); }

// Clamps the seat, so an out-of-range number reads the nearest seat instead of memory beyond the
// settings.
int source_of(const LauncherModel *m, int seat)
{
    return m->settings.input_source[std::clamp(seat, 0, TALVIK_LAUNCHER_MAX_PLAYERS - 1)];
}

int port_mode(const LauncherModel *m, int port)
{
    return m->settings.pad_mode[std::clamp(port, 0, TALVIK_LAUNCHER_MAX_PLAYERS - 1)];
}

bool types_shown(const LauncherModel *m) { return m->media.pad_modes_offered; }
// Narrower than types_shown: a type can be displayed yet not be choosable when analog is not
// offered.
bool type_choice(const LauncherModel *m) { return m->media.pad_modes_offered && m->media.analog_offered; }

// A Keyboard seat of a family without its own type list plays the digital pad only.
bool keyboard_digital(const LauncherModel *m, int port)
{
    return source_of(m, port) == TALVIK_SOURCE_KEYBOARD && !lm_profile_lists_pad_modes(m);
}

// Returns the untranslated name; callers pass it through tr when drawing. An id not listed here
// reads Auto.
const char *mode_name(int id)
{
    switch (id) {
    case TALVIK_PAD_ANALOG: return "Analog";
    case TALVIK_PAD_DPAD: return "D-Pad";
    case TALVIK_PAD_NEGCON: return "NeGcon";
    default: return "Auto";
    }
}

void text_in(const DazColor &colour, const char *text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(colour));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// Must directly follow the item it explains, because the hover test refers to the last item drawn.
// The flag lets the tip appear on a disabled item as well.
void negcon_tooltip(int id)
{
    if (id != TALVIK_PAD_NEGCON || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(tr(kNegconTip));
    ImGui::EndTooltip();
}

// Shown only where it can matter: types are displayed, the seat uses a gamepad and its type is
// Analog.
void analog_note(const LauncherModel *m, int seat)
{
    if (!types_shown(m) || source_of(m, seat) != TALVIK_SOURCE_GAMEPAD || port_mode(m, seat) != TALVIK_PAD_ANALOG)
        return;
    const char *note = launcher_model_analog_note(m);
    // Passed through a %s format so that a percent sign in the note is printed and not read as a
    // conversion.
    if (note && note[0]) ImGui::TextWrapped("%s", tr(note));
}

LauncherTexture pad_picture(const LauncherModel *m, int seat)
{
    // The generic picture is used only when neither specific one is loaded.
    if (!g_pad_analog.texture && !g_pad_digital.texture) return g_pad;
    // A keyboard seat that can play only the digital pad shows that pad even if Analog is stored
    // for it.
    const bool digital = keyboard_digital(m, seat) || port_mode(m, seat) == TALVIK_PAD_DPAD;
    return digital ? g_pad_digital : g_pad_analog;
}

// Whether the shoulder buttons may switch tabs: not while the player edits, picks from a popup or
// holds the left face button (which combines with them elsewhere).
bool tab_keys_free()
{
    // With an empty name and both flags, the popup test covers every popup at every level, so an
    // open combo list blocks the switch too.
    return !ImGui::IsAnyItemActive() && !ImGui::GetIO().WantTextInput &&
           !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) &&
           !imgui_compat::gamepad_key_down(imgui_compat::kGamepadFaceLeft);
}

// Returns the tab movement for this frame. If both shoulder buttons go down in the same frame, the
// right one wins.
int tab_step()
{
    if (!tab_keys_free()) return 0;
    if (imgui_compat::gamepad_key_pressed(imgui_compat::kGamepadR1)) return 1;
    if (imgui_compat::gamepad_key_pressed(imgui_compat::kGamepadL1)) return -1;
    return 0;
}

// mode goes unchanged to the list of sources: 1 for the first tab when a mouse pair is possible, 2
// for the pad that partners the mouse, 0 otherwise.
void source_combo(LauncherModel *m, const char *id, int seat, int mode, const char *preview, float width)
{
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo(id, preview)) {
        draw_source_selectables(m, seat, mode);
        ImGui::EndCombo();
    }
}

// The PS1 Mouse in one port and its partner pad in the other: the port buttons, then the pad's
// type and source.
void mouse_pair_controls(LauncherModel *m, const LauncherTheme *theme, float width)
{
    const int mouse_port = launcher_model_mouse_pair_port(m);
    const int pad_seat = launcher_model_mouse_pair_pad_seat(m);
    // Each half gives up a whole gap although only one is drawn: at a width of 400 the buttons are
    // 196 each and the row is 396 wide.
    const float half = width * 0.5f - kButtonGap;
    char label[64], id[24];
    for (int port = 1; port <= 2; ++port) {
        if (port == 2) ImGui::SameLine(0.0f, kButtonGap);
        std::snprintf(label, sizeof label, "%s %d", tr("Mouse in port"), port);
        std::snprintf(id, sizeof id, "mouseport%d", port);
        if (segment_button(id, label, ImVec2(half, kPortButtonH), port == mouse_port, true, theme)) {
            // The bindings are refreshed after the port is set, so that they are built from the
            // new pairing. mouse_port and pad_seat were read earlier, so the rest of this frame
            // still shows the old one.
            launcher_model_set_mouse_pair_port(m, port);
            launcher_binds_refresh(m);
        }
    }
    // Seats count from 0 and ports from 1, hence the added one.
    std::snprintf(label, sizeof label, "%s %d", tr("Controller in port"), pad_seat + 1);
    text_in(theme->text_muted, label);
    float source_width = width;
    if (types_shown(m)) {
        // The type takes 40 percent of the row up to 150: a width of 300 gives 120, a width of 400
        // gives 150.
        const float type_width = std::min(kTypeColumn, width * 0.4f);
        // pad_mode_combo uses a fixed ID, and tab_controls has already drawn one for the tab
        // itself; this scope keeps the two combos apart.
        ImGui::PushID("pairtype");
        pad_mode_combo(m, pad_seat, type_width, type_choice(m) && source_of(m, pad_seat) != TALVIK_SOURCE_NONE, true);
        ImGui::PopID();
        ImGui::SameLine(0.0f, theme->spacing_sm);
        source_width = std::max(1.0f, width - type_width - theme->spacing_sm);
    }
    source_combo(m, "##pairpad", pad_seat, 2, launcher_model_player_src_label(m, pad_seat), source_width);
}

// "Configure" and, on its line, whether the seat plays.
void configure_row(LauncherModel *m, const LauncherTheme *theme, int seat, bool connected, float button_width,
                   float gap)
{
    ImGui::Dummy(ImVec2(0.0f, kBelowPicture));
    // The button's top is kept so the status can be centred on it: with text 16 high in a button
    // of 32, the dot starts 8 lower.
    const float top = ImGui::GetCursorPosY();
    if (ImGui::Button(tr("Configure"), ImVec2(button_width, kConfigureH))) launcher_model_open_config(m, seat);
    ImGui::SameLine(0.0f, gap);
    const float status_y = top + (kConfigureH - ImGui::GetTextLineHeight()) * 0.5f;
    ImGui::SetCursorPosY(status_y);
    draw_dot(connected, theme->good, theme->text_muted);
    // Text on the button's line is lowered by its frame padding; the text is lifted back to the dot.
    ImGui::SetCursorPosY(status_y - ImGui::GetStyle().FramePadding.y);
    text_in(connected ? theme->good : theme->text_muted, tr(connected ? "connected" : "not assigned"));
}

// The controls of the tabbed card beside or under the picture.
void tab_controls(LauncherModel *m, const LauncherTheme *theme, int tab, bool paired, float width, bool wide)
{
    // In a pair, the analog note, Configure and the pak picker act on the partner pad's seat,
    // while the type and source combos stay with the tab.
    const int seat = paired ? launcher_model_mouse_pair_pad_seat(m) : tab;
    const bool shown = types_shown(m);
    // The narrow layout gives the type 40 percent less one spacing: a width of 300 with a spacing
    // of 8 leaves 112.
    const float type_width = wide ? kTypeColumn : std::max(1.0f, width * 0.4f - theme->spacing_sm);
    const float start_x = ImGui::GetCursorPosX();
    if (shown) {
        text_in(theme->text_muted, tr("Type"));
        // Puts the second heading where the source combo begins below: one type width and one
        // spacing from the start.
        ImGui::SameLine(start_x + type_width + theme->spacing_sm);
    }
    text_in(theme->text_muted, tr("Input"));
    float source_width = width;
    if (shown) {
        // A pair or a pointer source has no pad type to choose for this tab, so the combo is
        // greyed out and its preview is a dash.
        const bool enabled = !paired && type_choice(m) && !launcher_model_source_is_pointer(source_of(m, tab));
        pad_mode_combo(m, tab, type_width, enabled, !paired);
        ImGui::SameLine(0.0f, theme->spacing_sm);
        source_width = std::max(1.0f, width - type_width - theme->spacing_sm);
    }
    const int mode = tab == 0 && launcher_model_mouse_pair_available(m) ? 1 : 0;
    source_combo(m, "##src", tab, mode, paired ? tr("PS1 Mouse") : launcher_model_player_src_label(m, tab),
                 source_width);
    if (paired) mouse_pair_controls(m, theme, width);
    analog_note(m, seat);
    // A pair counts as connected because the mouse already fills the tab, even if the partner pad
    // has no source.
    const bool connected = paired || source_of(m, tab) != TALVIK_SOURCE_NONE;
    if (wide)
        configure_row(m, theme, seat, connected, kConfigureW, kStatusGap);
    else
        configure_row(m, theme, seat, connected, (width - theme->spacing_sm) * 0.5f, theme->spacing_sm);
    // Seats beyond the pak ports get no picker.
    if (seat < launcher_model_pak_ports(m)) {
        ImGui::Dummy(ImVec2(0.0f, kBelowPicture));
        pak_kind_picker(m, seat, width);
    }
}

imgui_compat::GrowStyle card_style(const LauncherTheme *theme)
{
    const ImGuiStyle &style = ImGui::GetStyle();
    return {launcher_color(theme->panel), launcher_color(theme->border), style.ChildRounding, 1.0f,
            style.WindowPadding};
}

// The width inside a card that began at the cursor: the grow card pads both sides.
float card_inner_width() { return ImGui::GetContentRegionAvail().x - ImGui::GetStyle().WindowPadding.x; }

void player_eyebrow(int player)
{
    char eyebrow[64];
    std::snprintf(eyebrow, sizeof eyebrow, "%s %d", tr("PLAYER"), player + 1);
    eyebrow_tracked(eyebrow);
}

// The first tab of a netplay game is this machine's seat in the room.
void tab_eyebrow(const LauncherModel *m, int tab)
{
    // Other tabs, and games without netplay, show the plain player number.
    if (tab != 0 || !m->options.netplay_available) {
        player_eyebrow(tab);
        return;
    }
    char eyebrow[64];
    // The seat counts from 0, so seat 2 reads as player 3.
    std::snprintf(eyebrow, sizeof eyebrow, "%s %d / %s", tr("PLAYER"), np_guess_local_seat(m) + 1, tr("NETPLAY"));
    eyebrow_tracked(eyebrow);
}

void draw_tab_body(LauncherModel *m, const LauncherTheme *theme, int tab)
{
    // An invisible outer container with no padding or border; the visible card is the one opened
    // inside it.
    const imgui_compat::GrowStyle clear = {0, 0, 0.0f, 0.0f, ImVec2(0.0f, 0.0f)};
    ImGui::PushID("pc_tab");
    imgui_compat::compat_begin_grow("pc_tab", ImGui::GetContentRegionAvail().x, clear);
    char id[16];
    std::snprintf(id, sizeof id, "player%d", tab);
    // The tab number is part of the ID, so widgets of different players do not share ImGui state.
    ImGui::PushID(id);
    imgui_compat::compat_begin_grow(id, ImGui::GetContentRegionAvail().x, card_style(theme));
    tab_eyebrow(m, tab);
    const int pair_port = launcher_model_mouse_pair_port(m);
    // All three tests are needed: only the first tab can be a pair, the game must allow it, and a
    // port other than 1 or 2 means no pairing is chosen.
    const bool paired = tab == 0 && launcher_model_mouse_pair_available(m) && (pair_port == 1 || pair_port == 2);
    const int seat = paired ? launcher_model_mouse_pair_pad_seat(m) : tab;
    const float width = card_inner_width();
    const LauncherTexture picture = pad_picture(m, seat);
    // From 480 on, the controls sit beside the picture and get what remains after it and the gap,
    // at least 330.
    if (width >= kWideBody) {
        image_fit(picture, kWidePictureW, kWidePictureH);
        ImGui::SameLine(0.0f, kPictureGap);
        const float top = ImGui::GetCursorPosY();
        ImGui::BeginGroup();
        tab_controls(m, theme, tab, paired, width - kWidePictureW - kPictureGap, true);
        const float drawn = ImGui::GetCursorPosY() - top;
        // Fills the group up to the picture's height of 86 when the controls are shorter, so what
        // follows starts below both.
        if (drawn < kWidePictureH) ImGui::Dummy(ImVec2(0.0f, kWidePictureH - drawn));
        ImGui::EndGroup();
    } else {
        image_fit_centered(picture, kNarrowPictureW, kNarrowPictureH, width);
        ImGui::Dummy(ImVec2(0.0f, kBelowPicture));
        tab_controls(m, theme, tab, paired, width, false);
    }
    imgui_compat::compat_end_grow();
    ImGui::PopID();
    imgui_compat::compat_end_grow();
    ImGui::PopID();
}

// ---- the other families' panel ----

void player_buttons(const LauncherTheme *theme, int count)
{
    const float width = ImGui::GetContentRegionAvail().x;
    // The row is shared evenly up to 120 a button: four players at a width of 400 get 97 each,
    // while two would get 198 and are held to 120.
    const float button_width = std::min(kPlayerButtonMaxW, (width - (count - 1) * kButtonGap) / count);
    char label[48];
    for (int i = 0; i < count; ++i) {
        if (i > 0) ImGui::SameLine(0.0f, kButtonGap);
        // Everything after the three hashes is the ID, so the button keeps its identity when the
        // translated word changes.
        std::snprintf(label, sizeof label, "%s %d###ptab%d", tr("PLAYER"), i + 1, i);
        if (segment_button(label, label, ImVec2(button_width, kPlayerButtonH), i == s_player_tab, true, theme))
            s_player_tab = i;
    }
    ImGui::Dummy(ImVec2(0.0f, theme->spacing_sm));
}

void draw_untabbed(LauncherModel *m, const LauncherTheme *theme)
{
    // At least one player is always shown, which also keeps s_player_tab valid at 0.
    const int count = std::clamp(launcher_model_visible_player_count(m), 1, kMaxTabs);
    if (s_player_tab >= count) s_player_tab = 0;
    if (count > 1) player_buttons(theme, count);
    const int player = s_player_tab;
    char id[16];
    std::snprintf(id, sizeof id, "player%d", player);
    const float panel_width = ImGui::GetContentRegionAvail().x;
    // The pak card moves beside the player card only when each can be at least 300 wide: with a
    // spacing of 12, a panel of 612 is the smallest that splits.
    const bool pak_beside = pak_has_body(m, player) && panel_width >= kPakBesideMinW + theme->spacing_md;
    const float card_width = pak_beside ? (panel_width - theme->spacing_md) / 2.0f : panel_width;
    ImGui::PushID("pc");
    ImGui::PushID(id);
    imgui_compat::compat_begin_grow(id, card_width, card_style(theme));
    player_eyebrow(player);
    const float width = card_inner_width();
    image_fit_centered(pad_picture(m, player), kNarrowPictureW, kNarrowPictureH, width);
    ImGui::Dummy(ImVec2(0.0f, kBelowPicture));
    // This layout uses a row of buttons for the type and leaves it out entirely when there is
    // nothing to choose or the source is a pointer.
    if (types_shown(m) && type_choice(m) && !launcher_model_source_is_pointer(source_of(m, player)))
        pad_mode_selector(m, theme, player, width);
    source_combo(m, "##src", player, 0, launcher_model_player_src_label(m, player), width);
    configure_row(m, theme, player, source_of(m, player) != TALVIK_SOURCE_NONE, (width - theme->spacing_sm) * 0.5f,
                  theme->spacing_sm);
    if (player < launcher_model_pak_ports(m)) {
        ImGui::Dummy(ImVec2(0.0f, kBelowPicture));
        pak_kind_picker(m, player, width);
    }
    imgui_compat::compat_end_grow();
    ImGui::PopID();
    ImGui::PopID();
    // Asked again because the picker above may have changed the pak. pak_beside and card_width
    // were settled before that, so a pak switched on in this frame is drawn below at full width
    // first.
    if (!pak_has_body(m, player)) return;
    if (pak_beside) ImGui::SameLine(0.0f, theme->spacing_md);
    draw_pak_card(m, theme, player, card_width);
}

} // namespace

void panel_controller_draw(LauncherModel *model, const LauncherTheme *theme)
{
    // While the panel is hidden, panel_tpak_draw takes over showing the paks.
    if (!model || !theme || model->media.controller_panel_hidden) return;
    if (launcher_model_dashboard_tabbed(model))
        draw_player_tabs(model, theme);
    else
        draw_untabbed(model, theme);
}

void draw_player_tabs(LauncherModel *model, const LauncherTheme *theme)
{
    const int count = std::min(launcher_model_player_tabs(model), kMaxTabs);
    int tab = 0;
    // Clamping to count - 1 needs at least one tab. With none, the body of player 1 is still
    // drawn.
    if (count > 0) {
        tab = std::clamp(launcher_model_player_tab(model), 0, count - 1);
        // labels points into these buffers, so they must outlive the call to tvui_tab_rows.
        char texts[kMaxTabs][128];
        const char *labels[kMaxTabs];
        bool dots[kMaxTabs];
        for (int i = 0; i < count; ++i) {
            std::snprintf(texts[i], sizeof texts[i], "%s %d", tr("Player"), i + 1);
            labels[i] = texts[i];
            dots[i] = source_of(model, i) != TALVIK_SOURCE_NONE;
        }
        // Clicks and the shoulder buttons meet here: the tab row receives the step and answers
        // with the tab to show.
        const int chosen = tvui_tab_rows("player_tabs", count, tab, labels, dots, ImGui::GetContentRegionAvail().x,
                                         dash_tabs_look(theme), kTabsPerRow, tab_step());
        // The model is written only on a change, and tab follows at once so the body drawn below
        // belongs to the new tab.
        if (chosen != tab) {
            launcher_model_set_player_tab(model, chosen);
            tab = chosen;
        }
    }
    draw_tab_body(model, theme, tab);
}

// Fills out with the types to offer and returns how many. The caller provides room for
// kPadModeOptMax entries, and that constant must be at least 3 for the default list. The result is
// never zero, which pad_mode_selector relies on when it divides by it.
int pad_mode_options(const LauncherModel *model, PadModeOpt *out)
{
    int n = 0;
    // A PS1 game without a choice offers a single entry, its default type. Any default other than
    // Analog or D-Pad is listed as NeGcon.
    if (lm_is_psx_profile(model) && !type_choice(model)) {
        const int fixed = model->media.default_pad_mode;
        const int id = fixed == TALVIK_PAD_ANALOG || fixed == TALVIK_PAD_DPAD ? fixed : TALVIK_PAD_NEGCON;
        out[n++] = {id, mode_name(id)};
        return n;
    }
    const LauncherSystemProfile *profile = model->media.system;
    // A family's own list replaces the default one and is cut at the array's size.
    if (profile && profile->pad_modes && profile->pad_mode_count > 0) {
        for (int i = 0; i < profile->pad_mode_count && n < kPadModeOptMax; ++i)
            out[n++] = {profile->pad_modes[i].mode, mode_name(profile->pad_modes[i].mode)};
        return n;
    }
    out[n++] = {TALVIK_PAD_ANALOG, mode_name(TALVIK_PAD_ANALOG)};
    out[n++] = {TALVIK_PAD_DPAD, mode_name(TALVIK_PAD_DPAD)};
    if (launcher_model_negcon_mode_available(model)) out[n++] = {TALVIK_PAD_NEGCON, mode_name(TALVIK_PAD_NEGCON)};
    return n;
}

void pad_mode_combo(LauncherModel *model, int port, float width, bool enabled, bool show_current)
{
    PadModeOpt options[kPadModeOptMax];
    const int count = pad_mode_options(model, options);
    const bool digital_only = keyboard_digital(model, port);
    int mode = port_mode(model, port);
    // Changes only what is displayed: the stored mode stays Analog, so it is back when the seat
    // returns to a gamepad.
    if (digital_only && mode == TALVIK_PAD_ANALOG) mode = TALVIK_PAD_DPAD;
    // The dash remains for a pointer source, when the caller asks for no current type, or when the
    // stored mode is not among the options.
    const char *preview = kNoType;
    if (show_current && !launcher_model_source_is_pointer(source_of(model, port)))
        for (int i = 0; i < count; ++i)
            if (options[i].id == mode) preview = tr(options[i].label);
    ImGui::BeginDisabled(!enabled);
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##padtype", preview)) {
        for (int i = 0; i < count; ++i) {
            const PadModeOpt &option = options[i];
            const bool current = option.id == mode;
            // Nested inside the outer disabled state, this greys out Analog alone for a seat
            // limited to the digital pad.
            ImGui::BeginDisabled(digital_only && option.id == TALVIK_PAD_ANALOG);
            if (ImGui::Selectable(tr(option.label), current)) launcher_model_set_pad_mode(model, port, option.id);
            ImGui::EndDisabled();
            negcon_tooltip(option.id);
            if (current) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
}

void pad_mode_selector(LauncherModel *model, const LauncherTheme *theme, int port, float width)
{
    PadModeOpt options[kPadModeOptMax];
    const int count = pad_mode_options(model, options);
    const bool digital_only = keyboard_digital(model, port);
    // Equal buttons fill the row: three options at a width of 320 get 104 each after two gaps of
    // 4.
    const float button_width = (width - (count - 1) * kButtonGap) / count;
    char id[24];
    for (int i = 0; i < count; ++i) {
        if (i > 0) ImGui::SameLine(0.0f, kButtonGap);
        std::snprintf(id, sizeof id, "padmode%d", i);
        // Analog stays visible but cannot be pressed on a digital-only seat.
        const bool enabled = !(digital_only && options[i].id == TALVIK_PAD_ANALOG);
        if (segment_button(id, tr(options[i].label), ImVec2(button_width, kSelectorH),
                           options[i].id == port_mode(model, port), enabled, theme))
            launcher_model_set_pad_mode(model, port, options[i].id);
        negcon_tooltip(options[i].id);
    }
    analog_note(model, port);
}

// Starts from SDL's name for the button and replaces five of them with PlayStation terms; other
// names pass through, and an index SDL does not know reads as button.
const char *settings_pad_button_label(int button)
{
    static const struct {
        const char *sdl, *shown;
    } kRenames[] = {{"back", "select"}, {"leftstick", "l3"}, {"rightstick", "r3"}, {"leftshoulder", "l1"},
                    {"rightshoulder", "r1"}};
    const char *name = psx_sdl_gamepad_string_for_button(button);
    if (!name) return "button";
    for (const auto &rename : kRenames)
        if (std::strcmp(name, rename.sdl) == 0) return rename.shown;
    return name;
}

char *settings_pad_label(int code, char *out, size_t size)
{
    // With no buffer there is nothing to write, not even a terminator, so out goes back as it
    // came.
    if (!out || size == 0) return out;
    // The text that remains when no range below matches: zero, negative codes, and exactly 1000,
    // which would be a mask with no buttons.
    char text[kPadLabelBuild] = "(unbound)";
    if (code >= 1 && code < kPadAxisBase) {
        // Button codes are shifted by one so that 0 can mean unbound: code 5 is button 4.
        psx_copy_text(text, sizeof text, settings_pad_button_label(code - 1));
    } else if (code >= kPadAxisBase && code < kPadMaskBase) {
        // Two codes per axis, the even one for minus and the odd one for plus: 100 is axis 0
        // minus, 105 is axis 2 plus.
        const char *axis = psx_sdl_gamepad_string_for_axis((code - kPadAxisBase) / 2);
        std::snprintf(text, sizeof text, "%s%s", axis ? axis : "axis", code % 2 ? "+" : "-");
    } else if (code > kPadMaskBase) {
        // The rest above 1000 is a bit set: 1003 leaves 3, which names buttons 0 and 1 joined by a
        // plus sign.
        const unsigned mask = (unsigned)code - (unsigned)kPadMaskBase;
        size_t used = 0;
        for (int bit = 0; bit < kPadMaskBits && used < sizeof text - 1; ++bit) {
            if (!(mask & (1u << bit))) continue;
            const int n = std::snprintf(text + used, sizeof text - used, "%s%s", used ? " + " : "",
                                        settings_pad_button_label(bit));
            // snprintf returns the length it wanted, not what it wrote, so the position is held at
            // the last byte and the loop then ends. A negative result adds nothing.
            used = std::min(sizeof text - 1, used + (size_t)std::max(n, 0));
        }
    }
    psx_copy_text(out, size, text);
    return out;
}

// True as soon as one of the three optional input features is available.
bool avail_input(const LauncherModel *model)
{
    return launcher_model_multitap_available(model) || launcher_model_multitap_analog_available(model) ||
           launcher_model_virtual_stylus_available(model);
}
