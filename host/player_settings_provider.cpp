/*
 * Lays a thin layer over the launcher's mod table, so that rows of the player-setting registry
 * appear as options of two extra features listed after the mods. player_settings_wrap stores the
 * table it is given and hands out a static copy with some slots replaced; each replacement
 * forwards to the stored table or answers from the registry. Listing reads the values held in
 * memory, while a change goes through settings.toml first and reaches memory only once it is
 * saved. The replaced slots use the stored table without a null check, so none of them may run
 * before a wrap has accepted a table.
 */
#include "host/player_settings_provider.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "config/player_settings.h"
#include "config/user_settings.h"
#include "host/launcher_handoff.h"
#include "launcher/player_setting_values.h"

using QuillfernV4::PlayerSettingSpec;

namespace {

const TalvikLauncherCModProvider *s_player_settings_original = nullptr;
// One static copy serves every wrap: a second call overwrites it in place, so a pointer handed out
// earlier then sees the new mods.
TalvikLauncherCModProvider s_player_settings_provider{};
std::string s_player_settings_error;

constexpr const char *kInvalidValue = "That setting value is not valid.";
constexpr const char *kFileChanged = "Settings file changed and is invalid. Fix it before saving.";
constexpr const char *kNotSaved = "Could not save settings.toml.";
constexpr const char *kFeatureNotice =
    "Saved immediately. Applies on the next game launch; command-line and environment overrides still win.";

// The group is the link to the registry: a feature's options are the rows whose group text equals
// it exactly, case included.
struct PlayerFeature {
    const char *id;
    const char *name;
    const char *group;
};

// The order here is the listing order after the mods. player_settings_count adds the number of
// entries as a literal 2, so a new entry needs that number raised as well.
constexpr PlayerFeature kFeatures[] = {
    {"general", "Startup and input preferences", "General"},
    {"display", "Advanced graphics", "Display"},
};

bool is_player_package(const char *package_id)
{
    // A null package id is not ours, so the call goes on to the wrapped mods.
    return package_id && std::string_view(package_id) == kPlayerSettingsPackage;
}

// The group a feature id lists; null for any other id.
const char *group_of(const char *feature_id)
{
    if (!feature_id) return nullptr;
    for (const PlayerFeature &feature : kFeatures)
        if (std::string_view(feature_id) == feature.id) return feature.group;
    return nullptr;
}

int group_size(const char *group)
{
    int count = 0;
    each_player_setting([&](const PlayerSettingSpec &row) { count += std::string_view(row.group) == group; });
    return count;
}

// The index-th row of the group in registry order; null past its end.
const PlayerSettingSpec *group_row(const char *group, int index)
{
    const PlayerSettingSpec *found = nullptr;
    int seen = 0;
    each_player_setting([&](const PlayerSettingSpec &row) {
        // The && lets seen advance only on rows of this group. For index 1 the first match
        // compares 0 and moves seen to 1, and the second match is taken. The row's address
        // outlives the callback, so registry rows must stay in place.
        if (std::string_view(row.group) == group && seen++ == index) found = &row;
    });
    return found;
}

int mod_feature_count(void *context)
{
    const int count = s_player_settings_original->feature_count(context);
    // The count is also the offset at which our own features begin, so a negative answer from the
    // mods must not pull that offset below zero.
    return count > 0 ? count : 0;
}

// Each tail begins with a space because fill_option puts it straight after a full stop. The id
// checks come before the kind check, so a named row keeps its own text whatever its kind.
std::string description_tail(const PlayerSettingSpec &row)
{
    const std::string id = QuillfernV4::player_setting_id(row);
    if (id == "video.fast_boot")
        return " Skips the boot animation only; kernel initialization and executable loading still run.";
    if (id == "video.bios_hle")
        return " Computes supported BIOS kernel services in the host; this is separate from skipping the animation.";
    if (id == "memcard.dir") return " Explicit per-card paths still take precedence.";
    if (row.kind == QuillfernV4::kPlayerSettingResolution)
        return " Use native,720p,1080p,4k,display,1x-32x or a fixed height.";
    return "";
}

void fill_option(const PlayerSettingSpec &row, TalvikLauncherCModOption &out)
{
    const std::string id = QuillfernV4::player_setting_id(row);
    launcher_copy_text(out.key, sizeof out.key, id);
    launcher_copy_text(out.label, sizeof out.label, row.label);
    launcher_copy_text(out.group, sizeof out.group, row.group);
    // Shows the value held in memory, not the file's, so a hand edit of settings.toml made in the
    // meantime does not appear here.
    launcher_copy_text(out.value, sizeof out.value, s_player_setting_values[id]);
    std::snprintf(out.description, sizeof out.description,
                  "Saved to [%s] %s. Applies next launch. Explicit command-line/environment overrides win.%s",
                  row.section, row.key, description_tail(row).c_str());
    switch (row.kind) {
    case QuillfernV4::kPlayerSettingBool: out.type = TALVIK_MOD_OPTION_BOOL; break;
    case QuillfernV4::kPlayerSettingChoice:
        out.type = TALVIK_MOD_OPTION_CHOICE;
        // Choices are one comma-separated string, so the count is the commas plus one: "a,b,c" has
        // two commas and gives 3. player_settings_choice must split the string the same way.
        out.choice_count = 1 + static_cast<s32>(std::count(row.choices, row.choices + std::strlen(row.choices), ','));
        break;
    case QuillfernV4::kPlayerSettingInteger:
        out.type = TALVIK_MOD_OPTION_INT;
        out.min = static_cast<s64>(row.min);
        out.max = static_cast<s64>(row.max);
        out.step = 1;
        break;
    // Resolution rows land here too: they are typed as free text, and player_settings_set does the
    // checking.
    default: out.type = TALVIK_MOD_OPTION_TEXT;
    }
}

const char *player_settings_error(void *context)
{
    // Our own error hides the mods' error while it is set. player_settings_set clears it at the
    // start of every change, so after a mod's change the mods' own text shows through.
    if (!s_player_settings_error.empty()) return s_player_settings_error.c_str();
    if (s_player_settings_original->error) return s_player_settings_original->error(context);
    return "";
}

int player_settings_count(void *context) { return mod_feature_count(context) + 2; }

int player_settings_feature(void *context, int index, TalvikLauncherCModFeature *out)
{
    if (!out) return 0;
    const int mods = mod_feature_count(context);
    // With 3 mods, indexes 0 to 2 go to the mods, 3 is "general", 4 is "display" and 5 gives 0. A
    // negative index also goes to the mods, which keeps the table lookup below from seeing one.
    if (index < mods) return s_player_settings_original->feature_get(context, index, out);
    if (index - mods >= static_cast<int>(std::size(kFeatures))) return 0;
    const PlayerFeature &feature = kFeatures[index - mods];
    *out = TalvikLauncherCModFeature{};
    launcher_copy_text(out->id, sizeof out->id, feature.id);
    launcher_copy_text(out->package_id, sizeof out->package_id, kPlayerSettingsPackage);
    launcher_copy_text(out->name, sizeof out->name, feature.name);
    launcher_copy_text(out->group, sizeof out->group, feature.group);
    launcher_copy_text(out->diagnostic, sizeof out->diagnostic, kFeatureNotice);
    out->enabled = 1;
    // Counted with the same group comparison as group_row, so every index below this count finds a
    // row.
    out->option_count = static_cast<u32>(group_size(feature.group));
    return 1;
}

int player_settings_option(void *context, const char *package_id, const char *feature_id, int index,
                           TalvikLauncherCModOption *out)
{
    if (!is_player_package(package_id))
        return s_player_settings_original->feature_option_get(context, package_id, feature_id, index, out);
    const char *group = group_of(feature_id);
    if (!out || !group || index < 0) return 0;
    const PlayerSettingSpec *row = group_row(group, index);
    if (!row) return 0;
    *out = TalvikLauncherCModOption{};
    fill_option(*row, *out);
    return 1;
}

int player_settings_choice(void *context, const char *package_id, const char *feature_id, const char *option_key,
                           int index, TalvikLauncherCModChoice *out)
{
    if (!is_player_package(package_id)) {
        // The choice slot is optional: player_settings_wrap accepts mods without it, so it is
        // checked here before the call.
        if (!s_player_settings_original->feature_choice_get) return 0;
        return s_player_settings_original->feature_choice_get(context, package_id, feature_id, option_key, index, out);
    }
    // The row is found by its key alone; feature_id plays no part for our own package.
    const PlayerSettingSpec *row = option_key ? player_setting_named(option_key) : nullptr;
    if (!row || row->kind != QuillfernV4::kPlayerSettingChoice || index < 0 || !out) return 0;
    std::string_view words(row->choices);
    // Drops one word and its comma per step. For "a,b,c" and index 2 the rest becomes "b,c" and
    // then "c"; index 3 finds no further comma and returns 0, which ends the list.
    for (int skipped = 0; skipped < index; ++skipped) {
        const size_t comma = words.find(',');
        if (comma == std::string_view::npos) return 0;
        words.remove_prefix(comma + 1);
    }
    const std::string word(words.substr(0, words.find(',')));
    *out = TalvikLauncherCModChoice{};
    launcher_copy_text(out->value, sizeof out->value, word);
    launcher_copy_text(out->label, sizeof out->label, word);
    return 1;
}

// The two features are always on: nothing is stored either way.
int player_settings_enable(void *context, const char *package_id, const char *feature_id, int on)
{
    if (!is_player_package(package_id))
        return s_player_settings_original->feature_enable(context, package_id, feature_id, on);
    return on ? 1 : 0;
}

int fail(const char *why)
{
    s_player_settings_error = why;
    return 0;
}

// settings.toml as it is now; nullopt when it no longer reads as settings.
std::optional<QuillfernV4::UserSettings> fresh_settings()
{
    try {
        QuillfernV4::UserSettings settings = QuillfernV4::load_user_settings(s_player_settings_path);
        if (settings.parse_failed) return std::nullopt;
        return settings;
    } catch (const std::exception &) {
        return std::nullopt; // a known section that is no table
    }
}

} // namespace

int player_settings_set(void *context, const char *package_id, const char *feature_id, const char *option_key,
                        const char *value)
{
    s_player_settings_error.clear();
    if (!is_player_package(package_id))
        return s_player_settings_original->feature_set_option(context, package_id, feature_id, option_key, value);
    const PlayerSettingSpec *row = option_key ? player_setting_named(option_key) : nullptr;
    const char *group = group_of(feature_id);
    // The group test refuses a real key sent under the other feature. All checks come before the
    // file is touched, so a bad value costs no read or write.
    if (!row || !value || !group || std::string_view(row->group) != group ||
        !QuillfernV4::player_setting_valid(*row, value))
        return fail(kInvalidValue);
    // The whole file is written back, so the base must be what is on disk now; saving from an
    // older copy would undo edits made since it was read.
    std::optional<QuillfernV4::UserSettings> settings = fresh_settings();
    if (!settings) return fail(kFileChanged);
    player_setting_typed_set(*settings, option_key, value);
    if (!QuillfernV4::save_user_settings(s_player_settings_path, *settings)) return fail(kNotSaved);
    // Comes last so that a failed save leaves the value in memory equal to the one still in the
    // file.
    s_player_setting_values[option_key] = value;
    return 1;
}

const TalvikLauncherCModProvider *player_settings_wrap(const TalvikLauncherCModProvider *mods)
{
    s_player_settings_error.clear();
    // The slots tested here are the ones our replacements call unconditionally. The error and
    // choice slots may be null, because their replacements test them on each use.
    if (!mods || !mods->feature_count || !mods->feature_get || !mods->feature_option_get || !mods->feature_enable ||
        !mods->feature_set_option)
        return mods;
    s_player_settings_original = mods;
    // The full copy comes first, so slots not replaced below keep the mods' own functions.
    s_player_settings_provider = *mods;
    s_player_settings_provider.error = player_settings_error;
    s_player_settings_provider.feature_count = player_settings_count;
    s_player_settings_provider.feature_get = player_settings_feature;
    s_player_settings_provider.feature_option_get = player_settings_option;
    s_player_settings_provider.feature_choice_get = player_settings_choice;
    s_player_settings_provider.feature_enable = player_settings_enable;
    s_player_settings_provider.feature_set_option = player_settings_set;
    return &s_player_settings_provider;
}
