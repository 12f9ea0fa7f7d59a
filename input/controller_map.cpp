// The gamepad mapping's rows and source tokens, source activity and the stick law.
#include "input/controller_map.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "host/sdl_facade.h"
#include "input/ini_text.h"

// Turns written source lists into button and axis sources, tests those against a live gamepad, and
// converts stick positions to pad bytes. The built-in defaults take the same route as configured
// text: default_controller_map looks up each row's name here and passes the matching string to
// parse_source_list. The resulting default map is shared state, which apply_sources_to_map edits
// in place and controller_map_for_guid falls back on when a device has no map of its own.
const char *const kPsxPadKeyName[kControllerMapRows] = {
    "up", "down", "left", "right", "triangle", "circle", "cross", "square", "l1", "l2", "r1", "r2",
    "l3", "r3", "start", "select", "ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right",
};
// Entries pair with kPsxPadKeyName by position, so both tables must be reordered together. That
// order differs from kRows (triangle is fifth here, cross is fifth there), which is why defaults
// are looked up by name and not by index.
const char *const kPsxPadDefaults[kControllerMapRows] = {
    "dpup",     "dpdown",  "dpleft",  "dpright",  "y",       "b",       "a",       "x",
    "leftshoulder", "lefttrigger", "rightshoulder", "righttrigger", "leftstick", "rightstick", "start", "back",
    "lefty-",   "lefty+",  "leftx-",  "leftx+",   "righty-", "righty+", "rightx-", "rightx+",
};

ControllerMap controller_map = default_controller_map();
std::unordered_map<std::string, ControllerMap> controller_maps_by_guid;
s32 controller_deadzone = 3277;

namespace {

// A row's place in kRows becomes its index in every ControllerMap, so the order must agree with
// ControllerMapRow.
struct RowDefault {
    const char *name;
    u16 mask;
    u16 digital_alias;
};

// So the left-stick rows act as a d-pad on a digital pad.
constexpr RowDefault kRows[kControllerMapRows] = {
    {"up", 0x0010, 0},        {"down", 0x0040, 0},      {"left", 0x0080, 0},       {"right", 0x0020, 0},
    {"cross", 0x4000, 0},     {"circle", 0x2000, 0},    {"square", 0x8000, 0},     {"triangle", 0x1000, 0},
    {"l1", 0x0400, 0},        {"r1", 0x0800, 0},        {"l2", 0x0100, 0},         {"r2", 0x0200, 0},
    {"l3", 0x0002, 0},        {"r3", 0x0004, 0},        {"start", 0x0008, 0},      {"select", 0x0001, 0},
    {"ls_up", 0, 0x0010},     {"ls_down", 0, 0x0040},   {"ls_left", 0, 0x0080},    {"ls_right", 0, 0x0020},
    {"rs_up", 0, 0},          {"rs_down", 0, 0},        {"rs_left", 0, 0},         {"rs_right", 0, 0},
};

struct NamedButton {
    const char *token;
    u32 button;
};

constexpr NamedButton kButtons[] = {
    {"a", 0},          {"b", 1},          {"x", 2},           {"y", 3},           {"back", 4},
    {"view", 4},       {"select", 4},     {"start", 6},       {"menu", 6},        {"guide", 5},
    {"leftstick", 7},  {"rightstick", 8}, {"leftshoulder", 9}, {"lb", 9},         {"l1", 9},
    {"rightshoulder", 10}, {"rb", 10},    {"r1", 10},         {"dpup", 11},       {"dpadup", 11},
    {"dpdown", 12},    {"dpaddown", 12},  {"dpleft", 13},     {"dpadleft", 13},   {"dpright", 14},
    {"dpadright", 14},
};

struct NamedAxis {
    const char *token;
    u32 axis;
};

constexpr NamedAxis kTriggers[] = {{"lefttrigger", 4}, {"lt", 4}, {"l2", 4}, {"righttrigger", 5}, {"rt", 5}, {"r2", 5}};
constexpr NamedAxis kSignedAxes[] = {{"leftx", 0}, {"lefty", 1}, {"rightx", 2}, {"righty", 3}};

// The button field holds a source kind here, not a button number. The axis comes from the
// position, two entries per axis: "rsdown" is entry 6, so 6 / 2 gives axis 3. Adding or moving an
// entry shifts the axes of those after it.
constexpr NamedButton kStickDirections[] = {
    {"lsright", kSourceAxisPositive}, {"lsleft", kSourceAxisNegative}, {"lsdown", kSourceAxisPositive},
    {"lsup", kSourceAxisNegative},    {"rsright", kSourceAxisPositive}, {"rsleft", kSourceAxisNegative},
    {"rsdown", kSourceAxisPositive},  {"rsup", kSourceAxisNegative},
};

bool is_word_char(char c)
{
    // isalnum is undefined for negative values, which a plain char can hold for non-ASCII text,
    // hence the cast.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// -1, 0 or +1; a trailing sign counts only behind a letter, digit or "_".
int take_sign(std::string &token)
{
    const std::size_t n = token.size();
    // "lefty-" gives -1 and leaves "lefty"; a lone "-" or a token such as "a--" is left whole and
    // gives 0.
    if (n < 2 || (token[n - 1] != '+' && token[n - 1] != '-') || !is_word_char(token[n - 2])) return 0;
    const int sign = token[n - 1] == '+' ? 1 : -1;
    token.pop_back();
    return sign;
}

// A missing sign (0) counts as positive, so a plain "lefttrigger" means the trigger being pulled.
u32 axis_kind(int sign)
{
    return sign < 0 ? kSourceAxisNegative : kSourceAxisPositive;
}

// The first table that knows the token wins, and SDL's own names are tried last. A sign has
// already been cut off by then and is ignored for buttons and stick directions. An unknown token
// adds nothing.
void add_token_source(std::string token, std::vector<ControllerSource> &out)
{
    const int sign = take_sign(token);
    for (const NamedButton &b : kButtons) {
        if (token == b.token) {
            out.push_back({kSourceButton, b.button});
            return;
        }
    }
    for (const NamedAxis &t : kTriggers) {
        if (token == t.token) {
            out.push_back({axis_kind(sign), t.axis});
            return;
        }
    }
    for (const NamedAxis &a : kSignedAxes) {
        if (token == a.token) {
            // A stick axis without a sign names no direction, so a bare "leftx" binds nothing. The
            // return also keeps it from reaching the SDL lookup below, which would bind it as
            // positive.
            if (sign != 0) out.push_back({axis_kind(sign), a.axis});
            return;
        }
    }
    for (std::size_t i = 0; i < std::size(kStickDirections); ++i) {
        if (token == kStickDirections[i].token) {
            out.push_back({kStickDirections[i].button, static_cast<u32>(i / 2)});
            return;
        }
    }
    const int button = psx_sdl_gamepad_button_from_string(token.c_str());
    if (button >= 0) {
        out.push_back({kSourceButton, static_cast<u32>(button)});
        return;
    }
    const int axis = psx_sdl_gamepad_axis_from_string(token.c_str());
    if (axis >= 0) out.push_back({axis_kind(sign), static_cast<u32>(axis)});
}

int clamp_int(int v, int lo, int hi)
{
    return std::min(std::max(v, lo), hi);
}

// Shifts the signed range up to 0..65535 and keeps the high byte: -32768 gives 0x00, 0 gives 0x80
// and 32767 gives 0xFF. The clamp comes before the int conversion so the result always fits a
// byte.
u8 stick_byte(double scaled)
{
    const double rounded = std::clamp(std::round(scaled), -32768.0, 32767.0);
    return static_cast<u8>((static_cast<int>(rounded) + 0x8000) >> 8);
}

// The travel scale for a stick of magnitude m, or 0 when the stick rests in the deadzone.
double stick_scale(double m, int deadzone, int anti_deadzone)
{
    const double d = clamp_int(deadzone, 0, 32767);
    // A deadzone of 32767 or more leaves no travel and would make the divisor below zero, so the
    // stick then stays centred.
    if (deadzone >= 32767 || !(m > d) || m == 0.0) return 0.0;
    // A diagonal can exceed 32767 in magnitude, so m is capped and full travel is reached at
    // 32767. With m 16384 and deadzone 3277, t is 13107 / 29490, about 0.444.
    const double t = std::clamp((std::min(m, 32767.0) - d) / (32767.0 - d), 0.0, 1.0);
    const double a = clamp_int(anti_deadzone, 0, 32767);
    // Dividing by m turns the wanted radius into a factor for the raw axes. Continuing the example
    // without an anti-deadzone, the radius is about 14563, which on a single axis becomes byte
    // 0xB8.
    return (a + (32767.0 - a) * t) / m;
}

} // namespace

ControllerMap default_controller_map()
{
    ControllerMap map;
    // Each name in kRows must also be in kPsxPadKeyName: the lookup answers null otherwise, and a
    // string_view cannot be built from null.
    for (int i = 0; i < kControllerMapRows; ++i)
        map[i] = PsxButtonMap{kRows[i].mask, kRows[i].name, parse_source_list(psx_pad_default_source(kRows[i].name)),
                              kRows[i].digital_alias};
    return map;
}

const char *psx_pad_default_source(std::string_view name)
{
    for (int i = 0; i < kControllerMapRows; ++i)
        if (name == kPsxPadKeyName[i]) return kPsxPadDefaults[i];
    return nullptr;
}

std::string input_ini_source_token(std::string_view item)
{
    std::string token = ini_text::lower(ini_text::trim(item));
    if (token == "none" || token == "disabled") token.clear();
    return token;
}

std::vector<ControllerSource> parse_source_list(std::string_view text)
{
    std::vector<ControllerSource> out;
    std::size_t start = 0;
    // The bound is inclusive so that empty text or a trailing comma gives one last empty item,
    // which is skipped; start then passes the end and the loop stops.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string token = input_ini_source_token(text.substr(start, comma - start));
        if (!token.empty()) add_token_source(token, out);
        start = comma + 1;
    }
    return out;
}

// The old sources are replaced, not extended, so empty text or "none" unbinds the row. Its mask
// and digital alias stay, and per-device maps are not touched.
void apply_sources_to_map(std::string_view name, std::string_view text)
{
    for (PsxButtonMap &row : controller_map) {
        if (name == row.name) row.sources = parse_source_list(text);
    }
}

// The result refers into the shared maps, so it must not be kept across controller_config_reset,
// which clears them. The lookup is exact, so guid must be in lower case like the keys.
const ControllerMap &controller_map_for_guid(const std::string &guid)
{
    const auto it = controller_maps_by_guid.find(guid);
    return it != controller_maps_by_guid.end() ? it->second : controller_map;
}

// The comparisons are strict: at threshold 3277 an axis has to reach 3278 or -3278 to count. An
// unknown kind is never active.
bool controller_source_active(SDL_GameController *gamepad, const ControllerSource &source, s32 threshold)
{
    switch (source.kind) {
    case kSourceButton:
        return psx_sdl_get_gamepad_button(gamepad, static_cast<int>(source.index)) != 0;
    case kSourceAxisPositive:
        return psx_sdl_get_gamepad_axis(gamepad, static_cast<int>(source.index)) > threshold;
    case kSourceAxisNegative:
        return psx_sdl_get_gamepad_axis(gamepad, static_cast<int>(source.index)) < -threshold;
    default:
        return false;
    }
}

bool controller_row_active(SDL_GameController *gamepad, const PsxButtonMap &row, s32 threshold)
{
    for (const ControllerSource &source : row.sources) {
        if (controller_source_active(gamepad, source, threshold)) return true;
    }
    return false;
}

void controller_config_reset()
{
    controller_map = default_controller_map();
    controller_maps_by_guid.clear();
    controller_deadzone = 3277;
}

extern "C" {

void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, u8 *out_x, u8 *out_y)
{
    // The casts come before the multiplication because two axes at -32768 would sum to 2^31, which
    // overflows an int.
    const double m = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y);
    const double scale = stick_scale(m, deadzone, anti_deadzone);
    // Both axes share one scale, which keeps the stick's angle. With deadzone 3277, x and y at
    // 3000 each give a magnitude of about 4243 and move the stick, though neither axis would pass
    // alone.
    const u8 bx = scale == 0.0 ? 0x80 : stick_byte(x * scale);
    const u8 by = scale == 0.0 ? 0x80 : stick_byte(y * scale);
    if (out_x) *out_x = bx;
    if (out_y) *out_y = by;
}

u8 psx_stick_axis_to_byte(int v, int deadzone, int anti_deadzone)
{
    // The scale is worked out from the absolute value; multiplying by v brings the sign back.
    const double scale = stick_scale(std::fabs(static_cast<double>(v)), deadzone, anti_deadzone);
    return scale == 0.0 ? 0x80 : stick_byte(v * scale);
}

} // extern "C"
