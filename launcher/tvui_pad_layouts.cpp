// The pad layouts of the launcher's pad binding store (PS1, SNES, N64) and the SNES and N64 entry
// points bound to them.
#include <cctype>
#include <cstring>
#include <iterator>
#include <string>

#include "input/controller_map.h"
#include "launcher/tvui_console_pad_binds.h"
#include "launcher/tvui_pad_binds.h"

namespace {

// Unlike the SNES and N64 seeds, this one ends with a line taken from the
// PSX_INPUT_INI_CONTROLLER_SECTION macro, so its text follows that macro. The lines starting with
// a semicolon are comments in the ini file.
const char kPsxSeed[] = "; Quillfern input mapping. PSX buttons are active when any listed\n"
                        "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
                        "; [gamepads] lists previously used pads (guid = display name).\n"
                        "\n" PSX_INPUT_INI_CONTROLLER_SECTION "\n";
// No length travels with this list, so the closing null is what ends a scan over it. One line
// starting with either prefix is enough to keep a file from being rewritten at load.
const char *const kPsxLegacyMarkers[] = {"ls_", "rs_", nullptr};

// The SNES face buttons follow their position: A is the right face button, B the bottom one, X
// the top one, Y the left one.
const char *const kSnesPadKeyName[] = {"up", "down", "left", "right", "select", "start",
                                       "a",  "b",    "x",    "y",     "l",      "r"};
// Pairs with kSnesPadKeyName by index, so both lists must change together. Index 6, the SNES "a",
// takes the pad's "b", and index 4, "select", takes "back".
const char *const kSnesPadDefaults[] = {"dpup", "dpdown", "dpleft", "dpright", "back",         "start",
                                        "b",    "a",      "y",      "x",       "leftshoulder", "rightshoulder"};
const char kSnesSeed[] = "; ashgrove input mapping. A SNES button is active when any listed\n"
                         "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
                         "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
                         "; [gamepads] lists previously used pads (guid = display name).\n"
                         "\n";

// The position in this list is the button number that callers of the N64 functions pass, so moving
// an entry changes what they bind. The four D-pad keys must stay together at 4 to 7, because
// kN64PadSpec describes them by first index and count.
const char *const kN64PadKeyName[] = {"a",         "b",        "z",          "start",     "dpad_up",    "dpad_down",
                                      "dpad_left", "dpad_right", "l",        "r",         "c_up",       "c_down",
                                      "c_left",    "c_right",  "stick_up",   "stick_down", "stick_left", "stick_right"};
// Same order as kN64PadKeyName. A trailing sign picks one direction of an axis: SDL's vertical
// stick axes grow downward, so "c_up" at index 10 is "righty-" and "c_down" at index 11 is
// "righty+".
const char *const kN64PadDefaults[] = {"a",      "b",       "lefttrigger+", "start",   "dpup",    "dpdown",
                                       "dpleft", "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
                                       "rightx-", "rightx+", "lefty-",      "lefty+",  "leftx-",  "leftx+"};
const char kN64Seed[] = "; quarnet input mapping. An N64 input is active when its listed source is\n"
                        "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
                        "; joystick GUID so each controller keeps its own layout.\n"
                        "; [gamepads] lists previously used pads (guid = display name).\n"
                        "; Keyboard binds are NOT here \u2014 they stay in the runners' own input.cfg.\n"
                        "\n";

struct LegacyToken {
    const char *token;
    const char *source;
};

// The tokens must be lower case, because the lookup lowercases its input before comparing. Several
// spellings may share a source, as "l1" and "lb" both give "leftshoulder".
constexpr LegacyToken kLegacyToken[] = {
    {"dpadup", "dpup"},     {"dpaddown", "dpdown"},        {"dpadleft", "dpleft"},      {"dpadright", "dpright"},
    {"a", "a"},             {"b", "b"},                    {"x", "x"},                  {"y", "y"},
    {"back", "back"},       {"start", "start"},            {"guide", "guide"},          {"l1", "leftshoulder"},
    {"lb", "leftshoulder"}, {"r1", "rightshoulder"},       {"rb", "rightshoulder"},     {"l2", "lefttrigger"},
    {"r2", "righttrigger"}, {"l3", "leftstick"},           {"r3", "rightstick"},
};
// Must not drop below the longest token in the table, which is "dpadright" with 9 characters, or
// that token could no longer be found.
constexpr std::size_t kLegacyTokenMax = 23;

// Indexed by the UI's button number, giving the position in kSnesPadKeyName. The directions keep
// their numbers, UI 4 to 9 move up by two to a, b, x, y, l and r, and the last two entries swap:
// UI 10 is start (5) and UI 11 is select (4).
constexpr int kUiToStore[] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

} // namespace

extern "C" {

// The fields are filled by position, so their order must match PadBindsSpec. A const object at
// namespace scope would be private to this source file in C++; the extern declarations in the
// included header are what make these three layouts linkable elsewhere.
const PadBindsSpec kPsxPadSpec = {kPsxPadKeyName, kPsxPadDefaults, 24, 4, 10, 9, kPsxSeed, kPsxLegacyMarkers, 0};
// Key width 0 asks for automatic padding: the longest key, "select", has 6 characters, so the
// minimum of 11 applies. Null markers mean no rewrite at load.
const PadBindsSpec kSnesPadSpec = {kSnesPadKeyName, kSnesPadDefaults, 12, 4, 10, 0, kSnesSeed, nullptr, 0};
// The automatic width is 11 here too, this time from "stick_right" itself. The final 4 skips a, b,
// z and start to reach "dpad_up".
const PadBindsSpec kN64PadSpec = {kN64PadKeyName, kN64PadDefaults, 18, 4, 15, 0, kN64Seed, nullptr, 4};

void tvui_snes_pad_binds_init(const char *path) { tvui_pad_binds_init(&kSnesPadSpec, path); }
void tvui_snes_pad_binds_label(const char *path, const char *guid, int button, char *out, int out_size)
{
    tvui_pad_binds_label(&kSnesPadSpec, path, guid, button, out, out_size);
}
// The button is a position in kSnesPadKeyName, not a UI number; a UI number has to go through
// tvui_snes_pad_binds_index_from_ui first.
void tvui_snes_pad_binds_set(const char *path, const char *guid, int button, int kind, int id, int sign)
{
    tvui_pad_binds_set(&kSnesPadSpec, path, guid, button, kind, id, sign);
}
void tvui_snes_pad_binds_reset(const char *path, const char *guid) { tvui_pad_binds_reset(&kSnesPadSpec, path, guid); }
void tvui_snes_pad_binds_remember(const char *path, const char *guid, const char *name, int deadzone)
{
    tvui_pad_binds_remember(&kSnesPadSpec, path, guid, name, deadzone);
}
// A negative deadzone stores 10 here, while in the remember call it leaves the deadzone alone.
void tvui_snes_pad_binds_save_profile(const char *path, const char *guid, const char *name, int name_custom,
                                      int deadzone)
{
    tvui_pad_binds_save_profile(&kSnesPadSpec, path, guid, name, name_custom, deadzone);
}
void tvui_snes_pad_binds_rename(const char *path, const char *guid, const char *name)
{
    tvui_pad_binds_rename(&kSnesPadSpec, path, guid, name);
}
void tvui_snes_pad_binds_delete(const char *path, const char *guid) { tvui_pad_binds_delete(&kSnesPadSpec, path, guid); }
int tvui_snes_pad_binds_known_count(const char *path) { return tvui_pad_binds_known_count(&kSnesPadSpec, path); }
int tvui_snes_pad_binds_known_at(const char *path, int n, char *guid_out, int guid_size, char *name_out,
                                 int name_size)
{
    return tvui_pad_binds_known_at(&kSnesPadSpec, path, n, guid_out, guid_size, name_out, name_size);
}
void tvui_snes_pad_binds_name(const char *path, const char *guid, char *out, int out_size)
{
    tvui_pad_binds_name(&kSnesPadSpec, path, guid, out, out_size);
}
int tvui_snes_pad_binds_name_is_custom(const char *path, const char *guid)
{
    return tvui_pad_binds_name_is_custom(&kSnesPadSpec, path, guid);
}
int tvui_snes_pad_binds_deadzone(const char *path, const char *guid)
{
    return tvui_pad_binds_deadzone(&kSnesPadSpec, path, guid);
}

// Translates an older button name to a source name, ignoring case: "LB" gives "leftshoulder". The
// result points to a constant string that the caller must not free; null means the token is null,
// empty, too long or unknown.
const char *tvui_snes_pad_binds_legacy_token(const char *token)
{
    if (!token || !token[0] || std::strlen(token) > kLegacyTokenMax) return nullptr;
    std::string lower(token);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // plain char can hold for non-ASCII bytes.
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const LegacyToken &t : kLegacyToken)
        if (lower == t.token) return t.source;
    return nullptr;
}

// UI 4 gives 6, the SNES "a"; a negative number or 12 and above gives -1, which callers must check
// before using it as a button.
int tvui_snes_pad_binds_index_from_ui(int ui_index)
{
    return ui_index >= 0 && ui_index < static_cast<int>(std::size(kUiToStore)) ? kUiToStore[ui_index] : -1;
}

void tvui_n64_pad_binds_init(const char *path) { tvui_pad_binds_init(&kN64PadSpec, path); }
// The counterpart of the SNES label function under another name. For button 2 with no entry for
// the pad or in the default mapping, it yields "lefttrigger+".
void tvui_n64_pad_binds_source(const char *path, const char *guid, int button, char *out, int out_size)
{
    tvui_pad_binds_label(&kN64PadSpec, path, guid, button, out, out_size);
}
void tvui_n64_pad_binds_set(const char *path, const char *guid, int button, int kind, int id, int sign)
{
    tvui_pad_binds_set(&kN64PadSpec, path, guid, button, kind, id, sign);
}
void tvui_n64_pad_binds_reset(const char *path, const char *guid) { tvui_pad_binds_reset(&kN64PadSpec, path, guid); }
void tvui_n64_pad_binds_remember(const char *path, const char *guid, const char *name, int deadzone)
{
    tvui_pad_binds_remember(&kN64PadSpec, path, guid, name, deadzone);
}
// The layout passed here decides the fallback, so a negative deadzone stores 15 rather than the
// SNES value of 10.
void tvui_n64_pad_binds_save_profile(const char *path, const char *guid, const char *name, int name_custom,
                                     int deadzone)
{
    tvui_pad_binds_save_profile(&kN64PadSpec, path, guid, name, name_custom, deadzone);
}
void tvui_n64_pad_binds_rename(const char *path, const char *guid, const char *name)
{
    tvui_pad_binds_rename(&kN64PadSpec, path, guid, name);
}
void tvui_n64_pad_binds_delete(const char *path, const char *guid) { tvui_pad_binds_delete(&kN64PadSpec, path, guid); }
int tvui_n64_pad_binds_known_count(const char *path) { return tvui_pad_binds_known_count(&kN64PadSpec, path); }
int tvui_n64_pad_binds_known_at(const char *path, int n, char *guid_out, int guid_size, char *name_out,
                                int name_size)
{
    return tvui_pad_binds_known_at(&kN64PadSpec, path, n, guid_out, guid_size, name_out, name_size);
}
void tvui_n64_pad_binds_name(const char *path, const char *guid, char *out, int out_size)
{
    tvui_pad_binds_name(&kN64PadSpec, path, guid, out, out_size);
}
int tvui_n64_pad_binds_name_is_custom(const char *path, const char *guid)
{
    return tvui_pad_binds_name_is_custom(&kN64PadSpec, path, guid);
}
int tvui_n64_pad_binds_deadzone(const char *path, const char *guid)
{
    return tvui_pad_binds_deadzone(&kN64PadSpec, path, guid);
}
// Keeps the pad file beside the keyboard file: "cfg/keybinds.ini" gives "cfg/input.ini", and a
// bare "keybinds.ini" gives "input.ini".
void tvui_n64_pad_binds_path(const char *keybinds_path, char *out, int out_size)
{
    tvui_pad_binds_sibling_path(keybinds_path, "input.ini", out, out_size);
}

} // extern "C"
