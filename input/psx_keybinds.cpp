// Keyboard bindings: the tables, their setters and the held tests that turn keys and mouse
// buttons into pad words, stick bytes and light-gun actions.
#include "input/psx_keybinds_internal.h"

#include <cstring>

#include "host/sdl_facade.h"

namespace keybinds {

// Answers which pad buttons, stick directions and light-gun actions the keyboard and mouse hold
// down right now. A query takes one snapshot with controls_of; input_held then picks a player's
// codes, from the session row if active or else from the primary and alternate rows, and
// control_counts tests them against the snapshot. That test also lifts a suppression once it sees
// the control released, so queries change state and must test both codes of an input. The setters
// edit the same tables that the keybinds.ini code reads and writes. The order of this table is the
// input index used by the rows and the Stick enum; inputs with mask 0 have no bit in the pad word.
const InputInfo kInputs[kButtons] = {
    {"up", "Up", 0x0010},
    {"down", "Down", 0x0040},
    {"left", "Left", 0x0080},
    {"right", "Right", 0x0020},
    {"cross", "Cross (X)", 0x4000},
    {"circle", "Circle (O)", 0x2000},
    {"square", "Square", 0x8000},
    {"triangle", "Triangle", 0x1000},
    {"l1", "L1", 0x0400},
    {"r1", "R1", 0x0800},
    {"l2", "L2", 0x0100},
    {"r2", "R2", 0x0200},
    {"l3", "L3 (stick)", 0x0002},
    {"r3", "R3 (stick)", 0x0004},
    {"start", "Start", 0x0008},
    {"select", "Select", 0x0001},
    {"ls_up", "L-Stick Up", 0},
    {"ls_down", "L-Stick Down", 0},
    {"ls_left", "L-Stick Left", 0},
    {"ls_right", "L-Stick Right", 0},
    {"rs_up", "R-Stick Up", 0},
    {"rs_down", "R-Stick Down", 0},
    {"rs_left", "R-Stick Left", 0},
    {"rs_right", "R-Stick Right", 0},
};

// Arrows, X S Z A, Q W E R, T Y, Return, Right Shift, the arrows again for the left stick.
const PsxKeybindRow kDefaultRow = {82, 81, 80, 79, 27, 22, 29, 4, 20, 26, 8, 21,
                                   23, 28, 40, 229, 82, 81, 80, 79, 0, 0, 0, 0};

// Trigger Mouse1; a Mouse3 or A; b Mouse2 or D; no_light Mouse4; offscreen_shot W.
constexpr int kDefaultGuncon[kGunconActions][2] = {{513, 0}, {515, 4}, {514, 7}, {516, 0}, {26, 0}};

// Indexed by action number, and also the keys of the [guncon] section, so a renamed entry no
// longer matches existing files.
const char *const s_guncon_names[kGunconActions] = {"trigger", "a", "b", "no_light", "offscreen_shot"};

// Rows are indexed by player number minus 1. One code may sit on several inputs, as the arrows do
// in the default row; only the setters remove duplicates.
PsxKeybindRow s_binds[kPlayers];
PsxKeybindRow s_alt_binds[kPlayers];
int s_guncon[kGunconActions][2];

// Loading a file calls this first, so light-gun actions the file leaves out return to their
// defaults.
void reset_guncon()
{
    std::memcpy(s_guncon, kDefaultGuncon, sizeof s_guncon);
}

bool valid_player(int player)
{
    return player >= 1 && player <= kPlayers;
}

namespace {

// Kept apart from s_binds so that a session leaves the player's own rows, and what gets saved,
// unchanged.
PsxKeybindRow s_session_binds[kPlayers];
bool s_session_active[kPlayers];
// [player][code]: a suppressed control counts as released until it has been seen released.
bool s_suppressed[kPlayers][kLastControl + 1];

// Continues the input index after the 16 pad buttons, so kRsRight is 23; the order must match the
// tail of kInputs.
enum Stick { kLsUp = 16, kLsDown, kLsLeft, kLsRight, kRsUp, kRsDown, kRsLeft, kRsRight };

bool valid_index(int index)
{
    return index >= 0 && index < kButtons;
}

// Bounds the second index of s_suppressed. Code 0 is excluded, so an unbound entry cannot be
// suppressed.
bool valid_control(int code)
{
    return code >= 1 && code <= kLastControl;
}

void reset_tables()
{
    for (int p = 0; p < kPlayers; ++p) std::memcpy(s_binds[p], kDefaultRow, sizeof kDefaultRow);
    std::memset(s_alt_binds, 0, sizeof s_alt_binds);
    std::memset(s_session_binds, 0, sizeof s_session_binds);
    std::memset(s_session_active, 0, sizeof s_session_active);
    std::memset(s_suppressed, 0, sizeof s_suppressed);
    reset_guncon();
}

// The tables are in their start state before any code runs, so a caller that never loads a file
// still sees the defaults.
struct StartState {
    StartState() { reset_tables(); }
} s_start_state;

// What one held test sees: the keyboard state and the mouse buttons, read once per call.
struct Controls {
    // May be null: raw_held then reports the keys as released, while mouse buttons still count.
    const u8 *keys;
    u32 mouse;
};

Controls controls_of(const u8 *keys)
{
    return Controls{keys, psx_sdl_get_mouse_button_state()};
}

// Mouse codes map to bits from 0 up: Mouse3 is 515, so bit 2 is tested. Codes 0 and 512 are
// neither key nor mouse button and read as released.
bool raw_held(const Controls &c, int code)
{
    if (code >= 1 && code <= 511) return c.keys && c.keys[code] != 0;
    if (code >= PSX_KEYBINDS_MOUSE1 && code <= PSX_KEYBINDS_MOUSE5) return (c.mouse >> (code - PSX_KEYBINDS_MOUSE1)) & 1u;
    return false;
}

// Held and not suppressed; a suppressed control seen released loses its suppression.
bool control_counts(int p, const Controls &c, int code)
{
    const bool held = raw_held(c, code);
    if (valid_control(code) && s_suppressed[p][code]) {
        // The call that sees the release still answers false; the next press counts again.
        if (!held) s_suppressed[p][code] = false;
        return false;
    }
    return held;
}

bool input_held(int p, const Controls &c, int index)
{
    int primary = s_binds[p][index];
    int alternate = s_alt_binds[p][index];
    if (s_session_active[p]) {
        primary = s_session_binds[p][index];
        // Code 0 is not held, so a session input has a single control.
        alternate = 0;
    }
    // Both are tested, so that either control's release clears its suppression.
    const bool a = control_counts(p, c, primary);
    const bool b = control_counts(p, c, alternate);
    return a || b;
}

// An except_index of -1 matches no input and clears the code from the whole row.
void remove_code(int *row, int code, int except_index)
{
    for (int i = 0; i < kButtons; ++i) {
        if (i != except_index && row[i] == code) row[i] = 0;
    }
}

// One stick axis from its two direction inputs; the positive direction wins.
void stick_axis(int p, const Controls &c, int negative, int positive, u8 &out)
{
    // The order decides the winner: with both directions held, the second store leaves 255. With
    // neither, the caller's value stays.
    if (input_held(p, c, negative)) out = 0;
    if (input_held(p, c, positive)) out = 255;
}

} // namespace

void reset_binding_tables()
{
    reset_tables();
}

} // namespace keybinds

using namespace keybinds;

extern "C" {

// Points at the live table, so later edits show through it; session rows do not appear here.
const PsxKeybindRow *psx_keybinds_get(void)
{
    return s_binds;
}

int psx_keybinds_button_count(void)
{
    return kButtons;
}

const char *psx_keybinds_button_name(int index)
{
    return valid_index(index) ? kInputs[index].key : "?";
}

const char *psx_keybinds_button_label(int index)
{
    return valid_index(index) ? kInputs[index].label : "?";
}

int psx_keybinds_get_button(int player, int index)
{
    return valid_player(player) && valid_index(index) ? s_binds[player - 1][index] : 0;
}

void psx_keybinds_set_button(int player, int index, int code)
{
    if (!valid_player(player) || !valid_index(index)) return;
    const int p = player - 1;
    // Clearing an input with 0 touches nothing else. Any other code moves here: on the default
    // row, setting up to 82 again also unbinds ls_up, which shares that key.
    if (code != 0) {
        remove_code(s_binds[p], code, index);
        remove_code(s_alt_binds[p], code, -1);
    }
    s_binds[p][index] = code;
}

int psx_keybinds_get_button_alt(int player, int index)
{
    if (!valid_index(index)) return 0;
    return s_alt_binds[valid_player(player) ? player - 1 : 0][index];
}

void psx_keybinds_set_button_alt(int player, int index, int code)
{
    if (!valid_player(player) || !valid_index(index)) return;
    const int p = player - 1;
    // The input's own primary is cleared too if it has this code: making 27 the alternate of a
    // default cross leaves its primary at 0.
    if (code != 0) {
        remove_code(s_binds[p], code, -1);
        remove_code(s_alt_binds[p], code, index);
    }
    s_alt_binds[p][index] = code;
}

// Session row, suppressions and light-gun actions are not touched.
void psx_keybinds_reset_player(int player)
{
    if (!valid_player(player)) return;
    std::memcpy(s_binds[player - 1], kDefaultRow, sizeof kDefaultRow);
    std::memset(s_alt_binds[player - 1], 0, sizeof s_alt_binds[player - 1]);
}

int psx_keybinds_set_session_player(int player, const int codes[PSX_KEYBINDS_BUTTONS])
{
    if (!valid_player(player) || !codes) return 0;
    // The codes are copied, so the caller's array may go away afterwards.
    std::memcpy(s_session_binds[player - 1], codes, sizeof s_session_binds[player - 1]);
    s_session_active[player - 1] = true;
    return 1;
}

void psx_keybinds_clear_session_players(void)
{
    std::memset(s_session_active, 0, sizeof s_session_active);
}

void psx_keybinds_suppress_control(int player, int code)
{
    if (valid_player(player) && valid_control(code)) s_suppressed[player - 1][code] = true;
}

void psx_keybinds_release_control(int player, int code)
{
    if (valid_player(player) && valid_control(code)) s_suppressed[player - 1][code] = false;
}

int psx_keybinds_control_suppressed(int player, int code)
{
    return valid_player(player) && valid_control(code) && s_suppressed[player - 1][code] ? 1 : 0;
}

s32 psx_keybinds_pad_word(const u8 *keys, int player)
{
    if (!valid_player(player) || !keys) return -1;
    const Controls c = controls_of(keys);
    // Starts with all bits set and clears one for each held button: up and cross give 0xBFEF in
    // the low 16 bits. Nothing held gives -1 as well.
    s32 word = -1;
    for (int i = 0; i < kPadButtons; ++i) {
        if (input_held(player - 1, c, i)) word &= ~static_cast<s32>(kInputs[i].mask);
    }
    return word;
}

// Fill out before the call, for instance from a gamepad, since axes without a held direction are
// not written.
void psx_keybinds_sticks(const u8 *keys, int player, u8 out[4])
{
    if (!valid_player(player) || !keys || !out) return;
    const Controls c = controls_of(keys);
    const int p = player - 1;
    stick_axis(p, c, kLsLeft, kLsRight, out[0]);
    stick_axis(p, c, kLsUp, kLsDown, out[1]);
    stick_axis(p, c, kRsLeft, kRsRight, out[2]);
    stick_axis(p, c, kRsUp, kRsDown, out[3]);
}

int psx_keybinds_dpad_active(const u8 *keys, int player)
{
    if (!valid_player(player) || !keys) return 0;
    const Controls c = controls_of(keys);
    bool any = false;
    // input_held stands left of the || so that all four directions are tested and their
    // suppressions can clear; the other way round, the first held one would skip the rest.
    for (int i = 0; i < 4; ++i) any = input_held(player - 1, c, i) || any;
    return any ? 1 : 0;
}

void psx_keybinds_host_keys(const u8 *keys, u8 out[512])
{
    if (!out) return;
    std::memset(out, 0, 512);
    if (!keys) return;
    // No mouse state is needed: the loop ends at 511, so mouse suppressions are not tested against
    // this 0 and stay as they are.
    const Controls c{keys, 0};
    out[0] = keys[0];
    for (int code = 1; code < 512; ++code) out[code] = control_counts(0, c, code) ? keys[code] : 0;
}

int psx_keybinds_guncon_held(const u8 *keys, int action)
{
    if (action < 0 || action >= kGunconActions) return 0;
    // Light-gun actions follow player 1's suppressions. Both codes are tested before combining, as
    // in input_held.
    const Controls c = controls_of(keys);
    const bool a = control_counts(0, c, s_guncon[action][0]);
    const bool b = control_counts(0, c, s_guncon[action][1]);
    return a || b ? 1 : 0;
}

int psx_keybinds_guncon_get(int action, int alternate)
{
    if (action < 0 || action >= kGunconActions) return 0;
    return s_guncon[action][alternate ? 1 : 0];
}

const char *psx_keybinds_guncon_name(int action)
{
    return action >= 0 && action < kGunconActions ? s_guncon_names[action] : "?";
}

} // extern "C"
