// The registered player settings: values the launcher edits and settings.toml stores beside its
// own keys, each validated by its kind.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace QuillfernV4 {

enum PlayerSettingKind : int {
    kPlayerSettingBool = 0,
    kPlayerSettingInteger = 1,
    kPlayerSettingReal = 2,
    kPlayerSettingText = 3,
    kPlayerSettingChoice = 4,
    kPlayerSettingResolution = 5,
};

struct PlayerSettingSpec {
    const char *section;
    const char *key;
    const char *label;
    const char *group; // "General" or "Display"
    int kind;          // PlayerSettingKind
    double min;
    double max;
    const char *choices; // comma-separated, for kPlayerSettingChoice
};

constexpr size_t kExtraPlayerSettingCount = 29;
extern const std::array<PlayerSettingSpec, kExtraPlayerSettingCount> kExtraPlayerSettings;

// "section.key", the key of UserSettings::extra_player_settings.
std::string player_setting_id(const PlayerSettingSpec &row);

// The number a kind 1 or 2 value stands for: the whole text read as a decimal floating-point
// number (leading blanks and a sign allowed); nullopt when it does not convert completely.
std::optional<double> player_setting_number(std::string_view text);

// Whether text is a valid stored value for the row. Never throws.
bool player_setting_valid(const PlayerSettingSpec &row, std::string_view text);

} // namespace QuillfernV4
