// The keyboard-binding tables, shared by the binding logic (psx_keybinds.cpp) and the file reader
// and writer (psx_keybinds_file.cpp). Other modules use input/psx_keybinds.h.
#pragma once

#include "input/psx_keybinds.h"

namespace keybinds {

constexpr int kPlayers = PSX_KEYBINDS_PLAYERS;
constexpr int kButtons = PSX_KEYBINDS_BUTTONS;
constexpr int kGunconActions = PSX_KEYBINDS_GUNCON_ACTIONS;
constexpr int kLastControl = PSX_KEYBINDS_MOUSE5;
constexpr int kPadButtons = 16; // the inputs with a pad bit; the rest are stick directions

struct InputInfo {
    const char *key;
    const char *label;
    u16 mask;
};
extern const InputInfo kInputs[kButtons];
extern const PsxKeybindRow kDefaultRow;

extern PsxKeybindRow s_binds[kPlayers];
extern PsxKeybindRow s_alt_binds[kPlayers];
// [action][0 primary, 1 alternate]
extern int s_guncon[kGunconActions][2];
extern const char *const s_guncon_names[kGunconActions];

void reset_guncon();
// Every table back to its start state.
void reset_binding_tables();
bool valid_player(int player);

} // namespace keybinds
