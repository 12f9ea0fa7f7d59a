// The launcher's Game Boy bindings and their lines of the port's runtime_prefs.ini.
#include "launcher/tvui_gb_binds.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "input/ini_text.h"
#include "launcher/tvui_family_binds_internal.h"

namespace {

// Holds an action-by-slot table of keys, loads it from matching lines of a shared preferences file
// and writes changes back into those lines. Loading applies defaults, then the file, then removes
// duplicates; the public calls load the table when they first need it. A setter clears the key
// wherever it was, stores it, then rereads the file and merges the table's sixteen lines into it,
// so lines that belong to others survive.
constexpr int kActions = TVUI_GB_ACTIONS;
constexpr int kSlots = TVUI_GB_SLOTS;
constexpr int kCodeEnd = 512;
constexpr std::size_t kLineBuffer = 256;

const char *const kGbActionName[kActions] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const int kGbDefaults[kActions][kSlots] = {{82, 26}, {81, 22}, {80, 4}, {79, 7}, {29, 13}, {27, 14}, {40, 0}, {42, 229}};

int s_gb_binds[kActions][kSlots];
bool s_gb_binds_init = false;

bool is_blank_char(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_blanks(std::string_view s)
{
    while (!s.empty() && is_blank_char(s.front())) s.remove_prefix(1);
    return s;
}

// Action 4, slot 1 gives "keyboard.a.1"; loading and writing both build keys here, so they agree
// on the spelling.
std::string key_of(int action, int slot)
{
    return std::string("keyboard.") + kGbActionName[action] + "." + std::to_string(slot);
}

void set_defaults()
{
    for (int a = 0; a < kActions; ++a)
        for (int s = 0; s < kSlots; ++s) s_gb_binds[a][s] = kGbDefaults[a][s];
}

void read_line(std::string_view line)
{
    line = skip_blanks(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') return;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return;
    std::string_view key = line.substr(0, equals);
    while (!key.empty() && ini_text::is_space(key.back())) key.remove_suffix(1);
    const std::string_view value = ini_text::trim(line.substr(equals + 1));
    for (int a = 0; a < kActions; ++a)
        for (int s = 0; s < kSlots; ++s) {
            if (key != key_of(a, s)) continue;
            // "key:" without digits gives 0, unbound. A value in neither form leaves the entry as
            // it was.
            if (value.substr(0, 4) == "key:")
                s_gb_binds[a][s] = tvui_binds_leading_int(value.substr(4));
            else if (value == "none")
                s_gb_binds[a][s] = 0;
        }
}

void gb_load_prefs(const char *path)
{
    std::string text;
    if (!tvui_binds_read_file(path, text)) return;
    tvui_binds_for_each_piece(text, kLineBuffer, read_line);
}

// Whether the occurrence at (a, s) is preferred to the one at (b, t) when both hold the same key:
// one the player chose (not its position's default) first, then the primary slot, then the lower
// action.
bool preferred(int a, int s, int b, int t)
{
    // If the file puts 82 on a, slot 0, that entry differs from its default 29 while up still has
    // its default 82, so a keeps the key and up loses it.
    const bool a_chosen = s_gb_binds[a][s] != kGbDefaults[a][s];
    const bool b_chosen = s_gb_binds[b][t] != kGbDefaults[b][t];
    if (a_chosen != b_chosen) return a_chosen;
    if (s != t) return s < t;
    return a < b;
}

void keep_one_of(int code)
{
    int best_a = -1;
    int best_s = -1;
    for (int a = 0; a < kActions; ++a)
        for (int s = 0; s < kSlots; ++s)
            if (s_gb_binds[a][s] == code && (best_a < 0 || preferred(a, s, best_a, best_s))) {
                best_a = a;
                best_s = s;
            }
    // The winner is known only after the whole table has been compared, so clearing takes a second
    // pass.
    for (int a = 0; a < kActions; ++a)
        for (int s = 0; s < kSlots; ++s)
            if (s_gb_binds[a][s] == code && (a != best_a || s != best_s)) s_gb_binds[a][s] = 0;
}

void remove_duplicates()
{
    // Zero is skipped because many entries may be unbound at once; the first call for a key leaves
    // one holder, so later calls for it change nothing.
    for (int a = 0; a < kActions; ++a)
        for (int s = 0; s < kSlots; ++s)
            if (s_gb_binds[a][s] != 0) keep_one_of(s_gb_binds[a][s]);
}

bool line_sets(std::string_view line, std::string_view key)
{
    line = skip_blanks(line);
    if (line.substr(0, key.size()) != key) return false;
    // Requiring "=" after the key stops "keyboard.a.1" from matching a line for "keyboard.a.10".
    return skip_blanks(line.substr(key.size())).substr(0, 1) == "=";
}

void gb_write_prefs(const char *path)
{
    if (!path) return;
    std::string text;
    // Reads the file anew, so unrelated lines changed since loading are kept; a missing file
    // counts as empty.
    if (!tvui_binds_read_file(path, text) && !tvui_binds_file_missing(path)) return;
    std::vector<std::string> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        // Splits whole lines rather than 255-byte pieces, so a long foreign line is written back
        // unbroken.
        const std::size_t feed = rest.find('\n');
        std::string_view line = rest.substr(0, feed);
        rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
        if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
    }
    for (int a = 0; a < kActions; ++a)
        for (int s = 0; s < kSlots; ++s) {
            const std::string key = key_of(a, s);
            const int code = s_gb_binds[a][s];
            const std::string fresh = key + (code != 0 ? "=key:" + std::to_string(code) : std::string("=none"));
            bool replaced = false;
            for (std::string &line : lines)
                if (!replaced && line_sets(line, key)) {
                    line = fresh;
                    replaced = true;
                }
            if (!replaced) lines.push_back(fresh);
        }
    std::string out;
    for (const std::string &line : lines) out.append(line).push_back('\n');
    tvui_binds_replace_file(path, out);
}

void ensure_init(const char *path)
{
    if (!s_gb_binds_init) tvui_gb_binds_init(path);
}

bool valid(int action, int slot) { return action >= 0 && action < kActions && slot >= 0 && slot < kSlots; }

} // namespace

extern "C" {

void tvui_gb_binds_init(const char *path)
{
    set_defaults();
    if (path) gb_load_prefs(path);
    // Has to follow the file, since a key read for one action may still be another's default.
    remove_duplicates();
    s_gb_binds_init = true;
}

int tvui_gb_binds_get_slot(const char *path, int action, int slot)
{
    ensure_init(path);
    return valid(action, slot) ? s_gb_binds[action][slot] : 0;
}

int tvui_gb_binds_get(const char *path, int action) { return tvui_gb_binds_get_slot(path, action, 0); }

void tvui_gb_binds_set_slot(const char *path, int action, int slot, int code)
{
    if (!valid(action, slot) || code < 0 || code >= kCodeEnd) return;
    ensure_init(path);
    // Clears former holders before storing, the target included, so the key ends up in one place;
    // 0 skips this, as unbinding must not disturb other entries.
    if (code != 0)
        for (int a = 0; a < kActions; ++a)
            for (int s = 0; s < kSlots; ++s)
                if (s_gb_binds[a][s] == code) s_gb_binds[a][s] = 0;
    s_gb_binds[action][slot] = code;
    gb_write_prefs(path);
}

void tvui_gb_binds_set(const char *path, int action, int code) { tvui_gb_binds_set_slot(path, action, 0, code); }

void tvui_gb_binds_reset(const char *path)
{
    // Loads first so that the flag is set; otherwise the next getter would run init and could
    // replace the defaults with the file's values.
    ensure_init(path);
    set_defaults();
    gb_write_prefs(path);
}

} // extern "C"
