// What the netplay entry pages share: the working fields of their dialogs, kept in the model's
// np_dialogs bytes, the lobby client as the pages may reach it, and the text helpers they draw with.
// Main thread only.
#pragma once

#include <cstddef>
#include <type_traits>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

// The dialogs' fields that the model has no place of its own for.
struct NpDialogs {
    bool player_name_prompted; // the Player Name dialog was opened once on its own
    bool match_found_open;     // the "Match found" dialog was opened for the offer that waits now
    bool report_open;
    bool network_settings_loaded; // the browser read the network settings in this launcher run
    char host_lobby_name_error[128];
    char report_message_id[40];
    char report_name[64];
    s32 report_reason; // row of the report reasons
    char report_note[512];
    char report_status[160];
    // The online room's two answers that the Lobby Settings dialog keeps without using them.
    s32 room_flag_a, room_flag_b;
    // The room chat's input line, the serial of the last line seen and the focus it gets back.
    char lobby_chat_input[256];
    s32 lobby_chat_seen;
    bool lobby_chat_refocus;
    // The same three of the server-wide chat in the browser.
    char server_chat_input[256];
    s32 server_chat_seen;
    bool server_chat_refocus;
};
static_assert(sizeof(LauncherNetplayState::np_dialogs) == 2048, "the dialogs' bytes in the model");
static_assert(sizeof(NpDialogs) <= sizeof(LauncherNetplayState::np_dialogs), "dialog fields fit their bytes");
static_assert(offsetof(LauncherNetplayState, np_dialogs) % alignof(NpDialogs) == 0, "dialog fields aligned");
static_assert(std::is_trivially_copyable_v<NpDialogs>, "dialog fields are plain bytes");

inline NpDialogs &np_dialogs(LauncherModel *model) { return *reinterpret_cast<NpDialogs *>(model->np.np_dialogs); }

// The lobby client while the game offers netplay, else null.
const TalvikLauncherCNetplayCallbacks *np_client(const LauncherModel *model);

// Texts through the translation seam; coloured and wrapped texts at the cursor.
const char *np_tr(const char *text);
void np_text(const DazColor &colour, const char *text);
// Wrapped width pixels from the cursor's x.
void np_wrapped(const DazColor &colour, const char *text, float width);
void np_tooltip(const char *text);

// A host address kept in the model: address in the first 64 bytes, label in the next 64.
constexpr std::size_t kNpAddressField = 64;
inline const char *np_address_of(const LauncherModel *model, int i) { return model->np.np_addresses[i]; }
inline const char *np_address_label(const LauncherModel *model, int i)
{
    return model->np.np_addresses[i] + kNpAddressField;
}

// The "Your display" choice of the player's own view size in a match, with its tooltip and a spacing
// line; nothing unless the game names more than one size.
void np_view_size_choice(LauncherModel *model);

// The player's typed name, in the settings block and its copy in the netplay fields.
void np_set_player_name(LauncherModel *model, const char *name);

// Sign-in as the client offers it: the three slots present and sign_in_available nonzero.
bool np_sign_in_offered(const TalvikLauncherCNetplayCallbacks *np);

// A port field's text: decimal digits only, reading 1..65535.
bool np_port_text_valid(const char *text);

// The status line's texts, cut to its size.
void np_status(LauncherModel *model, const char *text);

// The network settings file's text applied to the model (lobby_url, preferred_ip, preferred_port).
void np_apply_network_settings(LauncherModel *model, const char *text, std::size_t size);
// Reads the network settings file (relative to the working directory) once per launcher run.
void np_read_network_settings(LauncherModel *model);

constexpr int kNpScopeLan = 1, kNpScopeOnline = 2;
constexpr int kNpSignedOut = 0, kNpSignInWaiting = 1, kNpSignedIn = 2, kNpSignInFailed = 3;
extern const char *const kNpNetworkSettingsPath;
extern const char *const kNpConnecting;
