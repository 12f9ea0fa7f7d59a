// The lobby client's last error turned into what the player reads, and the Report Message dialog
// that sends another player's chat line to the server's moderation queue.
#include <cstdio>
#include <cstring>

#include "core/psx_text.h"
#include "launcher/launcher_emoji.h"
#include "launcher/launcher_netplay_internal.h"
#include "launcher/launcher_pages.h"
#include "ui/imgui_compat.h"

namespace {

// np_ingest_last_error takes the client's pending error key and sends it down one chain: two
// refused-name keys that reopen the dialog where the name is typed, a short first table, then
// other_key with the relay texts, the larger table and a generic line. Once a branch has answered,
// the key is cleared on the client, so one error is reported once. The report dialog is separate:
// draw_netplay_report_modal keeps the ImGui popup in step with report_open in NpDialogs,
// report_body collects a reason and a note, and send_report hands them to the client.
struct ErrorText {
    const char *key;
    const char *status;
};

// The keys with a fixed status text, after the five handled on their own and the relay keys.
const ErrorText kStatusTexts[] = {
    {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
    {"not_host", "Only the host can start the match."},
    {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy talvik-net-server main."},
    {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
    {"connect_timeout_lan",
     "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
    {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
    {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
    {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
    {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
    {"version_mismatch", "Game version does not match the lobby."},
    {"game_mismatch", "This lobby is for a different game."},
    {"peer_needs_mods",
     "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
    {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
    {"local_not_ready", "Cannot start yet: select your copy of the game first."},
    {"peer_needs_files",
     "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
    {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
    {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
};

// Searched before the relay texts, so these keys keep their wording whatever
// launcher_model_relay_error_text would answer for them.
const ErrorText kFirstStatusTexts[] = {
    {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
    {"need_players", "Need two players before starting."},
    {"missing_endpoints", "Peer connection info missing \xe2\x80\x94 have guests rejoin, then retry Play."},
};

// The key is what send_report passes to the client; the label is what reason_combo translates and
// draws.
struct Reason {
    const char *key;
    const char *label;
};
// NpDialogs::report_reason is an index into this table, so the row order matters: row 0 is also
// what report_body falls back to.
const Reason kReasons[] = {
    {"harassment", "Harassment"},         {"hate_speech", "Hate speech"}, {"threats", "Threats"},
    {"sexual_content", "Sexual content"}, {"spam", "Spam"},               {"cheating_claim", "Cheating claim"},
    {"other", "Something else"},
};
constexpr int kReasonCount = static_cast<int>(sizeof kReasons / sizeof kReasons[0]);

// Exact, case-sensitive search. Null means the key is not in this table, which lets the caller go
// on to its next source of text.
const char *status_of(const ErrorText *table, std::size_t count, const char *key)
{
    for (std::size_t i = 0; i < count; ++i)
        if (std::strcmp(table[i].key, key) == 0) return table[i].status;
    return nullptr;
}

// The refused name is replaced by an empty one, and the reason is left in player_name_error for
// the name dialog that the open flag asks for.
void name_rejected(LauncherModel *model)
{
    LauncherNetplayState &n = model->np;
    np_set_player_name(model, "");
    psx_copy_text(n.player_name_error, sizeof n.player_name_error,
                  np_tr("That name can't be used. Please pick another one."));
    n.player_name_modal_open = true;
    np_dialogs(model).player_name_prompted = true;
}

// host_body draws this text under the lobby name field until the field is edited. Setting
// host_modal_open makes draw_netplay_host_modal open the popup again if it was closed.
void lobby_name_rejected(LauncherModel *model)
{
    NpDialogs &d = np_dialogs(model);
    psx_copy_text(d.host_lobby_name_error, sizeof d.host_lobby_name_error,
                  np_tr("That lobby name can't be used. Please rename the lobby."));
    model->np.host_modal_open = true;
}

// Tries the relay texts, then kStatusTexts, then the cooldown case, and last shows the key itself.
// Each path ends in a single np_status call.
void other_key(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, const char *key)
{
    // A client without the relay_connected callback counts as not connected to a relay.
    const bool relay_connected = np->relay_connected && np->relay_connected(np->context) != 0;
    if (const char *relay = launcher_model_relay_error_text(key, relay_connected)) {
        np_status(model, np_tr(relay));
        return;
    }
    if (const char *text = status_of(kStatusTexts, sizeof kStatusTexts / sizeof kStatusTexts[0], key)) {
        np_status(model, np_tr(text));
        return;
    }
    // Sized like the status field it ends up in, so a long server message or key is cut by
    // snprintf here.
    char line[sizeof model->np.netplay_status];
    if (std::strcmp(key, "cooldown") == 0) {
        // The server's own wording is preferred; a missing callback, a null or an empty text falls
        // back to the translated default.
        const char *server = np->server_message ? np->server_message(np->context) : nullptr;
        std::snprintf(line, sizeof line, np_tr("Matchmaking: %s"),
                      server && server[0] ? server : np_tr("Cooldown For Declining"));
    } else {
        // A key nobody knows is still shown: "foo" reads "Lobby error: foo".
        std::snprintf(line, sizeof line, np_tr("Lobby error: %s"), key);
    }
    np_status(model, line);
}

// Must run inside the open popup, because CloseCurrentPopup acts on the popup being drawn. On
// failure the dialog stays open with the reason and note kept, so the player can try again.
void send_report(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np)
{
    NpDialogs &d = np_dialogs(model);
    // The callback takes a list of message ids and its length; this dialog reports one message at
    // a time.
    const char *ids[1] = {d.report_message_id};
    if (np->report_message(np->context, ids, 1, kReasons[d.report_reason].key, d.report_note) != 0) {
        psx_copy_text(d.report_status, sizeof d.report_status,
                      np_tr("Could not send the report. Are you still connected?"));
        return;
    }
    d.report_open = false;
    ImGui::CloseCurrentPopup();
    np_status(model, np_tr("Report sent to the moderation queue."));
}

void reason_combo(NpDialogs &d)
{
    ImGui::SetNextItemWidth(260.0f);
    if (!ImGui::BeginCombo("##report_reason", np_tr(kReasons[d.report_reason].label))) return;
    for (int i = 0; i < kReasonCount; ++i)
        if (ImGui::Selectable(np_tr(kReasons[i].label), i == d.report_reason)) d.report_reason = i;
    // EndCombo belongs only to a BeginCombo that returned true, hence the early return above.
    ImGui::EndCombo();
}

void report_body(LauncherModel *model, const LauncherTheme &theme)
{
    NpDialogs &d = np_dialogs(model);
    // Both texts are filled elsewhere, so their last byte is forced to zero before they are read
    // as strings.
    d.report_message_id[sizeof d.report_message_id - 1] = d.report_name[sizeof d.report_name - 1] = '\0';
    np_text(theme.text_muted, np_tr("Reporting a message from"));
    ImGui::SameLine(0.0f, 5.0f);
    char name[96];
    emoji_display(d.report_name, name, sizeof name);
    ImGui::TextUnformatted(name);
    ImGui::Spacing();
    // Has to come before reason_combo and send_report, which index kReasons without a check. With
    // seven rows, -1 or 7 becomes 0.
    if (d.report_reason < 0 || d.report_reason >= kReasonCount) d.report_reason = 0;
    np_text(theme.text_muted, np_tr("Reason"));
    reason_combo(d);
    ImGui::Spacing();
    np_text(theme.text_muted, np_tr("Anything to add (optional)"));
    ImGui::SetNextItemWidth(460.0f);
    ImGui::InputTextWithHint("##report_note", np_tr("What happened, in a sentence"), d.report_note,
                             sizeof d.report_note);
    ImGui::Spacing();
    np_wrapped(theme.text_muted,
               np_tr("The server already has the message and records its own copy, along with a little of the "
                     "conversation around it. Nothing is sent from here except the reason and your note."),
               460.0f);
    // Holds the failure text from send_report. The button is handled further down, so the text
    // appears from the next frame on.
    if (d.report_status[0]) {
        ImGui::Spacing();
        np_text(theme.warn, d.report_status);
    }
    ImGui::Spacing();
    if (ImGui::Button(np_tr("Cancel"), ImVec2(120.0f, 0.0f))) {
        d.report_open = false;
        ImGui::CloseCurrentPopup();
        return;
    }
    ImGui::SameLine();
    const TalvikLauncherCNetplayCallbacks *np = np_client(model);
    // Sending needs a client, its report callback and a message id. The test is repeated after the
    // button, so send_report can rely on a non-null np.
    const bool can = np && np->report_message && d.report_message_id[0];
    ImGui::BeginDisabled(!can);
    const bool send = ImGui::Button(np_tr("Send Report"), ImVec2(150.0f, 0.0f));
    ImGui::EndDisabled();
    if (send && can) send_report(model, np);
}

} // namespace

void np_ingest_last_error(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np)
{
    if (!model || !np || !np->last_error) return;
    const char *key = np->last_error(np->context);
    // Null or empty means no error is pending; the status line is left as it is.
    if (!key || !key[0]) return;
    // The key is the client's text: copied and bounded before it is compared or shown.
    char kept[sizeof model->np.netplay_status];
    psx_copy_text(kept, sizeof kept, key);
    if (std::strcmp(kept, "name_rejected") == 0)
        name_rejected(model);
    else if (std::strcmp(kept, "lobby_name_rejected") == 0)
        lobby_name_rejected(model);
    else if (const char *text = status_of(kFirstStatusTexts, sizeof kFirstStatusTexts / sizeof kFirstStatusTexts[0], kept))
        np_status(model, np_tr(text));
    else
        other_key(model, np, kept);
    // Done after the branches above, as other_key may still ask the client for its server message.
    // Without this the same key would be handled again on the next call.
    if (np->clear_error) np->clear_error(np->context);
}

void draw_netplay_report_modal(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme) return;
    // Opens the popup once, when the flag is set and ImGui does not have it open yet. The size and
    // position apply to the next window begun; a height of 0 fits the content, and the 0.5 pivot
    // centres it.
    if (np_dialogs(model).report_open && !ImGui::IsPopupOpen("Report Message")) {
        ImGui::SetNextWindowSize(ImVec2(520.0f, 0.0f), ImGuiCond_Always);
        ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        ImGui::OpenPopup("Report Message");
    }
    if (!ImGui::BeginPopupModal("Report Message", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // The flag may have been cleared outside the popup; ImGui is then told to close it from
    // within. EndPopup follows on both paths because BeginPopupModal returned true.
    if (!np_dialogs(model).report_open)
        ImGui::CloseCurrentPopup();
    else
        report_body(model, *theme);
    ImGui::EndPopup();
}
