// The launcher's N64 bindings and input.cfg, whose "<dev>.<input>.<idx>=<field>" lines the N64
// port reads at start.
#include "launcher/tvui_n64_binds.h"

#include <SDL2/SDL.h>

#include <charconv>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>

#include "launcher/tvui_family_binds_internal.h"

namespace {

// Keeps a table of bindings in memory, indexed by device, input and slot, and mirrors it in a text
// file. Loading fills the table with defaults and lays each valid line of the file over them; a
// change goes into the table first, and the whole file is then written from it. The accessors load
// the table before they touch it, so a save cannot write a table that was never filled. The label
// function stands apart and uses neither table nor file.
constexpr int kDevices = TVUI_N64_DEVICES;
constexpr int kInputs = TVUI_N64_INPUTS;
constexpr int kSlots = TVUI_N64_SLOTS;
constexpr int kKinds = 8;
constexpr std::size_t kLineBuffer = 256;

// The numbers are also the indices of kKindWord and the kinds passed through the C interface, so
// the order is fixed. kNone has to stay 0: the tests "kind <= kNone" catch it together with the -1
// of a failed word lookup.
enum Kind { kNone, kKey, kButton, kAxisPlus, kAxisMinus, kJoyButton, kJoyAxisPlus, kJoyAxisMinus };

struct Binding {
    s32 kind;
    s32 value;
};

// The value is -1 because 0 is a real button or axis number: input A on the pad defaults to button
// 0.
constexpr Binding kUnbound = {kNone, -1};

const char *const kDeviceName[kDevices] = {"kb", "pad"};
const char *const kKindWord[kKinds] = {"none", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

// The position is the input number of the public calls and also the index into both default
// tables, so the three lists must keep the same order.
const char *const kN64InputKey[kInputs] = {"A",        "B",          "Z",         "START",      "DPAD_UP",
                                           "DPAD_DOWN", "DPAD_LEFT",  "DPAD_RIGHT", "L",          "R",
                                           "C_UP",     "C_DOWN",     "C_LEFT",    "C_RIGHT",    "STICK_UP",
                                           "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};

// Slot 0 of each input; Z and START also have a slot 1 default (kN64SecondKb / kN64SecondPad).
const Binding kN64DefaultsKb[kInputs] = {
    {kKey, 27}, {kKey, 29}, {kKey, 225}, {kKey, 40}, {kKey, 82}, {kKey, 81}, {kKey, 80}, {kKey, 79}, {kKey, 20},
    {kKey, 8},  {kKey, 12}, {kKey, 14},  {kKey, 13}, {kKey, 15}, {kKey, 26}, {kKey, 22}, {kKey, 4},  {kKey, 7}};
// Follows the order of kN64InputKey: entry 10, C_UP, is axis 3 in the minus direction, which
// axis_label shows as "R-Stick Up".
const Binding kN64DefaultsPad[kInputs] = {
    {kButton, 0},     {kButton, 1},     {kAxisPlus, 4},   {kButton, 6},     {kButton, 11},    {kButton, 12},
    {kButton, 13},    {kButton, 14},    {kButton, 9},     {kButton, 10},    {kAxisMinus, 3},  {kAxisPlus, 3},
    {kAxisMinus, 2},  {kAxisPlus, 2},   {kAxisMinus, 1},  {kAxisPlus, 1},   {kAxisMinus, 0},  {kAxisPlus, 0}};
constexpr int kInputZ = 2;
constexpr int kInputStart = 3;

const char *const kHeader[] = {
    "# Brackenfold input bindings - managed by the launcher's",
    "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>",
    "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)",
    "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none",
};

// Filled by tvui_n64_binds_init; before that it holds zeros, not kUnbound.
Binding s_binds[kDevices][kInputs][kSlots];
bool s_init = false;

// The fallback is a relative name, so it is looked up in the current working directory.
const char *path_or_default(const char *path) { return path && path[0] ? path : "input.cfg"; }

bool in_range(int device, int input, int slot)
{
    return device >= 0 && device < kDevices && input >= 0 && input < kInputs && slot >= 0 && slot < kSlots;
}

// Slot 1 is empty except for Z on both devices and START on the keyboard; START on the pad passes
// both tests and ends as kUnbound. The arguments index the tables unchecked, so they must be in
// range.
Binding default_of(int device, int input, int slot)
{
    if (slot == 0) return device == 0 ? kN64DefaultsKb[input] : kN64DefaultsPad[input];
    if (input == kInputZ) return device == 0 ? Binding{kKey, 44} : Binding{kAxisPlus, 5};
    if (input == kInputStart && device == 0) return {kKey, 88};
    return kUnbound;
}

// Changes memory only; a caller that wants the defaults in the file has to save afterwards.
void set_device_defaults(int device)
{
    for (int input = 0; input < kInputs; ++input)
        for (int slot = 0; slot < kSlots; ++slot) s_binds[device][input][slot] = default_of(device, input, slot);
}

// Compares exactly, case included, and answers -1 for an unknown name.
int index_of(const char *const *names, int count, std::string_view name)
{
    for (int i = 0; i < count; ++i)
        if (name == names[i]) return i;
    return -1;
}

// A whole text that is a decimal number.
bool read_decimal(std::string_view text, int &out)
{
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The number must reach the end of the text: "12x" stops early and fails, and so does a number
    // too large for int. A minus sign is accepted, so callers check the range themselves.
    return ec == std::errc() && end == text.data() + text.size();
}

// Writes the output only on success. For "axis+:4" the word before the colon is entry 3 of
// kKindWord and the value is 4.
bool read_field(std::string_view field, Binding &out)
{
    if (field == "none") {
        out = kUnbound;
        return true;
    }
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) return false;
    const int kind = index_of(kKindWord, kKinds, field.substr(0, colon));
    int value = 0;
    // Refuses unknown words (-1) and also "none:5", since "none" takes no value.
    if (kind <= kNone || !read_decimal(field.substr(colon + 1), value)) return false;
    out = {kind, value};
    return true;
}

// Takes one line such as "pad.Z.1=axis+:5", which sets device 1, input 2, slot 1 to kind 3, value
// 5. A line that fails a test is dropped whole, and the binding already in the table stays.
void read_line(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') return;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return;
    const std::string_view name = line.substr(0, equals);
    const std::size_t first_dot = name.find('.');
    const std::size_t last_dot = name.rfind('.');
    // Equal positions mean a single dot, so the slot part is missing.
    if (first_dot == std::string_view::npos || first_dot == last_dot) return;
    const int device = index_of(kDeviceName, kDevices, name.substr(0, first_dot));
    const int input = index_of(kN64InputKey, kInputs, name.substr(first_dot + 1, last_dot - first_dot - 1));
    int slot = -1;
    Binding binding{};
    if (device < 0 || input < 0 || !read_decimal(name.substr(last_dot + 1), slot) || slot < 0 || slot >= kSlots ||
        !read_field(line.substr(equals + 1), binding))
        return;
    // Reached only once every part is valid. A file with just "kb.Z.0=key:27" also loses the
    // default second key of Z, because of the clearing below.
    s_binds[device][input][slot] = binding;
    // The writer puts slot 0 before slot 1, so a slot 0 line starts the input afresh.
    if (slot == 0) s_binds[device][input][1] = kUnbound;
}

// When the file cannot be read, the defaults set beforehand simply stay in force.
void load_file(const char *path)
{
    std::string text;
    if (!tvui_binds_read_file(path, text)) return;
    tvui_binds_for_each_piece(text, kLineBuffer, read_line);
}

// A slot without a binding is written as "none" rather than left out: the reader starts from the
// defaults, so a missing slot 0 line would bring the default back at the next load.
void append_field(std::string &text, const Binding &binding)
{
    // tvui_n64_binds_set stores the kind unchecked, so this test also keeps the index into
    // kKindWord within its eight words.
    if (binding.kind <= kNone || binding.kind >= kKinds) {
        text.append("none");
        return;
    }
    text.append(kKindWord[binding.kind]).push_back(':');
    text.append(std::to_string(binding.value));
}

// Writes the header and then 2 x 18 x 2 = 72 binding lines. Slot 0 must come before slot 1,
// because reading a slot 0 line clears slot 1. Comments and unknown lines of the old file are not
// kept.
void save_file(const char *path)
{
    std::string text;
    for (const char *line : kHeader) text.append(line).push_back('\n');
    for (int device = 0; device < kDevices; ++device)
        for (int input = 0; input < kInputs; ++input)
            for (int slot = 0; slot < kSlots; ++slot) {
                text.append(kDeviceName[device]).push_back('.');
                text.append(kN64InputKey[input]).push_back('.');
                text.append(std::to_string(slot)).push_back('=');
                append_field(text, s_binds[device][input][slot]);
                text.push_back('\n');
            }
    tvui_binds_replace_file(path, text);
}

void ensure_init(const char *path)
{
    if (!s_init) tvui_n64_binds_init(path);
}

// The names follow SDL's game controller button numbers 0..14; a higher or negative code gets the
// plain word "Button".
const char *button_label(int code)
{
    static const char *const kNames[] = {"A",  "B",  "X",        "Y",          "Back",       "Guide",      "Start", "L3",
                                         "R3", "LB", "RB",       "D-Pad Up",   "D-Pad Down", "D-Pad Left", "D-Pad Right"};
    return code >= 0 && code < static_cast<int>(std::size(kNames)) ? kNames[code] : "Button";
}

// One range check serves both lists, so they must stay equally long. Axes 4 and 5 are triggers and
// read the same in either direction.
const char *axis_label(int code, bool plus)
{
    static const char *const kPlus[] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
    static const char *const kMinus[] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
    if (code < 0 || code >= static_cast<int>(std::size(kPlus))) return plus ? "Axis+" : "Axis-";
    return plus ? kPlus[code] : kMinus[code];
}

} // namespace

extern "C" {

// Can be called again to reload. The defaults must come first, since the file need not name every
// slot.
void tvui_n64_binds_init(const char *path)
{
    for (int device = 0; device < kDevices; ++device) set_device_defaults(device);
    load_file(path_or_default(path));
    s_init = true;
}

void tvui_n64_binds_get(const char *path, int device, int input, int slot, s32 *kind, s32 *value)
{
    // Set before the range check, so a refused call still answers "none".
    if (kind) *kind = kNone;
    if (value) *value = -1;
    ensure_init(path);
    if (!in_range(device, input, slot)) return;
    if (kind) *kind = s_binds[device][input][slot].kind;
    if (value) *value = s_binds[device][input][slot].value;
}

void tvui_n64_binds_set(const char *path, int device, int input, int slot, int kind, int value)
{
    // Must come before the change: a load after it would put the table back to defaults and file
    // contents.
    ensure_init(path);
    if (!in_range(device, input, slot)) return;
    s_binds[device][input][slot] = {kind, value};
    save_file(path_or_default(path));
}

void tvui_n64_binds_reset_device(const char *path, int device)
{
    ensure_init(path);
    if (device < 0 || device >= kDevices) return;
    set_device_defaults(device);
    save_file(path_or_default(path));
}

void tvui_n64_binds_label(int kind, int code, char *out, int out_size)
{
    if (!out || out_size <= 0) return;
    const std::size_t size = static_cast<std::size_t>(out_size);
    switch (kind) {
    case kKey: {
        // Scancode 0 is SDL's "unknown", and SDL returns an empty name for codes it has no name
        // for; both end up as "Key" with the number.
        const char *name = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code))
                                                                : nullptr;
        if (name && name[0])
            std::snprintf(out, size, "%s", name);
        else
            std::snprintf(out, size, "Key %d", code);
        return;
    }
    case kButton: std::snprintf(out, size, "%s", button_label(code)); return;
    case kAxisPlus: std::snprintf(out, size, "%s", axis_label(code, true)); return;
    case kAxisMinus: std::snprintf(out, size, "%s", axis_label(code, false)); return;
    // Raw joystick inputs have no common layout to name them by, so their number is shown.
    case kJoyButton: std::snprintf(out, size, "Btn %d", code); return;
    case kJoyAxisPlus: std::snprintf(out, size, "Axis %d+", code); return;
    case kJoyAxisMinus: std::snprintf(out, size, "Axis %d-", code); return;
    default: std::snprintf(out, size, "\u2014"); return;
    }
}

} // extern "C"
