/*
 * Draws the strip at the bottom of the launcher window anew in each frame: a rule and below it one
 * row of controls chosen by the current view. draw_footer measures the space and hands position
 * and width to the row's function. A click changes no local state; it sets a flag in
 * LauncherModel, such as one that opens a modal, or calls a function on the model. The netplay row
 * first collects the state of the optional lobby callbacks and then lays out either separate
 * buttons or a menu. The remaining functions word the reason why PLAY is blocked and the automatch
 * label, and check what is needed before a lobby is hosted.
 */
#include "launcher/launcher_footer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_emoji.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_model_names.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_test_items.h"
#include "launcher/launcher_widgets.h"
#include "ui/imgui_compat.h"

// The line breaks are set by hand because tooltip() does not wrap. The complete text is what tr()
// looks up, so a change here has to be made in the translations as well.
const char kRecordReplayTooltip[] =
    "Record this session from power-on until you quit, or stop\nwith the replay hotkey (F12 by default). Files go "
    "to\nsaves/replays in the\ngame folder. Only for this launch: it is not remembered.\n\nRecorded: Player 1's pad, "
    "the memory cards at boot and the\nsettings that change game timing.\nNot recorded: Player 2 (port 2 gets no "
    "input while\nrecording).\nNeeds a pad or the keyboard in port 1: with a mouse, neGcon\nor GunCon in either port, "
    "nothing is recorded.\n\nThe replay plays on this build for Windows, Linux and\nmacOS, with the same disc file "
    "and BIOS. A later build may\nnot stay in sync with it: record again on that build.\n\nWhile it records, save "
    "states and rewind are off, and\noverlays run interpreted, so some games run slower.";

namespace {

constexpr float kRuleHeight = 1.5f;
constexpr float kRowGap = 22.25f;
constexpr float kSideButtonWidth = 170.0f;
constexpr float kSideGap = 12.0f;
constexpr float kNetButtonWidth = 190.0f;
// The value of lobby_scope, and the argument of set_lobby_scope, for the local network.
constexpr int kScopeLan = 1;
constexpr const char kTraceEnv[] = "DAZ_TRACE_INPUT";

const char *tr(const char *text) { return launcher_i18n_text(text); }

bool nonempty(const char *text) { return text && text[0]; }

// The text is shown as it stands, so a percent sign in it is not taken for a format.
void tooltip(const char *text)
{
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(text);
    ImGui::EndTooltip();
}

// Null when netplay is not offered, even if callbacks are set. Members of the table may be null
// too, so callers test both.
const TalvikLauncherCNetplayCallbacks *lobby_client(const LauncherModel *model)
{
    return model->options.netplay_available ? model->options.netplay : nullptr;
}

// ImGui takes the colours clockwise from the upper left corner; left, right, right, left gives a
// horizontal fade. A draw list call does not move the cursor, which is why the rows set their own
// positions.
void draw_rule(const LauncherTheme &theme, ImVec2 p, float w)
{
    const ImU32 left = launcher_color(theme.border, 0.2f), right = launcher_color(theme.link, 0.7f);
    ImGui::GetWindowDrawList()->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + kRuleHeight), left, right, right,
                                                        left);
}

void dashboard_toggles(LauncherModel *model, float x, float y0)
{
    ImGui::SetCursorScreenPos(ImVec2(x, y0 + (kFooterRowHeight - ImGui::GetFrameHeight()) * 0.5f));
    // The checkbox flips this copy only. The setting is changed through the model's function, and
    // the next frame reads it again, so a request that is not carried out leaves the box as it
    // was.
    bool skip = model->settings.skip_launcher != 0;
    if (ImGui::Checkbox(tr("Skip launcher on boot"), &skip)) launcher_model_request_skip_toggle(model);
    if (!model->options.record_replay_offered) return;
    ImGui::SameLine(0.0f, 18.0f);
    bool record = model->settings.record_replay != 0;
    if (ImGui::Checkbox(tr("Record replay"), &record)) launcher_model_toggle_record_replay(model);
    if (imgui_compat::item_hovered_for(imgui_compat::kHoverDelayNormal)) tooltip(tr(kRecordReplayTooltip));
}

void restore_defaults(LauncherModel *model, float x, float y0)
{
    if (!launcher_model_can_restore_defaults(model)) return;
    ImGui::SetCursorScreenPos(ImVec2(x, y0 + 6.0f));
    if (ImGui::Button(tr("Restore Defaults"), ImVec2(150.0f, 34.0f))) launcher_model_request_restore_defaults(model);
}

// ---- the PLAY row ----

bool rehome_pressed(void)
{
    const ImGuiIO &io = ImGui::GetIO();
    if (io.WantTextInput || ImGui::IsAnyItemActive() ||
        ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
        return false;
    return imgui_compat::gamepad_key_pressed(imgui_compat::kGamepadStart) ||
           imgui_compat::gamepad_key_pressed(imgui_compat::kGamepadFaceRight) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace), false);
}

bool trace_on(void)
{
    const char *value = std::getenv(kTraceEnv);
    return value && value[0] && std::strcmp(value, "0") != 0;
}

bool return_pressed(void)
{
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

// What play_row found out about the PLAY button in this frame, gathered for trace_play.
// focused_before is the focus before the button was drawn; blocked means that the BIOS is what
// stands in the way.
struct PlayState {
    bool rehomed, focused_before, enabled, clicked, can, blocked;
    ImGuiID id;
};

void trace_play(const LauncherModel *model, const PlayState &s)
{
    const bool backspace = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace), false);
    const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false);
    const bool space = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Space), false);
    // Writes a line only in frames with a key press that matters or a return of focus, not in
    // every frame. Backspace alone is not enough, as it may have been ignored by rehome_pressed.
    if (!trace_on() || !(s.rehomed || enter || space)) return;
    const char *serial = model->rom.rom_loaded ? launcher_model_media_serial(model) : "<empty>";
    std::fprintf(stderr,
                 "[tvui] play backspace=%d enter=%d space=%d rehome=%d focused_before=%d nav_visible=%d id=%u "
                 "focused=%d clicked=%d enabled=%d can_launch=%d bios_block=%d disc=%d serial=%s verdict=%d "
                 "needs_bios=%d bios_ok=%d job=%d launch_state=%d\n",
                 backspace, enter, space, s.rehomed, s.focused_before, GImGui->NavDisableHighlight ? 0 : 1,
                 (unsigned)s.id, ImGui::IsItemFocused(), s.clicked, s.enabled, s.can, s.blocked,
                 model->rom.rom_loaded, serial, model->verdict.disc_verdict, model->media.bios_applies,
                 model->bios.bios_usable, model->job.job_running, model->job.launch_state);
}

// report is set only when the reason comes with a longer text about the disc. That text can be
// long, so this case wraps at 32 times the font size, 512 pixels for a font of 16.
void play_tooltip(const LauncherModel *model)
{
    char reason[256];
    const char *report = nullptr;
    launcher_play_blocked_reason(model, reason, sizeof reason, &report);
    ImGui::BeginTooltip();
    if (report) {
        ImGui::PushTextWrapPos(32.0f * ImGui::GetFontSize());
        ImGui::TextUnformatted(reason);
        ImGui::TextUnformatted(report);
        ImGui::PopTextWrapPos();
    } else {
        ImGui::TextUnformatted(reason);
    }
    ImGui::EndTooltip();
}

void play_row(LauncherModel *model, float x, float y0, float w)
{
    // footer_focus is a request for one frame from elsewhere in the launcher. It is cleared at
    // once, even when the view has no PLAY button, so that it cannot take the focus again later.
    const bool rehome = rehome_pressed() || model->views.footer_focus;
    model->views.footer_focus = false;
    const float px = x + w - kPlayWidth;
    const ImVec2 side(kSideButtonWidth, kFooterRowHeight);
    const bool in_game = model->game.in_game;
    // Depends on the order of the view constants: views after LM_VIEW_CONTROLLER do not get the
    // button. It excludes in_game, so QUIT GAME and NETPLAY can share one place.
    const bool netplay = !in_game && model->options.netplay_available && model->views.view <= LM_VIEW_CONTROLLER;
    if (in_game || netplay) {
        ImGui::SetCursorScreenPos(ImVec2(px - kSideButtonWidth - kSideGap, y0));
        // SetKeyboardFocusHere acts on the next item, so it must precede the button. The focus
        // returns to the leftmost button of the row: this one if it exists, otherwise PLAY further
        // down.
        if (rehome) {
            ImGui::SetKeyboardFocusHere();
            imgui_compat::show_nav_cursor();
        }
        if (in_game && ImGui::Button(tr("QUIT GAME"), side)) model->views.exit_request = 2;
        if (netplay && ImGui::Button(tr("NETPLAY"), side)) launcher_model_set_view(model, LM_VIEW_NETPLAY_MODE);
    }
    if (model->views.view == LM_VIEW_NETPLAY_MODE) return;
    PlayState s{};
    s.rehomed = rehome;
    s.can = launcher_model_can_launch(model);
    s.blocked = launcher_model_bios_blocks_play(model);
    const bool announced = launcher_model_launch_announced(model);
    const char *label = announced ? "Launching..." : in_game ? "RESUME" : "PLAY";
    // A missing BIOS leaves PLAY enabled because the click then opens the BIOS prompt. Once a
    // launch is announced the button is off, so it cannot be requested twice.
    s.enabled = (s.can || s.blocked) && !announced;
    ImGui::SetCursorScreenPos(ImVec2(px, y0));
    if (rehome && !in_game && !netplay) {
        ImGui::SetKeyboardFocusHere();
        imgui_compat::show_nav_cursor();
    }
    // The id must come from the same string as the button below, and under the same ID stack, for
    // the focus test to refer to PLAY.
    s.id = ImGui::GetID("##play");
    s.focused_before = GImGui->NavId == s.id;
    const char *shown = tr(label);
    s.clicked = neon_cta("##play", shown, ImVec2(kPlayWidth, kFooterRowHeight), s.enabled, true);
    // Dear ImGui presses a focused button with Space only; PLAY, which the launcher focuses for the
    // player, starts with Return as well.
    if (!s.clicked && s.enabled && s.focused_before && return_pressed()) s.clicked = true;
    launcher_test_text_log("##play", shown);
    // The BIOS prompt takes precedence over both ways of starting. In a game the click resumes it
    // directly; otherwise it files a launch request with the model.
    if (s.clicked) {
        if (s.blocked)
            launcher_model_bios_play_prompt(model);
        else if (in_game)
            launch_play_now(model);
        else
            launcher_model_launch_request(model);
    }
    // A disabled button reports neither hover nor click by default, hence the flag and the direct
    // look at the mouse button. With a setup host, a click on the greyed PLAY opens the setup.
    if (!s.enabled && !announced) {
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            play_tooltip(model);
            if (ImGui::IsMouseClicked(0) && model->options.setup_host) model->prompts.setup_open = true;
        }
    }
    // Refers to the last item, PLAY, and gives it the focus when the window first appears.
    ImGui::SetItemDefaultFocus();
    trace_play(model, s);
}

// ---- the lobby browser's netplay actions ----

struct Automatch {
    bool offered, available, queued, offer;
    int waiting, seconds;
};

Automatch automatch_state(const LauncherModel *model)
{
    Automatch a{};
    const TalvikLauncherCNetplayCallbacks *np = lobby_client(model);
    // Without this callback the others are not asked, and the result stays all false and zero.
    if (!np || !np->automatch_available) return a;
    a.offered = true;
    a.available = np->automatch_available(np->context) != 0;
    // The remaining callbacks are optional one by one; a missing one reads as 0, which means
    // neither queued nor offered a match.
    const int state = np->automatch_state ? np->automatch_state(np->context) : 0;
    a.queued = state == 1;
    a.offer = state == 2 || state == 3;
    a.waiting = np->automatch_waiting ? np->automatch_waiting(np->context) : 0;
    a.seconds = np->automatch_seconds ? np->automatch_seconds(np->context) : 0;
    return a;
}

// The tests go from the lasting obstacles to the current state, so the first that applies gives
// the text. The last two texts belong to a queued player, for whom the click means leaving.
const char *automatch_tooltip(const Automatch &a)
{
    if (!a.offered) return "This build has no automatch support yet";
    if (!a.available) return "This lobby server does not offer automatch";
    if (a.offer) return "Answer the match offer to continue";
    if (!a.queued) return "Queue for a match against anyone else waiting";
    return a.waiting >= 1 ? "Others are waiting in this queue - click to leave"
                          : "Nobody else is waiting yet - click to leave";
}

void automatch_click(LauncherModel *model, const Automatch &a)
{
    const TalvikLauncherCNetplayCallbacks *np = lobby_client(model);
    if (!np) return;
    // The same button enters and leaves the queue. When the server has more than one queue, a flag
    // opens the choice; with one, or without the count callback, the player is queued at once.
    if (a.queued) {
        if (np->automatch_leave) np->automatch_leave(np->context);
    } else if (np->automatch_queue_count && np->automatch_queue_count(np->context) > 1) {
        model->np.automatch_pick_open = true;
    } else {
        np_automatch_queue(model, "");
    }
}

void network_settings(LauncherModel *model)
{
    const TalvikLauncherCNetplayCallbacks *np = lobby_client(model);
    const char *label = np && np->server_label ? np->server_label(np->context) : nullptr;
    // Filled again at each opening, so the field starts with the server in use and not with text
    // left from last time. A null label gives an empty field.
    std::snprintf(model->np.np_lobby_url, sizeof model->np.np_lobby_url, "%s", label ? label : "");
    model->np.network_settings_open = true;
}

void refresh_lobbies(LauncherModel *model)
{
    if (model->np.lobby_scope == kScopeLan) {
        const TalvikLauncherCNetplayCallbacks *np = lobby_client(model);
        // The scope is set before the list is requested, so that the request is made for the local
        // network.
        if (np && np->set_lobby_scope) np->set_lobby_scope(np->context, kScopeLan);
        if (np && np->request_lobby_list) np->request_lobby_list(np->context);
        model->np.np_list_requested = true;
        model->np.netplay_status[0] = '\0';
    } else {
        np_connect_and_list(model);
    }
    // The selection is an index into the old list and could point to a different lobby after the
    // reload.
    model->np.np_selected_lobby = -1;
}

const char *kRefreshTip = "Reload server lobbies and rescan LAN/Direct IP";

// The three buttons on the left end at 190 + 10 + 170 + 10 + 120 = 500, and the one on the right
// takes the last 190, so the row needs a width of at least 690 to keep them apart.
void netplay_wide(LauncherModel *model, const LauncherTheme &theme, float x, float y0, float w, const Automatch &a,
                  const char *label)
{
    ImGui::SetCursorScreenPos(ImVec2(x, y0));
    if (neon_cta("##np_host", tr("Host Lobby"), ImVec2(kNetButtonWidth, kFooterRowHeight), true, false))
        launcher_host_lobby(model);
    ImGui::SetCursorScreenPos(ImVec2(x + kNetButtonWidth + 10.0f, y0));
    if (ImGui::Button(tr("Network Settings"), ImVec2(170.0f, kFooterRowHeight))) network_settings(model);
    ImGui::SetCursorScreenPos(ImVec2(x + kNetButtonWidth + 10.0f + 170.0f + 10.0f, y0));
    if (ImGui::Button(tr("Refresh"), ImVec2(120.0f, kFooterRowHeight))) refresh_lobbies(model);
    if (ImGui::IsItemHovered()) tooltip(tr(kRefreshTip));
    const float ax = x + w - kNetButtonWidth;
    ImGui::SetCursorScreenPos(ImVec2(ax, y0));
    // Matchmaking needs the lobby server, so in the local scope this place is taken by joining an
    // address directly.
    if (model->np.lobby_scope == kScopeLan) {
        if (ImGui::Button(tr("Join Direct"), ImVec2(kNetButtonWidth, kFooterRowHeight)))
            model->np.direct_join_open = true;
        return;
    }
    // Disabled during a match offer as well: the offer has to be answered first. The tooltip below
    // is shown in that state too and says so.
    if (neon_cta("##np_automatch", label, ImVec2(kNetButtonWidth, kFooterRowHeight), a.available && !a.offer, false))
        automatch_click(model, a);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) tooltip(tr(automatch_tooltip(a)));
    if (!a.queued) return;
    char waiting[64];
    // The translated text serves as the format, so each translation must keep exactly one %d.
    std::snprintf(waiting, sizeof waiting, tr("%d waiting"), a.waiting);
    const float tw = ImGui::CalcTextSize(waiting).x;
    // Centred under the button, 2 pixels below the row: a text 60 wide starts (190 - 60) / 2 = 65
    // from the button's left edge.
    ImGui::SetCursorScreenPos(ImVec2(ax + (kNetButtonWidth - tw) * 0.5f, y0 + kFooterRowHeight + 2.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(theme.text_muted.r, theme.text_muted.g, theme.text_muted.b,
                                                theme.text_muted.a));
    ImGui::TextUnformatted(waiting);
    ImGui::PopStyleColor();
}

// The same actions as netplay_wide for a narrow window. OpenPopup and BeginPopup must use the same
// name at the same ID level.
void netplay_menu(LauncherModel *model, float x, float y0, const Automatch &a, const char *label)
{
    ImGui::SetCursorScreenPos(ImVec2(x, y0));
    if (ImGui::Button(tr("Actions##np_footer"), ImVec2(160.0f, kFooterRowHeight)))
        ImGui::OpenPopup("##netplay_footer_menu");
    // EndPopup may be called only after BeginPopup returned true, hence the early return.
    if (!ImGui::BeginPopup("##netplay_footer_menu")) return;
    imgui_compat::begin_child("##np_footer_scroll", ImVec2(220.0f, 168.0f), false,
                              ImGuiWindowFlags_AlwaysVerticalScrollbar);
    if (ImGui::Selectable(tr("Host Lobby"))) launcher_host_lobby(model);
    if (ImGui::Selectable(tr("Network Settings"))) network_settings(model);
    if (ImGui::Selectable(tr("Refresh"))) refresh_lobbies(model);
    if (ImGui::IsItemHovered()) tooltip(tr(kRefreshTip));
    if (model->np.lobby_scope == kScopeLan) {
        if (ImGui::Selectable(tr("Join Direct"))) model->np.direct_join_open = true;
    } else {
        const bool enabled = a.available && !a.offer;
        if (ImGui::Selectable(label, false, enabled ? 0 : ImGuiSelectableFlags_Disabled)) automatch_click(model, a);
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) tooltip(tr(automatch_tooltip(a)));
    }
    ImGui::EndChild();
    ImGui::EndPopup();
}

// The label contains an emoji and goes through emoji_display before either layout uses it. The
// width alone decides between buttons and menu, so resizing the window switches between them.
void netplay_actions(LauncherModel *model, const LauncherTheme &theme, float x, float y0, float w)
{
    const Automatch a = automatch_state(model);
    char raw[80], label[80];
    launcher_automatch_label(a.queued, a.seconds, raw, sizeof raw);
    emoji_display(raw, label, sizeof label);
    if (w >= kNetplayFooterWideFrom)
        netplay_wide(model, theme, x, y0, w, a, label);
    else
        netplay_menu(model, x, y0, a, label);
}

} // namespace

// Writes the first obstacle that applies and returns out; the order of the tests is therefore the
// order in which the player is led through the setup. It does not check whether PLAY is really
// blocked: with no obstacle found, the last branch still writes a text. Call it only when the
// launch is refused.
const char *launcher_play_blocked_reason(const LauncherModel *model, char *out, size_t out_size, const char **report)
{
    // Cleared before the early returns, so the caller can rely on it in every case.
    if (report) *report = nullptr;
    if (!out || out_size == 0) return out;
    out[0] = '\0';
    if (!model) return out;
    const char *noun = nonempty(model->media.media_noun) ? model->media.media_noun : tr("ROM");
    const char *bios_name = model->media.bios_expected_label;
    const LauncherSystemProfile *profile = model->media.system;
    const int verdict = model->verdict.disc_verdict;
    if (nonempty(bios_name) && launcher_model_bios_missing(model)) {
        // Here and below the translation is the format and has to keep its single %s.
        std::snprintf(out, out_size, tr("Select the %s first"), bios_name);
    } else if (model->media.bios_applies && !model->bios.bios_usable) {
        std::snprintf(out, out_size, "%s",
                      tr(launcher_model_bundled_bios_offered(model)
                             ? "Select a valid BIOS first (or Use OpenBIOS when this build allows it)."
                             : "Select a valid BIOS first."));
    } else if (!model->rom.rom_loaded || std::strcmp(launcher_model_media_serial(model), "--") == 0) {
        std::snprintf(out, out_size, tr("Select a valid %s first"), noun);
    } else if (profile && !profile->cartridge && (verdict == 0 || verdict == 3)) {
        std::snprintf(out, out_size, tr("Select a verified %s first"), noun);
    } else if (model->job.job_running) {
        std::snprintf(out, out_size, "%s", tr("Wait for the current setup job to finish"));
    } else if (model->rom.rom_detail[0]) {
        char headline[64];
        launcher_model_rom_headline(model, headline, sizeof headline);
        std::snprintf(out, out_size, "%s", headline);
        // Points into the model instead of being copied, so it must be used before rom_detail
        // changes.
        if (report) *report = model->rom.rom_detail;
    } else {
        std::snprintf(out, out_size, tr("Select a valid %s first"), noun);
    }
    return out;
}

// Minutes are not limited and seconds have two digits: 125 seconds are shown as "2:05".
const char *launcher_automatch_label(bool queued, int seconds, char *out, size_t out_size)
{
    if (queued)
        std::snprintf(out, out_size, "\xE2\x9A\xA1 %s %d:%02d", tr("Queued"), seconds / 60, seconds % 60);
    else
        std::snprintf(out, out_size, "\xE2\x9A\xA1 %s", tr("Automatch"));
    return out;
}

// Opens the host dialog only when the disc is accepted and the player has a name. A failed check
// leaves a status text or opens the name dialog and returns, so the player has to choose hosting
// again afterwards.
void launcher_host_lobby(LauncherModel *model)
{
    if (!model) return;
    LauncherNetplayState &np = model->np;
    if (!launcher_model_netplay_disc_ok(model)) {
        char note[256];
        launcher_model_disc_note(model, note, sizeof note, nullptr);
        const char *why = note[0] ? note : tr("Mount the supported .cue dump before hosting.");
        // Limits the copy to the status field and leaves a byte for the terminator set below.
        const size_t length = std::min(std::strlen(why), sizeof np.netplay_status - 1);
        std::memcpy(np.netplay_status, why, length);
        np.netplay_status[length] = '\0';
        return;
    }
    const char *name = np_effective_name(model);
    if (!nonempty(name)) {
        std::snprintf(np.player_name_edit, sizeof np.player_name_edit, "%s", name ? name : "");
        np.player_name_error[0] = '\0';
        np.player_name_modal_open = true;
        return;
    }
    // Remembers the scope for the dialog. A lobby on the local network needs no connection to the
    // lobby server, so only the other case connects.
    np.host_on_lan = np.lobby_scope == kScopeLan;
    if (!np.host_on_lan) np_connect_and_list(model);
    np_refresh_host_ip(model);
    // A title that is already there is kept. Otherwise the name supplies it, so "Ann" gives "Ann's
    // Lobby".
    if (!np.np_room_title[0]) std::snprintf(np.np_room_title, sizeof np.np_room_title, tr("%s's Lobby"), name);
    // The password of an earlier lobby must not carry over into the new one unnoticed.
    np.host_lobby_password[0] = '\0';
    np.host_modal_open = true;
}

void draw_footer(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme) return;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    draw_rule(*theme, p, w);
    // All rows start here, 1.5 + 22.25 = 23.75 below the cursor position at which the footer
    // began.
    const float y0 = p.y + kRuleHeight + kRowGap;
    const int view = model->views.view;
    // The dashboard and settings controls come in addition to the row chosen below: both views
    // still reach play_row, which draws at the right edge.
    if (view == LM_VIEW_DASHBOARD) dashboard_toggles(model, p.x, y0);
    if (view == LM_VIEW_SETTINGS) restore_defaults(model, p.x, y0);
    if (view == LM_VIEW_LOBBY_ROOM)
        draw_lobby_footer(model, theme, p.x, y0, w);
    else if (view == LM_VIEW_LOBBY_LIST)
        netplay_actions(model, *theme, p.x, y0, w);
    else
        play_row(model, p.x, y0, w);
}
