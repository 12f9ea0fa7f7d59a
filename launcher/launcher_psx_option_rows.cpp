/*
 * Finds features by walking the mod provider's list and draws their options and switches as ImGui
 * rows, reading everything from the provider again on each call and caching nothing. An option's
 * key alone decides its group and whether it is advanced; the row functions filter one feature's
 * options by those two answers, so several calls can spread a feature over different places.
 * Drawing happens between begin_feature_scope and end_feature_scope, entered only once the feature
 * has been found, which keeps ImGui's id and disabled stacks balanced on early returns. Edits
 * leave through draw_mod_feature_option and change_mod_feature.
 */
#include "launcher/launcher_psx_option_rows.h"

#include <cctype>
#include <cstring>

#include "core/psx_text.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_mod_options.h"
#include "launcher/launcher_settings_internal.h"
#include "launcher/launcher_widgets.h"

namespace {

constexpr const char kRuntimePackage[] = "psx.runtime.settings";
constexpr const char kEnhancedAudioPackage[] = "psx.enhancement.enhanced-audio";
constexpr const char kJogconInvertKey[] = "controller.experimental_jogcon_force_feedback_invert";
constexpr int kSeats = TALVIK_LAUNCHER_MAX_PLAYERS;
constexpr int kSourceGamepad = 2;
constexpr int kSourcePs1Mouse = 3;

bool begins_with(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool is_one_of(const char *key, const char *const *keys, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(key, keys[i]) == 0) return true;
    return false;
}

// Covers only the two calls needed to list features. Functions that read options must check
// feature_option_get themselves, because read_option calls it unchecked.
bool can_walk(const TalvikLauncherCModProvider *provider)
{
    return provider && provider->feature_count && provider->feature_get;
}

// Reads option index of the feature into a cleared record.
bool read_option(const TalvikLauncherCModProvider *provider, const TalvikLauncherCModFeature &feature, int index,
                 TalvikLauncherCModOption *out)
{
    *out = TalvikLauncherCModOption{};
    // The record was cleared first, so a field the provider leaves alone reads as zero or empty
    // text. On false the callers skip the option and go on with the next.
    return provider->feature_option_get(provider->context, feature.package_id, feature.id, index, out) != 0;
}

// Pushes the ids of a feature's rows and disables them while the mods cannot be changed.
void begin_feature_scope(const LauncherModel *model, const TalvikLauncherCModFeature &feature)
{
    // Both ids are pushed because a feature is identified by the pair; features of two packages
    // may share an id, and their widgets would then collide.
    ImGui::PushID(feature.package_id);
    ImGui::PushID(feature.id);
    // Called even when the mods are editable, since end_feature_scope ends a disabled block
    // unconditionally.
    ImGui::BeginDisabled(!settings_mods_editable(model));
}

void end_feature_scope()
{
    ImGui::EndDisabled();
    ImGui::PopID();
    ImGui::PopID();
}

// Looks for the word anywhere in the name, ignoring case. For "My JogCon" the match starts at the
// fourth character and i reaches 6, the word's length; a name that ends in "jog" stops at its
// terminator with i at 3.
bool contains_jogcon(const char *name)
{
    static const char kWord[] = "jogcon";
    const size_t n = sizeof kWord - 1;
    for (const char *p = name; *p; ++p) {
        size_t i = 0;
        while (i < n && p[i] && std::tolower(static_cast<unsigned char>(p[i])) == kWord[i]) ++i;
        if (i == n) return true;
    }
    return false;
}

// The range test comes first because player indexes both arrays; a seat outside the range answers
// false.
bool seat_shows_jogcon(const LauncherModel *model, int player)
{
    return player >= 0 && player < kSeats && model->settings.input_source[player] == kSourceGamepad &&
           contains_jogcon(model->seats.seat_pad_name[player]);
}

bool pad_option_shown(const LauncherModel *model, int player, bool jogcon, const char *key)
{
    // Tested before the general prefix, which these keys also carry; in the other order mouse
    // options would appear for every seat, whatever its input source.
    if (begins_with(key, "controller.mouse_"))
        return player >= 0 && player < kSeats && model->settings.input_source[player] == kSourcePs1Mouse;
    if (std::strcmp(key, kJogconInvertKey) == 0) return jogcon;
    return begins_with(key, "controller.");
}

} // namespace

void psx_feature_options(LauncherModel *model, const TalvikLauncherCModFeature *feature)
{
    const TalvikLauncherCModProvider *provider = model ? model->options.mod_provider : nullptr;
    if (!provider || !provider->feature_option_get || !feature) return;
    // Nested inside a caller's scope this can only disable further: ImGui keeps an outer disabled
    // state, so rows stay disabled when the mods are locked even if the feature is on.
    ImGui::BeginDisabled(!feature->enabled);
    for (int i = 0; i < static_cast<int>(feature->option_count); ++i) {
        TalvikLauncherCModOption option;
        if (read_option(provider, *feature, i, &option)) draw_mod_feature_option(model, feature, &option);
    }
    ImGui::EndDisabled();
}

bool psx_feature(const TalvikLauncherCModProvider *provider, const char *package_id, const char *feature_id,
                 TalvikLauncherCModFeature *out)
{
    if (!can_walk(provider) || !package_id || !feature_id || !out) return false;
    const int count = provider->feature_count(provider->context);
    for (int i = 0; i < count; ++i) {
        // Read into a local record, so out stays untouched when nothing matches. An index the
        // provider cannot deliver is skipped and does not end the search.
        TalvikLauncherCModFeature feature{};
        if (!provider->feature_get(provider->context, i, &feature)) continue;
        if (std::strcmp(feature.package_id, package_id) == 0 && std::strcmp(feature.id, feature_id) == 0) {
            *out = feature;
            return true;
        }
    }
    return false;
}

bool psx_first_package_feature(const TalvikLauncherCModProvider *provider, const char *package_id,
                               TalvikLauncherCModFeature *out)
{
    if (!can_walk(provider) || !package_id || !out) return false;
    const int count = provider->feature_count(provider->context);
    for (int i = 0; i < count; ++i) {
        TalvikLauncherCModFeature feature{};
        if (!provider->feature_get(provider->context, i, &feature)) continue;
        // The first match in the provider's order wins; further features of the same package are
        // not reached through this function.
        if (std::strcmp(feature.package_id, package_id) == 0) {
            *out = feature;
            return true;
        }
    }
    return false;
}

// The answers are compared as plain text with the group the caller asks for, so a changed spelling
// here makes rows vanish there. A null or unlisted key falls to "Effects": "video.dithering" gives
// "Image", while an unlisted "video." key without the "pgxp_" prefix gives "Effects". The counts
// passed with the tables must follow their lengths.
const char *psx_option_group(const char *key)
{
    static const char *const kPicture[] = {"video.geometry_correction", "video.perspective_texturing"};
    static const char *const kSystem[] = {"video.fast_boot", "video.bios_hle", "video.low_latency_input"};
    static const char *const kImage[] = {"video.fov_scale",           "video.texture_lod",
                                         "video.anisotropic_filtering", "video.fmv_chroma_smoothing",
                                         "video.accurate_blending",   "video.dithering"};
    if (!key) return "Effects";
    if (begins_with(key, "audio.")) return "Audio";
    if (begins_with(key, "controller.")) return "Input";
    if (is_one_of(key, kPicture, 2)) return "Picture";
    if (begins_with(key, "video.pgxp_")) return "Display";
    if (is_one_of(key, kSystem, 3) || begins_with(key, "runtime.") || begins_with(key, "memcard.")) return "System";
    if (is_one_of(key, kImage, 6)) return "Image";
    return "Effects";
}

// Independent of the group: "video.bios_hle" is an advanced "System" option and "video.fast_boot"
// an everyday one. A null key is not advanced.
bool psx_option_advanced(const char *key)
{
    static const char *const kAdvanced[] = {"video.bios_hle",
                                            "runtime.bios_hle_keep_intro",
                                            "video.low_latency_input",
                                            "video.fov_scale",
                                            "video.texture_lod",
                                            "video.anisotropic_filtering",
                                            "video.fmv_chroma_smoothing",
                                            "video.accurate_blending"};
    return key && is_one_of(key, kAdvanced, sizeof kAdvanced / sizeof kAdvanced[0]);
}

void psx_runtime_rows(LauncherModel *model, const char *feature_id, const char *group, bool advanced)
{
    const TalvikLauncherCModProvider *provider = model ? model->options.mod_provider : nullptr;
    TalvikLauncherCModFeature feature;
    if (!provider || !provider->feature_option_get || !psx_feature(provider, kRuntimePackage, feature_id, &feature))
        return;
    begin_feature_scope(model, feature);
    for (int i = 0; i < static_cast<int>(feature.option_count); ++i) {
        TalvikLauncherCModOption option;
        if (!read_option(provider, feature, i, &option)) continue;
        // Both tests must agree, so a call with advanced false and one with true split a group's
        // rows without overlap.
        if (std::strcmp(psx_option_group(option.key), group) != 0 || psx_option_advanced(option.key) != advanced)
            continue;
        // Changes the label in this call's copy only; the key, which identifies the option, stays
        // as it was.
        if (std::strcmp(option.key, "video.fast_boot") == 0) psx_copy_text(option.label, sizeof option.label, "Skip BIOS");
        draw_mod_feature_option(model, &feature, &option);
    }
    end_feature_scope();
}

void psx_advanced_section(LauncherModel *model, const char *feature_id, const char *group)
{
    const TalvikLauncherCModProvider *provider = model ? model->options.mod_provider : nullptr;
    TalvikLauncherCModFeature feature;
    if (!provider || !provider->feature_option_get || !psx_feature(provider, kRuntimePackage, feature_id, &feature) ||
        feature.option_count == 0)
        return;
    // The rows are counted before anything is drawn, so that a group without advanced options
    // leaves no empty header. psx_runtime_rows then reads the options again.
    int advanced = 0;
    for (int i = 0; i < static_cast<int>(feature.option_count); ++i) {
        TalvikLauncherCModOption option;
        if (read_option(provider, feature, i, &option) && std::strcmp(psx_option_group(option.key), group) == 0 &&
            psx_option_advanced(option.key))
            ++advanced;
    }
    if (advanced == 0) return;
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    // The header has the same text for each group; the group's id keeps their open states apart.
    ImGui::PushID(group);
    if (ImGui::CollapsingHeader(launcher_i18n_text("Advanced"))) psx_runtime_rows(model, feature_id, group, true);
    ImGui::PopID();
}

void psx_switch_row(LauncherModel *model, const LauncherTheme *theme, const char *label,
                    const TalvikLauncherCModFeature *feature)
{
    if (!model || !feature) return;
    // An ImGui checkbox is a square of the frame height, so this height also serves as the width
    // kept for the switch.
    const float frame = ImGui::GetFrameHeight();
    row_label_right(label, theme, frame);
    if (g_psx_compact_settings) {
        const float right = ImGui::GetWindowContentRegionMax().x;
        const float left = ImGui::GetWindowContentRegionMin().x;
        // Puts the switch flush right: with content from 8 to 408 and a frame of 20, it starts at
        // 388. In a region no wider than the switch the cursor stays put.
        if (right - left > frame) ImGui::SetCursorPosX(right - frame);
    }
    bool on = feature->enabled != 0;
    // The hidden label is the same for every switch, so callers drawing several must push distinct
    // ids, as begin_feature_scope does. The checkbox changes only the local copy; the new state
    // goes out through change_mod_feature.
    if (ImGui::Checkbox("##switch", &on)) change_mod_feature(model, feature, on);
    if (feature->diagnostic[0]) settings_tooltip(feature->diagnostic);
}

void psx_feature_card(LauncherModel *model, const LauncherTheme *theme, const char *title, const char *package_id)
{
    const TalvikLauncherCModProvider *provider = model ? model->options.mod_provider : nullptr;
    TalvikLauncherCModFeature feature;
    if (!provider || !provider->feature_option_get || !psx_first_package_feature(provider, package_id, &feature))
        return;
    settings_begin_card(package_id);
    eyebrow_tracked(launcher_i18n_text(title));
    begin_feature_scope(model, feature);
    // Drawn outside the block that psx_feature_options disables for a feature that is off; inside
    // it, the switch could not turn the feature on again.
    psx_switch_row(model, theme, "Enabled", &feature);
    psx_feature_options(model, &feature);
    if (feature.diagnostic[0]) settings_muted_wrapped(theme, feature.diagnostic);
    end_feature_scope();
    settings_end_card();
}

void psx_package_switch_row(LauncherModel *model, const LauncherTheme *theme)
{
    const TalvikLauncherCModProvider *provider = model ? model->options.mod_provider : nullptr;
    TalvikLauncherCModFeature feature;
    // Asks for feature_enable where the option rows ask for feature_option_get, because this row
    // draws a switch and reads no options.
    if (!provider || !provider->feature_enable || !psx_first_package_feature(provider, kEnhancedAudioPackage, &feature))
        return;
    begin_feature_scope(model, feature);
    psx_switch_row(model, theme, "Enhanced Audio", &feature);
    end_feature_scope();
}

void draw_psx_pad_options(LauncherModel *model, const LauncherTheme *, int player)
{
    const TalvikLauncherCModProvider *provider = model ? model->options.mod_provider : nullptr;
    TalvikLauncherCModFeature feature;
    if (!provider || !provider->feature_option_get || !psx_feature(provider, kRuntimePackage, "general", &feature))
        return;
    const bool jogcon = seat_shows_jogcon(model, player);
    begin_feature_scope(model, feature);
    for (int i = 0; i < static_cast<int>(feature.option_count); ++i) {
        TalvikLauncherCModOption option;
        // The key is valid only after a successful read, hence the order. The seat decides just
        // which rows appear: the drawing call gets no player number, so seats showing the same
        // option show the same feature's setting.
        if (read_option(provider, feature, i, &option) && pad_option_shown(model, player, jogcon, option.key))
            draw_mod_feature_option(model, &feature, &option);
    }
    end_feature_scope();
}
