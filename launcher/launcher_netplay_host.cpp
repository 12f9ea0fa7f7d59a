// The dialogs over the lobby browser that start a match: Host Lobby (name, kind, size, address,
// port and password of a new room), the Automatch queue chooser, the Match found offer, and joining
// a queue.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/psx_text.h"
#include "launcher/launcher_emoji.h"
#include "launcher/launcher_netplay_internal.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_udp_ports.h"
#include "launcher/talvik_lobby_records.h"
#include "ui/imgui_compat.h"

namespace {

// Three modal dialogs follow flags in the model and the state of the network client:
// draw_netplay_host_modal draws the new-room form, and draw_netplay_automatch_modal draws the
// queue chooser and then the match offer. Creating a room runs from create_buttons to
// create_lobby, which checks the name and disc, claims a UDP port, passes on the match settings
// and asks the client for the room; room_created then stores the result and closes the form. The
// offer dialog has no state of its own beyond an open flag, since match_found polls the client.
// Client callbacks are optional and tested for null before each call.
constexpr float kFieldWidth = 430.0f;
constexpr int kPortSearch = 32;
// The countdown turns to the warning colour at this value: 6 seconds is still drawn in the normal
// colour, 5 is not.
constexpr int kOfferWarnSeconds = 5;
const char *const kStandard = "Standard \xe2\x80\x94 1 console, 2 players";
const char *const kLinked = "PSX-Link \xe2\x80\x94 2 consoles, 4 players";
// Used as a printf format after translation, so a translated text has to keep exactly one %s for
// the port.
const char *const kLanPortBusy = "Port %s is already in use. Choose a different port for this LAN lobby.";
const char *const kNoFreePort = "No free UDP port near %s. Try again.";

// Why the last creation attempt failed, kept between frames and drawn under the buttons. Cleared
// on Cancel, on success and whenever the popup is not drawn.
char s_host_create_status[160];

// Besides an empty address this refuses two placeholder words, compared in their exact English
// spelling.
bool address_usable(const char *address)
{
    return address[0] && std::strcmp(address, "Unavailable") != 0 && std::strcmp(address, "Detecting...") != 0;
}

void set_create_status(const char *format, const char *port_text)
{
    std::snprintf(s_host_create_status, sizeof s_host_create_status, np_tr(format), port_text);
}

// Bounds a stored room size: 0 becomes 2 and 12 becomes 8. Callers then apply the game's own
// maximum with std::min.
int clamp_limit(int limit) { return std::clamp(limit, 2, 8); }

// ---- room kind and size ----

int lobby_kind(const TalvikLauncherCNetplayCallbacks *np) { return np->lobby_kind ? np->lobby_kind(np->context) : 0; }

// A click goes to the client and nowhere else; lobby_kind_row reads the kind back afterwards.
void kind_item(const TalvikLauncherCNetplayCallbacks *np, const char *label, int kind, int current)
{
    if (ImGui::Selectable(np_tr(label), current == kind) && np->set_lobby_kind) np->set_lobby_kind(np->context, kind);
}

// Draws the lobby type choice and returns the kind in force after a click, so the caller's hint
// matches it in the same frame.
int lobby_kind_row(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, const LauncherTheme &theme)
{
    int kind = lobby_kind(np);
    np_text(theme.text_muted, np_tr("Lobby Type"));
    ImGui::SetNextItemWidth(220.0f);
    if (ImGui::BeginCombo("##host_lobby_kind", np_tr(kind == 1 ? kLinked : kStandard))) {
        kind_item(np, kStandard, 0, kind);
        kind_item(np, kLinked, 1, kind);
        ImGui::EndCombo();
        // Read back from the client instead of trusting the click, so the size and hints below
        // follow what the client holds.
        kind = lobby_kind(np);
    }
    if (kind == 1) {
        ImGui::SameLine();
        np_text(theme.text_muted, np_tr("P1/P2 on console A, P3/P4 on console B"));
    }
    // Written on each draw, so with linked lobbies the room size always follows the type: 4 for
    // kind 1, otherwise 2.
    model->np.np_room_size = kind == 1 ? 4 : 2;
    ImGui::Spacing();
    return kind;
}

// Keeps np_room_size within the limit even when nothing is clicked, because the stored value may
// come from a setting with a higher maximum.
void max_players_combo(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, int most, bool disabled,
                       const LauncherTheme &theme)
{
    LauncherNetplayState &n = model->np;
    // With most at 4, a stored 8 gives 4 and a stored 0 gives 2.
    const int chosen = std::min(most, clamp_limit(n.np_room_size));
    n.np_room_size = chosen;
    np_text(theme.text_muted, np_tr("Max Players"));
    char preview[16];
    std::snprintf(preview, sizeof preview, "%d", chosen);
    ImGui::BeginDisabled(disabled);
    ImGui::SetNextItemWidth(140.0f);
    if (ImGui::BeginCombo("##host_max_players", preview)) {
        for (int i = 2; most > 1 && i <= most; ++i) {
            char item[16];
            std::snprintf(item, sizeof item, "%d", i);
            if (ImGui::Selectable(item, i == chosen)) {
                n.np_room_size = i;
                // The answer also decides rollback: 0 turns it off and a positive value turns it
                // on. A negative one, or no callback, leaves np_rollback as it was.
                const int r = np && np->set_max_players ? np->set_max_players(np->context, i) : -1;
                if (r >= 0) n.np_rollback = r != 0;
            }
            if (i == chosen) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
}

void room_kind_and_size(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, const LauncherTheme &theme)
{
    LauncherNetplayState &n = model->np;
    // The maximum depends on where the room is hosted, so switching between LAN and online can
    // shrink the chosen size on the next draw.
    const int most = launcher_model_netplay_room_max_players(model, n.host_on_lan);
    const bool linked = np && np->linked_lobbies_supported && np->linked_lobbies_supported(np->context) != 0;
    // With linked lobbies the type fixes the size, so the player count is shown disabled. The type
    // row must come first, as it sets the np_room_size that the combo displays.
    if (linked) {
        const int kind = lobby_kind_row(model, np, theme);
        max_players_combo(model, np, most, true, theme);
        ImGui::SameLine();
        np_text(theme.text_muted, np_tr(kind == 1 ? "(set by lobby type)" : "(one console seats 2)"));
        return;
    }
    const int online_most = launcher_model_netplay_room_max_players(model, false);
    // Below 3 there is nothing to choose from, so the combo is disabled.
    max_players_combo(model, np, most, most < 3, theme);
    // Explains a limit that comes from LAN hosting and not from the game: with 2 on LAN and 4
    // online, both numbers are named.
    if (n.host_on_lan && most < online_most) {
        char line[96];
        ImGui::SameLine();
        std::snprintf(line, sizeof line, np_tr("(LAN / Direct IP rooms are %d-player)"), most);
        np_text(theme.text_muted, line);
        std::snprintf(line, sizeof line, np_tr("Host online for up to %d players."), online_most);
        np_text(theme.text_muted, line);
    } else if (most < 3) {
        ImGui::SameLine();
        np_text(theme.text_muted, np_tr("(this game is 2-player)"));
    }
}

void spectators_row(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, const LauncherTheme &theme)
{
    // The row needs both the getter and the setter, and it is left out for LAN rooms.
    if (!np || !np->spectators_allowed || !np->set_spectators_allowed || model->np.host_on_lan) return;
    ImGui::Spacing();
    // The client owns this setting. The local bool lives for one frame and is written back only
    // when the checkbox changes.
    bool allowed = np->spectators_allowed(np->context) != 0;
    if (ImGui::Checkbox(np_tr("Allow Spectators"), &allowed)) np->set_spectators_allowed(np->context, allowed ? 1 : 0);
    ImGui::SameLine();
    char line[64];
    std::snprintf(line, sizeof line, np_tr("up to %d, on top of the players"), 4);
    np_text(theme.text_muted, line);
}

// ---- address and port ----

void address_label(const LauncherModel *model, int i, char *out, std::size_t size)
{
    const char *label = np_address_label(model, i);
    // Each part is cut to 63 characters, so the longest result is 63 + 2 + 63 + 1 = 129 characters
    // plus the terminator, which fits the 144 bytes address_combo passes.
    if (label[0])
        std::snprintf(out, size, "%.63s (%.63s)", label, np_address_of(model, i));
    else
        psx_copy_text(out, size, np_address_of(model, i));
}

void address_combo(LauncherModel *model)
{
    LauncherNetplayState &n = model->np;
    // No more than eight addresses are offered, whatever the count says.
    const int count = std::min(n.np_address_count, 8);
    // If the current host address is not in the list, the preview shows the first entry.
    int current = 0;
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(np_address_of(model, i), n.np_host_address) == 0) {
            current = i;
            break;
        }
    }
    char text[144];
    address_label(model, current, text, sizeof text);
    ImGui::SetNextItemWidth(-1.0f);
    if (!ImGui::BeginCombo("##host_ip", text)) return;
    for (int i = 0; i < count; ++i) {
        address_label(model, i, text, sizeof text);
        // Entries may carry the same text; the index keeps their ImGui ids apart.
        ImGui::PushID(i);
        if (ImGui::Selectable(text, i == current)) {
            psx_copy_text(n.np_host_address, sizeof n.np_host_address, np_address_of(model, i));
            // The pick becomes both the address for this room and the preferred one, and is saved
            // at once.
            psx_copy_text(n.np_preferred_address, sizeof n.np_preferred_address, np_address_of(model, i));
            np_save_network_settings(model);
        }
        if (i == current) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

void address_table(LauncherModel *model, const LauncherTheme &theme)
{
    LauncherNetplayState &n = model->np;
    ImGui::Spacing();
    // EndTable must not be called when BeginTable returns false, hence the return.
    if (!ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) return;
    ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300.0f);
    ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120.0f);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    np_text(theme.text_muted, np_tr("Advertised IP Address"));
    ImGui::TableNextColumn();
    np_text(theme.text_muted, np_tr("Port"));
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    // With no or one address there is nothing to pick, so it is shown as a read-only field that
    // can be copied.
    if (n.np_address_count < 2) {
        ImGui::SetNextItemWidth(-1.0f);
        np_copyable_readonly_input("##host_ip", n.np_host_address, sizeof n.np_host_address, theme);
    } else {
        address_combo(model);
    }
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(-1.0f);
    ImGui::InputText("##host_port", n.np_port, sizeof n.np_port, ImGuiInputTextFlags_CharsDecimal);
    // Saves once the field is left after a change, not on each keystroke.
    if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(model);
    ImGui::EndTable();
}

// ---- Create Lobby ----

// Finds the room's port: online the first free one of 32 from the typed one, LAN the typed one.
bool claim_port(LauncherModel *model, char *endpoint, int size, const char *port_text)
{
    // Taken from the endpoint and not from port_text, which serves only the messages.
    const int port = launcher_endpoint_port(endpoint);
    if (model->np.host_on_lan) {
        if (launcher_udp_port_available(port)) return true;
        set_create_status(kLanPortBusy, port_text);
        return false;
    }
    const int free_port = launcher_udp_find_free_port(port, kPortSearch);
    // The endpoint is rewritten only when the search returned another port: for a typed 7777 and a
    // found 7778 it then ends in :7778. A negative result, or an endpoint that cannot be
    // rewritten, ends in the message below.
    if (free_port >= 0 && (free_port == port || launcher_endpoint_set_port(endpoint, size, free_port) == 0))
        return true;
    set_create_status(kNoFreePort, port_text);
    return false;
}

// Passes the stored rollback, prediction and delay values to the client. create_lobby calls this
// just before it asks for the room.
void hand_match_settings(const LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np)
{
    const LauncherNetplayState &n = model->np;
    if (np->set_rollback_enabled) np->set_rollback_enabled(np->context, n.np_rollback ? 1 : 0);
    if (np->set_input_prediction) np->set_input_prediction(np->context, n.np_input_prediction);
    if (np->set_input_delay) np->set_input_delay(np->context, n.np_input_delay);
}

// Takes the endpoint after claim_port, so the port remembered here is the one the room got, which
// may differ from the one typed.
void room_created(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, const char *endpoint, int players)
{
    LauncherNetplayState &n = model->np;
    // The last colon is used so that colons within the address part do not end up in the port.
    const char *colon = std::strrchr(endpoint, ':');
    psx_copy_text(n.np_port, sizeof n.np_port, colon ? colon + 1 : "");
    psx_copy_text(n.np_lan_address, sizeof n.np_lan_address, endpoint);
    psx_copy_text(n.np_preferred_address, sizeof n.np_preferred_address, n.np_host_address);
    np_save_network_settings(model);
    n.np_room_max_players = players;
    s_host_create_status[0] = '\0';
    // A room counts as LAN when it was asked for as one, and also when the client has no server
    // connection or cannot report one.
    n.np_lan_room = n.host_on_lan || !np->server_connected || np->server_connected(np->context) == 0;
    n.host_modal_open = false;
    ImGui::CloseCurrentPopup();
}

// Checks that need no network come first, so a refused name or disc leaves before a connection is
// asked for or a port is looked up. Each refusal keeps the dialog open with its text.
void create_lobby(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np)
{
    LauncherNetplayState &n = model->np;
    NpDialogs &d = np_dialogs(model);
    // An empty title skips the test, since a default name is sent in its place. The refusal is
    // drawn under the name field, not in the status below the buttons.
    if (np && np->name_rejected && n.np_room_title[0] && np->name_rejected(np->context, n.np_room_title) != 0) {
        psx_copy_text(d.host_lobby_name_error, sizeof d.host_lobby_name_error,
                      np_tr("That lobby name can't be used. Please rename the lobby."));
        return;
    }
    if (!launcher_model_netplay_disc_ok(model)) {
        char note[256];
        launcher_model_disc_note(model, note, sizeof note, nullptr);
        psx_copy_text(s_host_create_status, sizeof s_host_create_status,
                      note[0] ? note : np_tr("Disc TOC not valid for netplay."));
        return;
    }
    if (!np || !np->create_lobby) return;
    // Only an online room needs the lobby server; this comes before the port search and the create
    // call.
    if (!n.host_on_lan) np_connect_and_list(model);
    char endpoint[96];
    std::snprintf(endpoint, sizeof endpoint, "%s:%s", n.np_host_address[0] ? n.np_host_address : "127.0.0.1",
                  n.np_port[0] ? n.np_port : "7777");
    char port_text[16];
    const char *colon = std::strrchr(endpoint, ':');
    // Copied before claim_port may change the endpoint, so an error message names the port that
    // was asked for.
    psx_copy_text(port_text, sizeof port_text, colon ? colon + 1 : "");
    if (!claim_port(model, endpoint, sizeof endpoint, port_text)) return;
    const char *name = n.np_room_title[0] ? n.np_room_title : "Netplay Lobby";
    // The limit is applied once more at the moment of creation, and the result is stored so the
    // dialog and the room agree: a maximum of 2 with a stored 4 sends 2.
    const int players =
        std::min(launcher_model_netplay_room_max_players(model, n.host_on_lan), clamp_limit(n.np_room_size));
    n.np_room_size = players;
    hand_match_settings(model, np);
    const int r = np->create_lobby(np->context, name, endpoint, n.host_lobby_password, &model->settings,
                                   n.host_on_lan ? 1 : 0, players);
    // -4 is reported as a port problem, worded for LAN or online; other nonzero results get the
    // general text, and 0 means the room exists.
    if (r == -4)
        set_create_status(n.host_on_lan ? kLanPortBusy : kNoFreePort, port_text);
    else if (r != 0)
        psx_copy_text(s_host_create_status, sizeof s_host_create_status, np_tr("Could not create lobby."));
    else
        room_created(model, np, endpoint, players);
}

void create_buttons(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np)
{
    LauncherNetplayState &n = model->np;
    if (ImGui::Button(np_tr("Cancel"), ImVec2(120.0f, 0.0f))) {
        n.host_modal_open = false;
        s_host_create_status[0] = '\0';
        ImGui::CloseCurrentPopup();
        return;
    }
    ImGui::SameLine();
    const bool disc_ok = launcher_model_netplay_disc_ok(model);
    // Create needs a valid port text, a real address and an accepted disc. create_lobby checks the
    // disc again itself.
    const bool ready = np_port_text_valid(n.np_port) && address_usable(n.np_host_address) && disc_ok;
    ImGui::BeginDisabled(!ready);
    const bool create = ImGui::Button(np_tr("Create Lobby"), ImVec2(150.0f, 0.0f));
    ImGui::EndDisabled();
    // Asks about the last item, the Create button, so it has to follow it directly. A disabled
    // item reports no hover without this flag, and the disc note is needed exactly when the button
    // is disabled.
    if (!disc_ok && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        char note[256];
        launcher_model_disc_note(model, note, sizeof note, nullptr);
        np_tooltip(note[0] ? note : np_tr("Mount the supported .cue dump for netplay."));
    }
    if (create && ready) create_lobby(model, np);
}

// np may be null here; the rows and create_lobby test for it, so the form can still be drawn
// without a client.
void host_body(LauncherModel *model, const LauncherTheme &theme)
{
    LauncherNetplayState &n = model->np;
    NpDialogs &d = np_dialogs(model);
    const TalvikLauncherCNetplayCallbacks *np = np_client(model);
    np_text(theme.text_muted, np_tr("Lobby name"));
    ImGui::SetNextItemWidth(kFieldWidth);
    ImGui::InputText("##host_lobby_name", n.np_room_title, sizeof n.np_room_title);
    // Typing a new name drops the old refusal at once; until then it stays under the field.
    if (ImGui::IsItemEdited())
        d.host_lobby_name_error[0] = '\0';
    else if (d.host_lobby_name_error[0])
        np_wrapped(theme.warn, d.host_lobby_name_error, kFieldWidth);
    ImGui::Spacing();
    room_kind_and_size(model, np, theme);
    spectators_row(model, np, theme);
    address_table(model, theme);
    ImGui::Spacing();
    np_text(theme.text_muted, np_tr("Password (optional)"));
    ImGui::SetNextItemWidth(kFieldWidth);
    ImGui::InputText("##host_password", n.host_lobby_password, sizeof n.host_lobby_password,
                     ImGuiInputTextFlags_Password);
    ImGui::Spacing();
    create_buttons(model, np);
    // Drawn after the buttons, so a failure from this frame's click is visible right away.
    if (s_host_create_status[0]) np_text(theme.warn, s_host_create_status);
}

// ---- Automatch ----

void queue_button(LauncherModel *model, const AutomatchQueue &queue, const LauncherTheme &theme)
{
    // A queue without a label shows its id, and the id is what the join is made with in both
    // cases.
    if (ImGui::Button(queue.label[0] ? queue.label : queue.id, ImVec2(280.0f, 34.0f))) {
        np_automatch_queue(model, queue.id);
        // The chooser closes whether or not the join worked; np_automatch_queue puts a failure on
        // the status line. Clearing the flag also tells chooser_body to stop.
        model->np.automatch_pick_open = false;
        ImGui::CloseCurrentPopup();
    }
    if (queue.note[0]) np_text(theme.text_muted, queue.note);
    if (queue.release[0]) {
        char line[80];
        std::snprintf(line, sizeof line, np_tr("Release %s"), queue.release);
        np_text(theme.text_muted, line);
    }
    ImGui::Spacing();
}

void chooser_body(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, const LauncherTheme &theme)
{
    // The wrap position is measured from the window's edge, so the cursor's offset is added to get
    // a 460 wide column.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.0f);
    ImGui::TextUnformatted(np_tr("Pick a queue. The server owns these settings for the whole match -- both players "
                                 "agreed to them by queueing here, so neither side can change them once a pair is "
                                 "found."));
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    // A client without the count callback is treated like a server with no queues.
    const int count = np->automatch_queue_count ? np->automatch_queue_count(np->context) : 0;
    if (count == 0) np_text(theme.warn, np_tr("This server has no automatch queues."));
    for (int i = 0; np->automatch_queue_get && i < count; ++i) {
        AutomatchQueue queue{};
        // 0 means the entry was not filled; it is skipped while the rest of the list is still
        // drawn.
        if (np->automatch_queue_get(np->context, i, &queue) == 0) continue;
        queue.id[sizeof queue.id - 1] = queue.label[sizeof queue.label - 1] = '\0';
        queue.note[sizeof queue.note - 1] = queue.release[sizeof queue.release - 1] = '\0';
        // Two queues may share a label, so the index separates their button ids.
        ImGui::PushID(i);
        queue_button(model, queue, theme);
        ImGui::PopID();
        // queue_button clears the flag when a queue was picked. The popup is closing by then, so
        // the remaining queues and Cancel are left out.
        if (!model->np.automatch_pick_open) return;
    }
    if (ImGui::Button(np_tr("Cancel"), ImVec2(120.0f, 0.0f))) {
        model->np.automatch_pick_open = false;
        ImGui::CloseCurrentPopup();
    }
}

void automatch_chooser(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, const LauncherTheme &theme)
{
    if (model->np.automatch_pick_open && !ImGui::IsPopupOpen("Automatch")) {
        ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        ImGui::OpenPopup("Automatch");
    }
    if (!ImGui::BeginPopupModal("Automatch", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // Covers a flag that was cleared from outside while the popup was still open.
    if (!model->np.automatch_pick_open)
        ImGui::CloseCurrentPopup();
    else
        chooser_body(model, np, theme);
    ImGui::EndPopup();
}

void waiting_for(const char *opponent, const LauncherTheme &theme)
{
    char line[128];
    std::snprintf(line, sizeof line, np_tr("Waiting for %s to accept..."), opponent[0] ? opponent : np_tr("the other player"));
    np_text(theme.link, line);
    ImGui::Spacing();
    np_text(theme.text_muted, np_tr("If they decline you go back to the front of the queue, not the back."));
}

// Neither button closes the dialog. The answer goes to the client, and match_found changes or
// closes the popup when the client's state moves on.
void answer_buttons(const TalvikLauncherCNetplayCallbacks *np, const LauncherTheme &theme)
{
    ImGui::Spacing();
    if (ImGui::Button(np_tr("Accept"), ImVec2(140.0f, 34.0f)) && np->automatch_answer)
        np->automatch_answer(np->context, 1);
    ImGui::SameLine();
    if (ImGui::Button(np_tr("Decline"), ImVec2(140.0f, 34.0f)) && np->automatch_answer)
        np->automatch_answer(np->context, 0);
    np_text(theme.text_muted, np_tr("Declining or letting this lapse puts you on a short queue cooldown."));
}

// Only the latency line and the name have a fallback; an empty handle or queue simply leaves its
// line out.
void offer_lines(const AutomatchOffer &offer, const LauncherTheme &theme)
{
    char line[128];
    char name[96];
    emoji_display(offer.opponent[0] ? offer.opponent : np_tr("Opponent"), name, sizeof name);
    ImGui::TextUnformatted(name);
    if (offer.handle[0]) {
        std::snprintf(line, sizeof line, "@%s", offer.handle);
        np_text(theme.text_muted, line);
    }
    ImGui::Spacing();
    if (offer.queue[0]) {
        std::snprintf(line, sizeof line, np_tr("Queue: %s"), offer.queue);
        np_text(theme.text_muted, line);
    }
    // A negative value means no estimate, while 0 is drawn as a real measurement, "~0 ms".
    if (offer.latency_ms < 0)
        psx_copy_text(line, sizeof line, np_tr("Estimated latency: unknown"));
    else
        std::snprintf(line, sizeof line, np_tr("Estimated latency: ~%d ms"), offer.latency_ms);
    np_text(theme.text_muted, line);
    ImGui::Spacing();
}

// State 3 shows the wait for the other player and has no buttons; the other state let through by
// match_found, 2, shows the countdown and the two answers.
void match_found_body(const TalvikLauncherCNetplayCallbacks *np, int state, const LauncherTheme &theme)
{
    AutomatchOffer offer{};
    const bool described = np->automatch_offer && np->automatch_offer(np->context, &offer) != 0;
    // Terminates the texts before they are read. The struct starts zeroed, so this also holds when
    // no callback filled it.
    offer.opponent[sizeof offer.opponent - 1] = offer.handle[sizeof offer.handle - 1] = '\0';
    offer.country[sizeof offer.country - 1] = offer.queue[sizeof offer.queue - 1] = '\0';
    if (described) {
        offer_lines(offer, theme);
    } else {
        // Drops anything written by a callback that then reported no offer. waiting_for thus gets
        // an empty name and says "the other player".
        offer = AutomatchOffer{};
        ImGui::TextUnformatted(np_tr("An opponent is ready."));
        ImGui::Spacing();
    }
    if (state == 3) {
        waiting_for(offer.opponent, theme);
        return;
    }
    // Without a described offer decline_seconds is just the zero from the reset, so no countdown
    // is drawn.
    if (described) {
        char line[64];
        std::snprintf(line, sizeof line, np_tr("Auto-declines in %ds"), offer.decline_seconds);
        np_text(offer.decline_seconds > kOfferWarnSeconds ? theme.text : theme.warn, line);
    }
    answer_buttons(np, theme);
}

// The client's state alone decides whether the offer is shown: 2 and 3 open or keep it, and any
// other value takes it down.
void match_found(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, const LauncherTheme &theme)
{
    NpDialogs &d = np_dialogs(model);
    const int state = np->automatch_state ? np->automatch_state(np->context) : 0;
    if (state != 2 && state != 3) {
        d.match_found_open = false;
        // CloseCurrentPopup works only between begin and end, so a popup that is still open is
        // begun one last time to close it.
        if (ImGui::IsPopupOpen("Match found") && ImGui::BeginPopupModal("Match found")) {
            ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
        return;
    }
    // Opens the popup once per offer. The flag stays set when the state goes from 2 to 3, so the
    // same popup carries on with other content.
    if (!d.match_found_open) {
        d.match_found_open = true;
        ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        ImGui::OpenPopup("Match found");
    }
    if (!ImGui::BeginPopupModal("Match found", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    match_found_body(np, state, theme);
    ImGui::EndPopup();
}

} // namespace

void draw_netplay_host_modal(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme) return;
    // The flag asks for the dialog and ImGui tracks the popup; opening happens only while the two
    // differ. Other code, such as the refused lobby name, can therefore open it by setting the
    // flag.
    if (model->np.host_modal_open && !ImGui::IsPopupOpen("Host Lobby")) {
        ImGui::SetNextWindowSize(ImVec2(520.0f, 0.0f), ImGuiCond_Always);
        ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        ImGui::OpenPopup("Host Lobby");
    }
    if (!ImGui::BeginPopupModal("Host Lobby", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        // A failure from an earlier visit is forgotten while the dialog is closed, so it does not
        // greet the player on the next opening.
        s_host_create_status[0] = '\0';
        return;
    }
    if (!model->np.host_modal_open)
        ImGui::CloseCurrentPopup();
    else
        host_body(model, *theme);
    ImGui::EndPopup();
}

// The chooser comes before the offer. Both need a client, so without one neither is drawn.
void draw_netplay_automatch_modal(LauncherModel *model, const LauncherTheme *theme)
{
    const TalvikLauncherCNetplayCallbacks *np = np_client(model);
    if (!np || !theme) return;
    automatch_chooser(model, np, *theme);
    match_found(model, np, *theme);
}

// Joins a queue by id, with null sent as an empty id. It also works outside the chooser, as it
// touches no dialog flag.
void np_automatch_queue(LauncherModel *model, const char *queue_id)
{
    const TalvikLauncherCNetplayCallbacks *np = np_client(model);
    if (!np || !np->automatch_join) return;
    if (np->automatch_join(np->context, queue_id ? queue_id : "") == 0) {
        // An accepted join clears the status line, so an earlier refusal does not linger there.
        model->np.netplay_status[0] = '\0';
        return;
    }
    const char *server = np->server_message ? np->server_message(np->context) : nullptr;
    // The server's reason is preferred; the general text is used when the callback is missing or
    // gives nothing.
    np_status(model, server && server[0] ? server : np_tr("Could not join the automatch queue."));
}
