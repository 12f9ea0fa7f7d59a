/*
 * Holds the table of extra player settings and decides whether a text is a valid value for a row.
 * player_setting_valid first applies the limits common to all kinds, then picks a check by the
 * row's kind: fixed words, the row's choice list, the resolution parser or a number within the
 * row's range. Numbers are converted by player_setting_number, which does not depend on the C
 * locale. Apart from the constant table nothing is kept between calls, so their order does not
 * matter.
 */
#include "config/player_settings.h"

#include <charconv>
#include <cmath>
#include <string>

#include "config/psx_ir_presets.h"

namespace QuillfernV4 {

namespace {

// Exclusive: the longest accepted text is 255 bytes.
constexpr size_t kMaxValueLength = 256;
// Still a real limit to the range check: a finite value above 1e12 is refused.
constexpr double kUnbounded = 1e12;
constexpr int kMaxLines = 8640;
constexpr int kMinCappedLines = 240;
constexpr s32 kResolutionAuto = -2;

// A bool row gets 1 as its maximum whatever the caller passes, though validation of that kind
// compares words and does not look at the range.
constexpr PlayerSettingSpec display(const char *key, const char *label, int kind, double min = 0, double max = 0,
                                    const char *choices = "")
{
    return PlayerSettingSpec{"video", key, label, "Display", kind, min, kind == kPlayerSettingBool ? 1 : max, choices};
}

constexpr PlayerSettingSpec general(const char *section, const char *key, const char *label, int kind, double min = 0,
                                    double max = 0)
{
    return PlayerSettingSpec{section, key, label, "General", kind, min, kind == kPlayerSettingBool ? 1 : max, ""};
}

// Whole items only: "off,on" is not one of "off,on,fine".
bool is_valid_choice(const PlayerSettingSpec &row, std::string_view text)
{
    // Without this test an empty text would match the single empty item of a row that has no
    // choices.
    if (text.empty()) return false;
    std::string_view choices(row.choices);
    while (true) {
        const size_t comma = choices.find(',');
        // When no comma is left, substr takes the rest, so the last item is still compared before
        // the loop gives up.
        if (choices.substr(0, comma) == text) return true;
        if (comma == std::string_view::npos) return false;
        choices.remove_prefix(comma + 1);
    }
}

// Any resolution word but "auto", or a line count; the same parser the readers use.
bool is_valid_resolution(std::string_view text)
{
    // The parser takes a C string and would stop at an embedded NUL, leaving whatever follows it
    // unchecked.
    if (text.find('\0') != std::string_view::npos) return false;
    s32 value = 0;
    return psx_ir_parse(std::string(text).c_str(), &value) && value != kResolutionAuto;
}

bool is_line_cap_key(const PlayerSettingSpec &row)
{
    const std::string_view key(row.key);
    return key == "match_display_max_lines" || key == "supersample_disable_at_lines";
}

bool is_valid_number(const PlayerSettingSpec &row, std::string_view text)
{
    const std::optional<double> number = player_setting_number(text);
    if (!number) return false;
    const double value = *number;
    // The conversion accepts "nan" and "inf", and a NaN would pass both comparisons because each
    // is false for it.
    if (!std::isfinite(value) || value < row.min || value > row.max) return false;
    // Judged by value, not spelling: "30.0" and "3e1" are integers here, "30.5" is not.
    if (row.kind == kPlayerSettingInteger && std::floor(value) != value) return false;
    // For these keys 0 is accepted, 1 to 239 are refused, and 240 up to the row's maximum is
    // accepted.
    if (is_line_cap_key(row) && value != 0 && value < kMinCappedLines) return false;
    return true;
}

} // namespace

// The row count must equal kExtraPlayerSettingCount. Surplus rows do not compile, but missing ones
// would leave entries with null section and key pointers, from which player_setting_id cannot
// build a string.
const std::array<PlayerSettingSpec, kExtraPlayerSettingCount> kExtraPlayerSettings = {{
    display("antialiasing_mode", "Post-process antialiasing", kPlayerSettingChoice, 0, 0, "off,fxaa,fxaa_hq"),
    display("bloom", "Bloom strength (0-2)", kPlayerSettingReal, 0, 2),
    display("post_shader", "Post-effect chain (.pfx)", kPlayerSettingText),
    display("supersample", "Supersample multiplier (1-4)", kPlayerSettingReal, 1, 4),
    display("pgxp_tolerance", "PGXP tolerance (-1 disables clamp)", kPlayerSettingReal, -1, kUnbounded),
    display("pgxp_position_fallback", "PGXP position fallback", kPlayerSettingBool),
    display("pgxp_preserve_projection", "Preserve PGXP projection", kPlayerSettingBool),
    display("pgxp_depth_buffer", "PGXP depth buffer", kPlayerSettingBool),
    display("fmv_chroma_smoothing", "FMV chroma smoothing", kPlayerSettingBool),
    display("fmv_crop_to_picture", "Crop movies to the picture", kPlayerSettingBool),
    display("texture_lod", "Texture mipmaps", kPlayerSettingChoice, 0, 0, "off,mipmap"),
    display("anisotropic_filtering", "Anisotropic filtering (1-16)", kPlayerSettingInteger, 1, 16),
    display("accurate_blending", "Accurate blending", kPlayerSettingBool),
    display("dithering", "Dithering", kPlayerSettingChoice, 0, 0, "off,on,fine"),
    display("pgxp_color_correction", "PGXP color correction", kPlayerSettingBool),
    display("pgxp_seam", "PGXP seam correction", kPlayerSettingChoice, 0, 0, "off,fine,wide"),
    display("pgxp_depth_threshold", "PGXP depth threshold", kPlayerSettingReal, 0, kUnbounded),
    display("texture_window_batching", "Texture-window batching", kPlayerSettingBool),
    display("frame_generation_method", "Smooth-motion method", kPlayerSettingChoice, 0, 0, "redraw,reprojection"),
    display("dynamic_resolution_min", "Automatic-resolution floor", kPlayerSettingResolution),
    display("match_display_max_lines", "Display-match ceiling (0=none)", kPlayerSettingInteger, 0, kMaxLines),
    display("supersample_disable_at_lines", "Disable supersampling at height (0=never)", kPlayerSettingInteger, 0,
            kMaxLines),
    display("geometry_correction", "PGXP vertex correction", kPlayerSettingBool),
    display("perspective_texturing", "Perspective-correct textures", kPlayerSettingBool),
    general("runtime", "bios_hle_keep_intro", "Keep BIOS intro with kernel HLE", kPlayerSettingBool),
    general("audio", "buffer_ms", "Audio buffer (milliseconds)", kPlayerSettingInteger, 30, 500),
    general("controller", "anti_deadzone", "Analog anti-deadzone (0-32767)", kPlayerSettingInteger, 0, 32767),
    general("controller", "experimental_jogcon_force_feedback_invert", "Invert JogCon force feedback",
            kPlayerSettingBool),
    general("controller", "select_shortcuts", "Enable fallback Select shortcuts", kPlayerSettingBool),
}};

std::optional<double> player_setting_number(std::string_view text)
{
    // What the C library's string-to-double conversion takes as a decimal number: leading blanks
    // and a sign allowed, nothing left over, no range error. from_chars alone refuses the blanks
    // and the plus sign, and reads no hexadecimal in this format.
    const size_t start = text.find_first_not_of(" \t\v\f\r\n");
    if (start == std::string_view::npos) return std::nullopt;
    text.remove_prefix(start);
    if (text.front() == '+') {
        text.remove_prefix(1);
        // from_chars takes a minus sign itself, so "+-5" would otherwise be read as -5. A second
        // plus needs no test because from_chars refuses it.
        if (text.empty() || text.front() == '-') return std::nullopt;
    }
    double value = 0;
    const char *end = text.data() + text.size();
    const std::from_chars_result parsed = std::from_chars(text.data(), end, value, std::chars_format::general);
    // The end test refuses "2x" and also a trailing blank as in "2 "; the error code catches text
    // with no number and values out of range such as "1e999".
    if (parsed.ec != std::errc() || parsed.ptr != end) return std::nullopt;
    return value;
}

std::string player_setting_id(const PlayerSettingSpec &row)
{
    return std::string(row.section) + "." + row.key;
}

bool player_setting_valid(const PlayerSettingSpec &row, std::string_view text)
{
    // These two tests cover all kinds. They are the only limits on a text row, which may therefore
    // be empty.
    if (text.size() >= kMaxValueLength || text.find_first_of("\r\n") != std::string_view::npos) return false;
    switch (row.kind) {
    case kPlayerSettingBool: return text == "true" || text == "false";
    case kPlayerSettingText: return true;
    case kPlayerSettingChoice: return is_valid_choice(row, text);
    case kPlayerSettingResolution: return is_valid_resolution(text);
    case kPlayerSettingInteger:
    case kPlayerSettingReal: return is_valid_number(row, text);
    // The kind is a plain int, so a number outside the enumeration can get here and makes the
    // value invalid.
    default: return false;
    }
}

} // namespace QuillfernV4
