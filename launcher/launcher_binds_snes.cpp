// The SNES pads' entries of the sibling port's config.ini: each player's twelve gamepad button
// names in "GamepadMap" ("Controls", "ControlsP2") and one "Controller.<guid>" section per
// remembered pad. Every change goes through the INI key/value writer, so the port's other
// settings stay as they are.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "input/ini_text.h"
#include "launcher/launcher_binds_internal.h"
#include "launcher/launcher_ini_kv.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_platform.h"
#include "launcher/tvui_family_binds_internal.h"

namespace {

using ini_text::equals_nocase;

constexpr int kPlayers = 2;
constexpr int kInputs = 12;
constexpr std::size_t kNameCap = 47;
// Twelve names of at most 47 characters and eleven two-character separators come to 564 + 22 =
// 586, so a full list fits with room to spare.
constexpr std::size_t kControlsCap = 767;
constexpr int kGuidCap = 40;
// Used when a pad's section has no saved Deadzone.
constexpr int kDefaultDeadzone = 10;
// Shown on screen only. In the file an unbound input is an empty piece between commas.
constexpr char kUnbound[] = "(unbound)";

using Names = std::array<std::string, kInputs>;

// The config order: Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R.
const char *const kSnesGamepadDefaultControls[kInputs] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight",
                                                          "Back",   "Start",    "B",        "A",
                                                          "Y",      "X",        "Lb",       "Rb"};
// The config position of each of the launcher's SNES inputs (Up, Down, Left, Right, A, B, X, Y, L,
// R, Start, Select).
constexpr int kSnesUiToGamepadConfig[kInputs] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

// The names a pad binding writes, by SDL gamepad button.
const char *const kButtonName[] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",    "L3",
                                   "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};
// SDL's axis numbers for the two triggers, the only axes the map has names for.
constexpr int kLeftTriggerAxis = 4;
constexpr int kRightTriggerAxis = 5;

// Looked up on each use, so a changed path takes effect with the next read or write.
const char *config_path()
{
    return g_launcher_config_path && g_launcher_config_path[0] ? g_launcher_config_path : "config.ini";
}

const char *map_key(int player) { return player == 2 ? "ControlsP2" : "Controls"; }

bool snes_player(const LauncherModel *model, int player)
{
    return player >= 1 && player <= kPlayers && lb_console_is(model, "snes");
}

// Indexes with player - 1, so the player must be checked first.
const char *seat_guid(const LauncherModel *model, int player) { return model->settings.pad_guid[player - 1]; }

// Dropping '\r' matters because lines are split at '\n' alone, so a file with CRLF endings leaves
// one at the end of each line.
std::string_view trim_line(std::string_view s)
{
    const auto junk = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && junk(s.front())) s.remove_prefix(1);
    while (!s.empty() && junk(s.back())) s.remove_suffix(1);
    return s;
}

// Calls fn with each line, without its '\n', until fn returns true. A last line without a newline
// is still passed, and a final newline adds no empty line: "a\nb" gives two lines, "a\n" gives
// one.
template <typename Fn> void for_each_line(std::string_view text, Fn &&fn)
{
    while (!text.empty()) {
        const std::size_t feed = text.find('\n');
        if (fn(text.substr(0, feed))) return;
        text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    }
}

// The line must start with '['. For "[GamepadMap] x" the bracket closes at index 11, so the 10
// characters after the first are returned. Without a closing bracket the rest of the line is the
// name.
std::string_view header_name(std::string_view line)
{
    const std::size_t close = line.find(']');
    return line.substr(1, close == std::string_view::npos ? line.npos : close - 1);
}

// Lays a comma list over the names already present. Text from '#' on is dropped, and a blank value
// changes nothing, so the defaults stand.
void put_pieces(std::string_view value, Names &names)
{
    value = value.substr(0, value.find('#'));
    if (trim_line(value).empty()) return;
    // An empty piece clears its name, while positions past the end of the list keep theirs. For
    // example, "A,,B" sets the first to A, empties the second, sets the third to B and leaves the
    // other nine. Pieces after the twelfth are ignored.
    for (int i = 0; i < kInputs; ++i) {
        const std::size_t comma = value.find(',');
        names[i] = std::string(ini_text::trim(value.substr(0, comma)).substr(0, kNameCap));
        if (comma == std::string_view::npos) return;
        value.remove_prefix(comma + 1);
    }
}

// Starts from the defaults, so a missing file, section or key still yields twelve usable names.
Names read_map(int player)
{
    Names names;
    for (int i = 0; i < kInputs; ++i) names[i] = kSnesGamepadDefaultControls[i];
    std::string text;
    if (!tvui_binds_read_file(config_path(), text)) return names;
    bool in_map = false;
    for_each_line(text, [&](std::string_view raw) {
        const std::string_view line = trim_line(raw);
        if (line.empty() || line.front() == '#') return false;
        if (line.front() == '[') {
            // Decided afresh at each header, so the same key in another section is not taken for
            // the map.
            in_map = equals_nocase(header_name(line), "GamepadMap");
            return false;
        }
        const std::size_t equals = line.find('=');
        if (!in_map || equals == std::string_view::npos ||
            !equals_nocase(ini_text::trim(line.substr(0, equals)), map_key(player)))
            return false;
        put_pieces(line.substr(equals + 1), names);
        // Stops at the first matching key even if its value was blank; a repeated key further down
        // is not read.
        return true;
    });
    return names;
}

// Writes all twelve names each time, since one key holds them all. An empty name keeps its place,
// as in "DpadUp, , DpadLeft". Even with every input unbound the commas remain, so put_pieces does
// not take the value for a blank one and bring the defaults back.
void write_map(int player, const Names &names)
{
    std::string joined;
    for (int i = 0; i < kInputs; ++i) joined.append(i ? ", " : "").append(names[i]);
    if (joined.size() > kControlsCap) joined.resize(kControlsCap);
    launcher_ini_kv_write(config_path(), "GamepadMap", map_key(player), joined.c_str());
}

std::string section_of(const char *guid) { return std::string("Controller.") + guid; }

// The non-empty value of key in the pad's section.
bool controller_value(const char *guid, const char *key, std::string &out)
{
    // Cleared first, because callers reuse one string for several keys and must not see the
    // previous value after a miss.
    out.clear();
    std::string text;
    if (!tvui_binds_read_file(config_path(), text)) return false;
    const std::string section = section_of(guid);
    bool inside = false;
    for_each_line(text, [&](std::string_view raw) {
        const std::string_view line = ini_text::trim(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';') return false;
        if (line.front() == '[') {
            inside = equals_nocase(header_name(line), section);
            return false;
        }
        const std::size_t equals = line.find('=');
        if (!inside || equals == std::string_view::npos || !equals_nocase(ini_text::trim(line.substr(0, equals)), key))
            return false;
        out = std::string(ini_text::trim(line.substr(equals + 1)));
        // The first match ends the search, even when its value is empty.
        return true;
    });
    // An empty value counts as missing. Deleting a profile relies on this, as it empties the keys
    // instead of removing them.
    return !out.empty();
}

void write_controller(const char *guid, const char *key, const char *value)
{
    launcher_ini_kv_write(config_path(), section_of(guid).c_str(), key, value);
}

// Writes at most LM_BINDING_LABEL_CAP bytes to out, terminator included. Shoulder, trigger and
// stick names match in any case, so "lb" and "L1" both show as "L1". D-pad names must match
// exactly, and any other name is shown as the file has it.
void pad_label(const std::string &name, char *out)
{
    struct Shown {
        const char *name;
        const char *label;
    };
    static const Shown kNoCase[] = {{"Lb", "L1"}, {"L1", "L1"}, {"Rb", "R1"}, {"R1", "R1"},
                                    {"L2", "L2"}, {"R2", "R2"}, {"L3", "L3"}, {"R3", "R3"}};
    static const Shown kExact[] = {{"DpadUp", "D-Pad Up"}, {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"},
                                   {"DpadRight", "D-Pad Right"}};
    const char *label = name.empty() ? kUnbound : name.c_str();
    for (const Shown &shown : kNoCase)
        if (equals_nocase(name, shown.name)) label = shown.label;
    for (const Shown &shown : kExact)
        if (name == shown.name) label = shown.label;
    std::snprintf(out, LM_BINDING_LABEL_CAP, "%s", label);
}

// The name a pad binding writes; null when the control has none.
const char *binding_name(int kind, int id, int sign)
{
    // The id indexes the table directly, so button 9 gives "Lb". Of the axes, only the two
    // triggers in the positive direction have a name; stick movements end in null.
    if (kind == 1 && id >= 0 && id < static_cast<int>(std::size(kButtonName))) return kButtonName[id];
    if (kind == 2 && sign >= 0 && id == kLeftTriggerAxis) return "L2";
    if (kind == 2 && sign >= 0 && id == kRightTriggerAxis) return "R2";
    return nullptr;
}

// The order matters: snes_player proves the player in range before seat_guid indexes with it.
bool with_pad(const LauncherModel *model, int player) { return snes_player(model, player) && seat_guid(model, player)[0]; }

bool gamepad_player(const LauncherModel *model, int player)
{
    return model->settings.input_source[player - 1] == TALVIK_SOURCE_GAMEPAD;
}

// The first listed pad with a GUID that the other player, when on a gamepad, does not use.
int free_pad(const LauncherModel *model, int player, const LauncherGamepadInfo *pads, int count)
{
    const int other = player == 1 ? 2 : 1;
    for (int i = 0; i < count; ++i) {
        char guid[kGuidCap];
        // strnlen bounds the read to the record's field, which may lack a terminator; the copy is
        // then terminated and can be compared.
        ini_text::copy_cut(guid, sizeof guid, std::string_view(pads[i].guid, strnlen(pads[i].guid, sizeof pads[i].guid)));
        if (!guid[0]) continue;
        // A GUID left on a player who is not on a gamepad does not reserve the pad.
        if (gamepad_player(model, other) && std::string_view(seat_guid(model, other)) == guid) continue;
        return i;
    }
    return -1;
}

// Index of the first listed pad with this GUID, or -1. The GUID must not be empty, or a listed pad
// without one would match.
int listed_with_guid(const char *guid, const LauncherGamepadInfo *pads, int count)
{
    for (int i = 0; i < count; ++i)
        if (std::string_view(pads[i].guid, strnlen(pads[i].guid, sizeof pads[i].guid)) == guid) return i;
    return -1;
}

} // namespace

// Goes through the position table because the launcher and the file order the inputs differently.
// Launcher input 4 (A) reads config position 6, whose default is "B"; input 11 (Select) reads
// position 4, "Back".
void lb_snes_refresh_pad_labels(LauncherModel *model, int player)
{
    const Names names = read_map(player);
    for (int input = 0; input < kInputs; ++input)
        pad_label(names[kSnesUiToGamepadConfig[input]], model->labels.pad_labels[player - 1][input]);
}

// Reads the whole map, changes one name and writes all twelve back. Kind 0 unbinds the input. The
// player must already be 1 or 2.
void lb_snes_set_pad_button(LauncherModel *model, int player, int input, int kind, int id, int sign)
{
    if (input < 0 || input >= kInputs) return;
    Names names = read_map(player);
    // A reference into names, so the change below is part of what write_map saves.
    std::string &name = names[kSnesUiToGamepadConfig[input]];
    if (kind == 0) {
        name.clear();
    } else {
        const char *written = binding_name(kind, id, sign);
        // A control without a name leaves both the file and the label as they were.
        if (!written) return;
        name = std::string(written).substr(0, kNameCap);
    }
    write_map(player, names);
    pad_label(name, model->labels.pad_labels[player - 1][input]);
}

void lb_snes_write_default_map(int player)
{
    Names names;
    for (int i = 0; i < kInputs; ++i) names[i] = kSnesGamepadDefaultControls[i];
    write_map(player, names);
}

extern "C" {

// Saved controls or a saved name are enough; a section with just a Deadzone does not count as a
// profile.
int launcher_binds_snes_profile_exists(LauncherModel *model, int player)
{
    if (!with_pad(model, player)) return 0;
    std::string value;
    const char *guid = seat_guid(model, player);
    return controller_value(guid, "Controls", value) || controller_value(guid, "Name", value) ? 1 : 0;
}

// Copies the player's current GamepadMap entry into the pad's own section, from where
// launcher_binds_apply_snes_pad_profile can bring it back.
void launcher_binds_save_snes_gamepad(LauncherModel *model, int player)
{
    if (!with_pad(model, player)) return;
    const char *guid = seat_guid(model, player);
    const Names names = read_map(player);
    std::string joined;
    for (int i = 0; i < kInputs; ++i) joined.append(i ? ", " : "").append(names[i]);
    if (joined.size() > kControlsCap) joined.resize(kControlsCap);
    write_controller(guid, "Controls", joined.c_str());
    // Clamped before it is written, so a model value of 130 is stored as "100".
    const std::string deadzone = std::to_string(std::clamp(model->settings.deadzone[player - 1], 0, 100));
    write_controller(guid, "Deadzone", deadzone.c_str());
    const char *name = model->seats.seat_pad_name[player - 1];
    // An empty seat name is not written, so a name saved earlier stays.
    if (name[0]) write_controller(guid, "Name", name);
}

// Also sets NameCustom to "1", which marks the name as chosen by the user. An empty name is
// refused, since it would read back as missing.
void launcher_binds_rename_snes_gamepad(LauncherModel *model, int player, const char *name)
{
    if (!with_pad(model, player) || !name || !name[0]) return;
    write_controller(seat_guid(model, player), "Name", name);
    write_controller(seat_guid(model, player), "NameCustom", "1");
    lm_copy(model->seats.seat_pad_name[player - 1], name);
}

// Empties the keys, which controller_value then reports as missing, so the profile no longer
// exists for launcher_binds_snes_profile_exists. The player's GamepadMap entry and the seat stay
// as they are.
void launcher_binds_delete_snes_gamepad(LauncherModel *model, int player)
{
    if (!with_pad(model, player)) return;
    const char *guid = seat_guid(model, player);
    write_controller(guid, "Controls", "");
    write_controller(guid, "Name", "");
    write_controller(guid, "Deadzone", "");
    write_controller(guid, "NameCustom", "0");
}

// The reverse of saving: brings a pad's stored controls, dead zone and name back to the player.
// Controls or a name that were not saved leave the current ones in place.
void launcher_binds_apply_snes_pad_profile(LauncherModel *model, int player)
{
    if (!with_pad(model, player)) return;
    const char *guid = seat_guid(model, player);
    std::string value;
    if (controller_value(guid, "Controls", value))
        launcher_ini_kv_write(config_path(), "GamepadMap", map_key(player), value.c_str());
    // Unlike the name, the dead zone is replaced in any case: a saved 130 becomes 100, and none
    // saved gives 10.
    model->settings.deadzone[player - 1] =
        controller_value(guid, "Deadzone", value) ? std::clamp(tvui_binds_leading_int(value), 0, 100) : kDefaultDeadzone;
    if (controller_value(guid, "Name", value)) lm_copy(model->seats.seat_pad_name[player - 1], value.c_str());
    // Comes last because the labels are read from the file, which the controls were just copied
    // into.
    lb_snes_refresh_pad_labels(model, player);
}

// Works in two passes: gamepad players without a GUID first get a free pad and its profile, then
// each gamepad player with a GUID gets a name. The second pass also covers the seats filled by the
// first.
void launcher_binds_hydrate_snes_pad_names(LauncherModel *model, const LauncherGamepadInfo *pads, int count)
{
    if (!lb_console_is(model, "snes")) return;
    // With a null list the count becomes 0, which skips the first pass and keeps listed_with_guid
    // from reading the list. Saved names are still applied.
    if (!pads) count = 0;
    for (int player = 1; player <= kPlayers && count > 0; ++player) {
        if (!gamepad_player(model, player) || seat_guid(model, player)[0]) continue;
        // Player 1 is served first, and the search for player 2 then skips that pad because its
        // GUID is taken. With one pad listed, the second player gets none.
        const int i = free_pad(model, player, pads, count);
        if (i < 0) continue;
        char name[kLbPadNameCap];
        char guid[kGuidCap];
        ini_text::copy_cut(name, sizeof name, std::string_view(pads[i].name, strnlen(pads[i].name, sizeof pads[i].name)));
        ini_text::copy_cut(guid, sizeof guid, std::string_view(pads[i].guid, strnlen(pads[i].guid, sizeof pads[i].guid)));
        launcher_model_set_source(model, player - 1, TALVIK_SOURCE_GAMEPAD, pads[i].id, name, guid);
        // Must follow the assignment, since the profile is found by the GUID the seat has just
        // received.
        launcher_binds_apply_snes_pad_profile(model, player);
    }
    for (int player = 1; player <= kPlayers; ++player) {
        const char *guid = seat_guid(model, player);
        if (!gamepad_player(model, player) || !guid[0]) continue;
        std::string saved;
        // A saved name takes precedence over the one the device reports.
        if (controller_value(guid, "Name", saved)) {
            lm_copy(model->seats.seat_pad_name[player - 1], saved.c_str());
            continue;
        }
        const int i = listed_with_guid(guid, pads, count);
        // The pad is not connected and has no saved name, so the seat keeps the name it has.
        if (i < 0) continue;
        ini_text::copy_cut(model->seats.seat_pad_name[player - 1], kLbPadNameCap,
                           std::string_view(pads[i].name, strnlen(pads[i].name, sizeof pads[i].name)));
        model->seats.seat_pad_id[player - 1] = pads[i].id;
    }
}

} // extern "C"
