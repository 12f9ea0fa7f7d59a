// The launcher's Genesis bindings and their sections of the Genesis port's settings.ini.
#include "launcher/tvui_genesis_binds.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/tvui_family_binds_internal.h"

namespace {

// Keeps a keyboard code and a pad binding for each player and button, and stores them as one
// section per player in a larger settings file. Loading resets both players and then overlays the
// lines found under their headers. A setter updates the table, rereads the file and merges that
// one player's section into it, leaving the other sections in place. The getters and setters load
// the table before they check their arguments, so the first call decides which file is loaded.
constexpr int kPlayers = TVUI_GENESIS_PLAYERS;
constexpr int kButtons = TVUI_GENESIS_BUTTONS;
constexpr std::size_t kLineBuffer = 512;

enum PadKind { kPadNone = 0, kPadButton = 1, kPadAxis = 2 };

// What code means depends on kind: a button number or an axis number. sign is -1 or 1 for an axis
// and 0 otherwise.
struct PadBind {
    int kind;
    int code;
    int sign;
};

// The order here is the button index: the three default tables below and the file's key and pad
// names all follow it.
const char *const kGenKeyName[kButtons] = {"Up", "Down", "Left", "Right", "A", "B",
                                           "C",  "Start", "X",   "Y",     "Z", "Mode"};
const int kGenDefaultKeyP1[kButtons] = {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42};
const int kGenDefaultKeyP2[kButtons] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};
const int kGenDefaultPad[kButtons] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

int s_key[kPlayers][kButtons];
PadBind s_pad[kPlayers][kButtons];
bool s_init = false;

const char *path_or_default(const char *path) { return path && path[0] ? path : "settings.ini"; }

bool valid(int player, int button) { return player >= 0 && player < kPlayers && button >= 0 && button < kButtons; }

bool is_blank_char(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_blanks(std::string_view s)
{
    while (!s.empty() && is_blank_char(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view trim_blanks(std::string_view s)
{
    s = skip_blanks(s);
    while (!s.empty() && is_blank_char(s.back())) s.remove_suffix(1);
    return s;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

void reset_player(int player)
{
    for (int b = 0; b < kButtons; ++b) {
        s_key[player][b] = player == 0 ? kGenDefaultKeyP1[b] : player == 1 ? kGenDefaultKeyP2[b] : 0;
        s_pad[player][b] = {kPadButton, kGenDefaultPad[b], 0};
    }
}

int button_of(std::string_view name)
{
    for (int b = 0; b < kButtons; ++b)
        if (name == kGenKeyName[b]) return b;
    return -1;
}

PadBind read_pad_value(std::string_view value)
{
    if (starts_with(value, "button:")) return {kPadButton, tvui_binds_leading_int(value.substr(7)), 0};
    if (!starts_with(value, "axis:")) return {kPadNone, 0, 0};
    // The prefix guarantees a colon. In "axis:3:-" the last one is at 6 and a minus follows,
    // giving axis 3, sign -1; in "axis:3" it is at 4 and a digit follows, giving sign 1.
    const std::size_t last_colon = value.rfind(':');
    const int sign = last_colon + 1 < value.size() && value[last_colon + 1] == '-' ? -1 : 1;
    return {kPadAxis, tvui_binds_leading_int(value.substr(5)), sign};
}

void read_key_line(int player, std::string_view line)
{
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return;
    const std::string_view key = trim_blanks(line.substr(0, equals));
    const std::string_view value = trim_blanks(line.substr(equals + 1));
    if (starts_with(key, "key.")) {
        const int b = button_of(key.substr(4));
        if (b >= 0) s_key[player][b] = tvui_binds_leading_int(value);
    } else if (starts_with(key, "pad.")) {
        const int b = button_of(key.substr(4));
        if (b >= 0) s_pad[player][b] = read_pad_value(value);
    }
}

int player_of_header(std::string_view line)
{
    // For "[input.p2]" the bracket is at 9, the name is the 8 characters between, and the result
    // is 1. A header without a closing bracket uses the rest of the line.
    const std::size_t close = line.find(']');
    const std::string_view name = line.substr(1, close == std::string_view::npos ? line.npos : close - 1);
    for (int p = 0; p < kPlayers; ++p)
        if (name == "input.p" + std::to_string(p + 1)) return p;
    return -1;
}

void gen_load_ini(const char *path)
{
    std::string text;
    if (!tvui_binds_read_file(path, text)) return;
    int player = -1;
    tvui_binds_for_each_piece(text, kLineBuffer, [&](std::string_view line) {
        line = skip_blanks(line);
        while (!line.empty() && (is_blank_char(line.back()) || line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#' || line.front() == ';') return;
        // Any other header gives -1, which switches off parsing until the next player section, so
        // equal key names in foreign sections are ignored.
        if (line.front() == '[')
            player = player_of_header(line);
        else if (player >= 0)
            read_key_line(player, line);
    });
}

// Writes the form read_pad_value reads: kind 2, code 3, sign -1 becomes "axis:3:-". A kind that is
// neither button nor axis is written as "none".
std::string pad_value(const PadBind &pad)
{
    if (pad.kind == kPadButton) return "button:" + std::to_string(pad.code);
    if (pad.kind == kPadAxis) return "axis:" + std::to_string(pad.code) + ":" + (pad.sign < 0 ? "-" : "+");
    return "none";
}

// The key is kept beside the finished text so that merging can find the old line to replace
// without parsing the new one.
struct NewLine {
    std::string key; // "key.Up", "pad.Up", ...
    std::string text;
};

std::vector<NewLine> player_lines(int player)
{
    std::vector<NewLine> lines;
    for (int b = 0; b < kButtons; ++b) {
        const std::string key = std::string("key.") + kGenKeyName[b];
        lines.push_back({key, key + " = " + std::to_string(s_key[player][b])});
    }
    for (int b = 0; b < kButtons; ++b) {
        const std::string key = std::string("pad.") + kGenKeyName[b];
        lines.push_back({key, key + " = " + pad_value(s_pad[player][b])});
    }
    return lines;
}

// The line sets key: after leading blanks, the key, optional blanks, then "=".
bool line_sets(std::string_view line, std::string_view key)
{
    line = skip_blanks(line);
    if (!starts_with(line, key)) return false;
    return skip_blanks(line.substr(key.size())).substr(0, 1) == "=";
}

bool is_blank_line(std::string_view line) { return trim_blanks(line).empty(); }

// Updates the section that starts at header, replacing lines in place and inserting those it
// lacks, so comments and unknown keys inside the section stay.
void merge_section(std::vector<std::string> &lines, std::size_t header, const std::vector<NewLine> &fresh)
{
    std::size_t end = header + 1;
    while (end < lines.size() && !starts_with(skip_blanks(lines[end]), "[")) ++end;
    for (const NewLine &line : fresh) {
        bool replaced = false;
        for (std::size_t i = header + 1; i < end && !replaced; ++i)
            if (line_sets(lines[i], line.key)) {
                lines[i] = line.text;
                replaced = true;
            }
        if (replaced) continue;
        // New lines go after the last non-blank line, so the gap before the next section is kept.
        // With the header at 0, one key at 1 and a blank at 2, at becomes 2.
        std::size_t at = header + 1;
        for (std::size_t i = header + 1; i < end; ++i)
            if (!is_blank_line(lines[i])) at = i + 1;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line.text);
        // The insertion pushed the next header down by one; without this the section's last line
        // would drop out of later searches.
        ++end;
    }
}

void gen_write_player(const char *path, int player)
{
    std::string text;
    if (!tvui_binds_read_file(path, text) && !tvui_binds_file_missing(path)) return;
    std::vector<std::string> lines;
    tvui_binds_for_each_piece(text, kLineBuffer, [&](std::string_view line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        lines.emplace_back(line);
    });
    const std::string header = "[input.p" + std::to_string(player + 1) + "]";
    const std::vector<NewLine> fresh = player_lines(player);
    // The line count stands for "no such section"; the closing bracket in header keeps p1 from
    // matching p10.
    std::size_t found = lines.size();
    for (std::size_t i = 0; i < lines.size() && found == lines.size(); ++i)
        if (starts_with(skip_blanks(lines[i]), header)) found = i;
    if (found < lines.size()) {
        merge_section(lines, found, fresh);
    } else {
        // Separates the new section with one blank line, unless the file is empty or already ends
        // in one.
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.push_back(header);
        for (const NewLine &line : fresh) lines.push_back(line.text);
    }
    std::string out;
    for (const std::string &line : lines) out.append(line).push_back('\n');
    tvui_binds_replace_file(path, out);
}

void ensure_init(const char *path)
{
    if (!s_init) tvui_genesis_binds_init(path);
}

} // namespace

extern "C" {

void tvui_genesis_binds_init(const char *path)
{
    for (int p = 0; p < kPlayers; ++p) reset_player(p);
    gen_load_ini(path_or_default(path));
    s_init = true;
}

int tvui_genesis_binds_get_key(const char *path, int player, int button)
{
    ensure_init(path);
    return valid(player, button) ? s_key[player][button] : 0;
}

void tvui_genesis_binds_get_pad(const char *path, int player, int button, int *kind, int *code, int *sign)
{
    ensure_init(path);
    const PadBind pad = valid(player, button) ? s_pad[player][button] : PadBind{kPadNone, 0, 0};
    if (kind) *kind = pad.kind;
    if (code) *code = pad.code;
    if (sign) *sign = pad.sign;
}

void tvui_genesis_binds_set_key(const char *path, int player, int button, int code)
{
    ensure_init(path);
    if (!valid(player, button)) return;
    // The key stays on other buttons that already use it; nothing here removes duplicates.
    s_key[player][button] = code;
    gen_write_player(path_or_default(path), player);
}

void tvui_genesis_binds_set_pad(const char *path, int player, int button, int kind, int code, int sign)
{
    ensure_init(path);
    if (!valid(player, button)) return;
    // Normalises the sign: 0 and positive values count as 1 on an axis, and other kinds store 0.
    s_pad[player][button] = {kind, code, kind == kPadAxis ? (sign < 0 ? -1 : 1) : 0};
    gen_write_player(path_or_default(path), player);
}

void tvui_genesis_binds_reset(const char *path, int player)
{
    ensure_init(path);
    if (player < 0 || player >= kPlayers) return;
    reset_player(player);
    gen_write_player(path_or_default(path), player);
}

} // extern "C"
