// The netplay room (view 7): one frame's picture of the room built from the lobby client's table,
// the seat tables with their drag and drop, seat swaps, the footer with the gated PLAY, and the
// hand-off of a settled match to the game session. Main thread only.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/talvik_launcher_mods.h"
#include "launcher/talvik_lobby_records.h"

struct LobbySnapshot {
    LobbyMember seats[8];
    bool seat_present[8];
    LobbyMember spectators[4];
    bool spectator_present[4];
    s32 player_limit;    // 2..8
    s32 spectator_slots; // 0..4
    s32 spectator_base;  // slot number of the first spectator slot
    s32 seated_count;
    s32 not_ready_count;
    char not_ready_names[160];
    s32 need_files_count;
    char need_files_names[256];
    s32 local_missing_count;
    char local_missing_names[160];
    bool cannot_launch;
    bool local_is_host;
    bool linked_consoles;
};

// One table of the room as a row sees it; a row's slot is first_slot plus its index.
struct LobbySeatView {
    const LobbyMember *rows;
    const bool *present;
    s32 count;
    s32 first_slot;
    bool is_spectator_table;
    const char *prefix; // "P" seats, "S" spectator slots
};

void np_lobby_snapshot(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, LobbySnapshot *snapshot);

// The input delay the host's PLAY derives from the highest guest latency (negative: unknown).
int np_lobby_auto_delay(bool rollback_on, int highest_latency_ms);
// The prediction that goes with an input delay.
int np_lobby_auto_prediction(int delay);

// A drop of the row with slot source on the row with slot target, as the local player may do it.
void np_lobby_drop(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, const LobbySeatView *views,
                   int view_count, bool is_host, int source, int target);

// The seconds "Declining seat requests" shows, now and until on the UI clock; 0 when run out.
int np_lobby_decline_seconds(double now, double until);
// "Keep my seat": requests are declined without asking for 30 seconds from now.
void np_lobby_keep_seat(const TalvikLauncherCNetplayCallbacks *np, double now);
// An incoming swap request: declined at once while keeping the seat; true when the player is asked.
bool np_lobby_swap_request_waits(const TalvikLauncherCNetplayCallbacks *np, double now, char *name, int size,
                                 int *slot);

// The host's PLAY: delay, prediction, mods and start_match, with the outcome in the status line.
void np_lobby_start_match(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np);

// Takes a settled launch record and ends the launcher run with the play action.
void np_try_launch(LauncherModel *model);
// The local player's seat, 0 when unknown.
int np_guess_local_seat(const LauncherModel *model);

void draw_lobby_seat_row(LauncherModel *model, const LauncherTheme *theme, const TalvikLauncherCNetplayCallbacks *np,
                         const LobbySeatView *view, int row, const LobbySeatView *views, int view_count, bool is_host,
                         float line_height);

// ---- the Lobby Settings dialog ----

// A LAN room's "address:port" split at its last ':'; the port is "7777" without one.
void np_lobby_split_address(const char *endpoint, char *address, int address_size, char *port, int port_size);
// The input delay (2..20) and prediction (2..16) as the host types them: stored and sent.
void np_lobby_set_delay(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, int frames);
void np_lobby_set_prediction(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, int frames);
// The match settings the room holds, read into the model.
void np_lobby_sync_settings(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np);
// The "ROOM" block at the top of the Lobby Settings dialog.
void draw_lobby_room_panel(LauncherModel *model, const LauncherTheme *theme, const TalvikLauncherCNetplayCallbacks *np);
// The Lobby Settings dialog while lobby_settings_open holds; read-only for a guest.
void draw_lobby_settings_dialog(LauncherModel *model, const LauncherTheme *theme,
                                const TalvikLauncherCNetplayCallbacks *np, bool is_host);

// ---- the Lobby Mods dialog ----

// Whether a guest's plan entry is listed: always when it is missing here, else when its package is.
bool np_lobby_plan_entry_shown(const TalvikLauncherCModProvider *provider, const LobbyModPlanEntry &entry);
// Whether an entry's download state draws a progress bar (0..99).
bool np_lobby_download_running(int state);
// "Download" for one missing mod, "Download All" for more.
const char *np_lobby_download_label(int missing);
// The downloads the guest starts, with their outcome in the mod status line.
void np_lobby_download_one(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, int index,
                           const char *name);
void np_lobby_download_all(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np);
// The Lobby Mods dialog while lobby_mods_open holds and the game has a mod provider.
void draw_lobby_mods_dialog(LauncherModel *model, const LauncherTheme *theme, const TalvikLauncherCNetplayCallbacks *np,
                            bool is_host);

// ---- P2's memory card ----

struct P2CardState {
    bool lit;       // P2's card is in for this match
    bool active;    // P2 can bring a card (capable and a card enabled)
    bool clickable; // this player may switch it
    bool allowed;   // the host allows guest cards
};
P2CardState np_p2_card_state(const TalvikLauncherCNetplayCallbacks *np, const LobbyMember &p2, bool is_host);
// The icon's tooltip for the local player or another.
void np_p2_card_tooltip(const P2CardState &state, const LobbyMember &p2, bool is_host, char *out, int size);
// A click on a clickable icon: P2 offers or withdraws the card, the host allows or refuses guest cards.
void np_p2_card_click(const LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, const P2CardState &state,
                      const LobbyMember &p2);
