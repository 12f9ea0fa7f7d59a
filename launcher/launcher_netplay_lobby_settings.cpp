// The room's Lobby Settings dialog: the room's address and the match settings the host chooses for
// everybody. A guest sees the same dialog read-only, following the room's values every frame.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/psx_text.h"
#include "launcher/launcher_netplay_internal.h"
#include "launcher/launcher_netplay_lobby.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_views.h"
#include "ui/imgui_compat.h"

namespace {

// Draws the modal showing a room's address and match settings, and carries the settings between
// the widgets and the netplay callbacks. While it is open, draw_lobby_settings_dialog draws the
// room panel, pulls values into model->np through np_lobby_sync_settings when needed, then draws
// the rows. Edits of the two frame counts go back through np_lobby_set_delay and
// np_lobby_set_prediction, which clamp, store and report them. For a host the pull stops once
// g_lobby_settings_synced is set, so the model then keeps the host's own edits.
constexpr int kMinDelay = 2, kMaxDelay = 20, kMinPrediction = 2, kMaxPrediction = 16;
constexpr float kFieldWidth = 140.0f, kTipWrap = 360.0f, kPortWidth = 96.0f, kGap = 8.0f;

// The wording depends on draw_lobby_room_panel: "shown above" holds because the Port field is
// drawn one row before the help button.
const char *const kPortForwardHelp =
    "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, forward the Port "
    "shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. Remote friends Join Direct with "
    "your Public IP and that Port.\n3. Players on your local network can keep using the LAN IP Address.\n\nRouter "
    "menus differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open while they connect.";
const char *const kManualDelayTip =
    "Off (default): at match start the host sets input delay from the highest peer latency in the lobby.\n\nOn: use "
    "the frame value to the right for every player.";
// These formulas are only shown to the player; the dialog itself just clamps the number entered.
// By the delay-sync formula a 90 ms round trip gives ceil(2.7) + 3 = 6 frames.
const char *const kDelayHelp =
    "Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D from max peer RTT "
    "(\u00a759/\u00a760 WAN-aware):\n  0\u201350 ms \u2192 4, 50\u201380 \u2192 5, 80\u2013120 \u2192 7,\n  "
    "120\u2013160 \u2192 8, 160\u2013200 \u2192 9, 200+ \u2192 10.\nForced TURN floors at 6 (lobby RTT underestimates "
    "the relay path).\n\nWith delay-sync (Disable Rollback on), auto D covers one-way RTT at 60 Hz plus a 3-frame "
    "jitter pad:\n  D = ceil(RTT_ms / 33.3) + 3  (min 3, max 20)\n\nToo low stalls when packets arrive late. Too high "
    "adds input lag for everyone.";
const char *const kManualPredictionTip =
    "Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the frame value to "
    "the right.\n\nLocked when Disable Rollback is on (delay-sync).";
const char *const kPredictionHelp =
    "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\nTip: "
    "prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D (clamped 6..16).\nManual: keep the same "
    "relationship unless you are deliberately tuning.\n\nOutside this window the fast peer freezes until the buffer "
    "refills; sustained freezes raise delay.";
const char *const kMultitapTip =
    "Host-enforced DualShock sticks on multitap tap seats for this match (match_caps.multitap_analog). Off = faithful "
    "digital taps. Peers apply the host setting at launch.";

void wrapped_tooltip(const char *text)
{
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(kTipWrap);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void help_button(const char *id, const char *text)
{
    const float side = ImGui::GetFrameHeight();
    ImGui::Button(id, ImVec2(side, side));
    // For a guest the delay and prediction help buttons sit in a disabled block; without
    // AllowWhenDisabled the hover test would fail and the help could not be read.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) wrapped_tooltip(np_tr(text));
}

void frames_label(const LauncherTheme *theme, const char *label)
{
    ImGui::TextUnformatted(np_tr(label));
    ImGui::SameLine();
    np_text(theme->text_muted, np_tr("(frames)"));
}

// Draws nothing unless the count, entry and current-id slots all exist and the count is positive.
// The setter is optional: without it the list still opens, but a choice changes nothing.
void connection_type_combo(const TalvikLauncherCNetplayCallbacks *np)
{
    if (!np->connection_type_count || !np->connection_type_get || !np->connection_type) return;
    void *ctx = np->context;
    const int count = np->connection_type_count(ctx);
    if (count <= 0) return;
    const int current = np->connection_type(ctx);
    const char *preview = np_tr("Unsupported connection type");
    // The closed combo needs its preview text before the list is built, so the active id is looked
    // up first. An id with no labelled entry keeps the "Unsupported" text.
    for (int i = 0; i < count; ++i) {
        int id = 0;
        const char *label = np->connection_type_get(ctx, i, &id);
        if (label && id == current) preview = label;
    }
    if (!ImGui::BeginCombo(np_tr("Connection type"), preview)) return;
    for (int i = 0; i < count; ++i) {
        int id = 0;
        const char *label = np->connection_type_get(ctx, i, &id);
        if (!label) continue;
        ImGui::PushID(i);
        // Passes on the provider's id, not the list index: if entry 0 carries id 3, choosing it
        // sends 3. No choice is kept here; the next frame asks connection_type again.
        if (ImGui::Selectable(label, id == current) && np->set_connection_type) np->set_connection_type(ctx, id);
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

void delay_rows(LauncherModel *model, const LauncherTheme *theme, const TalvikLauncherCNetplayCallbacks *np)
{
    LauncherNetplayState &room = model->np;
    frames_label(theme, "Manual Input Delay");
    ImGui::Checkbox("##manual_input_delay", &room.np_manual_delay);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) wrapped_tooltip(np_tr(kManualDelayTip));
    ImGui::SameLine();
    ImGui::BeginDisabled(!room.np_manual_delay);
    // InputInt edits this copy, so an out-of-range number reaches the model only after
    // np_lobby_set_delay has clamped it. Typing 15 commits at each digit: 1 is stored as 2, then
    // 15 as 15, while the active field keeps its own text.
    int delay = room.np_input_delay;
    ImGui::SetNextItemWidth(kFieldWidth);
    const bool changed = ImGui::InputInt("##lobby_input_delay", &delay, 1);
    if (changed || ImGui::IsItemDeactivatedAfterEdit()) np_lobby_set_delay(model, np, delay);
    ImGui::EndDisabled();
    ImGui::SameLine();
    help_button("?##input_delay_help", kDelayHelp);

    ImGui::Spacing();
    frames_label(theme, "Manual Input Prediction");
    // Two disabled blocks nest: the outer locks checkbox and number while rollback is off, the
    // inner locks the number alone while the box is unticked. Each needs its own EndDisabled.
    ImGui::BeginDisabled(!room.np_rollback);
    ImGui::Checkbox("##manual_input_prediction", &room.np_manual_prediction);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) wrapped_tooltip(np_tr(kManualPredictionTip));
    ImGui::SameLine();
    ImGui::BeginDisabled(!room.np_manual_prediction);
    int prediction = room.np_input_prediction;
    ImGui::SetNextItemWidth(kFieldWidth);
    const bool edited = ImGui::InputInt("##lobby_input_prediction", &prediction, 1);
    if (edited || ImGui::IsItemDeactivatedAfterEdit()) np_lobby_set_prediction(model, np, prediction);
    ImGui::EndDisabled();
    ImGui::EndDisabled();
    ImGui::SameLine();
    help_button("?##input_prediction_help", kPredictionHelp);
}

void multitap_row(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np)
{
    if (!launcher_model_multitap_analog_available(model)) return;
    // The callback's answer wins; the saved setting is read only when there is no getter. A click
    // writes the setting and, if the slot exists, tells the callback.
    bool on = np->multitap_analog ? np->multitap_analog(np->context) != 0 : model->settings.multitap_analog != 0;
    if (ImGui::Checkbox(np_tr("Multitap analog (hack)"), &on)) {
        model->settings.multitap_analog = on ? 1 : 0;
        if (np->set_multitap_analog) np->set_multitap_analog(np->context, on ? 1 : 0);
    }
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) np_tooltip(np_tr(kMultitapTip));
}

} // namespace

void np_lobby_split_address(const char *endpoint, char *address, int address_size, char *port, int port_size)
{
    const char *text = endpoint ? endpoint : "";
    const char *colon = std::strrchr(text, ':');
    const std::size_t length = colon ? static_cast<std::size_t>(colon - text) : std::strlen(text);
    const std::size_t take = std::min(length, static_cast<std::size_t>(address_size - 1));
    std::memcpy(address, text, take);
    address[take] = '\0';
    psx_copy_text(port, port_size, colon && colon[1] ? colon + 1 : "7777");
}

// Reports the clamped number, not the one passed in, so model and callback get the same value: 1
// becomes 2, 25 becomes 20. With a null np or no setter only the model changes.
void np_lobby_set_delay(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, int frames)
{
    model->np.np_input_delay = std::clamp(frames, kMinDelay, kMaxDelay);
    if (np && np->set_input_delay) np->set_input_delay(np->context, model->np.np_input_delay);
}

// Same steps as np_lobby_set_delay, with the range 2 to 16. The 4 + delay rule from the help text
// is not applied here; for a delay of 15 it would give 19, which is stored as 16.
void np_lobby_set_prediction(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, int frames)
{
    model->np.np_input_prediction = std::clamp(frames, kMinPrediction, kMaxPrediction);
    if (np && np->set_input_prediction) np->set_input_prediction(np->context, model->np.np_input_prediction);
}

// Copies one way, from callbacks to model, and calls no setter, so showing a value does not send
// it back. Unlike the setters it needs a non-null np. Without a delay or prediction getter the
// model's own value stays, brought into range.
void np_lobby_sync_settings(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np)
{
    LauncherNetplayState &room = model->np;
    void *ctx = np->context;
    room.np_input_delay =
        std::clamp(np->input_delay ? np->input_delay(ctx) : room.np_input_delay, kMinDelay, kMaxDelay);
    room.np_input_prediction = std::clamp(np->input_prediction ? np->input_prediction(ctx) : room.np_input_prediction,
                                          kMinPrediction, kMaxPrediction);
    if (np->rollback_enabled) room.np_rollback = np->rollback_enabled(ctx) != 0;
    if (!room.np_lan_room) {
        NpDialogs &d = np_dialogs(model);
        if (np->room_flag_a) d.room_flag_a = np->room_flag_a(ctx);
        if (np->room_flag_b) d.room_flag_b = np->room_flag_b(ctx);
    }
    // Ends the pull for the host; otherwise a getter still returning an older number could
    // overwrite an edit on the next frame.
    g_lobby_settings_synced = true;
}

void draw_lobby_room_panel(LauncherModel *model, const LauncherTheme *theme, const TalvikLauncherCNetplayCallbacks *np)
{
    LauncherNetplayState &room = model->np;
    void *ctx = np->context;
    np_text(theme->link, np_tr("ROOM"));
    ImGui::Spacing();
    if (!room.np_lan_room) {
        const char *label = np->server_label ? np->server_label(ctx) : nullptr;
        char server[256];
        psx_copy_text(server, sizeof server,
                      label && *label ? label : room.np_lobby_url[0] ? room.np_lobby_url : np_tr("lobby server"));
        np_text(theme->text_muted, np_tr("Lobby Server"));
        ImGui::SetNextItemWidth(-1.0f);
        np_copyable_readonly_input("##lobby_server", server, sizeof server, *theme);
        if (np->relay_text) {
            // Emptied before each call, so a callback that succeeds without writing leaves no text
            // from an earlier frame. The last byte is zeroed afterwards in case the callback
            // filled the whole buffer.
            room.np_match_relay[0] = '\0';
            if (np->relay_text(ctx, room.np_match_relay, sizeof room.np_match_relay) != 0) {
                room.np_match_relay[sizeof room.np_match_relay - 1] = '\0';
                if (room.np_match_relay[0]) {
                    ImGui::Spacing();
                    np_text(theme->text_muted, np_tr("Match Relay"));
                    np_wrapped(theme->text, room.np_match_relay, ImGui::GetContentRegionAvail().x);
                }
            }
        }
        return;
    }
    char address[64], port[16];
    np_lobby_split_address(room.np_lan_address, address, sizeof address, port, sizeof port);
    if (!room.np_public_address_asked) {
        // Set before the call, so a failed lookup is not repeated every frame. The answer stays in
        // the room state, empty on failure.
        room.np_public_address_asked = true;
        room.np_public_address[0] = '\0';
        if (!np->public_address || np->public_address(ctx, room.np_public_address, sizeof room.np_public_address) == 0)
            room.np_public_address[0] = '\0';
        room.np_public_address[sizeof room.np_public_address - 1] = '\0';
    }
    char public_address[64];
    psx_copy_text(public_address, sizeof public_address,
                  room.np_public_address[0] ? room.np_public_address : np_tr("Unavailable"));
    // Width and position are measured before drawing moves the cursor. With 500 pixels free the IP
    // field gets 500 - 96 - 8 = 396 and the port field starts at 404, the offset at which its
    // label is placed too.
    const float width = ImGui::GetContentRegionAvail().x;
    const float x = ImGui::GetCursorPosX();
    np_text(theme->text_muted, np_tr("LAN IP Address"));
    ImGui::SameLine(x + width - kPortWidth);
    np_text(theme->text_muted, np_tr("Port"));
    ImGui::SetNextItemWidth(width - kPortWidth - kGap);
    np_copyable_readonly_input("##lobby_ip", address, sizeof address, *theme);
    ImGui::SameLine(0.0f, kGap);
    ImGui::SetNextItemWidth(kPortWidth);
    np_copyable_readonly_input("##lobby_port", port, sizeof port, *theme);
    ImGui::Spacing();
    np_text(theme->text_muted, np_tr("Public IP Address"));
    ImGui::SetNextItemWidth(width - ImGui::GetFrameHeight() - kGap);
    np_copyable_readonly_input("##lobby_public_ip", public_address, sizeof public_address, *theme);
    ImGui::SameLine(0.0f, kGap);
    help_button("?", kPortForwardHelp);
}

void draw_lobby_settings_dialog(LauncherModel *model, const LauncherTheme *theme,
                                const TalvikLauncherCNetplayCallbacks *np, bool is_host)
{
    const char *id = "Lobby Settings";
    if (!model->np.lobby_settings_open) return;
    // The model's flag asks for the dialog, while ImGui keeps its own popup state, so the popup is
    // opened only when the two differ. Both calls and BeginPopupModal must use the same id string.
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    ImGui::SetNextWindowSize(ImVec2(520.0f, 0.0f));
    if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    draw_lobby_room_panel(model, theme, np);
    ImGui::Dummy(ImVec2(0.0f, 14.0f));
    np_text(theme->link, np_tr("MATCH SETTINGS"));
    if (!is_host) {
        ImGui::SameLine(0.0f, 0.0f);
        np_text(theme->text_muted, np_tr(" (set by the host)"));
    }
    ImGui::Spacing();
    // Runs before the rows, so they draw the values fetched in this same frame.
    if (!is_host || !g_lobby_settings_synced) np_lobby_sync_settings(model, np);
    ImGui::BeginDisabled(!is_host);
    connection_type_combo(np);
    delay_rows(model, theme, np);
    multitap_row(model, np);
    // Ends before the Close button, so a guest can still leave the dialog.
    ImGui::EndDisabled();
    ImGui::Spacing();
    if (ImGui::Button(np_tr("Close"), ImVec2(120.0f, 0.0f))) {
        // Both steps are needed: with the flag still set, the next frame would open the popup
        // again.
        model->np.lobby_settings_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
