// The gamepad mapping: which host gamepad buttons and axes press each PlayStation control, read
// from input.ini beside the executable, and the stick law that turns raw axes into pad bytes.
// Emulation thread only.
#pragma once

#include <SDL2/SDL.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/psx_types.h"

// One host input that can press a mapped control.
enum ControllerSourceKind : u32 {
    kSourceButton = 1,       // SDL gamepad button (SDL3 numbers, 0-25) held
    kSourceAxisPositive = 2, // axis above +threshold
    kSourceAxisNegative = 3, // axis below -threshold
};

struct ControllerSource {
    u32 kind;
    u32 index; // button number, or axis 0 left X, 1 left Y, 2 right X, 3 right Y, 4/5 triggers
    bool operator==(const ControllerSource &) const = default;
};

// One row of a mapping.
struct PsxButtonMap {
    u16 mask;          // the bit an active row clears; 0 for the stick rows
    const char *name;  // "up" ... "rs_right"
    std::vector<ControllerSource> sources; // any active source activates the row
    u16 digital_alias; // a second bit cleared only while the pad is digital
};

constexpr int kControllerMapRows = 24;
using ControllerMap = std::array<PsxButtonMap, kControllerMapRows>;

// Row indices of the stick directions (the first 16 rows are the buttons, in keybinds order).
enum ControllerMapRow : int {
    kRowUp = 0, kRowDown, kRowLeft, kRowRight,
    kRowLsUp = 16, kRowLsDown, kRowLsLeft, kRowLsRight,
    kRowRsUp, kRowRsDown, kRowRsLeft, kRowRsRight,
};

// The pad's 24 input.ini keys in the launcher's order (that of its button list) and the source each
// is bound to when input.ini says nothing: one table for the game session's defaults and the
// launcher's pad store.
extern const char *const kPsxPadKeyName[kControllerMapRows];
extern const char *const kPsxPadDefaults[kControllerMapRows];
// The default source of the key `name` ("up" ... "rs_right"), null for other names.
const char *psx_pad_default_source(std::string_view name);

// input.ini's "[controller]" section as every new file holds it (the game session's default file
// and the launcher's seed).
#define PSX_INPUT_INI_CONTROLLER_SECTION "[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n"

// The largest input.ini read: a mapping file is a few kilobytes even with many per-device sections;
// the cap also bounds how many device mappings a hostile file can make us copy.
constexpr std::uint64_t kInputIniMaxBytes = 256u << 10;

// One source of a mapping value as written: trimmed and lower case; empty for "none" and
// "disabled", which leave the control unbound.
std::string input_ini_source_token(std::string_view item);

// The default mapping, the per-device mappings by lower-case GUID text, and the stick deadzones
// (raw axis units, 0..32767).
extern ControllerMap controller_map;
extern std::unordered_map<std::string, ControllerMap> controller_maps_by_guid;
extern s32 controller_deadzone; // 3277 at start
// The anti-deadzone is the shell's setting controller_anti_deadzone (host/host_settings.h).

// The mapping every row starts from, as input.ini's "[mapping]" section would say it.
ControllerMap default_controller_map();

// Reads input.ini in the executable's folder over the mapping (writing the default file when there
// is none), then loads the keyboard bindings (psx_keybinds_init) in every case.
void load_input_config(const char *exe_path);

// The source list of an input.ini value such as "lsup, dpup" or "lefttrigger-".
std::vector<ControllerSource> parse_source_list(std::string_view text);
// Replaces the sources of the default-mapping row with that name; unknown names change nothing.
void apply_sources_to_map(std::string_view name, std::string_view text);

// The mapping of the device with that GUID text: its own, else the default one.
const ControllerMap &controller_map_for_guid(const std::string &guid);

// Whether a source is pressed on the gamepad; axis sources compare against threshold.
bool controller_source_active(SDL_GameController *gamepad, const ControllerSource &source, s32 threshold);
// Whether any source of the row is pressed.
bool controller_row_active(SDL_GameController *gamepad, const PsxButtonMap &row, s32 threshold);

// The stick law: raw axes (signed 16-bit) to pad bytes (0x80 centre) with a radial deadzone whose
// remaining travel is rescaled to start at the anti-deadzone.
extern "C" void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, u8 *out_x, u8 *out_y);
extern "C" u8 psx_stick_axis_to_byte(int v, int deadzone, int anti_deadzone);

// Back to the state at start: default mapping, no per-device mappings, deadzone 3277.
void controller_config_reset();
