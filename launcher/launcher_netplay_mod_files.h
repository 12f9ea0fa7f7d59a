// The files a lobby's mod plan needs from this player's own copies of other games: which are still
// missing here, the "Mod files needed" dialog that asks for them, the labels the room shows for a
// member's missing files, and the game-image picker the room offers. The plan's texts come from the
// lobby and are only matched against the provider's own records and shown. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/talvik_launcher_mods.h"

struct LobbyMissingFile {
    std::string package_id;
    std::string feature_id;
    std::string package_name;
    TalvikLauncherCModResource resource;
};

std::vector<LobbyMissingFile> lobby_local_missing_files(const LauncherModel *model,
                                                        const TalvikLauncherCNetplayCallbacks *np);
// The list's key: package/feature/resource; for each file in order.
std::string lobby_missing_files_key(const std::vector<LobbyMissingFile> &files);
void draw_lobby_mod_files_popup(LauncherModel *model, const LauncherTheme *theme,
                                const TalvikLauncherCNetplayCallbacks *np, bool host);
// Whether the dialog is open or due to open.
bool lobby_mod_files_open(void);
// "Later": the dialog stays closed until the list grows.
void lobby_mod_files_later(void);
// The labels of "package/feature;..." joined with ", ", each once.
std::string lobby_files_labels(const LauncherModel *model, const char *text);
void lobby_pick_game_rom(LauncherModel *model);
