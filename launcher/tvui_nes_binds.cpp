// The launcher's NES bindings and the NES port's keybinds.ini.
#include "launcher/tvui_nes_binds.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "input/ini_text.h"
#include "launcher/launcher_ini_kv.h"
#include "launcher/tvui_family_binds_internal.h"

namespace {

// Holds keyboard bindings, light gun switches and camera keys in static tables and keeps them in
// step with an INI file. Loading sets the defaults, then a line reader that remembers the current
// section lays the file's values over them. Changes after that are written key by key, not as a
// whole file; only a missing file is composed in full. Most calls load the tables first, while
// setting the light gun switches goes straight to memory and file.
constexpr int kPlayers = TVUI_NES_PLAYERS;
constexpr int kKeys = TVUI_NES_KEYS;
constexpr int kCameraKeys = TVUI_NES_CAMERA_KEYS;
// Only the first two players have default keys, so a new file gets sections for these two alone.
constexpr int kDefaultPlayers = 2;
constexpr std::size_t kLineBuffer = 256;
constexpr std::size_t kSwitchValueCap = 15;

// The position is the key number of the public calls and the index into both default tables. The
// names are lower case because the reader lowers a key before looking it up.
const char *const kNesKbKeyName[kKeys] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const int kNesDefaultsP1[kKeys] = {82, 81, 80, 79, 29, 27, 40, 49};
const int kNesDefaultsP2[kKeys] = {26, 22, 4, 7, 14, 15, 49, 229};
// The order the NES port lists a player's keys in a new file (indices into kNesKbKeyName).
const int kRunnerOrder[kKeys] = {4, 5, 7, 6, 0, 1, 2, 3};

// Shares its order with kNesCameraDefaults and the camera index of the public calls.
const char *const kNesCameraKeyName[kCameraKeys] = {"look_up",  "look_down",      "look_left",     "look_right",
                                                    "roll_left", "roll_right",    "zoom_in",       "zoom_out",
                                                    "sprite_smaller", "sprite_larger", "reset", "toggle"};
const int kNesCameraDefaults[kCameraKeys] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};

const char *const kFileHead[] = {
    "# NES Controller Keybinds",
    "# Edit key names to customize. Use SDL key names.",
    "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right",
    "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift",
    "",
};
const char *const kGamepadHead[] = {
    "# Gamepad bindings (SDL game-controller button names).",
    "# Values may list multiple buttons separated by commas, e.g. \"a, b\".",
    "# Valid names: a b x y back start guide leftshoulder rightshoulder",
    "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).",
    "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.",
    "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).",
    "",
};
// Written only into a new file. The final empty string makes the blank line that ends each
// section.
const char *const kGamepadSection[] = {
    "a = a,b", "b = x,y", "select = back", "start = start", "up = dpup", "down = dpdown", "left = dpleft",
    "right = dpright", "deadzone = 16000", "analog = true", "",
};

int s_nes_binds[kPlayers][kKeys];
int s_nes_camera_binds[kCameraKeys];
// Records which camera keys the file named, so that loading can add just the absent ones.
bool s_nes_camera_seen[kCameraKeys];
int s_nes_zapper_mouse = 1;
int s_nes_zapper_crosshair = 1;
bool s_nes_binds_init = false;

// kNone stands for any section the launcher does not read; its lines are skipped.
enum class Section { kNone, kPlayer, kZapper, kCamera };

const char *path_or_default(const char *path) { return path && path[0] ? path : "keybinds.ini"; }

const char *true_false(int on) { return on ? "true" : "false"; }

int key_index(const char *const *names, int count, std::string_view key)
{
    for (int i = 0; i < count; ++i)
        if (key == names[i]) return i;
    return -1;
}

// Players 2 and 3 get 0 for each key, which means unbound. Memory only; nothing is written here.
void set_player_defaults(int player)
{
    for (int key = 0; key < kKeys; ++key)
        s_nes_binds[player][key] = player == 0 ? kNesDefaultsP1[key] : player == 1 ? kNesDefaultsP2[key] : 0;
}

void set_defaults()
{
    s_nes_zapper_mouse = 1;
    s_nes_zapper_crosshair = 1;
    for (int player = 0; player < kPlayers; ++player) set_player_defaults(player);
    for (int i = 0; i < kCameraKeys; ++i) {
        s_nes_camera_binds[i] = kNesCameraDefaults[i];
        // Cleared with the values, so a reload judges the camera keys by the file as it is now.
        s_nes_camera_seen[i] = false;
    }
}

// "Yes", "TRUE" and "1" give 1. Any other text gives 0, including "on" and an empty value, rather
// than keeping the default.
int switch_value(std::string_view value)
{
    const std::string lowered = ini_text::lower(value.substr(0, kSwitchValueCap));
    return lowered == "true" || lowered == "1" || lowered == "yes" ? 1 : 0;
}

// Carries the section and player from a header line to the value lines after it, so one Reader
// must see the whole text in order.
struct Reader {
    Section section = Section::kNone;
    int player = -1;

    // Expects a trimmed line that starts with "[". For "[player2]" the bracket closes at 8, the 7
    // characters from 1 on are "player2", and the player becomes 1. Names are compared with their
    // case.
    void header(std::string_view line)
    {
        const std::size_t close = line.find(']');
        // Without a closing bracket, the rest of the line is the name.
        const std::string_view name = line.substr(1, close == std::string_view::npos ? line.npos : close - 1);
        // An unknown header has to end the previous section: "[gamepad1]" holds keys such as "a"
        // and "start" too, which would otherwise overwrite the keyboard bindings of the last
        // player read.
        section = Section::kNone;
        for (int p = 0; p < kPlayers; ++p)
            if (name == "player" + std::to_string(p + 1)) {
                section = Section::kPlayer;
                player = p;
            }
        if (name == "zapper") section = Section::kZapper;
        if (name == "camera") section = Section::kCamera;
    }

    void value(std::string_view line)
    {
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return;
        // Only the key is lowered here; the value goes on with its case unchanged.
        const std::string key = ini_text::lower(ini_text::trim(line.substr(0, equals)));
        const std::string_view value = ini_text::trim(line.substr(equals + 1));
        if (section == Section::kPlayer) {
            const int k = key_index(kNesKbKeyName, kKeys, key);
            // An unknown key is ignored, and when a key is repeated the last line wins.
            if (k >= 0) s_nes_binds[player][k] = tvui_key_code_from_name(value);
        } else if (section == Section::kZapper) {
            if (key == "mouse") s_nes_zapper_mouse = switch_value(value);
            if (key == "crosshair") s_nes_zapper_crosshair = switch_value(value);
        } else if (section == Section::kCamera) {
            const int k = key_index(kNesCameraKeyName, kCameraKeys, key);
            if (k < 0) return;
            s_nes_camera_binds[k] = tvui_key_code_from_name(value);
            // Marked whatever code the name gave, so a camera key the user left unbound in the
            // file is not filled with its default.
            s_nes_camera_seen[k] = true;
        }
    }

    void line(std::string_view raw)
    {
        const std::string_view line = ini_text::trim(raw);
        if (line.empty() || line.front() == ';' || line.front() == '#') return;
        if (line.front() == '[')
            header(line);
        else
            value(line);
    }
};

void nes_kb_load_ini(std::string_view text)
{
    Reader reader;
    tvui_binds_for_each_piece(text, kLineBuffer, [&](std::string_view piece) { reader.line(piece); });
}

void append_line(std::string &text, std::string_view line) { text.append(line).push_back('\n'); }

void append_key(std::string &text, const char *key, int code)
{
    text.append(key).append(" = ").append(tvui_key_name(code)).push_back('\n');
}

// Composes a new file from the current tables, so it must run right after set_defaults. Section
// numbers count from 1: player 0 becomes "[player1]", whose first line is "a" with the name of key
// 29.
std::string default_file()
{
    std::string text;
    for (const char *line : kFileHead) append_line(text, line);
    for (int player = 0; player < kDefaultPlayers; ++player) {
        append_line(text, "[player" + std::to_string(player + 1) + "]");
        for (int k : kRunnerOrder) append_key(text, kNesKbKeyName[k], s_nes_binds[player][k]);
        append_line(text, "");
    }
    append_line(text, "[zapper]");
    append_line(text, "# Mouse as the Zapper light gun (default on for Zapper games):");
    append_line(text, "# left click = trigger, mouse position = aim.  Set false to disable.");
    append_line(text, std::string("mouse = ") + true_false(s_nes_zapper_mouse));
    append_line(text, "# Show a crosshair at the aim point (and hide the OS cursor).");
    append_line(text, std::string("crosshair = ") + true_false(s_nes_zapper_crosshair));
    append_line(text, "");
    append_line(text, "[camera]");
    append_line(text, "# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.");
    for (int i = 0; i < kCameraKeys; ++i) append_key(text, kNesCameraKeyName[i], s_nes_camera_binds[i]);
    append_line(text, "");
    for (const char *line : kGamepadHead) append_line(text, line);
    for (int player = 0; player < kDefaultPlayers; ++player) {
        append_line(text, "[gamepad" + std::to_string(player + 1) + "]");
        for (const char *line : kGamepadSection) append_line(text, line);
    }
    return text;
}

// Replaces one key of one section through the INI writer, the way each change after the first
// creation reaches the file.
void write_key(const char *path, const char *section, const char *key, int code)
{
    launcher_ini_kv_write(path, section, key, tvui_key_name(code));
}

// Writes what the table holds, so the table must be changed first.
void write_player_key(const char *path, int player, int key)
{
    const std::string section = "player" + std::to_string(player + 1);
    write_key(path, section.c_str(), kNesKbKeyName[key], s_nes_binds[player][key]);
}

void ensure_init(const char *path)
{
    if (!s_nes_binds_init) tvui_nes_binds_init(path);
}

} // namespace

extern "C" {

// A null name gives 0, the same as unbound.
int nes_kb_name_to_scancode(const char *name) { return name ? tvui_key_code_from_name(name) : 0; }

void tvui_nes_binds_init(const char *path)
{
    // Resolved once here, because the file helpers below are given the path as it stands.
    path = path_or_default(path);
    set_defaults();
    // Set whether or not the file can be read, so a failed load is not tried again on each call.
    s_nes_binds_init = true;
    std::string text;
    // There are three outcomes: a readable file is laid over the defaults and gains its missing
    // camera keys, a missing one is created, and one that exists but cannot be read is left alone
    // while the defaults serve in memory.
    if (tvui_binds_read_file(path, text)) {
        nes_kb_load_ini(text);
        for (int i = 0; i < kCameraKeys; ++i)
            if (!s_nes_camera_seen[i]) write_key(path, "camera", kNesCameraKeyName[i], s_nes_camera_binds[i]);
    } else if (tvui_binds_file_missing(path)) {
        tvui_binds_replace_file(path, default_file());
    }
}

int tvui_nes_binds_get(const char *path, int player, int key)
{
    ensure_init(path);
    if (player < 0 || player >= kPlayers || key < 0 || key >= kKeys) return 0;
    return s_nes_binds[player][key];
}

// The code is stored unchecked, and only this one key is rewritten. Loading comes first, since a
// later load would reset the table.
void tvui_nes_binds_set(const char *path, int player, int key, int code)
{
    ensure_init(path);
    if (player < 0 || player >= kPlayers || key < 0 || key >= kKeys) return;
    s_nes_binds[player][key] = code;
    write_player_key(path_or_default(path), player, key);
}

void tvui_nes_binds_reset(const char *path, int player)
{
    ensure_init(path);
    if (player < 0 || player >= kPlayers) return;
    set_player_defaults(player);
    // One write for each of the eight keys; for players 2 and 3 they carry the name of code 0.
    for (int key = 0; key < kKeys; ++key) write_player_key(path_or_default(path), player, key);
}

void tvui_nes_zapper_get(const char *path, int *mouse, int *crosshair)
{
    ensure_init(path);
    if (mouse) *mouse = s_nes_zapper_mouse;
    if (crosshair) *crosshair = s_nes_zapper_crosshair;
}

void tvui_nes_zapper_set(const char *path, int mouse, int crosshair)
{
    // If the store is still unloaded, the first load later resets these two variables and then
    // takes the values from the file written below.
    s_nes_zapper_mouse = mouse ? 1 : 0;
    s_nes_zapper_crosshair = crosshair ? 1 : 0;
    path = path_or_default(path);
    launcher_ini_kv_write(path, "zapper", "mouse", true_false(s_nes_zapper_mouse));
    launcher_ini_kv_write(path, "zapper", "crosshair", true_false(s_nes_zapper_crosshair));
}

int tvui_nes_camera_bind_get(const char *path, int index)
{
    ensure_init(path);
    // Out of range and unbound both answer 0, so a caller cannot tell them apart.
    return index >= 0 && index < kCameraKeys ? s_nes_camera_binds[index] : 0;
}

void tvui_nes_camera_bind_set(const char *path, int index, int code)
{
    ensure_init(path);
    if (index < 0 || index >= kCameraKeys) return;
    s_nes_camera_binds[index] = code;
    write_key(path_or_default(path), "camera", kNesCameraKeyName[index], code);
}

// Restores just the twelve camera keys, each with its own write; player keys and light gun
// switches stay.
void tvui_nes_camera_bind_reset(const char *path)
{
    ensure_init(path);
    for (int i = 0; i < kCameraKeys; ++i) {
        s_nes_camera_binds[i] = kNesCameraDefaults[i];
        write_key(path_or_default(path), "camera", kNesCameraKeyName[i], s_nes_camera_binds[i]);
    }
}

} // extern "C"
