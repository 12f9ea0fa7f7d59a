// The entrance to netplay: the mode page with its two cards, the Player Name dialog, the identity
// panel, and the helpers the other netplay screens share (the effective name, connecting and
// listing, the network settings file and the host's addresses).
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/psx_text.h"
#include "launcher/launcher_emoji.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_netplay_internal.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_widgets.h"
#include "launcher/talvik_lobby_records.h"
#include "ui/imgui_compat.h"

// Kept untranslated: go_online and np_connect_and_list both pass it through np_tr when they write
// the status line, so the literal is also the lookup text.
const char *const kNpConnecting = "Connecting to lobby server\xe2\x80\xa6";

namespace {

constexpr float kCardHeight = 150.0f;
// From the top of one card to where the cursor is left: 14 more than the card's own height, which
// is the gap below it.
constexpr float kCardAdvance = 164.0f;
constexpr float kCardGap = 24.0f;
// From the top of the cards to the sign-in status line: 190 less the card height of 150 leaves 40
// between them.
constexpr float kCardsBlock = 190.0f;
constexpr float kIntroWrap = 760.0f;
constexpr float kDialogWrap = 360.0f;
constexpr float kNameFieldWidth = 320.0f;
constexpr float kViewChoiceWidth = 200.0f;
constexpr double kQuietCheckSeconds = 5.0;
const char *const kChecking = "Checking your saved sign-in\xe2\x80\xa6";
const char *const kDiscordText = "Find players on the lobby server. Sign in with Discord so your name is yours across "
                                 "sessions.";
const char *const kGuestText = "Find players on the lobby server. This server does not offer sign-in, so you will "
                               "play as a guest.";
const char *const kNoNetplayText = "This build of the game has no netplay: no lobby server, LAN or Direct IP "
                                   "play. Every other page works as usual.";
const char *const kNameRefused = "That name can't be used. Please pick another one.";

// ImGui time of the first frame that saw the sign-in waiting; 0 means no wait is being timed.
// online_card_text sets and clears it, and sign_in_status_line only reads it.
double s_quiet_signin_since = 0.0;

// A game's view-size name, shown through the translation seam like its other option labels.
const char *view_name(const LauncherOptionLists &o, int i)
{
    // An entry of the name table may be null; it shows as an empty name.
    const char *name = o.netplay_view_names[i];
    return name ? np_tr(name) : "";
}

ImVec4 vec(const DazColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }

bool nonempty(const char *text) { return text && text[0]; }

// A missing client or a client without the callback counts as signed out, so callers need no check
// of their own.
int sign_in_state(const TalvikLauncherCNetplayCallbacks *np)
{
    return np && np->sign_in_state ? np->sign_in_state(np->context) : kNpSignedOut;
}

// Turns a missing callback or a null answer into "", so callers can test text[0] directly. The
// slot is read out of np by the caller, before this null check runs, so np itself must be valid
// there.
const char *client_text(const TalvikLauncherCNetplayCallbacks *np, const char *(*slot)(void *))
{
    const char *text = np && slot ? slot(np->context) : nullptr;
    return text ? text : "";
}

// Clears the request flag that np_connect_and_list sets once it has asked for the list, and
// replaces any old status text before the lobby list is shown.
void go_online(LauncherModel *model)
{
    model->np.np_list_requested = false;
    model->np.lobby_scope = kNpScopeOnline;
    np_status(model, np_tr(kNpConnecting));
    launcher_model_set_view(model, LM_VIEW_LOBBY_LIST);
}

void signed_in_line(const TalvikLauncherCNetplayCallbacks *np, const LauncherTheme &theme)
{
    np_text(theme.text_muted, np_tr("Signed in as"));
    ImGui::SameLine(0.0f, 6.0f);
    char shown[128];
    emoji_display(client_text(np, np->account_name), shown, sizeof shown);
    np_text(theme.good, shown);
}

// The online card's text and whether it may be clicked, by the sign-in state this frame.
const char *online_card_text(bool offered, int state, bool *enabled)
{
    *enabled = true;
    // Any state but waiting resets the timer, so that a later wait gets its full quiet period
    // again.
    if (!offered || state != kNpSignInWaiting) {
        s_quiet_signin_since = 0.0;
        return offered ? kDiscordText : kGuestText;
    }
    const double now = ImGui::GetTime();
    if (s_quiet_signin_since <= 0.0) s_quiet_signin_since = now;
    // For the first five seconds the card is disabled and says it is checking. A wait first seen
    // at 12.0 keeps it so up to 17.0; after that it can be clicked although the client is still
    // waiting, so a slow check does not lock the player out.
    if (now - s_quiet_signin_since <= kQuietCheckSeconds) {
        *enabled = false;
        return kChecking;
    }
    return kDiscordText;
}

// Must run after online_card_text in the same frame, because that call starts the timer read here.
// A plain signed-out state prints nothing.
void sign_in_status_line(const TalvikLauncherCNetplayCallbacks *np, int state, const LauncherTheme &theme)
{
    if (state == kNpSignedIn) {
        signed_in_line(np, theme);
    } else if (state == kNpSignInWaiting) {
        // The same test as the card's. ImGui's time stands still within a frame, so card and line
        // change their wording together.
        const bool quiet = ImGui::GetTime() - s_quiet_signin_since <= kQuietCheckSeconds;
        np_text(theme.text_muted,
                np_tr(quiet ? kChecking
                            : "Still checking your saved sign-in \xe2\x80\x94 you can continue as a guest."));
    } else if (state == kNpSignInFailed) {
        const char *error = client_text(np, np->sign_in_error);
        char line[320];
        // The first %s is the dash and the second the error; without an error both are empty and
        // the line reads just "Not signed in". A translation has to keep both placeholders in this
        // order.
        std::snprintf(line, sizeof line, np_tr("Not signed in%s%s"), error[0] ? " \xe2\x80\x94 " : "", error);
        np_wrapped(theme.warn, line, kIntroWrap);
    }
}

// ---- the Player Name dialog ----

void sign_in_button(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np)
{
    // The button call comes first in the condition, so it is drawn even when the client has no
    // sign_in callback; a click then does nothing.
    if (!ImGui::Button(np_tr("Sign in with Discord"), ImVec2(200.0f, 0.0f)) || !np->sign_in) return;
    char *error = model->np.player_name_error;
    // 0 means the sign-in was started, and clears an older message. Any other answer leaves the
    // client's reason in the dialog's error field, or a general text when the client gives none.
    if (np->sign_in(np->context) == 0) {
        error[0] = '\0';
        return;
    }
    const char *why = client_text(np, np->sign_in_error);
    psx_copy_text(error, sizeof model->np.player_name_error, why[0] ? why : np_tr("Could not start the sign-in."));
}

// The sign-in part of the dialog; answers the state it showed.
int sign_in_section(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, const LauncherTheme &theme)
{
    // Read once, so the branch drawn and the state handed back agree. player_dialog_body uses the
    // answer for the field's label and for how the name is saved.
    const int state = sign_in_state(np);
    if (state == kNpSignedIn) {
        const char *name = client_text(np, np->account_name);
        np_text(theme.text_muted, np_tr("Signed in as"));
        ImGui::SameLine(0.0f, 6.0f);
        char shown[128];
        // Unlike signed_in_line, this falls back to "Signed in" when the account has no name, so
        // the line is not left hanging.
        emoji_display(name[0] ? name : np_tr("Signed in"), shown, sizeof shown);
        np_text(theme.good, shown);
        const char *handle = client_text(np, np->account_handle);
        if (handle[0]) {
            ImGui::SameLine(0.0f, 6.0f);
            char at[80];
            std::snprintf(at, sizeof at, "@%s", handle);
            np_text(theme.text_muted, at);
        }
        // The state read above is still returned as signed in for this frame; the guest form of
        // the dialog appears on the next one, if the client then reports the change.
        if (ImGui::Button(np_tr("Sign out"), ImVec2(120.0f, 0.0f))) {
            if (np->sign_out) np->sign_out(np->context);
            model->np.player_name_error[0] = '\0';
        }
    } else if (state == kNpSignInWaiting) {
        np_text(theme.link, np_tr("Waiting for Discord\xe2\x80\xa6"));
        np_wrapped(theme.text_muted,
                   np_tr("Finish signing in on the page that opened in your browser, then come back here."),
                   kDialogWrap);
    } else {
        np_wrapped(theme.text_muted,
                   np_tr("Sign in with Discord so your name is yours across sessions. Optional \xe2\x80\x94 you can "
                         "play as a guest."),
                   kDialogWrap);
        sign_in_button(model, np);
        // Fetched after the button, since a click on it may have changed the client's error in
        // this same frame.
        const char *error = client_text(np, np->sign_in_error);
        if (state == kNpSignInFailed && error[0]) np_wrapped(theme.warn, error, kDialogWrap);
    }
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    return state;
}

// Has to be called between BeginPopupModal and EndPopup, because CloseCurrentPopup acts on the
// popup being drawn. The flag goes down too, or draw_netplay_player_modal would open the dialog
// again on the next frame.
void close_player_dialog(LauncherModel *model)
{
    model->np.player_name_modal_open = false;
    model->np.player_name_error[0] = '\0';
    ImGui::CloseCurrentPopup();
}

// Puts the name in use back into the edit field. A player who has no name at all is sent to the
// dashboard instead of staying in netplay nameless, and the prompted mark is cleared.
void cancel_player_dialog(LauncherModel *model)
{
    const char *name = np_effective_name(model);
    // np_effective_name hands out a pointer into the model or the client. The copy does not depend
    // on either while the dialog's fields are rewritten, and it is tested once more after the
    // close.
    char kept[64];
    psx_copy_text(kept, sizeof kept, name);
    psx_copy_text(model->np.player_name_edit, sizeof model->np.player_name_edit, kept);
    close_player_dialog(model);
    if (kept[0]) return;
    np_dialogs(model).player_name_prompted = false;
    launcher_model_set_view(model, LM_VIEW_DASHBOARD);
}

// Serves two callbacks that share one rule: nonzero means the name was not taken. A missing
// callback refuses nothing. On refusal the message is set and the caller must leave the dialog
// open.
bool name_refused(LauncherModel *model, int (*slot)(void *, const char *), void *context, const char *name)
{
    if (!slot || slot(context, name) == 0) return false;
    psx_copy_text(model->np.player_name_error, sizeof model->np.player_name_error, np_tr(kNameRefused));
    return true;
}

// A guest's new name; a lobby name still in its default form follows it.
void rename_guest(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np)
{
    LauncherNetplayState &n = model->np;
    char old_default[96];
    // Built before np_set_player_name overwrites np_name, since it needs the old name. Going from
    // "Ann" to "Bob", the title "Ann's Lobby" becomes "Bob's Lobby", while a title such as "Friday
    // games" is kept.
    std::snprintf(old_default, sizeof old_default, np_tr("%s's Lobby"), n.np_name);
    np_set_player_name(model, n.player_name_edit);
    if (!n.np_room_title[0] || std::strcmp(n.np_room_title, old_default) == 0)
        std::snprintf(n.np_room_title, sizeof n.np_room_title, np_tr("%s's Lobby"), np_effective_name(model));
    if (np && np->set_player_name) np->set_player_name(np->context, n.np_name);
}

// A refused name returns early, which leaves the dialog open with its message and the typed text.
// The dialog closes only after the name has been handed on.
void save_player_name(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, int state)
{
    LauncherNetplayState &n = model->np;
    if (np && name_refused(model, np->name_rejected, np->context, n.player_name_edit)) return;
    // For a signed-in player the account must take the name first, and only then is the client's
    // player name set. The guest name in np_name and in the settings is left as it was.
    if (np && state == kNpSignedIn) {
        if (name_refused(model, np->set_account_name, np->context, n.player_name_edit)) return;
        if (np->set_player_name) np->set_player_name(np->context, n.player_name_edit);
    } else {
        rename_guest(model, np);
    }
    close_player_dialog(model);
}

void player_dialog_body(LauncherModel *model, const LauncherTheme &theme)
{
    const TalvikLauncherCNetplayCallbacks *np = np_client(model);
    // np may be null here. np_sign_in_offered checks that, so sign_in_section is entered only with
    // a usable client; otherwise the dialog acts as for a guest.
    const int state = np_sign_in_offered(np) ? sign_in_section(model, np, theme) : kNpSignedOut;
    LauncherNetplayState &n = model->np;
    np_text(theme.text_muted, np_tr(state == kNpSignedIn ? "Display name (other players see this)" : "Player name"));
    ImGui::SetNextItemWidth(kNameFieldWidth);
    // With this flag InputText answers true for Enter only, not for each keystroke; the buffer is
    // still updated while typing.
    const bool enter = ImGui::InputText("##player_name", n.player_name_edit, sizeof n.player_name_edit,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
    // Refers to the last item, so it has to follow the InputText directly. The first edit after a
    // refusal removes the message.
    if (ImGui::IsItemEdited())
        n.player_name_error[0] = '\0';
    else if (n.player_name_error[0])
        np_wrapped(theme.warn, n.player_name_error, kNameFieldWidth);
    ImGui::Spacing();
    if (ImGui::Button(np_tr("Cancel"), ImVec2(120.0f, 0.0f))) {
        cancel_player_dialog(model);
        // Leaves before the Save button, so a frame that cancels cannot also save.
        return;
    }
    ImGui::SameLine();
    const bool empty = n.player_name_edit[0] == '\0';
    ImGui::BeginDisabled(empty);
    const bool save = ImGui::Button(np_tr("Save"), ImVec2(120.0f, 0.0f));
    ImGui::EndDisabled();
    // Enter does not pass through the disabled button, so the empty test is needed again here.
    if ((save || enter) && !empty) save_player_name(model, np, state);
}

// Edits the setting in place: there is no Save step, and an empty field stands for the console's
// default name, which the hint shows.
void identity_field(LauncherModel *model)
{
    char *nickname = model->settings.identity;
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    ImGui::InputTextWithHint("##identity_name", np_tr("console default"), nickname, sizeof model->settings.identity);
    if (ImGui::IsItemHovered())
        np_tooltip(np_tr("The name other players see online (the console nickname). Leave empty for the default."));
}

} // namespace

// ---- shared helpers ----

const TalvikLauncherCNetplayCallbacks *np_client(const LauncherModel *model)
{
    // The one gate to the lobby client: null both when the build offers no netplay and when no
    // callback table was given. Callers treat null as "no netplay" and still check each callback
    // before using it.
    return model && model->options.netplay_available ? model->options.netplay : nullptr;
}

const char *np_tr(const char *text) { return launcher_i18n_text(text); }

// Prints the text unformatted, so a "%" in a player's name or a server message is shown as it is
// and not read as a format.
void np_text(const DazColor &colour, const char *text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, vec(colour));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

void np_wrapped(const DazColor &colour, const char *text, float width)
{
    ImGui::PushStyleColor(ImGuiCol_Text, vec(colour));
    // The wrap position is an x inside the window, not a width, hence the cursor's x is added: at
    // x 20 a width of 360 wraps at 380.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

void np_tooltip(const char *text)
{
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(text);
    ImGui::EndTooltip();
}

// Draws nothing when the game has fewer than two sizes, since there is no choice to make.
void np_view_size_choice(LauncherModel *model)
{
    const LauncherOptionLists &o = model->options;
    if (!o.netplay_view_names || o.netplay_view_count <= 1) return;
    s32 &view = model->settings.netplay_view;
    // The stored value may lie outside this game's list. Only the shown index is clamped: a stored
    // 5 with three sizes shows entry 2, and the setting changes only when the player picks an
    // entry.
    const int shown = std::clamp(view, 0, o.netplay_view_count - 1);
    char label[96];
    std::snprintf(label, sizeof label, "%s##netplay_view", np_tr("Your display"));
    ImGui::SetNextItemWidth(kViewChoiceWidth);
    if (ImGui::BeginCombo(label, view_name(o, shown))) {
        for (int i = 0; i < o.netplay_view_count; ++i) {
            char entry[160]; // the index keeps two sizes of the same name apart
            std::snprintf(entry, sizeof entry, "%s##%d", view_name(o, i), i);
            if (ImGui::Selectable(entry, i == shown)) view = i;
        }
        ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered()) np_tooltip(np_tr("Only changes your view. Other players can use a different size."));
    ImGui::Spacing();
}

// Keeps the saved setting and the session's name in step; writing just one would let them differ.
// Each copy is bounded by its own field.
void np_set_player_name(LauncherModel *model, const char *name)
{
    psx_copy_text(model->settings.netplay_name, sizeof model->settings.netplay_name, name);
    psx_copy_text(model->np.np_name, sizeof model->np.np_name, name);
}

// Needs all three sign-in callbacks and the client's own yes. Where this is false the page treats
// the player as a guest and shows no sign-in.
bool np_sign_in_offered(const TalvikLauncherCNetplayCallbacks *np)
{
    return np && np->sign_in_available && np->sign_in && np->sign_in_state &&
           np->sign_in_available(np->context) != 0;
}

void np_status(LauncherModel *model, const char *text)
{
    psx_copy_text(model->np.netplay_status, sizeof model->np.netplay_status, text);
}

// The name of a signed-in account wins; the typed name is used when there is no such account or
// its name is empty. The pointer is borrowed from the client or the model, so copy it before
// changing either.
const char *np_effective_name(const LauncherModel *model)
{
    if (!model) return "";
    const TalvikLauncherCNetplayCallbacks *np = np_client(model);
    if (np && np->sign_in_state && np->account_name && np->sign_in_state(np->context) == kNpSignedIn) {
        const char *account = np->account_name(np->context);
        if (nonempty(account)) return account;
    }
    return model->np.np_name;
}

void np_connect_and_list(LauncherModel *model)
{
    const TalvikLauncherCNetplayCallbacks *np = np_client(model);
    if (!np) return;
    // Given to the client before the connection is started. An empty name is not sent, so it
    // cannot replace one the client already has.
    if (model->np.np_name[0] && np->set_player_name) np->set_player_name(np->context, model->np.np_name);
    const bool connected = np->server_connected && np->server_connected(np->context) != 0;
    const bool connecting = np->server_connecting && np->server_connecting(np->context) != 0;
    // Starts a connection only when none is up or under way, so repeated calls do not start a
    // second one. The list is requested in either case, and the status text is replaced only while
    // not connected.
    if (!connecting && !connected && np->connect_server) np->connect_server(np->context);
    if (np->request_lobby_list) np->request_lobby_list(np->context);
    model->np.np_list_requested = true;
    if (!connected) np_status(model, np_tr(kNpConnecting));
}

void np_save_network_settings(const LauncherModel *model)
{
    if (!model) return;
    // mkdir makes one level at a time, so the parent comes first. The results are ignored because
    // an existing directory also reports an error; if the path is unusable, the fopen below fails
    // and nothing is written.
    mkdir("saves", 0755);
    mkdir("saves/netplay", 0755);
    FILE *file = std::fopen(kNpNetworkSettingsPath, "w");
    if (!file) return;
    const LauncherNetplayState &n = model->np;
    const char *address = n.np_preferred_address[0] ? n.np_preferred_address : n.np_host_address;
    // One key=value pair a line, as np_apply_network_settings reads it back: it splits at the
    // first "=", and an empty value there leaves the field unchanged.
    std::fprintf(file, "lobby_url=%s\npreferred_ip=%s\npreferred_port=%s\n", n.np_lobby_url, address, n.np_port);
    std::fclose(file);
}

void np_refresh_host_ip(LauncherModel *model)
{
    const TalvikLauncherCNetplayCallbacks *np = np_client(model);
    if (!np) return;
    LauncherNetplayState &n = model->np;
    n.np_address_count = 0;
    // Asks for at most eight entries and stops at the first index the client does not answer.
    // Without the callback the loop does not run and the single local address below is tried.
    for (int i = 0; np->host_address_get && i < 8; ++i) {
        HostAddress entry{};
        if (np->host_address_get(np->context, i, &entry) == 0) break;
        // The client's texts: cut to their fields, and at a line end so that the settings file
        // that carries the address keeps its three lines.
        entry.address[sizeof entry.address - 1] = entry.label[sizeof entry.label - 1] = '\0';
        entry.address[std::strcspn(entry.address, "\r\n")] = '\0';
        // An empty address counts as known and is skipped. Of two equal addresses the first is
        // kept, together with its label.
        bool known = entry.address[0] == '\0';
        for (int k = 0; k < n.np_address_count && !known; ++k) known = std::strcmp(n.np_addresses[k], entry.address) == 0;
        if (known) continue;
        // A row holds two fields of kNpAddressField bytes, the address and then its label, so the
        // row read as a string is the address alone.
        std::memcpy(n.np_addresses[n.np_address_count], entry.address, kNpAddressField);
        std::memcpy(n.np_addresses[n.np_address_count] + kNpAddressField, entry.label, kNpAddressField);
        ++n.np_address_count;
    }
    if (n.np_address_count == 0 && np->local_address) {
        char local[64] = {};
        const bool answered = np->local_address(np->context, local, sizeof local) != 0;
        local[sizeof local - 1] = '\0';
        local[std::strcspn(local, "\r\n")] = '\0';
        if (answered && local[0]) {
            std::memcpy(n.np_addresses[0], local, kNpAddressField);
            psx_copy_text(n.np_addresses[0] + kNpAddressField, kNpAddressField, "Local network");
            n.np_address_count = 1;
        }
    }
    // The preferred address is left alone here, so the player's choice survives until a refresh
    // finds addresses again.
    if (n.np_address_count == 0) {
        psx_copy_text(n.np_host_address, sizeof n.np_host_address, "Unavailable");
        return;
    }
    const char *want = n.np_preferred_address[0] ? n.np_preferred_address : n.np_host_address;
    // Entry 0 is the fallback. With A, B, C listed, a wanted B gives 1, while a wanted D that is
    // gone gives 0, and the preference saved below then moves to A.
    int chosen = 0;
    for (int k = 0; k < n.np_address_count; ++k) {
        if (std::strcmp(n.np_addresses[k], want) == 0) {
            chosen = k;
            break;
        }
    }
    char address[64];
    psx_copy_text(address, sizeof address, n.np_addresses[chosen]);
    psx_copy_text(n.np_host_address, sizeof n.np_host_address, address);
    psx_copy_text(n.np_preferred_address, sizeof n.np_preferred_address, address);
}

void np_copyable_readonly_input(const char *label, char *text, size_t size, const LauncherTheme &theme)
{
    const DazColor &c = theme.control;
    // The same darker colour is pushed for the normal, hovered and active frame, so the field does
    // not light up like one that can be edited. The four pushes match the PopStyleColor(4).
    const ImVec4 frame(c.r * 0.65f, c.g * 0.65f, c.b * 0.65f, c.a);
    ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_muted));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, frame);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, frame);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, frame);
    ImGui::InputText(label, text, size, ImGuiInputTextFlags_ReadOnly);
    ImGui::PopStyleColor(4);
}

// ---- the mode page ----

bool np_mode_card(const LauncherTheme &theme, const char *id, const char *title, const char *text, float width,
                  bool featured)
{
    // Both cards use the label "##card"; the pushed id keeps their buttons apart.
    ImGui::PushID(id);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // The button covers the whole card and is submitted first, so a click anywhere counts and the
    // hover and focus queries below still refer to it. Frame and text are then drawn over it.
    const bool clicked = ImGui::InvisibleButton("##card", ImVec2(width, kCardHeight));
    const bool lit = ImGui::IsItemHovered() || ImGui::IsItemFocused();
    ImDrawList *draw = ImGui::GetWindowDrawList();
    const ImVec2 q(p.x + width, p.y + kCardHeight);
    if (lit) {
        draw->AddRectFilled(p, q, launcher_color(theme.panel_raised), 10.0f);
        draw->AddRect(p, q, launcher_color(featured ? theme.accent : theme.focus), 10.0f, 0, 2.0f);
    } else {
        draw->AddRectFilled(p, q, launcher_color(theme.panel), 10.0f);
        draw->AddRect(p, q, launcher_color(theme.border), 10.0f, 0, 1.0f);
    }
    ImGui::SetCursorScreenPos(ImVec2(p.x + 20.0f, p.y + 18.0f));
    np_text(featured ? theme.link : theme.text, title);
    ImGui::SetCursorScreenPos(ImVec2(p.x + 20.0f, p.y + 50.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_muted));
    // Leaves 20 on the left and 28 on the right: a card 420 wide wraps its text after 372.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 20.0f - 28.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    // Sets the cursor from the card's top and not from the text's end, so long translations do not
    // shift what follows.
    ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + kCardAdvance));
    ImGui::PopID();
    return clicked;
}

void draw_netplay_mode_page(LauncherModel *model, const LauncherTheme *theme_ptr)
{
    if (!model || !theme_ptr) return;
    const LauncherTheme &theme = *theme_ptr;
    np_view_size_choice(model);
    const TalvikLauncherCNetplayCallbacks *np = np_client(model);
    // Polled before any state is read, so the cards and the status line show what the client
    // learned this frame.
    if (np && np->poll) np->poll(np->context);
    const float avail = ImGui::GetContentRegionAvail().x;
    // Above 900 the cards have a fixed width. Below, two cards and their gap must fit: 800 gives
    // 385 each, and 385 + 24 + 385 is 794.
    const float w = avail > 900.0f ? 420.0f : (avail - 30.0f) * 0.5f;
    np_text(theme.link, np_tr("NETPLAY"));
    ImGui::Spacing();
    if (!np) {
        // No lobby client in this build: nothing here could find or reach another player.
        np_wrapped(theme.text_muted, np_tr(kNoNetplayText), std::min(avail, kIntroWrap));
        return;
    }
    np_wrapped(theme.text_muted,
               np_tr("How do you want to play? You can change this any time by coming back here."),
               std::min(avail, kIntroWrap));
    ImGui::Dummy(ImVec2(0.0f, 18.0f));
    // Remembered because the first card moves the cursor down; the second card and the status line
    // are placed from here.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    if (np_mode_card(theme, "lan", np_tr("LAN / Direct IP"),
                     np_tr("Play with someone on your network, or connect straight to an address they give you. No "
                           "account, no lobby server."),
                     w, false)) {
        model->np.np_list_requested = false;
        model->np.lobby_scope = kNpScopeLan;
        // Removes a status left by the online path, such as the connecting message, which has no
        // meaning for LAN play.
        model->np.netplay_status[0] = '\0';
        launcher_model_set_view(model, LM_VIEW_LOBBY_LIST);
    }
    const bool offered = np_sign_in_offered(np);
    const int state = offered ? sign_in_state(np) : kNpSignedOut;
    bool enabled = true;
    // Has to come before the card, which needs its text and enabled flag, and before the status
    // line, which reads the timer it starts.
    const char *text = online_card_text(offered, state, &enabled);
    ImGui::SetCursorScreenPos(ImVec2(origin.x + w + kCardGap, origin.y));
    ImGui::BeginDisabled(!enabled);
    const bool online = np_mode_card(theme, "online", np_tr("Online Netplay"), np_tr(text), w, true);
    ImGui::EndDisabled();
    if (online) {
        // The state is asked again at the click, so a sign-in that has completed by then goes
        // straight online. A server without sign-in lets guests through at once; otherwise the
        // sign-in page comes first.
        if (!offered || sign_in_state(np) == kNpSignedIn)
            go_online(model);
        else
            launcher_model_set_view(model, LM_VIEW_SIGN_IN);
    }
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + kCardsBlock));
    if (offered) sign_in_status_line(np, state, theme);
}

void draw_netplay_player_modal(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme) return;
    // The model's flag decides, and ImGui's popup follows it: it is opened when the flag is up and
    // no popup is, and closed below when other code has lowered the flag.
    if (model->np.player_name_modal_open && !ImGui::IsPopupOpen("Player Name")) {
        ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        ImGui::OpenPopup("Player Name");
    }
    // EndPopup may be called only when this answered true, hence the early return.
    if (!ImGui::BeginPopupModal("Player Name", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (!model->np.player_name_modal_open)
        ImGui::CloseCurrentPopup();
    else
        player_dialog_body(model, *theme);
    ImGui::EndPopup();
}

void panel_identity_draw(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme) return;
    const imgui_compat::GrowStyle look{0, launcher_color(theme->border), theme->rounding_sm, 1.0f,
                                       ImGui::GetStyle().WindowPadding};
    imgui_compat::compat_begin_grow("identity", ImGui::GetContentRegionAvail().x, look);
    eyebrow_tracked(np_tr("ONLINE"));
    ImGui::TextUnformatted(np_tr("Player name"));
    identity_field(model);
    const char *note = model->media.identity_note;
    // The note under the field is optional; without one neither the spacer nor the text is drawn.
    if (nonempty(note)) {
        ImGui::Dummy(ImVec2(0.0f, 4.0f));
        np_wrapped(theme->text_muted, np_tr(note), ImGui::GetContentRegionAvail().x);
    }
    imgui_compat::compat_end_grow();
}
