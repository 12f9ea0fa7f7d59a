// The host's side of the launcher bridge beyond the qe_ checks that launcher/talvik_launcher.h
// declares: the state those checks leave for the session, the BIOS preparation's progress
// forwarder, the lobby-view notification and the (unused) remote LAN lobby record.
#pragma once

#include <string>

#include "core/psx_types.h"
#include "launcher/talvik_launcher.h"

// The last disc path qe_disc_verify was asked about.
extern std::string g_launcher_disc_path;

// What qe_bios_prepare hands the BIOS-module builder as its progress context.
struct QeBiosPrepareProgress {
    TalvikProgressFn progress;
    void *user;
};

// The builder's progress report (label, fraction) passed on to the launcher's progress function;
// nothing is called without a context or a function.
void qe_bios_prepare_progress(void *context, const char *label, float fraction);

// The launcher entered (on != 0) or left the view of a netplay lobby's mods.
void qe_netplay_lobby_view(int on);

// A remote LAN lobby as a lobby client would describe it; this build has no client, so the one
// record stays empty from start-up to exit.
struct QeLanLobbyState {
    std::string host_name, game_title, address, version, mods, note;
    u8 values[16] = {};
    std::string player_names[8];
    std::string player_notes[8];
    std::string password;
};
extern QeLanLobbyState g_lnch_remote_lan_state;

// The cue sheet and track file the disc-preparation tool writes into this folder beside "tools/".
inline constexpr const char kPreparedDiscFolder[] = "prepared_disc";
inline constexpr const char kPreparedDiscCue[] = "Cobalt Rails.cue";
inline constexpr const char kPreparedDiscBin[] = "Cobalt Rails.bin";
