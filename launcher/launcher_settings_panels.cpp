/*
 * Draws the launcher's audio, input, hotkey and light sensor settings with Dear ImGui and works
 * out which hotkey actions a game shows. A panel function opens its box, calls the code that draws
 * the rows, then closes the box. Rows read the model anew each frame, edit local copies and pass a
 * change to a launcher_model or launcher_binds function. Rebinding a key goes through the model's
 * capture state: a click starts it and later frames show the waiting button. File statics carry
 * unfinished postal code and country edits between frames, and the PS1 column count from the panel
 * to its table.
 */
#include "launcher/launcher_settings_panels.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/psx_text.h"
#include "launcher/launcher_display_panel.h"
#include "launcher/launcher_hotkeys.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_model_features.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_pick.h"
#include "launcher/launcher_settings_internal.h"
#include "launcher/launcher_settings_page.h"
#include "launcher/launcher_test_items.h"
#include "launcher/launcher_widgets.h"

namespace {

// Actions 0, 4, 7, 8, 9 and 14 to 26: what the PS1 runtime acts on.
constexpr u32 kPsxHotkeyMask = 0x7FFC391u;
// Actions 0 to 10, one bit per action number.
constexpr u32 kDefaultHotkeyMask = 0x7FFu;
// Actions 11 to 13, which are in neither the PS1 nor the default mask.
constexpr u32 kSolarHotkeys = 0x3800u;
// Action 16. The PS1 mask already contains this bit, so adding it changes only the default mask.
constexpr u32 kOpenLauncherHotkey = 0x10000u;

constexpr float kGlyphWidth = 32.0f;
constexpr float kButtonHeight = 30.0f;
constexpr float kVolumeField = 58.0f;
constexpr float kVolumeFieldMargin = 76.0f;
// What the two buttons leave of the margin, split between both sides of the value: (76 - 2 * 32) /
// 2 = 6.
constexpr float kVolumeGap = (kVolumeFieldMargin - 2.0f * kGlyphWidth) / 2.0f;
constexpr float kBrowseWidth = 78.0f;
constexpr float kHelpGap = 6.0f;
constexpr float kFolderGap = 14.0f;
constexpr float kHelpWrap = 360.0f;
constexpr float kInputTipWrap = 320.0f;
constexpr float kLocalizationGap = 6.0f;

constexpr float kHotkeyCellWidth = 300.0f;
constexpr float kHotkeyOtherCellWidth = 280.0f;
constexpr float kHotkeyPanelMargin = 26.0f;
constexpr float kChipHeight = 26.0f;
constexpr float kChipGap = 4.0f;
constexpr float kChipWide = 150.0f;
constexpr float kChipNarrowMax = 104.0f;
constexpr float kChipRowWidth = 240.0f;
constexpr float kOtherKeyWidth = 130.0f;
constexpr float kOtherNamePad = 16.0f;

constexpr float kSolarButtonWidth = 96.0f;
constexpr float kSolarButtonHeight = 28.0f;
constexpr float kSolarEditButton = 78.0f;
constexpr float kSolarSlider = 200.0f;
constexpr float kSolarGap = 4.0f;
constexpr float kZipInputMin = 80.0f;
constexpr float kCountryInputMin = 60.0f;
constexpr int kFullSunDefault = 900;

// unbound_text compares labels with this English text, and it is translated only for display.
// Changing it here alone would make labels that hold the old text count as real keys.
constexpr const char kUnbound[] = "(unbound)";
constexpr const char kPressKey[] = "[ press... ]";

constexpr const char kMultitapTip[] =
    "Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller ports. Netplay "
    "lobbies with 3 or more players always use multitap.";
constexpr const char kMultitapAnalogTip[] =
    "Allow DualShock sticks on multitap tap seats (not faithful \xe2\x80\x94 many titles expect digital taps). Saved "
    "to game.toml / settings. Netplay hosts can enforce this for the lobby.";
constexpr const char kSpuHqTip[] =
    "Enhance supported SPU voices after verification. CD/XA movie audio immediately uses the full original mix; "
    "other unsupported mixes fall back after verification. No extra delay is added.";

// The hotkey table the PS1 panel sized while it draws; 0 outside it.
int s_hotkey_cols = 0;

// Edit state of the two light sensor text rows. It lives outside the model, so typed text reaches
// the settings only on Save or Enter. The buffers hold 15 and 7 bytes of text plus the terminator.
bool s_zip_editing = false;
char s_zip_buf[16];
bool s_cc_editing = false;
char s_cc_buf[8];

const char *tr(const char *text) { return launcher_i18n_text(text); }

// A missing system profile or a profile without an id counts as not PS1. The model itself must not
// be null.
bool is_psx(const LauncherModel *model)
{
    const LauncherSystemProfile *profile = model->media.system;
    return profile && profile->id && std::strcmp(profile->id, "psx") == 0;
}

// Call this directly after the widget it explains, because the hover test looks at the last item.
// It also answers for disabled widgets. The text is translated here, so callers pass the English
// original.
void delayed_wrapped_tooltip(const char *text, float wrap)
{
    if (!imgui_compat::item_hovered_for(imgui_compat::kHoverDelayNormal, ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(wrap);
    ImGui::TextUnformatted(tr(text));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// ---- audio ----

void volume_row(LauncherModel *model, const LauncherTheme *theme)
{
    // The row is button, gap, value, gap, button: 32 + 6 + 58 + 6 + 32 = 134. In compact mode the
    // value field takes up the extra when settings_fit_w returns more than 134, and it stays at 58
    // otherwise.
    float field = kVolumeField;
    if (g_psx_compact_settings)
        field = std::max(field, settings_fit_w("Volume", theme, 0.0f, false) - kVolumeFieldMargin);
    row_label_right("Volume", theme, field + kVolumeFieldMargin);
    ImGui::PushID("volume");
    if (glyph_button("##down", "-", ImVec2(kGlyphWidth, kButtonHeight))) launcher_model_volume_delta(model, -5);
    settings_tooltip("Adjust the game's output volume.");
    ImGui::SameLine(0.0f, kVolumeGap);
    char value[16];
    std::snprintf(value, sizeof value, "%d%%", static_cast<int>(model->settings.volume));
    // The left edge of the value field is kept so that the plus button can be placed from it and
    // not from the text. Going from 5% to 100% then moves only the centred text, as long as it
    // fits the field.
    const float x = ImGui::GetCursorPosX();
    const float text_width = ImGui::CalcTextSize(value).x;
    ImGui::SetCursorPosX(x + std::max(0.0f, (field - text_width) * 0.5f));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(value);
    settings_tooltip("Adjust the game's output volume.");
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::SetCursorPosX(x + field + kVolumeGap);
    if (glyph_button("##up", "+", ImVec2(kGlyphWidth, kButtonHeight))) launcher_model_volume_delta(model, 5);
    settings_tooltip("Adjust the game's output volume.");
    ImGui::PopID();
}

// Draws nothing when the host reported no devices. Device names are shown untranslated, since they
// are also what gets stored and compared.
void audio_device_row(LauncherModel *model)
{
    const LauncherOptionLists &lists = model->options;
    if (lists.audio_device_count <= 0 || !lists.audio_devices) return;
    ImGui::TextUnformatted(tr("Output device"));
    ImGui::SetNextItemWidth(-1.0f);
    if (!ImGui::BeginCombo("##audiodev", launcher_model_audio_device_label(model))) return;
    const char *current = model->settings.audio_device;
    // An empty stored name stands for the system default, and choosing that entry passes null to
    // the setter.
    if (ImGui::Selectable(tr("(system default)"), current[0] == '\0')) launcher_model_set_audio_device(model, nullptr);
    for (int i = 0; i < lists.audio_device_count; ++i) {
        const char *name = lists.audio_devices[i];
        if (!name || !name[0]) continue;
        // The index keeps two devices with the same name from sharing one ImGui ID.
        ImGui::PushID(i);
        if (ImGui::Selectable(name, std::strcmp(name, current) == 0)) launcher_model_set_audio_device(model, name);
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

void msu1_row(LauncherModel *model, const LauncherTheme *theme)
{
    // The checkbox flips this copy; the model changes through the toggle function, which takes no
    // target value and so must run once per click.
    bool on = model->settings.msu1_enabled != 0;
    if (ImGui::Checkbox(tr("Enable MSU-1 music"), &on)) launcher_model_toggle_msu1(model);
    ImGui::SameLine(0.0f, kFolderGap);
    const char *dir = model->settings.msu1_dir[0] ? model->settings.msu1_dir : tr("(not set)");
    char shown[TALVIK_LAUNCHER_PATH_CAP];
    // Width left for the path once the Browse button and one gap are taken off. With 400 available
    // and a spacing of 8 that is 400 - 78 - 8 = 314. It never drops below 50, even in a very
    // narrow panel.
    const float room = std::max(50.0f, ImGui::GetContentRegionAvail().x - kBrowseWidth - theme->spacing_sm);
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(theme->text_muted));
    ImGui::TextUnformatted(elide_left(dir, room, shown, sizeof shown));
    ImGui::PopStyleColor();
    ImGui::SameLine(0.0f, 0.0f);
    // Right-aligns the button. The first value wins when the path reaches too far right, so at
    // least one gap stays between the text and the button.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX() + theme->spacing_sm,
                                  ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - kBrowseWidth));
    // A null path leaves the stored folder as it is. The callback keeps the model pointer, so the
    // model must still exist when it runs.
    if (ImGui::Button(tr("Browse##msu1"), ImVec2(kBrowseWidth, kButtonHeight)))
        ui_pick_folder(model, tr("Select MSU-1 music folder"), [model](const char *path) {
            if (path) launcher_model_set_msu1_dir(model, path);
        });
}

// ---- hotkeys ----

bool capturing_slot(const LauncherModel *model, int action, int slot)
{
    // The capture state keeps the action in hotkey_slot and the key slot in hotkey_stage.
    const LauncherCaptureState &c = model->capture;
    return c.hotkey_capturing && c.hotkey_slot == action && c.hotkey_stage == slot;
}

// The model call takes only the action, so the key slot is written after it, and only if a capture
// is running. Writing it first would rely on the call leaving hotkey_stage alone.
void begin_capture(LauncherModel *model, int action, int slot)
{
    launcher_model_begin_hk_capture(model, action);
    if (model->capture.hotkey_capturing) model->capture.hotkey_stage = slot;
}

bool unbound_text(const char *text) { return !text || !text[0] || std::strcmp(text, kUnbound) == 0; }

// Draws one key of an action as a button that starts a capture for its slot. A count of 0 means
// the action has no key, and the one chip drawn then reads as unbound. A chip that is waiting or
// unbound is not checked for conflicts.
void key_chip(LauncherModel *model, const LauncherTheme *theme, u32 mask, int action, int slot, int count,
              const char *key_text)
{
    const bool waiting = capturing_slot(model, action, slot);
    const int other = waiting || count == 0 ? -1 : hotkey_conflicting_action(model, mask, action, key_text);
    const char *text = waiting ? tr(kPressKey) : count == 0 ? tr(kUnbound) : key_text;
    char label[LAUNCHER_HOTKEY_TOKEN_CAP + 24];
    // The slot number separates the chips of one action; the PushID in psx_hotkey_cell separates
    // equal keys of different actions.
    std::snprintf(label, sizeof label, "%s##chip%d", text, slot);
    // The colour push and the later pop both test the same stored value. A click in between
    // changes the capture state, so checking for the conflict again at the pop could unbalance
    // ImGui's colour stack.
    if (other >= 0) ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(theme->warn));
    if (ImGui::Button(label, ImVec2(hotkey_chip_width(count), kChipHeight))) begin_capture(model, action, slot);
    char id[LAUNCHER_HOTKEY_TOKEN_CAP];
    std::snprintf(id, sizeof id, "##hotkey_%s_%d", kHotkeyKey[action], slot);
    launcher_test_text_log(id, text);
    if (other >= 0) {
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) ImGui::SetTooltip(tr("Also assigned to %s"), tr(launcher_hotkey_name(other)));
    }
}

void psx_hotkey_cell(LauncherModel *model, const LauncherTheme *theme, u32 mask, int action)
{
    ImGui::PushID(action);
    ImGui::TextUnformatted(tr(launcher_hotkey_name(action)));
    char slots[LAUNCHER_HOTKEY_SLOTS][LAUNCHER_HOTKEY_TOKEN_CAP];
    const int count = launcher_binds_hotkey_slots(model, action, slots);
    // Runs at least once, so that an action without keys still shows a chip to click.
    for (int i = 0; i < std::max(count, 1); ++i) {
        if (i > 0) ImGui::SameLine(0.0f, kChipGap);
        key_chip(model, theme, mask, action, i, count, count > 0 ? slots[i] : "");
    }
    ImGui::SameLine(0.0f, kChipGap);
    ImGui::BeginDisabled(count > LAUNCHER_HOTKEY_SLOTS - 1);
    // Slots fill from 0 without gaps, so the count is also the next free slot: with two keys in
    // slots 0 and 1 the capture goes to slot 2. The button is disabled when every slot is taken,
    // which keeps that index in range.
    if (glyph_button("##add", "+", ImVec2(kChipHeight, kChipHeight))) begin_capture(model, action, count);
    ImGui::EndDisabled();
    if (count > LAUNCHER_HOTKEY_SLOTS - 1) settings_tooltip("Up to four keys for this action.");
    ImGui::SameLine(0.0f, kChipGap);
    // Removing needs two keys or more, so this button cannot take away an action's last key.
    ImGui::BeginDisabled(count < 2);
    if (glyph_button("##remove", "-", ImVec2(kChipHeight, kChipHeight))) {
        // Clears the last slot, for example slot 2 of three keys, so no gap opens between the
        // others. The capture is cancelled because it could be waiting on the slot that was just
        // removed.
        launcher_binds_set_hotkey_slot(model, action, count - 1, 0, 0);
        launcher_model_cancel_hk_capture(model);
    }
    ImGui::EndDisabled();
    if (count < 2) settings_tooltip("The default binding can only be changed, not removed.");
    ImGui::PopID();
}

void psx_hotkey_table(LauncherModel *model, const LauncherTheme *theme, u32 mask)
{
    // Inside the panel the count measured before the box opened is used. The width within the box
    // may be smaller, and dividing it again could lose a column that the panel was sized for.
    const int cols = s_hotkey_cols > 0 ? s_hotkey_cols : hotkey_table_columns(ImGui::GetContentRegionAvail().x);
    if (!ImGui::BeginTable("psx_hotkeys", cols)) return;
    for (int action = 0; action < LM_HOTKEYS; ++action) {
        if (!(mask & (1u << action))) continue;
        ImGui::TableNextColumn();
        psx_hotkey_cell(model, theme, mask, action);
    }
    ImGui::EndTable();
}

// The first other action of the mask whose text is the same; -1 for none or an unbound text.
int same_text_action(const LauncherModel *model, u32 mask, int action)
{
    // Compares the whole label text exactly, unlike the PS1 table, which compares key by key
    // through launcher_binds_hotkeys_equal.
    const char *text = model->hotkey_labels[action];
    if (unbound_text(text)) return -1;
    for (int other = 0; other < LM_HOTKEYS; ++other)
        if (other != action && (mask & (1u << other)) && std::strcmp(model->hotkey_labels[other], text) == 0)
            return other;
    return -1;
}

void other_hotkey_table(LauncherModel *model, const LauncherTheme *theme, u32 mask)
{
    // The cast rounds down: 700 / 280 gives 2 columns. Widths under 280 still give 1, and wide
    // windows stop at 3.
    const int cols = std::clamp(static_cast<int>(ImGui::GetContentRegionAvail().x / kHotkeyOtherCellWidth), 1, 3);
    // The widest translated name among the shown actions sets where the key buttons start, so they
    // line up within each column.
    float widest = 0.0f;
    for (int action = 0; action < LM_HOTKEYS; ++action)
        if (mask & (1u << action)) widest = std::max(widest, ImGui::CalcTextSize(tr(launcher_hotkey_name(action))).x);
    if (!ImGui::BeginTable("hk", cols)) return;
    for (int action = 0; action < LM_HOTKEYS; ++action) {
        if (!(mask & (1u << action))) continue;
        ImGui::TableNextColumn();
        ImGui::PushID(action);
        const float x = ImGui::GetCursorPosX();
        ImGui::AlignTextToFramePadding();
        ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(theme->text_muted));
        ImGui::TextUnformatted(tr(launcher_hotkey_name(action)));
        ImGui::PopStyleColor();
        ImGui::SameLine(0.0f, 0.0f);
        ImGui::SetCursorPosX(x + widest + kOtherNamePad);
        const bool waiting = model->capture.hotkey_capturing && model->capture.hotkey_slot == action;
        const char *text = model->hotkey_labels[action];
        const int other = waiting ? -1 : same_text_action(model, mask, action);
        char label[300];
        const char *shown = waiting ? tr(kPressKey) : unbound_text(text) ? tr(kUnbound) : text;
        std::snprintf(label, sizeof label, "%s##key", shown);
        // Counts the pushed colours so that the pop below matches. A waiting button has no
        // conflict, so at most one colour is pushed.
        int colours = 0;
        if (waiting) {
            ImGui::PushStyleColor(ImGuiCol_Button, launcher_color(theme->accent));
            ++colours;
        }
        if (other >= 0) {
            ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(theme->warn));
            ++colours;
        }
        if (ImGui::Button(label, ImVec2(kOtherKeyWidth, kChipHeight))) launcher_model_begin_hk_capture(model, action);
        ImGui::PopStyleColor(colours);
        if (other >= 0 && ImGui::IsItemHovered())
            ImGui::SetTooltip(tr("Also assigned to %s"), tr(launcher_hotkey_name(other)));
        ImGui::PopID();
    }
    ImGui::EndTable();
}

// ---- light sensor ----

struct SolarEdit {
    // Texts for one row. They are translated when drawn, and a part after ## serves as the ImGui
    // ID and is not displayed.
    const char *row;
    const char *input_id;
    const char *save;
    const char *cancel;
    const char *edit;
    float input_min;
    // The flag and the buffer belong to the caller and must outlive the frame, because an edit
    // spans many frames.
    bool *editing;
    char *buffer;
    size_t size;
    const char *stored;
    // Shown while nothing is stored. It is display text only and is never copied into the edit
    // buffer.
    const char *empty_text;
    bool empty_muted;
    // Receives the typed text on Save or Enter; the row does not check or trim it first.
    void (*store)(LauncherModel *, const char *);
};

void solar_text_row(LauncherModel *model, const LauncherTheme *theme, const SolarEdit &e)
{
    const float buttons = 2.0f * kSolarEditButton + theme->spacing_sm;
    // While editing, the row shows an input with Save and Cancel; otherwise it shows the stored
    // text with an Edit button. Both buttons are drawn before either result is used, so the row is
    // complete in the frame of the click.
    if (*e.editing) {
        row_label_right(e.row, theme, e.input_min + buttons + theme->spacing_sm);
        ImGui::SetNextItemWidth(std::max(e.input_min, ImGui::GetContentRegionAvail().x - buttons - theme->spacing_sm));
        // With this flag the call returns true only when Enter is pressed, not on each typed
        // character.
        const bool entered = ImGui::InputText(e.input_id, e.buffer, e.size, ImGuiInputTextFlags_EnterReturnsTrue);
        ImGui::SameLine(0.0f, theme->spacing_sm);
        const bool saved = ImGui::Button(tr(e.save), ImVec2(kSolarEditButton, kSolarButtonHeight));
        ImGui::SameLine(0.0f, theme->spacing_sm);
        const bool cancelled = ImGui::Button(tr(e.cancel), ImVec2(kSolarEditButton, kSolarButtonHeight));
        if (entered || saved) {
            e.store(model, e.buffer);
            *e.editing = false;
        } else if (cancelled) {
            *e.editing = false;
        }
        return;
    }
    const bool set = e.stored[0] != '\0';
    const char *shown = set ? e.stored : tr(e.empty_text);
    row_label_right(e.row, theme, ImGui::CalcTextSize(shown).x + theme->spacing_sm + kSolarEditButton);
    ImGui::AlignTextToFramePadding();
    // Text is muted only when nothing is stored and the row asks for it. The missing postal code
    // is muted, while the country's \"us\" looks like a set value.
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(set || !e.empty_muted ? theme->text : theme->text_muted));
    ImGui::TextUnformatted(shown);
    ImGui::PopStyleColor();
    ImGui::SameLine(0.0f, theme->spacing_sm);
    if (ImGui::Button(tr(e.edit), ImVec2(kSolarEditButton, kSolarButtonHeight))) {
        // Every edit starts from the stored value, which also discards what an earlier cancelled
        // edit left in the buffer. With nothing stored the input starts empty.
        psx_copy_text(e.buffer, e.size, e.stored);
        *e.editing = true;
    }
}

void solar_source_row(LauncherModel *model, const LauncherTheme *theme)
{
    // 0 is Live and 1 is Fixed; the chosen button gets a check mark. Any other value marks
    // neither, and panel_solar_draw then shows the live rows.
    const int source = model->settings.solar_source;
    row_label_right("Light source", theme, 2.0f * kSolarButtonWidth + theme->spacing_sm);
    char live[48];
    char fixed[48];
    std::snprintf(live, sizeof live, "%s%s##live", tr("Live"), source == 0 ? " \xe2\x9c\x93" : "");
    std::snprintf(fixed, sizeof fixed, "%s%s##fixed", tr("Fixed"), source == 1 ? " \xe2\x9c\x93" : "");
    if (ImGui::Button(live, ImVec2(kSolarButtonWidth, kSolarButtonHeight))) launcher_model_set_solar_source(model, 0);
    settings_tooltip("Read the current sunlight where you are.");
    ImGui::SameLine(0.0f, theme->spacing_sm);
    if (ImGui::Button(fixed, ImVec2(kSolarButtonWidth, kSolarButtonHeight))) launcher_model_set_solar_source(model, 1);
    settings_tooltip("Hold a chosen level. Makes no network request.");
}

void solar_live_rows(LauncherModel *model, const LauncherTheme *theme)
{
    TalvikLauncherCSettings &s = model->settings;
    solar_text_row(model, theme,
                   {"Postal code", "##solarzip", "Save", "Cancel", "Edit", kZipInputMin, &s_zip_editing, s_zip_buf,
                    sizeof s_zip_buf, s.solar_zip, "(not set \xe2\x80\x94 sensor stays dark)", true,
                    launcher_model_set_solar_zip});
    ImGui::Dummy(ImVec2(0.0f, kSolarGap));
    // The ##cc endings keep these buttons apart from those of the postal code row, since both rows
    // can be in the same state at once.
    solar_text_row(model, theme,
                   {"Country", "##solarcc", "Save##cc", "Cancel##cc", "Edit##cc", kCountryInputMin, &s_cc_editing,
                    s_cc_buf, sizeof s_cc_buf, s.solar_country, "us", false, launcher_model_set_solar_country});
    ImGui::Dummy(ImVec2(0.0f, kSolarGap));
    row_label_right("Full sun", theme, kSolarSlider);
    // A stored value of 0 or less shows as 900. That default is not written back until the user
    // moves the slider.
    int full_sun = s.solar_full_sun > 0 ? s.solar_full_sun : kFullSunDefault;
    ImGui::SetNextItemWidth(kSolarSlider);
    if (ImGui::SliderInt("##fullsun", &full_sun, 300, 1200, "%d W/m\xc2\xb2"))
        launcher_model_set_solar_full_sun(model, full_sun);
    settings_tooltip("Irradiance that reads as a full gauge. Lower it in winter or at high latitude.");
}

} // namespace

// ---- rules ----

u32 hotkey_action_mask(const LauncherModel *model)
{
    // Starts from the system's mask and adds the actions this game offers. A PS1 game with a light
    // sensor gets 0x7FFC391 | 0x3800 = 0x7FFFB91. Action numbers are bit positions, so they must
    // stay below 32.
    if (!model) return kDefaultHotkeyMask;
    u32 mask = is_psx(model) ? kPsxHotkeyMask : kDefaultHotkeyMask;
    if (model->game.solar_offered) mask |= kSolarHotkeys;
    if (model->game.open_launcher_hotkey_offered) mask |= kOpenLauncherHotkey;
    return mask;
}

// Rounds down and keeps the result from 1 to 3: 250 gives 1, 650 gives 2 and 1300 gives 3. ImGui
// needs at least one column.
int hotkey_table_columns(float available_width)
{
    return std::clamp(static_cast<int>(available_width / kHotkeyCellWidth), 1, 3);
}

// Shares a 240 wide row among the chips after taking off the 4 wide gaps. Two chips would get 118
// and are capped at 104, three get about 77 and four get 57. A single or unbound chip is 150 wide.
float hotkey_chip_width(int count)
{
    if (count < 2) return kChipWide;
    const float n = static_cast<float>(count);
    return std::min(kChipNarrowMax, (kChipRowWidth - kChipGap * (n - 1.0f)) / n);
}

// Looks through every key slot of the other actions in the mask, so a clash with a hidden action
// is not reported. Returns -1 for a null model or an unbound key.
int hotkey_conflicting_action(const LauncherModel *model, u32 mask, int action, const char *key_text)
{
    if (!model || unbound_text(key_text)) return -1;
    int found = -1;
    char slots[LAUNCHER_HOTKEY_SLOTS][LAUNCHER_HOTKEY_TOKEN_CAP];
    for (int other = 0; other < LM_HOTKEYS; ++other) {
        if (other == action || !(mask & (1u << other))) continue;
        const int count = launcher_binds_hotkey_slots(model, other, slots);
        for (int i = 0; i < count; ++i)
            if (launcher_binds_hotkeys_equal(slots[i], key_text)) found = other;
    }
    return found;
}

// ---- panel bodies ----

void draw_audio_controls(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme) return;
    eyebrow_tracked(tr("AUDIO"));
    settings_cycler_row(model, theme, "Sample rate", launcher_model_cycle_freq, launcher_model_freq_label);
    settings_tooltip("Choose the host audio output sample rate. Game and music speed stay unchanged.");
    volume_row(model, theme);
    audio_device_row(model);
    if (model->media.spu_hq_offered) {
        settings_toggle_row(model, theme, "High-quality SPU", model->settings.spu_hq != 0,
                            launcher_model_toggle_spu_hq);
        settings_tooltip(kSpuHqTip);
    }
    if (model->game.msu1_offered) msu1_row(model, theme);
    // The language row shares this panel and brings its own heading, but appears only if the
    // system lists languages.
    if (model->media.language_count > 0) {
        ImGui::Dummy(ImVec2(0.0f, kLocalizationGap));
        eyebrow_tracked(tr("LOCALIZATION"));
        settings_cycler_row(model, theme, "Language", launcher_model_cycle_language, launcher_model_language_label);
    }
}

void draw_input_controls(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme) return;
    eyebrow_tracked(tr("INPUT"));
    struct Switch {
        // One checkbox described by its model functions. A null tip means no tooltip.
        const char *label;
        bool (*available)(const LauncherModel *);
        bool (*enabled)(const LauncherModel *);
        void (*toggle)(LauncherModel *);
        const char *tip;
    };
    static const Switch kSwitches[] = {
        {"Multitap", launcher_model_multitap_available, launcher_model_multitap_enabled,
         launcher_model_toggle_multitap, kMultitapTip},
        {"Multitap analog (hack)", launcher_model_multitap_analog_available,
         launcher_model_multitap_analog_enabled, launcher_model_toggle_multitap_analog, kMultitapAnalogTip},
        {"Virtual Stylus", launcher_model_virtual_stylus_available, launcher_model_virtual_stylus_enabled,
         launcher_model_toggle_virtual_stylus, nullptr},
    };
    bool first = true;
    for (const Switch &s : kSwitches) {
        if (!s.available(model)) continue;
        // Space goes before each row except the first one drawn, so an unavailable switch leaves
        // no gap.
        if (!first) ImGui::Dummy(ImVec2(0.0f, theme->spacing_sm));
        first = false;
        bool on = s.enabled(model);
        // The second test compares the box with the model again, so the toggle runs only if it
        // would bring the model to what the box shows.
        if (ImGui::Checkbox(tr(s.label), &on) && on != s.enabled(model)) s.toggle(model);
        if (s.tip) delayed_wrapped_tooltip(s.tip, kInputTipWrap);
    }
}

void draw_hotkeys_controls(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme) return;
    // One mask serves the reset, the table and the conflict checks, so all three work on the same
    // set of actions.
    const u32 mask = hotkey_action_mask(model);
    eyebrow_tracked(tr("HOTKEYS"));
    if (ImGui::Button(tr("Reset hotkeys to defaults"))) launcher_binds_reset_hotkeys(model, mask);
    ImGui::Spacing();
    if (is_psx(model))
        psx_hotkey_table(model, theme, mask);
    else
        other_hotkey_table(model, theme, mask);
}

// ---- registry panels ----

void panel_audio_draw(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme) return;
    // Worked out once so that the begin and end calls get the same value.
    const bool grows = model->media.spu_hq_offered || model->media.language_count > 0 ||
                       model->options.audio_device_count > 0 || !g_settings_two_col;
    settings_panel_begin("audio", 0.0f, grows);
    draw_audio_controls(model, theme);
    settings_panel_end(grows);
}

void panel_input_draw(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme) return;
    settings_panel_begin("input", 0.0f, true);
    draw_input_controls(model, theme);
    settings_panel_end(true);
}

void panel_hotkeys_draw(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme) return;
    float width = 0.0f;
    if (is_psx(model)) {
        // The columns are chosen from the full width before the box opens, and the box is then
        // sized to them: 1000 available gives 3 columns and 3 * 300 + 26 = 926. Other systems keep
        // a width of 0.
        s_hotkey_cols = hotkey_table_columns(ImGui::GetContentRegionAvail().x);
        width = static_cast<float>(s_hotkey_cols) * kHotkeyCellWidth + kHotkeyPanelMargin;
    }
    settings_panel_begin("hotkeys", width, true);
    draw_hotkeys_controls(model, theme);
    settings_panel_end(true);
    // Back to 0, so a hotkey table drawn later outside this panel measures its own width.
    s_hotkey_cols = 0;
}

bool avail_solar(const LauncherModel *model) { return model && model->game.solar_offered; }

// Does not test whether the game offers a light sensor; avail_solar answers that.
void panel_solar_draw(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme) return;
    settings_panel_begin("solar", 0.0f, true);
    eyebrow_tracked(tr("SOLAR SENSOR"));
    solar_source_row(model, theme);
    ImGui::Dummy(ImVec2(0.0f, kSolarGap));
    // A fixed source needs only a level from 0 to 8. The location and full sun rows are drawn for
    // every other source value.
    if (model->settings.solar_source == 1) {
        row_label_right("Level", theme, kSolarSlider);
        int step = model->settings.solar_manual_step;
        ImGui::SetNextItemWidth(kSolarSlider);
        if (ImGui::SliderInt("##solarlevel", &step, 0, 8, "%d / 8")) launcher_model_set_solar_manual_step(model, step);
    } else {
        solar_live_rows(model, theme);
    }
    settings_panel_end(true);
}
