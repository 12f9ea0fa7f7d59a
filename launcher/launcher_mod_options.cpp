/*
 * Draws the editing rows for mod options and passes a feature's changes to the mod provider in the
 * frame they happen. draw_mod_feature_option picks a widget by option type; the widget returns
 * true with the new value as text, which then goes to feature_set_option. Text and integer fields
 * keep unfinished input in file-level state keyed by ImGui id, since the option passed in carries
 * just the stored value. change_mod_feature handles a feature's on/off switch in a similar way,
 * and both finish by refreshing the BIOS status where that applies.
 */
#include "launcher/launcher_mod_options.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/psx_text.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_mod_visibility.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_settings_page.h"
#include "launcher/launcher_widgets.h"
#include "ui/imgui_compat.h"

namespace {

constexpr float kValueColumnX = 260.0f;
constexpr float kValueWidth = 230.0f;
constexpr float kDescriptionWrap = 420.0f;

// The text fields' one edit buffer and the field that owns it.
char s_text_edit[TALVIK_MOD_VALUE_CAP];
ImGuiID s_text_owner = 0;

// An integer field's edit value and the stored text it was made from.
struct IntegerEdit {
    s64 value = 0;
    // Compared with the option's current text on each draw; a difference means the stored value
    // changed and the edit value must be reloaded.
    std::string source;
};
// Entries appear on a field's first draw and stay, so a half-typed number survives from frame to
// frame.
std::unordered_map<ImGuiID, IntegerEdit> s_integer_edits;

// The option's label placed before a field: right-aligned in the compact layout, else with the
// field at a fixed column. Answers the field's width.
float place_option_label(const TalvikLauncherCModOption *option)
{
    if (g_psx_compact_settings && g_th) {
        const float width = settings_fit_w(option->label, g_th, 0.0f, false);
        row_label_right(option->label, g_th, width);
        return width;
    }
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(option->label);
    ImGui::SameLine(kValueColumnX);
    return kValueWidth;
}

// Accepts the text only if all of it is one decimal number: "12" gives 12, while "12px", an empty
// text or a number too large for 64 bits gives the fallback.
s64 parse_integer(const char *text, s64 fallback)
{
    if (!text || !text[0]) return fallback;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') return fallback;
    return value;
}

// An inverted range yields lo, so the result is defined even when an option's max lies below its
// min.
s64 clamp_s64(s64 value, s64 lo, s64 hi)
{
    if (hi < lo) return lo;
    return value < lo ? lo : value > hi ? hi : value;
}

bool needs_bios_refresh(const LauncherModel *model)
{
    return model->media.bios_applies && (model->game.bios_verify || model->game.bios_verify_with_rom);
}

// The text a choice is listed by: its label, or its value when the label is empty.
const char *choice_text(const TalvikLauncherCModChoice &choice) { return choice.label[0] ? choice.label : choice.value; }

// The choice combo of a feature's option; true with the chosen value in value_out.
bool draw_feature_choice(const TalvikLauncherCModProvider *provider, const TalvikLauncherCModFeature *feature,
                         const TalvikLauncherCModOption *option, char *value_out, size_t value_size)
{
    const float width = place_option_label(option);
    const int count = provider && provider->feature_choice_get ? option->choice_count : 0;
    const char *preview = option->value;
    // The preview points at this copy because it outlives the search loop, while each pass's own
    // choice does not. With no match the preview stays the raw stored value.
    TalvikLauncherCModChoice current{};
    for (int i = 0; i < count; ++i) {
        TalvikLauncherCModChoice choice{};
        if (!provider->feature_choice_get(provider->context, feature->package_id, feature->id, option->key, i, &choice))
            continue;
        if (std::strcmp(choice.value, option->value) == 0) {
            current = choice;
            preview = choice_text(current);
            break;
        }
    }
    bool changed = false;
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##choice", preview)) {
        for (int i = 0; i < count; ++i) {
            TalvikLauncherCModChoice choice{};
            if (!provider->feature_choice_get(provider->context, feature->package_id, feature->id, option->key, i,
                                              &choice))
                continue;
            const bool selected = std::strcmp(choice.value, option->value) == 0;
            char entry[2 * TALVIK_MOD_VALUE_CAP + 2];
            // ImGui hides what follows "##" but still hashes it into the id, so two choices with
            // the same label and different values remain separate entries.
            std::snprintf(entry, sizeof entry, "%s##%s", choice_text(choice), choice.value);
            if (ImGui::Selectable(entry, selected)) {
                psx_copy_text(value_out, value_size, choice.value);
                changed = true;
            }
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    return changed;
}

bool draw_feature_boolean(const TalvikLauncherCModOption *option, char *value_out, size_t value_size)
{
    // Exact comparison: any text other than "true" shows as unticked.
    bool on = std::strcmp(option->value, "true") == 0;
    bool clicked;
    if (g_psx_compact_settings && g_th) {
        row_label_right(option->label, g_th, ImGui::GetFrameHeight());
        clicked = ImGui::Checkbox("##boolean", &on);
    } else {
        clicked = ImGui::Checkbox(option->label, &on);
    }
    if (clicked) psx_copy_text(value_out, value_size, on ? "true" : "false");
    return clicked;
}

} // namespace

bool draw_mod_text_option(const TalvikLauncherCModOption *option, char *value_out)
{
    if (!option || !value_out) return false;
    const float width = place_option_label(option);
    const ImGuiID id = ImGui::GetID("##text");
    // A field that does not own the buffer reloads it with its stored value just before drawing,
    // so every idle field shows its own text. The owner skips this, or its typing would be
    // overwritten each frame.
    if (s_text_owner != id) psx_copy_text(s_text_edit, sizeof s_text_edit, option->value);
    ImGui::SetNextItemWidth(width);
    ImGui::InputText("##text", s_text_edit, sizeof s_text_edit);
    if (ImGui::IsItemActivated()) s_text_owner = id;
    bool changed = false;
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        psx_copy_text(value_out, TALVIK_MOD_VALUE_CAP, s_text_edit);
        changed = true;
    }
    // The owner check keeps a field that loses focus from releasing the buffer after another field
    // has claimed it.
    if (ImGui::IsItemDeactivated() && s_text_owner == id) s_text_owner = 0;
    return changed;
}

bool draw_mod_integer_option(const TalvikLauncherCModOption *option, char *value_out)
{
    if (!option || !value_out) return false;
    const float width = place_option_label(option);
    // The field with step buttons edits under this very id; keeping it alive before the field's
    // group begins would hide the edit from the group, which Dear ImGui refuses with an assertion.
    const ImGuiID id = ImGui::GetCurrentWindow()->GetIDNoKeepAlive("##integer");
    IntegerEdit &edit = s_integer_edits[id];
    if (edit.source != option->value) {
        edit.value = clamp_s64(parse_integer(option->value, option->min), option->min, option->max);
        edit.source = option->value;
    }
    const s64 before = edit.value;
    // Never below 1, because the snapping below divides by it.
    s64 step = option->step >= 1 ? option->step : 1;
    ImGui::SetNextItemWidth(width);
    ImGui::InputScalar("##integer", ImGuiDataType_S64, &edit.value, &step, &step, "%" PRId64);
    const bool ended = ImGui::IsItemDeactivatedAfterEdit();
    // A step button can change the value without a text edit ending, so a change seen while the
    // field is inactive counts too. A change while it is active waits for the edit to end.
    const bool stepped = !ImGui::IsItemActive() && edit.value != before;
    if (!ended && !stepped) return false;
    s64 value = clamp_s64(edit.value, option->min, option->max);
    // Snaps down towards min, so the result cannot leave the range. With min 10, max 100 and step
    // 20, typing 55 gives 50, and typing 500 clamps to 100 and then gives 90.
    value -= (value - option->min) % step;
    edit.value = value;
    std::snprintf(value_out, TALVIK_MOD_VALUE_CAP, "%lld", static_cast<long long>(value));
    // If the provider stores this text, the next draw keeps the edit value. If it refuses, the
    // stored text differs from source and the field falls back to it.
    edit.source = value_out;
    return true;
}

void draw_mod_feature_option(LauncherModel *model, const TalvikLauncherCModFeature *feature,
                             const TalvikLauncherCModOption *option)
{
    if (!model || !feature || !option) return;
    const TalvikLauncherCModProvider *provider = model->options.mod_provider;
    // The widgets use fixed ids such as "##text" and "##integer"; the key keeps them, and the edit
    // state tied to them, apart between options.
    ImGui::PushID(option->key);
    const bool disabled = option->disabled != 0;
    if (disabled) ImGui::BeginDisabled();
    char value[TALVIK_MOD_VALUE_CAP];
    psx_copy_text(value, sizeof value, option->value);
    bool changed;
    switch (option->type) {
    case TALVIK_MOD_OPTION_BOOL: changed = draw_feature_boolean(option, value, sizeof value); break;
    case TALVIK_MOD_OPTION_CHOICE: changed = draw_feature_choice(provider, feature, option, value, sizeof value); break;
    case TALVIK_MOD_OPTION_TEXT: changed = draw_mod_text_option(option, value); break;
    // Any type not named above is edited as an integer.
    default: changed = draw_mod_integer_option(option, value); break;
    }
    // Tests the widget drawn last; the flag lets a greyed-out option still explain itself.
    if (option->description[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(kDescriptionWrap);
        ImGui::TextUnformatted(option->description);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    if (disabled) ImGui::EndDisabled();
    ImGui::PopID();
    // Returns only after EndDisabled and PopID, so ImGui's stacks stay balanced on every path.
    if (!changed || disabled) return;
    // A provider without the setter is treated like a refusal.
    if (!provider || !provider->feature_set_option ||
        !provider->feature_set_option(provider->context, feature->package_id, feature->id, option->key, value))
        mod_note_error(model);
    if (needs_bios_refresh(model)) launcher_model_refresh_bios_status(model);
}

void change_mod_feature(LauncherModel *model, const TalvikLauncherCModFeature *feature, bool on)
{
    if (!model || !feature) return;
    const TalvikLauncherCModProvider *provider = model->options.mod_provider;
    // The null tests come first because the later calls use the provider. A feature the launcher
    // does not list cannot be switched, even if a caller asks.
    if (!provider || !provider->feature_enable || !launcher_model_can_open_mods(model) ||
        !launcher_mod_feature_listed(provider, feature)) {
        mod_note_error(model);
    } else if (!provider->feature_enable(provider->context, feature->package_id, feature->id, on ? 1 : 0)) {
        mod_note_error(model);
    } else if (on) {
        // Reached only after a successful switch-on; switching off needs no resources.
        prompt_missing_mod_resources(model, feature->package_id, feature->id, 0);
    }
    if (needs_bios_refresh(model)) launcher_model_refresh_bios_status(model);
}
