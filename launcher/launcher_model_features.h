/* Features of the launcher model that serve the launcher's other console families: transfer paks,
 * battery saves, MSU-1 and its IPS patch, the light sensor, integer scaling, HD packs, game
 * passwords, the light gun and ROM patches. Each is gated by the game's switch, which the PS1 game
 * leaves off. Like the rest of the model: the model first, a null model does nothing (answering 0,
 * false or, for the ROM patch preparation, true), launcher main thread only. Plain C. */
#ifndef LAUNCHER_MODEL_FEATURES_H
#define LAUNCHER_MODEL_FEATURES_H

#include <stdbool.h>

#include "launcher/launcher_model.h"

PSX_EXTERN_C_BEGIN

/* ---- transfer paks ----
 * The port count: max_players in 1..8 (2 on the PS1 without the multitap), at most the game's
 * pak_port_count, at most 4. A port outside 0..count - 1 is ignored (false for the getter). */
int launcher_model_pak_ports(const LauncherModel *model);
/* Stores the port's ROM (or save) path (null empties it; cut at 511 characters); a ROM path turns
 * the pak on. The port's report is dropped and, with a ROM path and the game's inspector, asked
 * for again. */
void launcher_model_set_tpak_rom(LauncherModel *model, int port, const char *path);
void launcher_model_set_tpak_save(LauncherModel *model, int port, const char *path);
void launcher_model_clear_tpak(LauncherModel *model, int port);
/* On when switched on, off when switched off, else on when a ROM path is set. */
bool launcher_model_tpak_enabled(const LauncherModel *model, int port);
void launcher_model_toggle_tpak(LauncherModel *model, int port);

/* ---- battery saves ----
 * Both keep the old save as "<save>.bak" first and do nothing when that copy cannot be made. */
/* Copies the chosen file over the game's save file. */
void launcher_model_import_sram(LauncherModel *model, const char *path);
/* Deletes the game's save file. */
void launcher_model_clear_sram(LauncherModel *model);

/* ---- MSU-1 ----
 * The folder and the switch change only when the game offers MSU-1. */
void launcher_model_toggle_msu1(LauncherModel *model);
void launcher_model_set_msu1_dir(LauncherModel *model, const char *dir);
/* Writes "<folder>/<name>.msu1<ext>" beside the image with the game's IPS patch applied and selects
 * it as the image; failures are logged to standard error. */
void launcher_model_apply_msu1_patch(LauncherModel *model);
void launcher_model_skip_msu1_patch(LauncherModel *model);

/* ---- light sensor ----
 * Texts lose leading and trailing spaces and tabs and are cut to 15 (zip) or 7 (country)
 * characters; null empties them. */
void launcher_model_set_solar_zip(LauncherModel *model, const char *zip);
void launcher_model_set_solar_country(LauncherModel *model, const char *country);
/* 0 or 1 (any other value counts as 1). */
void launcher_model_set_solar_source(LauncherModel *model, int source);
/* Clamped to 0..8. */
void launcher_model_set_solar_manual_step(LauncherModel *model, int step);
/* Clamped to 300..1200. */
void launcher_model_set_solar_full_sun(LauncherModel *model, int full_sun);

/* ---- display extras ----
 * Each changes only when the game offers it (the HD pack folder with the HD packs). */
void launcher_model_toggle_integer_scale(LauncherModel *model);
void launcher_model_toggle_hdpack(LauncherModel *model);
void launcher_model_set_hdpack_dir(LauncherModel *model, const char *dir);

/* ---- passwords ----
 * Without a save file the password is the first line of the game's password text file; with one
 * it is a 22-byte record ("VESKPASS", version 1, twelve digits 1..8, a check byte) at the game's
 * record offset, shown as "dddd-dddd-dddd". */
void launcher_model_password_reload(LauncherModel *model);
/* Writes the password (with a save file: exactly twelve digits 1..8, optionally separated by
 * spaces, tabs, line ends or '-'; anything else writes nothing), then reloads it. */
void launcher_model_password_commit(LauncherModel *model, const char *text);

/* ---- light gun ----
 * Flips the switch; games that keep their bindings in the settings record it there (1 on, -1 off),
 * the others hand both switches to the bindings store. */
void launcher_model_toggle_zapper_mouse(LauncherModel *model);
void launcher_model_toggle_zapper_crosshair(LauncherModel *model);

/* ---- ROM patch (IPS, IPS32, BPS) ---- */
/* Chooses the patch file (null empties it) and forgets any patched image. */
void launcher_model_set_rom_patch(LauncherModel *model, const char *path);
void launcher_model_clear_rom_patch(LauncherModel *model);
void launcher_model_toggle_rom_patch(LauncherModel *model);
/* Before PLAY: with the patch on, applies it to the verified image, checks the result's SHA-1
 * against the game's, and publishes it in the game's cache folder as
 * "<source SHA-1>-<patch SHA-1><ext>", which becomes the effective image. True when there is
 * nothing to do or the patched image is ready; false with rom_patch_status saying why, everything
 * else left as it was. */
bool launcher_model_prepare_rom_patch(LauncherModel *model);

PSX_EXTERN_C_END

#endif
