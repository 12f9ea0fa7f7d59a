// The smaller cards of the controller configuration page and the accessory-pak pieces of the
// controller panel: gyro motion, the mouse as a pointer, the camera keys of a 3D-camera mod, the
// light gun, and a port's accessory pak with its Transfer Pak body. Each card decides itself
// whether it applies and answers whether it drew. The PS1 game uses only what its game info offers;
// the rest serves other console families. Main thread only.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

// The gyro's output for a reading (rad/s) at a sensitivity: -reading x 128 x sensitivity, clamped
// to -1536..1536.
float gyro_output(float reading, float sensitivity);
// The gyro meter's marker position for an output: -1 (left end) .. 1 (right end).
float gyro_meter_position(float output);
// The seat-0 pad the motion card reads, or null: player 1 plays with a gamepad and it is connected.
const struct LauncherGamepadInfo *gyro_pad(const LauncherModel *model);

bool cfg_card_motion(LauncherModel *model, const LauncherTheme *theme, int player);
bool cfg_card_mouse(LauncherModel *model, const LauncherTheme *theme, int player);
bool cfg_card_camera(LauncherModel *model, const LauncherTheme *theme, int player);
bool cfg_card_pak(LauncherModel *model, const LauncherTheme *theme, int player);
bool cfg_card_zapper(LauncherModel *model, const LauncherTheme *theme);
// Whether an enabled mod feature asks for camera input.
bool enabled_camera_controls(const LauncherModel *model);

// The "##pakkind" combo of a port.
void pak_kind_picker(LauncherModel *model, int port, float width);
// A port's pak as a card of its own, width wide.
void draw_pak_card(LauncherModel *model, const LauncherTheme *theme, int port, float width);
// Whether the port's pak has a body to show (a Transfer Pak that is switched on).
bool pak_has_body(const LauncherModel *model, int port);
// The Transfer Pak body of a port.
void pak_body_transfer(LauncherModel *model, const LauncherTheme *theme, int port);
// The picker completions of the Transfer Pak body (null paths do nothing).
void tpak_save_picked(LauncherModel *model, const char *path);
void tpak_rom_picked(LauncherModel *model, const char *path);
