/*
 * Checks the table of extra player settings and the validator that accepts or refuses a text value
 * for one row. The first test pins the table's order and display groups. The parameterized test
 * takes an id and a text, finds the row through row_of, and compares the verdict of
 * player_setting_valid with the expected one.
 */
#include <string>

#include <gtest/gtest.h>

#include "config/player_settings.h"

using namespace QuillfernV4;

namespace {

// Returns a reference into the table itself, found by a linear search on the full id. An unknown
// id throws instead of falling back to some row, so a mistyped id in a case fails its test.
const PlayerSettingSpec &row_of(const std::string &id)
{
    for (const PlayerSettingSpec &row : kExtraPlayerSettings) {
        if (player_setting_id(row) == id) return row;
    }
    throw std::out_of_range(id);
}

TEST(PlayerSettings, TableOrderAndGroups)
{
    EXPECT_EQ(player_setting_id(kExtraPlayerSettings.front()), "video.antialiasing_mode");
    // Rows 23 and 24 pin the place where a video row is followed by a runtime row. A row inserted
    // anywhere before them shifts both and fails here.
    EXPECT_EQ(player_setting_id(kExtraPlayerSettings[23]), "video.perspective_texturing");
    EXPECT_EQ(player_setting_id(kExtraPlayerSettings[24]), "runtime.bios_hle_keep_intro");
    EXPECT_EQ(player_setting_id(kExtraPlayerSettings.back()), "controller.select_shortcuts");
    for (const PlayerSettingSpec &row : kExtraPlayerSettings) {
        // Wrapping section in std::string makes == compare characters; two char pointers would
        // compare addresses.
        EXPECT_STREQ(row.group, std::string(row.section) == "video" ? "Display" : "General") << row.key;
        EXPECT_STRNE(row.label, "");
    }
}

struct ValidCase {
    const char *id;
    // Held as std::string so that a case can carry an embedded zero byte: std::string("720\0x", 5)
    // keeps all five characters, where a char pointer would end at "720".
    std::string text;
    bool valid;
};

void PrintTo(const ValidCase &c, std::ostream *os)
{
    *os << c.id << "=" << c.text;
}

class PlayerSettingValid : public ::testing::TestWithParam<ValidCase> {};

TEST_P(PlayerSettingValid, ChecksByKind)
{
    EXPECT_EQ(player_setting_valid(row_of(GetParam().id), GetParam().text), GetParam().valid);
}

// Limits are tested in pairs on either side: 255 and 256 characters, 8640 and 8641, 2 and 2.0001.
// 4294967298 is 2^32 + 2, so a parse that wrapped to 32 bits would see 2 instead of refusing it.
// 4.0 passes as a whole number and 2.5 does not. For match_display_max_lines, 0 is accepted
// although 239 is too small, so zero stands apart from the normal range.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerSettingValid,
    ::testing::Values(
        ValidCase{"video.pgxp_depth_buffer", "true", true}, ValidCase{"video.pgxp_depth_buffer", "True", false},
        ValidCase{"video.pgxp_depth_buffer", "1", false}, ValidCase{"video.post_shader", "any text", true},
        ValidCase{"video.post_shader", std::string(255, 'a'), true},
        ValidCase{"video.post_shader", std::string(256, 'a'), false}, ValidCase{"video.post_shader", "a\nb", false},
        ValidCase{"video.post_shader", "a\rb", false}, ValidCase{"video.dithering", "fine", true},
        ValidCase{"video.dithering", "", false}, ValidCase{"video.dithering", "of", false},
        ValidCase{"video.dithering", "off,on", false}, ValidCase{"video.dithering", "on,fine", false},
        ValidCase{"video.dithering", "off", true}, ValidCase{"video.antialiasing_mode", "fxaa", true},
        ValidCase{"video.dynamic_resolution_min", "1080P", true},
        ValidCase{"video.dynamic_resolution_min", "Display", true},
        ValidCase{"video.dynamic_resolution_min", "auto", false},
        ValidCase{"video.dynamic_resolution_min", "8640", true},
        ValidCase{"video.dynamic_resolution_min", "8641", false}, ValidCase{"video.dynamic_resolution_min", "1", false},
        ValidCase{"video.dynamic_resolution_min", "+720", false},
        ValidCase{"video.dynamic_resolution_min", "4294967298", false},
        ValidCase{"video.dynamic_resolution_min", std::string("720\0x", 5), false}, ValidCase{"video.bloom", "0.10000000000000001", true},
        ValidCase{"video.bloom", "2", true}, ValidCase{"video.bloom", "2.0001", false},
        ValidCase{"video.bloom", "nan", false}, ValidCase{"video.bloom", " 1", true},
        ValidCase{"video.bloom", "+1", true}, ValidCase{"video.bloom", "+-1", false},
        ValidCase{"video.bloom", "0x1", false}, ValidCase{"video.bloom", ".5", true},
        ValidCase{"video.bloom", "1x", false}, ValidCase{"video.bloom", "", false},
        ValidCase{"video.pgxp_tolerance", "1e12", true}, ValidCase{"video.pgxp_tolerance", "1e400", false},
        ValidCase{"video.anisotropic_filtering", "16", true}, ValidCase{"video.anisotropic_filtering", "2.5", false},
        ValidCase{"video.anisotropic_filtering", "4.0", true}, ValidCase{"video.anisotropic_filtering", "0", false},
        ValidCase{"video.match_display_max_lines", "0", true}, ValidCase{"video.match_display_max_lines", "239", false},
        ValidCase{"video.supersample_disable_at_lines", "240", true}, ValidCase{"audio.buffer_ms", "29", false},
        ValidCase{"audio.buffer_ms", "500", true}));

} // namespace
