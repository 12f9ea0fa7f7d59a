// The Super Nintendo family's settings in config.ini: one table of rows (section, key, field, kind,
// the game's switch that offers it, range) read by a line reader and written back key by key.
#include "launcher/launcher_settings_ini.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "input/ini_text.h"
#include "launcher/launcher_ini_kv.h"

namespace {

using ini_text::equals_nocase;
using ini_text::trim;

// Picks the reader in parse_value and the writer in changed_value, so a new kind needs a case in
// both.
enum class Kind { kInteger, kSwitch, kText, kOutputMethod, kVsync, kAspect };

using Gate = s32 TalvikLauncherCGameInfo::*;

// One setting tied to its INI line. The byte offset lets the same loops read, compare and write
// any field without code per setting.
struct Row {
    const char *section;
    const char *key;
    // Numeric rows must point at an s32 field, because int_field reads and writes exactly that
    // type at this offset.
    std::size_t offset; // of the field in TalvikLauncherCSettings
    std::size_t text_cap; // the field's size for text rows, else 0
    Kind kind;
    Gate gate; // null: always offered
    int min;
    int max;
};

using S = TalvikLauncherCSettings;
using G = TalvikLauncherCGameInfo;

// Numeric rows get a text_cap of 0. TEXT_ROW takes the capacity from the field itself, so resizing
// the array in the settings block needs no change here.
#define INT_ROW(sec, key, field, kind, gate, lo, hi) {sec, key, offsetof(S, field), 0, kind, gate, lo, hi}
#define TEXT_ROW(sec, key, field, gate) {sec, key, offsetof(S, field), sizeof(S::field), Kind::kText, gate, 0, 0}

// Table order is also the order in which launcher_settings_save writes the keys. The range applies
// to word kinds too: on saving it keeps the value inside the word list.
const Row kRows[] = {
    INT_ROW("Graphics", "WindowScale", window_scale, Kind::kInteger, nullptr, 1, 8),
    INT_ROW("Graphics", "Fullscreen", fullscreen, Kind::kInteger, nullptr, 0, 2),
    INT_ROW("Graphics", "IgnoreAspectRatio", ignore_aspect_ratio, Kind::kSwitch, nullptr, 0, 1),
    INT_ROW("Graphics", "LinearFiltering", linear_filtering, Kind::kSwitch, nullptr, 0, 1),
    INT_ROW("Graphics", "OutputMethod", output_method, Kind::kOutputMethod, nullptr, 0, 2),
    TEXT_ROW("Graphics", "Shader", shader_path, &G::shader_offered),
    INT_ROW("Graphics", "DisplayAspect", aspect, Kind::kAspect, &G::display_aspect_offered, 0, 2),
    INT_ROW("Graphics", "FrameBlend", frame_blend, Kind::kSwitch, &G::frame_blend_offered, 0, 1),
    INT_ROW("Graphics", "VSync", vsync, Kind::kVsync, &G::vsync_offered, 1, 3),
    TEXT_ROW("Graphics", "Renderer", renderer_id, &G::renderer_choice_offered),
    INT_ROW("Sound", "EnableAudio", enable_audio, Kind::kSwitch, nullptr, 0, 1),
    INT_ROW("Sound", "AudioFreq", audio_freq, Kind::kInteger, nullptr, 8000, 96000),
    INT_ROW("Sound", "Volume", volume, Kind::kInteger, nullptr, 0, 100),
    INT_ROW("Sound", "Msu1Enabled", msu1_enabled, Kind::kSwitch, &G::msu1_offered, 0, 1),
    TEXT_ROW("Sound", "Msu1Dir", msu1_dir, &G::msu1_offered),
    INT_ROW("General", "SkipLauncher", skip_launcher, Kind::kSwitch, nullptr, 0, 1),
    INT_ROW("General", "RunAhead", run_ahead, Kind::kInteger, &G::run_ahead_offered, 0, 4),
    INT_ROW("Rewind", "Enabled", rewind_enabled, Kind::kSwitch, &G::rewind_offered, 0, 1),
    INT_ROW("Rewind", "Depth", rewind_depth, Kind::kInteger, &G::rewind_offered, 1, 600),
    INT_ROW("Rewind", "Interval", rewind_interval, Kind::kInteger, &G::rewind_offered, 1, 60),
    INT_ROW("Controller", "SourceP1", input_source[0], Kind::kInteger, nullptr, 0, 2),
    INT_ROW("Controller", "SourceP2", input_source[1], Kind::kInteger, nullptr, 0, 2),
    INT_ROW("GamepadMap", "Deadzone", deadzone[0], Kind::kInteger, nullptr, 0, 100),
    INT_ROW("GamepadMap", "DeadzoneP2", deadzone[1], Kind::kInteger, nullptr, 0, 100),
    TEXT_ROW("Controller", "GuidP1", pad_guid[0], nullptr),
    TEXT_ROW("Controller", "GuidP2", pad_guid[1], nullptr),
};

#undef INT_ROW
#undef TEXT_ROW

// Adding or removing a row has to be matched here and in the count the header gives.
static_assert(std::size(kRows) == 26);

struct Word {
    const char *text;
    int value;
};

// Saving uses the value as an index into this list, so entry n must hold value n.
const Word kOutputMethods[] = {{"SDL", 0}, {"SDL-Software", 1}, {"OpenGL", 2}};
// Several spellings read as the same value, but changed_value writes just one of them: "true"
// loads as 1 and a changed setting of 1 is saved as "1".
const Word kVsyncWords[] = {{"1", 1}, {"true", 1}, {"0", 2}, {"false", 2}, {"adaptive", 3}};
const Word kAspectWords[] = {{"4:3", 0}, {"CRT", 0}, {"0", 0}, {"8:7", 1}, {"SquarePixels", 1}, {"1", 1},
                             {"1:1", 2}, {"SquareFrame", 2}, {"2", 2}};

// Longer lines are skipped whole by the loader rather than cut, so half a value is never read.
constexpr std::size_t kLineMax = 2047;
constexpr std::size_t kSectionMax = 63;

const char *config_path(const G *game)
{
    // A null path and an empty one both fall back to the default name.
    return game->config_ini_path && game->config_ini_path[0] ? game->config_ini_path : "config.ini";
}

bool offered(const Row &row, const G *game) { return !row.gate || game->*row.gate != 0; }

s32 *int_field(S *settings, const Row &row)
{
    return reinterpret_cast<s32 *>(reinterpret_cast<char *>(settings) + row.offset);
}

s32 int_field(const S *settings, const Row &row)
{
    s32 value;
    // Copies the bytes out, so the const block is read without forming an s32 pointer into it.
    std::memcpy(&value, reinterpret_cast<const char *>(settings) + row.offset, sizeof value);
    return value;
}

char *text_field(S *settings, const Row &row) { return reinterpret_cast<char *>(settings) + row.offset; }

const char *text_field(const S *settings, const Row &row)
{
    return reinterpret_cast<const char *>(settings) + row.offset;
}

bool parse_integer(std::string_view text, int &out)
{
    long long value = 0;
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The whole text has to be a number: "12x" stops early and is refused, as is an empty text.
    // The 32-bit check comes before the cast, so a huge number fails instead of wrapping.
    if (text.empty() || error != std::errc() || stop != end || value < INT32_MIN || value > INT32_MAX) return false;
    out = static_cast<int>(value);
    return true;
}

// Compares without regard to case and leaves out alone when no word matches.
template <std::size_t N> bool parse_word(std::string_view text, const Word (&words)[N], int &out)
{
    for (const Word &word : words) {
        if (!equals_nocase(text, word.text)) continue;
        out = word.value;
        return true;
    }
    return false;
}

bool parse_value(const Row &row, std::string_view text, int &out)
{
    switch (row.kind) {
    case Kind::kSwitch:
        if (equals_nocase(text, "true") || equals_nocase(text, "false")) {
            out = equals_nocase(text, "true") ? 1 : 0;
            return true;
        }
        // A switch may also be a number, and its row's range of 0 to 1 then lets "1" through and
        // refuses "2".
        [[fallthrough]];
    case Kind::kInteger:
        // The number is stored in out before the range test, so a caller may use out only when the
        // answer is true.
        return parse_integer(text, out) && out >= row.min && out <= row.max;
    case Kind::kOutputMethod:
        return parse_word(text, kOutputMethods, out);
    case Kind::kVsync:
        return parse_word(text, kVsyncWords, out);
    case Kind::kAspect:
        return parse_word(text, kAspectWords, out);
    case Kind::kText:
        break;
    }
    return false;
}

const Row *find_row(std::string_view section, std::string_view key)
{
    for (const Row &row : kRows)
        if (equals_nocase(section, row.section) && equals_nocase(key, row.key)) return &row;
    return nullptr;
}

void read_setting(S *settings, const Row &row, std::string_view value)
{
    if (row.kind == Kind::kText) {
        // A length equal to the capacity is refused as well, since the terminator needs the last
        // byte: a field of 16 takes at most 15 characters.
        if (value.size() >= row.text_cap) return;
        char *field = text_field(settings, row);
        std::memcpy(field, value.data(), value.size());
        field[value.size()] = '\0';
        return;
    }
    // Trailing comments are cut from numbers and words only, so "2 ; big" reads as 2. Text rows
    // returned above keep '#' and ';', which may be part of a path.
    value = trim(value.substr(0, value.find_first_of("#;")));
    int parsed = 0;
    if (parse_value(row, value, parsed)) *int_field(settings, row) = parsed;
}

// Takes the file one line at a time. The section name is the only state carried between lines, so
// lines must arrive in file order.
struct Reader {
    S *settings;
    const G *game;
    std::string section;

    void line(std::string_view text)
    {
        text = trim(text);
        if (text.empty() || text.front() == '#' || text.front() == ';') return;
        if (text.front() == '[') {
            const std::size_t close = text.find(']');
            // For "[Sound]" the bracket closes at index 6, so 5 characters from index 1 are taken.
            // Without a closing bracket the section becomes empty, which matches no row, and the
            // keys below are ignored until the next header.
            section = close == std::string_view::npos ? std::string() : std::string(trim(text.substr(1, close - 1)));
            if (section.size() > kSectionMax) section.resize(kSectionMax);
            return;
        }
        // Splits at the first '=', so a text value may contain further ones.
        const std::size_t eq = text.find('=');
        if (eq == std::string_view::npos) return;
        const Row *row = find_row(section, trim(text.substr(0, eq)));
        // Each match overwrites the field, so the last valid line wins when a key appears twice.
        if (row && offered(*row, game)) read_setting(settings, *row, trim(text.substr(eq + 1)));
    }
};

bool text_ends_within(const char *field, std::size_t cap) { return std::memchr(field, '\0', cap) != nullptr; }

// The text a changed row is written as; none when it is not to be written.
std::optional<std::string> changed_value(const Row &row, const S *now, const S *before)
{
    if (row.kind == Kind::kText) {
        const char *text = text_field(now, row);
        const char *old = text_field(before, row);
        // strcmp and strpbrk below need a terminator inside the field, so both copies are checked
        // first.
        if (!text_ends_within(text, row.text_cap) || !text_ends_within(old, row.text_cap)) return std::nullopt;
        // A line break in the value would spill into a new line of the INI file, so such a text is
        // not written.
        if (std::strcmp(text, old) == 0 || std::strpbrk(text, "\r\n")) return std::nullopt;
        return text;
    }
    const s32 value = int_field(now, row);
    // Besides validating, the range test protects the array index used for the output method
    // below.
    if (value == int_field(before, row) || value < row.min || value > row.max) return std::nullopt;
    switch (row.kind) {
    case Kind::kOutputMethod:
        return kOutputMethods[value].text;
    case Kind::kVsync:
        return value == 2 ? "0" : value == 3 ? "adaptive" : "1";
    case Kind::kAspect:
        return value == 0 ? "4:3" : value == 1 ? "8:7" : "1:1";
    default:
        // Integers and switches are both written as digits, so a switch turned on is saved as "1",
        // which parse_value accepts.
        return std::to_string(value);
    }
}

} // namespace

extern "C" {

bool launcher_settings_supported(const TalvikLauncherCGameInfo *game)
{
    return game && game->system_name && equals_nocase(game->system_name, "SUPER NINTENDO");
}

void launcher_settings_load(TalvikLauncherCSettings *settings, const TalvikLauncherCGameInfo *game)
{
    // Null arguments and other consoles return before the file is touched.
    if (!settings || !launcher_settings_supported(game)) return;
    std::size_t size = 0;
    char *text = read_whole(config_path(game), &size);
    // With no file content to read, the settings keep the values the caller put in.
    if (!text) return;
    Reader reader{settings, game, {}};
    const std::string_view all(text, size);
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\n', start);
        // The last line may lack a newline; it then ends at the end of the buffer.
        if (end == std::string_view::npos) end = all.size();
        if (end - start <= kLineMax) reader.line(all.substr(start, end - start));
        start = end + 1;
    }
    // The buffer belongs to this function, and the reader copies what it keeps, so it can go once
    // the loop ends.
    std::free(text);
}

void launcher_settings_save(const TalvikLauncherCSettings *settings, const TalvikLauncherCSettings *at_start,
                            const TalvikLauncherCGameInfo *game)
{
    if (!settings || !at_start || !launcher_settings_supported(game)) return;
    const char *path = config_path(game);
    for (const Row &row : kRows) {
        if (!offered(row, game)) continue;
        // Comparing with the block taken at start means that a key the user did not change is not
        // rewritten.
        if (const std::optional<std::string> value = changed_value(row, settings, at_start))
            launcher_ini_kv_write(path, row.section, row.key, value->c_str());
    }
    // These keys have no row in the table: they are derived from the input source and written only
    // when it changed. Moving player 2 from the gamepad to another source writes "EnableGamepad2"
    // as "false".
    const char *const enable_keys[] = {"EnableGamepad1", "EnableGamepad2"};
    for (int player = 0; player < 2; ++player)
        if (settings->input_source[player] != at_start->input_source[player])
            launcher_ini_kv_write(path, "GamepadMap", enable_keys[player],
                                  settings->input_source[player] == TALVIK_SOURCE_GAMEPAD ? "true" : "false");
}

} // extern "C"
