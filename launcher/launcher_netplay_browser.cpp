// The lobby browser (view 3): the saved network settings read once per run, the lobby list and the
// players online, joining the selected lobby and the Join Direct dialog.
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "core/psx_text.h"
#include "launcher/launcher_emoji.h"
#include "launcher/launcher_netplay_chat.h"
#include "launcher/launcher_netplay_internal.h"
#include "launcher/launcher_netplay_lobby.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_udp_ports.h"
#include "launcher/launcher_widgets.h"
#include "launcher/talvik_lobby_records.h"
#include "launcher/talvik_moderation.h"
#include "ui/imgui_compat.h"

namespace {

// The online panel and its gap take 320 units from the list. At the 880 minimum the lobby list
// still gets 560; below that browser_body drops the panel and gives the list the full width.
constexpr float kOnlinePanelWidth = 300.0f;
constexpr float kOnlinePanelGap = 20.0f;
constexpr float kOnlinePanelMinWidth = 880.0f;
constexpr float kServerChatHeight = 230.0f;
// The Join button in lobby_columns relies on this height: it is 24 high and starts 4 below the row
// top, so 4 remain under it. Change the three together.
constexpr float kLobbyRowHeight = 32.0f;
constexpr float kOnlineRowHeight = 26.0f;
// Kept untranslated and passed through np_tr where it is shown, so both join paths report a
// missing local port with the same text.
const char *const kNoGuestPort = "No free UDP port near 7778. Try again.";

// A text shorter than the prefix fails at its terminator, so "lan" does not match "lan:".
bool starts_with(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The launch check comes after the poll, so a launch that becomes ready during this poll is acted
// on in the same frame. The callbacks are optional, hence the test before each call.
void poll_and_ingest(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np)
{
    if (np->poll) np->poll(np->context);
    np_ingest_last_error(model, np);
    if (np->launch_ready && np->launch_ready(np->context) != 0) np_try_launch(model);
}

void first_frame(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np)
{
    // The flag is set before the work, so the body runs once for this dialog state however many
    // frames are drawn. The settings are read before the URL is tested, because the saved URL is
    // what goes to the client; with no URL set_server_url is not called and the client keeps what
    // it has.
    NpDialogs &d = np_dialogs(model);
    if (d.network_settings_loaded) return;
    d.network_settings_loaded = true;
    np_read_network_settings(model);
    if (model->np.np_lobby_url[0] && np->set_server_url) np->set_server_url(np->context, model->np.np_lobby_url);
    if (np->startup_switch_a) np->startup_switch_a(np->context, 1);
    if (np->startup_switch_b) np->startup_switch_b(np->context, 1);
    np_refresh_host_ip(model);
}

// Opens the name dialog when there is no effective name. player_name_prompted limits this to one
// automatic prompt, so closing the dialog without entering a name does not bring it back on the
// next frame.
void prompt_for_name(LauncherModel *model)
{
    NpDialogs &d = np_dialogs(model);
    LauncherNetplayState &n = model->np;
    const char *name = np_effective_name(model);
    if (name[0] || n.player_name_modal_open || d.player_name_prompted) return;
    d.player_name_prompted = true;
    psx_copy_text(n.player_name_edit, sizeof n.player_name_edit, name);
    n.player_name_error[0] = '\0';
    n.player_name_modal_open = true;
}

// Runs on every frame but does its work only while np_list_requested is false, so clearing that
// flag is how a new request is started. The LAN scope asks the client directly, with the scope set
// before the request; the online scope goes through np_connect_and_list, which has to deal with
// the server connection first.
void request_list(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np)
{
    LauncherNetplayState &n = model->np;
    if (n.np_list_requested) return;
    if (n.lobby_scope == kNpScopeLan) {
        if (np->set_lobby_scope) np->set_lobby_scope(np->context, kNpScopeLan);
        if (np->request_lobby_list) np->request_lobby_list(np->context);
        n.np_list_requested = true;
        n.netplay_status[0] = '\0';
    } else {
        np_connect_and_list(model);
    }
    // The selection is an index into the client's list, and a new request can put a different
    // lobby at that index, so it is dropped.
    n.np_selected_lobby = -1;
}

bool server_connected(const TalvikLauncherCNetplayCallbacks *np)
{
    return np->server_connected && np->server_connected(np->context) != 0;
}

// Replaces or clears only the "connecting" message. It compares the status with the translated
// text, so another message, such as a failed join, stays on screen. The failure text needs a list
// request to have been made, no connection and no attempt in progress.
void connection_line(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np)
{
    LauncherNetplayState &n = model->np;
    const bool connecting_shown = std::strcmp(n.netplay_status, np_tr(kNpConnecting)) == 0;
    if (server_connected(np)) {
        if (np->server_connecting) np->server_connecting(np->context);
        if (connecting_shown) n.netplay_status[0] = '\0';
        return;
    }
    const bool connecting = np->server_connecting && np->server_connecting(np->context) != 0;
    if (!connecting && n.np_list_requested && connecting_shown) np_status(model, np_tr("Could not reach lobby server."));
}

// Gives the offset that centres one line of text in a row: a 32 unit row with 16 unit text gives
// (32 - 16) * 0.5 = 8 above and 8 below.
float centred_row_text(float row_height) { return (row_height - ImGui::GetTextLineHeight()) * 0.5f; }

// A null colour means the style's normal text colour. The cursor is moved relative to where it
// stands, so call this with the cursor at the top of the row.
void cell_text(const DazColor *colour, const char *text, float row_height)
{
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + centred_row_text(row_height));
    if (colour)
        np_text(*colour, text);
    else
        ImGui::TextUnformatted(text);
}

// A flag before a row's text; the text that follows on its line keeps the flag's height.
void row_flag(const LauncherTheme &theme, const char *code, float row_height)
{
    // The cursor goes back to the row top after the flag because cell_text adds the centring
    // offset itself; without the reset the name would be pushed down twice.
    const float top = ImGui::GetCursorPosY();
    ImGui::SetCursorPosY(top + centred_row_text(row_height));
    np_draw_country_flag(&theme, code);
    ImGui::SetCursorPosY(top);
}

void lobby_name_cell(const LobbyListRow &row, const LauncherTheme &theme)
{
    // The tag is picked from the two facts that matter before joining: kind 1 adds [PSX-Link] and
    // a password adds [locked], so a row with both shows both.
    const char *tag = row.kind == 1 && row.locked ? "  [PSX-Link] [locked]"
                      : row.kind == 1            ? "  [PSX-Link]"
                      : row.locked               ? "  [locked]"
                                                 : "";
    // The 32 extra bytes hold the longest tag, 21 characters, behind a full-length name. The
    // result is then cut to the 96 byte display buffer.
    char full[sizeof row.name + 32];
    std::snprintf(full, sizeof full, "%s%s", row.name[0] ? row.name : np_tr("Unnamed lobby"), tag);
    char name[96];
    psx_copy_text(name, sizeof name, full);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + centred_row_text(kLobbyRowHeight));
    np_draw_country_flag(&theme, row.country);
    ImGui::TextUnformatted(name);
}

// Fills the cells of one lobby. The index is the lobby's position in the client's list and is what
// the Join button stores as the selection; the row itself is only a copy for display.
void lobby_columns(LauncherModel *model, const LobbyListRow &row, int index, const LauncherTheme &theme)
{
    char text[48];
    ImGui::TableNextColumn();
    lobby_name_cell(row, theme);
    ImGui::TableNextColumn();
    std::snprintf(text, sizeof text, "%d/%d", row.players, row.player_limit);
    cell_text(nullptr, text, kLobbyRowHeight);
    ImGui::TableNextColumn();
    // Spectators need both the permission and at least one slot; with either missing the cell says
    // "No" instead of a count such as 0/0.
    if (row.spectators_allowed && row.spectator_slots > 0) {
        std::snprintf(text, sizeof text, "%d/%d", row.spectators, row.spectator_slots);
        cell_text(nullptr, text, kLobbyRowHeight);
    } else {
        cell_text(&theme.text_muted, np_tr("No"), kLobbyRowHeight);
    }
    ImGui::TableNextColumn();
    // A negative latency means there is no value, shown as a dash. An estimate of 45 is shown
    // muted as "~45 ms", a measured one in the normal colour as "45 ms".
    if (row.latency_ms < 0) {
        cell_text(&theme.text_muted, "\xe2\x80\x94", kLobbyRowHeight);
    } else {
        std::snprintf(text, sizeof text, row.latency_estimated ? "~%d ms" : "%d ms", row.latency_ms);
        cell_text(row.latency_estimated ? &theme.text_muted : nullptr, text, kLobbyRowHeight);
    }
    ImGui::TableNextColumn();
    const float top = ImGui::GetCursorPosY();
    // Half of the width left over beside the 64 unit button goes to its left, so in an 80 unit
    // space it starts 8 in.
    ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - 64.0f) * 0.5f, top + 4.0f));
    // The vertical frame padding is derived from the text height so that the label sits in the
    // middle of the 24 unit button, whatever font size is in use.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(ImGui::GetStyle().FramePadding.x, (24.0f - ImGui::GetTextLineHeight()) * 0.5f));
    // A disabled button never reports a click, so this button cannot start a join until
    // launcher_model_netplay_disc_ok agrees.
    ImGui::BeginDisabled(!launcher_model_netplay_disc_ok(model));
    const bool join = ImGui::Button(np_tr("Join"), ImVec2(64.0f, 24.0f));
    ImGui::EndDisabled();
    ImGui::PopStyleVar();
    if (join) {
        // np_join_selected works on the stored selection and takes no index, so the selection has
        // to be set first. Clearing the status removes the message of an earlier attempt before
        // this one can write its own.
        model->np.np_selected_lobby = index;
        model->np.netplay_status[0] = '\0';
        np_join_selected(model);
    }
}

void lobby_row(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, int index, const LauncherTheme &theme)
{
    LobbyListRow row{};
    // A zero result means the client has no row at this index, and nothing is drawn for it.
    // Returning before PushID keeps the ImGui id stack balanced.
    if (!np->lobby_get || np->lobby_get(np->context, index, &row) == 0) return;
    // The client fills fixed-size buffers, so the last byte is forced to zero before the name is
    // used as a string.
    row.id[sizeof row.id - 1] = row.name[sizeof row.name - 1] = '\0';
    // The selectable and the Join button have the same labels in all rows; the index on the id
    // stack is what tells them apart.
    ImGui::PushID(index);
    ImGui::TableNextRow(0, kLobbyRowHeight);
    ImGui::TableNextColumn();
    const float top = ImGui::GetCursorPosY();
    // The selectable covers the whole row. AllowItemOverlap lets the Join button drawn over it
    // receive its own clicks, and AllowDoubleClick makes the second click of a double click arrive
    // here too.
    const ImGuiSelectableFlags flags =
        ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick | ImGuiSelectableFlags_AllowItemOverlap;
    if (ImGui::Selectable("##lobby_row", model->np.np_selected_lobby == index, flags, ImVec2(0.0f, kLobbyRowHeight))) {
        model->np.np_selected_lobby = index;
        model->np.netplay_status[0] = '\0';
        // The first click has already selected the row, and the selection is set again just above,
        // so a double click joins the row under the mouse.
        if (ImGui::IsMouseDoubleClicked(0)) np_join_selected(model);
    }
    ImGui::SetCursorPosY(top);
    lobby_columns(model, row, index, theme);
    ImGui::PopID();
}

// Draws the status line and the lobby table. The block list and the scope are handed to the client
// before the count is read, so that the rows are asked for with the current settings. A client
// without lobby_count is treated as having no lobbies.
void lobby_list(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, const LauncherTheme &theme, ImVec2 size)
{
    begin_container("netplay_lobbies", size, 0);
    np_text(theme.link, np_tr("LOBBIES"));
    if (model->np.netplay_status[0]) np_text(theme.warn, model->np.netplay_status);
    ImGui::Spacing();
    np_push_blocks(model);
    // Sent on every frame. Any stored scope other than LAN is passed on as online, so the client
    // gets one of two values.
    if (np->set_lobby_scope)
        np->set_lobby_scope(np->context, model->np.lobby_scope == kNpScopeLan ? kNpScopeLan : kNpScopeOnline);
    const int count = np->lobby_count ? np->lobby_count(np->context) : 0;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14.0f, 3.0f));
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp;
    // BeginTable returns false when the table is not visible, and EndTable may be called only
    // after true. The style variable is pushed outside this test and so is popped outside it as
    // well.
    if (ImGui::BeginTable("netplay_lobby_table", 5, flags)) {
        ImGui::TableSetupColumn(np_tr("Lobby"), ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn(np_tr("Players"), ImGuiTableColumnFlags_WidthFixed, 64.0f);
        ImGui::TableSetupColumn(np_tr("Spectators"), ImGuiTableColumnFlags_WidthFixed, 82.0f);
        ImGui::TableSetupColumn(np_tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 64.0f);
        ImGui::TableSetupColumn(np_tr("Join"), ImGuiTableColumnFlags_WidthFixed, 80.0f);
        ImGui::TableHeadersRow();
        if (count < 1) {
            ImGui::TableNextRow(0, kLobbyRowHeight);
            ImGui::TableNextColumn();
            cell_text(nullptr, np_tr("No lobbies yet - host one."), kLobbyRowHeight);
        }
        for (int i = 0; i < count; ++i) lobby_row(model, np, i, theme);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    end_container();
}

// Draws one player as a name cell and a state cell. The caller has already terminated the texts
// and left out blocked players, so the mark after the name is either "(you)" or "(ignored)".
void online_row(LauncherModel *model, const OnlinePlayerRow &row, const LauncherTheme &theme)
{
    ImGui::TableNextRow(0, kOnlineRowHeight);
    ImGui::TableNextColumn();
    char name[96];
    emoji_display(row.name[0] ? row.name : np_tr("Player"), name, sizeof name);
    row_flag(theme, row.country, kOnlineRowHeight);
    cell_text(row.is_self ? &theme.link : nullptr, name, kOnlineRowHeight);
    // The menu attaches to the last item drawn, so this call must directly follow the name. The
    // null message id leaves out the report entry, since there is no chat line here to report.
    if (!row.is_self) np_player_menu(model, &theme, row.account_id, row.name, nullptr);
    if (row.is_self || talvik_moderation_is_ignored(row.account_id)) {
        ImGui::SameLine(0.0f, 4.0f);
        np_text(theme.text_muted, np_tr(row.is_self ? "(you)" : "(ignored)"));
    }
    ImGui::TableNextColumn();
    if (!row.in_lobby) {
        cell_text(&theme.text_muted, np_tr("Browsing"), kOnlineRowHeight);
        return;
    }
    cell_text(row.hosting ? &theme.good : &theme.text, np_tr(row.hosting ? "Hosting" : "In lobby"), kOnlineRowHeight);
    // The hover test refers to the state text just drawn. The tooltip is skipped when the client
    // gave no place for the player.
    if (row.where[0] && ImGui::IsItemHovered()) {
        char where[96];
        emoji_display(row.where, where, sizeof where);
        np_tooltip(where);
    }
}

// Calls online_count and online_get without testing them; browser_body draws this panel only when
// both exist.
void online_panel(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, const LauncherTheme &theme,
                  ImVec2 size)
{
    begin_container("netplay_online", size, 0);
    const int count = np->online_count(np->context);
    np_text(theme.link, np_tr("PLAYERS ONLINE"));
    ImGui::SameLine();
    char number[16];
    std::snprintf(number, sizeof number, "%d", count);
    np_text(theme.text_muted, number);
    if (ImGui::IsItemHovered()) np_tooltip(np_tr("Players on the lobby server for this game."));
    ImGui::Spacing();
    if (count < 1) {
        np_text(theme.text_muted, np_tr("Nobody else is online for this game."));
    } else {
        ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8.0f, 3.0f));
        if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
            ImGui::TableSetupColumn(np_tr("Player"), ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn(np_tr("Where"), ImGuiTableColumnFlags_WidthFixed, 72.0f);
            for (int i = 0; i < count; ++i) {
                OnlinePlayerRow row{};
                // Rows the client cannot supply and blocked players are passed over, so the table
                // can hold fewer rows than the number in the heading.
                if (np->online_get(np->context, i, &row) == 0) continue;
                row.name[sizeof row.name - 1] = row.account_id[sizeof row.account_id - 1] = '\0';
                row.where[sizeof row.where - 1] = '\0';
                row.country[sizeof row.country - 1] = '\0';
                // The player's own row is kept even if that account is on the block list.
                if (!row.is_self && talvik_moderation_is_blocked(row.account_id)) continue;
                ImGui::PushID(i);
                online_row(model, row, theme);
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
        ImGui::PopStyleVar();
    }
    end_container();
}

// Lays out the view. LAN scope uses the whole area for the lobby list. Online scope puts the
// player panel beside the list when there is width for it, and the server chat below both when the
// client is connected and offers all the chat callbacks.
void browser_body(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, const LauncherTheme &theme)
{
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    if (model->np.lobby_scope == kNpScopeLan) {
        lobby_list(model, np, theme, avail);
        return;
    }
    const bool panel = np->online_count && np->online_get && avail.x >= kOnlinePanelMinWidth;
    // With 1000 units available the list gets 1000 - 300 - 20 = 680; without the panel it gets all
    // 1000.
    const float list_width = panel ? avail.x - kOnlinePanelWidth - kOnlinePanelGap : avail.x;
    const bool chat = np->server_chat_send && np->server_chat_count && np->server_chat_get && np->server_connected &&
                      np->server_connected(np->context) != 0;
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const float gap = std::max(2.0f * spacing, 10.0f);
    // With 600 units available and a spacing of 8, the gap is 16 and the list is 600 - 230 - 16 -
    // 2 = 352 high. At 430 or less nothing is taken from the list and the chat follows below it.
    const float height = chat && avail.y > 430.0f ? avail.y - kServerChatHeight - gap - 2.0f : avail.y;
    lobby_list(model, np, theme, ImVec2(list_width, height));
    if (panel) {
        ImGui::SameLine(0.0f, kOnlinePanelGap);
        online_panel(model, np, theme, ImVec2(kOnlinePanelWidth, height));
    }
    if (!chat) return;
    // ImGui adds its item spacing before and after this dummy, so only the rest of the gap is
    // added here. With a spacing of 4 the gap is 10 and the dummy is 2 high: 4 + 2 + 4.
    ImGui::Dummy(ImVec2(0.0f, std::max(gap - 2.0f * spacing, 0.0f)));
    begin_container("netplay_server_chat", ImVec2(avail.x, kServerChatHeight), 0);
    NpDialogs &d = np_dialogs(model);
    // The order follows the fields of ChatPanelIo: context, send, count, get.
    const ChatPanelIo io = {np->context, np->server_chat_send, np->server_chat_count, np->server_chat_get};
    draw_chat_panel(model, &theme, io, "server_chat", np_tr("SERVER CHAT"),
                    np_tr("Everyone online for this game sees this \xe2\x80\x94 no history, only what is said while "
                          "you are here."),
                    np_tr("Message everyone playing this game\xe2\x80\xa6"),
                    np_tr("Server chat is not available right now."), d.server_chat_input, &d.server_chat_seen,
                    &d.server_chat_refocus);
    end_container();
}

// Join results of a LAN room: the room endpoint after "lan:" and the room's size.
void joined_lan(LauncherModel *model, const char *endpoint)
{
    model->np.np_lan_room = true;
    psx_copy_text(model->np.np_lan_address, sizeof model->np.np_lan_address, endpoint);
}

// Joins the typed address without a list row. The address and port become an endpoint such as
// "lan:myhost:7778", the same prefix np_join_selected looks for in a row's id. On success the
// dialog closes; on failure it stays open with its fields intact, so the user can correct them and
// try again.
void direct_join(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np)
{
    LauncherNetplayState &n = model->np;
    if (!np || !np->join_lobby) return;
    char endpoint[96];
    std::snprintf(endpoint, sizeof endpoint, "lan:%s:%s", n.np_direct_address, n.np_direct_port);
    char bind[32];
    // The guest's local bind text is needed by join_lobby, so a failure here ends the attempt
    // before the host is contacted.
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
        np_status(model, np_tr(kNoGuestPort));
        return;
    }
    const int r = np->join_lobby(np->context, endpoint, n.join_password, bind);
    if (r == 0) {
        // The + 4 skips "lan:", so the stored room address is just host and port.
        joined_lan(model, endpoint + 4);
        // There is no list row to take a player limit from, so the room size comes from the model.
        n.np_room_max_players = launcher_model_netplay_room_max_players(model, true);
        n.netplay_status[0] = '\0';
        n.direct_join_open = false;
        ImGui::CloseCurrentPopup();
    } else if (r == -2) {
        np_status(model, np_tr("Incorrect password."));
    } else if (r == -3) {
        np_status(model, np_tr("No response from that IP:port. Check the host is in the LAN waiting room, UDP is "
                               "forwarded, and the firewall allows the game port."));
    } else {
        np_status(model, np_tr("Could not join (lobby full, already started, or game/version mismatch)."));
    }
}

// Draws the dialog's fields and buttons. It edits the model's buffers in place, so the typed
// address and port are still there when the dialog is opened again.
void direct_body(LauncherModel *model, const LauncherTheme &theme)
{
    LauncherNetplayState &n = model->np;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.0f);
    ImGui::TextUnformatted(np_tr(
        "Join a LAN / Direct IP lobby by its address, or pick a LAN row after Refresh: hosts announce themselves "
        "by UDP broadcast. The host must have created the lobby as LAN / Direct IP and keep its waiting room open. "
        "On the same network use the host's LAN address; from outside use its public address, with the UDP port "
        "forwarded to the host's machine. Online lobbies are joined from the server list."));
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    ImGui::TextUnformatted(np_tr("Host IP"));
    ImGui::SetNextItemWidth(280.0f);
    ImGui::InputText("##join_host", n.np_direct_address, sizeof n.np_direct_address);
    ImGui::TextUnformatted(np_tr("Port"));
    ImGui::SetNextItemWidth(160.0f);
    ImGui::InputText("##join_port", n.np_direct_port, sizeof n.np_direct_port, ImGuiInputTextFlags_CharsDecimal);
    ImGui::TextUnformatted(np_tr("Password (optional)"));
    ImGui::SetNextItemWidth(280.0f);
    ImGui::InputText("##join_password", n.join_password, sizeof n.join_password, ImGuiInputTextFlags_Password);
    ImGui::Spacing();
    // The browser's status line lies behind this modal, so the same text is repeated here where
    // the user can read it.
    if (n.netplay_status[0]) np_text(theme.warn, n.netplay_status);
    if (ImGui::Button(np_tr("Cancel"), ImVec2(120.0f, 0.0f))) {
        n.direct_join_open = false;
        ImGui::CloseCurrentPopup();
        return;
    }
    ImGui::SameLine();
    // The button needs a non-empty address and a port from 1 to 65535. The address is not checked
    // further here; a bad one shows up as a failed join.
    const bool ready = n.np_direct_address[0] && np_port_text_valid(n.np_direct_port);
    ImGui::BeginDisabled(!ready);
    const bool join = ImGui::Button(np_tr("Join Direct"), ImVec2(140.0f, 0.0f));
    ImGui::EndDisabled();
    if (join && ready) direct_join(model, np_client(model));
}

} // namespace

// Draws one frame of the view, in an order that matters. The saved server URL must reach the
// client before request_list can connect with it, and polling comes before connection_line and the
// body so that both show the state after this frame's events. Without a client or a theme nothing
// is drawn.
void draw_netplay(LauncherModel *model, const LauncherTheme *theme)
{
    const TalvikLauncherCNetplayCallbacks *np = np_client(model);
    if (!np || !theme) return;
    np_view_size_choice(model);
    first_frame(model, np);
    prompt_for_name(model);
    request_list(model, np);
    poll_and_ingest(model, np);
    connection_line(model, np);
    browser_body(model, np, *theme);
}

// Requiring digits throughout rejects the signs and spaces that strtol would accept. Five digits
// are at most 99999, so the conversion cannot overflow; the range test then rejects 0 and 65536.
// Leading zeros pass: "00080" is port 80.
bool np_port_text_valid(const char *text)
{
    const std::size_t length = std::strlen(text);
    if (length == 0 || length > 5 || std::strspn(text, "0123456789") != length) return false;
    const long port = std::strtol(text, nullptr, 10);
    return port >= 1 && port <= 65535;
}

// Joins the lobby at np_selected_lobby, for both the Join button and a double click. An open lobby
// is joined at once; a locked one only opens the password dialog.
void np_join_selected(LauncherModel *model)
{
    const TalvikLauncherCNetplayCallbacks *np = np_client(model);
    if (!np) return;
    LauncherNetplayState &n = model->np;
    if (n.np_selected_lobby < 0) {
        np_status(model, np_tr("Select a lobby from the server list."));
        return;
    }
    LobbyListRow row{};
    // The row is fetched again because the list may have changed since it was drawn, so an index
    // that no longer exists ends in a message.
    if (!np->lobby_get || np->lobby_get(np->context, n.np_selected_lobby, &row) == 0) {
        np_status(model, np_tr("Selected lobby is no longer available."));
        return;
    }
    row.id[sizeof row.id - 1] = '\0';
    if (row.locked) {
        // A password typed for another lobby must not be carried over into this dialog.
        n.join_password[0] = '\0';
        n.join_lobby_open = true;
        return;
    }
    if (!np->join_lobby) return;
    char bind[32];
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
        np_status(model, np_tr(kNoGuestPort));
        return;
    }
    const int r = np->join_lobby(np->context, row.id, "", bind);
    if (r == 0) {
        const bool lan = starts_with(row.id, "lan:");
        if (lan) {
            joined_lan(model, row.id + 4);
        } else {
            // Clears what an earlier LAN room left behind, so an online room is not taken for a
            // LAN one.
            n.np_lan_room = false;
            n.np_lan_address[0] = '\0';
        }
        // A limit of 0 or 1 cannot describe a room for two, so the model's own size for this kind
        // of room is used instead; a limit of 4 is taken as it is.
        n.np_room_max_players = row.player_limit > 1 ? row.player_limit : launcher_model_netplay_room_max_players(model, lan);
    } else if (r == -3) {
        np_status(model, np_tr("No LAN/Direct IP lobby at that address. If the host is online, join from the server "
                               "list."));
    } else {
        np_status(model, np_tr("Could not join lobby."));
    }
}

// Keeps the ImGui popup in step with direct_join_open. Setting the flag opens the popup on the
// next draw, and clearing it from elsewhere closes it. Call this on every frame, even while the
// dialog is closed.
void draw_netplay_direct_modal(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme) return;
    // OpenPopup is called only while the popup is closed. The position applies to the next window
    // begun, which is the modal below, and the 0.5 pivot puts its centre on the viewport's centre.
    if (model->np.direct_join_open && !ImGui::IsPopupOpen("Join Direct")) {
        ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        ImGui::OpenPopup("Join Direct");
    }
    if (!ImGui::BeginPopupModal("Join Direct", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // CloseCurrentPopup acts on the popup being drawn, so it has to be called between
    // BeginPopupModal and EndPopup.
    if (!model->np.direct_join_open)
        ImGui::CloseCurrentPopup();
    else
        direct_body(model, *theme);
    ImGui::EndPopup();
}
