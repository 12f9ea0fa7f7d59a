// The launcher's modal dialogs, drawn in one fixed order at the end of every frame. Each belongs to
// a flag of the model: while the flag is set its popup is opened again, so a dialog is dismissed
// only through its buttons, which call the model functions that act and clear the flag.
#include <cstdio>
#include <cstring>

#include "launcher/launcher_emoji.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_udp_ports.h"
#include "launcher/launcher_widgets.h"
#include "launcher/talvik_lobby_records.h"
#include "launcher/talvik_moderation.h"
#include "ui/imgui_compat.h"

namespace {

// Draws the dialogs as functions that run every frame: begin_dialog opens a popup while its flag
// is set, and the buttons call a model function or clear the flag. The BIOS and optimisation
// dialogs leave closing to end_flagged_dialog, which looks at the flag after the buttons have
// acted; the questions and the network, join and blocklist dialogs close the popup in the button's
// own branch. Texts that differ between similar dialogs sit in constant tables. The network, join
// and blocklist dialogs share model->np, where a successful join also records the room's details.
constexpr const char kLanPrefix[] = "lan:";
// sizeof counts the terminating zero, so 5 - 1 gives the 4 characters that are compared and
// skipped.
constexpr size_t kLanPrefixLength = sizeof kLanPrefix - 1;

const char *tr(const char *text) { return launcher_i18n_text(text); }

// A question's text. It wraps at a width of its own: a dialog that sizes itself to its content has
// no width to wrap at when it appears, and would be placed by the height of a word-per-line text.
constexpr float kQuestionWrapWidth = 420.0f;

void wrapped(const char *text)
{
    // The wrap position is measured from the window's left edge, so the cursor's offset is added
    // to get 420 pixels of text.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kQuestionWrapWidth);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
}

// Opens the popup while its flag is set and places it at the viewport's centre when it appears;
// true while the popup shows.
bool begin_dialog(const char *title, bool flag, float width = 0.0f)
{
    // The title is also the popup's ID: OpenPopup and BeginPopupModal must get the same translated
    // string, and two dialogs must not share a title.
    if (flag) ImGui::OpenPopup(title);
    const ImGuiViewport *viewport = ImGui::GetMainViewport();
    // Position and size are set even when the popup is closed; BeginPopupModal then discards them,
    // so they do not reach the next window. ImGuiCond_Appearing centres the dialog once, so the
    // player can move it afterwards.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (width > 0.0f) ImGui::SetNextWindowSize(ImVec2(width, 0.0f));
    return ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

// The end of a dialog that also closes when something else cleared its flag.
void end_flagged_dialog(bool flag)
{
    // The close has to come before EndPopup, while this popup is still the current one. The flag
    // must be read after the buttons have acted, so callers pass the model's field and not a value
    // saved earlier.
    if (!flag) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

bool button(const char *label, float w, float h, bool enabled = true)
{
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(tr(label), ImVec2(w, h));
    ImGui::EndDisabled();
    return clicked;
}

// ---- the BIOS dialogs ----

bool generation_offered(const LauncherModel *model)
{
    return model->game.prepare_generate != nullptr || model->game.prepare_disc != nullptr;
}

void generate_tooltip(const LauncherModel *model)
{
    ImGui::BeginTooltip();
    // The reasons follow the enabling rule of bios_primary in order. The last text is reached when
    // a disc is loaded and a generator is offered but rom_path is empty.
    if (!model->rom.rom_loaded) {
        ImGui::TextUnformatted(tr("Select a disc image first"));
    } else if (!generation_offered(model)) {
        ImGui::TextUnformatted(tr("Generate is unavailable (project/SDK not found)."));
        ImGui::TextUnformatted(
            tr("Start the game from its setup launcher, or run it from its source tree (src/current)."));
    } else {
        ImGui::TextUnformatted(tr("Generate is unavailable."));
    }
    ImGui::EndTooltip();
}

// The primary button with its enabling and tooltip; true when it was clicked.
bool bios_primary(const LauncherModel *model)
{
    if (launcher_model_bios_prepare_available(model))
        return ImGui::Button(launcher_model_bios_prepare_button(model), ImVec2(200.0f, 32.0f));
    const bool enabled = model->rom.rom_loaded && model->rom.rom_path[0] && generation_offered(model);
    const bool clicked = button("Generate & rebuild\xE2\x80\xA6", 200.0f, 32.0f, enabled);
    // ImGui reports a disabled item as not hovered unless this flag is given, and the tooltip is
    // needed just when the button is disabled.
    if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) generate_tooltip(model);
    return clicked;
}

// What a BIOS dialog says above its buttons, wrapped at wrap_width: the preparation's note when one
// is offered, else the note for this build; the path ("<label>" and the path, or the OpenBIOS line
// for the empty path); and the BIOS status in the warning colour.
struct BiosBody {
    float wrap_width;
    // with_openbios is shown when the build offers the bundled BIOS, without when it does not. The
    // texts stay untranslated in the tables and pass through tr when drawn.
    const char *with_openbios, *without, *label, *openbios_line;
};

void bios_body(const LauncherModel *model, const LauncherTheme &theme, const BiosBody &body, const char *path)
{
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + body.wrap_width);
    if (launcher_model_bios_prepare_available(model))
        ImGui::TextUnformatted(launcher_model_bios_prepare_note(model));
    else
        ImGui::TextUnformatted(tr(launcher_model_bundled_bios_offered(model) ? body.with_openbios : body.without));
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    // The callers pass different paths: the switch dialog the pending one, the not-ready dialog
    // the stored setting. An empty path stands for OpenBIOS in both.
    if (path[0]) {
        launcher_text_in(theme.text_muted, tr(body.label));
        ImGui::TextUnformatted(path);
    } else {
        launcher_text_in(theme.text_muted, tr(body.openbios_line));
    }
    if (model->bios.bios_status[0]) {
        ImGui::Dummy(ImVec2(0.0f, 6.0f));
        launcher_text_in(theme.warn, model->bios.bios_status);
    }
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0.0f, 12.0f));
}

const BiosBody kSwitchBody = {
    420.0f,
    "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its BIOS C and "
    "rebuild the game binary with your current disc and toolchain. OpenBIOS switches never need this \xE2\x80\x94 "
    "use Use OpenBIOS instead.",
    "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its BIOS C and "
    "rebuild the game binary with your current disc and toolchain.",
    "Selected:", "Selected: OpenBIOS"};

const BiosBody kNotReadyBody = {
    440.0f,
    "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc and "
    "toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the current selection.",
    "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc and "
    "toolchain), or cancel and keep the current selection.",
    "Current selection:", "Current selection: OpenBIOS"};

void switch_bios(LauncherModel *model, const LauncherTheme &theme)
{
    if (!begin_dialog(tr("Switch BIOS?"), model->bios.bios_confirm_open)) return;
    bios_body(model, theme, kSwitchBody, model->bios.bios_pending_path);
    if (bios_primary(model)) launcher_model_bios_confirm_accept(model);
    if (launcher_model_bundled_bios_offered(model)) {
        ImGui::SameLine();
        if (button("Use OpenBIOS", 130.0f, 32.0f)) {
            launcher_model_bios_confirm_cancel(model);
            launcher_model_request_bios_path(model, "");
        }
    }
    ImGui::SameLine();
    if (button("Cancel", 100.0f, 32.0f)) launcher_model_bios_confirm_cancel(model);
    end_flagged_dialog(model->bios.bios_confirm_open);
}

void bios_not_ready(LauncherModel *model, const LauncherTheme &theme)
{
    if (!begin_dialog(tr("BIOS not ready to Play"), model->bios.bios_play_prompt)) return;
    bios_body(model, theme, kNotReadyBody, model->settings.bios_path);
    if (bios_primary(model)) launcher_model_bios_play_generate(model);
    if (launcher_model_bundled_bios_offered(model)) {
        ImGui::SameLine();
        if (button("Use OpenBIOS", 130.0f, 32.0f)) launcher_model_bios_play_use_openbios(model);
    }
    ImGui::SameLine();
    if (button("Cancel", 100.0f, 32.0f)) launcher_model_bios_play_cancel(model);
    end_flagged_dialog(model->bios.bios_play_prompt);
}

// ---- the build optimisations ----

struct OptimisationDialog {
    const char *title, *body, *warning, *note, *accept;
    float accept_width;
    // Both functions have to clear the dialog's flag, or begin_dialog opens the popup again on the
    // next frame.
    void (*on_accept)(LauncherModel *);
    void (*on_cancel)(LauncherModel *);
};

const OptimisationDialog kPgoDialog = {
    "Optimize FMV Playback?",
    "This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window open \xE2\x80\x94 "
    "do not close or interact with it), then rebuild the game with those profiles. Existing generated C is reused; "
    "the setup wizard is not run.",
    "Expect several minutes. Keep this launcher open until training finishes, then the optimized binary relaunches.",
    "Each peer may run this independently for rollback netplay. Digests must still match.",
    "Start training",
    160.0f,
    launcher_model_pgo_confirm_accept,
    launcher_model_pgo_confirm_cancel};

const OptimisationDialog kFmvTimingDialog = {
    "Apply FMV Timing Opt?",
    "This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then rebuilds. It does not "
    "disable load-delay and does not run PGO training.",
    "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when done.",
    "Both peers need the same load_charge_batch setting for matching rollback digests.",
    "Generate & rebuild",
    180.0f,
    launcher_model_fmv_timing_confirm_accept,
    launcher_model_fmv_timing_confirm_cancel};

// flag is a reference into the model, so once on_accept or on_cancel has cleared the field,
// end_flagged_dialog sees the new value. A copy would still be set and would keep the popup for
// one more frame.
void optimisation(LauncherModel *model, const LauncherTheme &theme, const OptimisationDialog &d, const bool &flag)
{
    if (!begin_dialog(tr(d.title), flag)) return;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.0f);
    ImGui::TextUnformatted(tr(d.body));
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    launcher_text_in(theme.warn, tr(d.warning));
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    launcher_text_in(theme.text_muted, tr(d.note));
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0.0f, 12.0f));
    if (button(d.accept, d.accept_width, 32.0f)) d.on_accept(model);
    ImGui::SameLine();
    if (button("Cancel", 100.0f, 32.0f)) d.on_cancel(model);
    end_flagged_dialog(flag);
}

// ---- the built-in browser's window ----

void builtin_picker(LauncherModel *model, const LauncherTheme *theme)
{
    if (!g_picker.open || g_picker.inline_in_setup) return;
    ImGui::OpenPopup("##builtin_picker_modal");
    const ImGuiViewport *viewport = ImGui::GetMainViewport();
    // ImGuiCond_Always recentres the window each frame, so it stays in the middle as its automatic
    // height follows the contents; only the width is fixed, at 720.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(720.0f, 0.0f), ImGuiCond_Always);
    if (!ImGui::BeginPopupModal("##builtin_picker_modal", nullptr,
                                ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize))
        return;
    draw_builtin_rom_picker_contents(model, theme, true);
    ImGui::EndPopup();
}

// ---- skipping the launcher, restoring defaults ----

// A question with Cancel and a confirming button; both close the popup.
void confirmation(LauncherModel *model, const char *title, bool flag, const char *text, const char *confirm,
                  float confirm_width, void (*on_cancel)(LauncherModel *), void (*on_confirm)(LauncherModel *))
{
    // flag was copied before the buttons run, so it cannot tell whether a handler cleared the
    // model's field; each branch therefore closes the popup itself. The handlers must still clear
    // the field, or the question returns on the next frame.
    if (!begin_dialog(tr(title), flag)) return;
    wrapped(tr(text));
    ImGui::Spacing();
    if (button("Cancel", 120.0f, 0.0f)) {
        on_cancel(model);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (button(confirm, confirm_width, 0.0f)) {
        on_confirm(model);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// The PS1 game keeps the choice in settings.toml; the other families' games in config.ini.
void skip_launcher(LauncherModel *model)
{
    const LauncherSystemProfile *system = model->media.system;
    // A missing system or id counts as not PS1 and gives the config.ini wording.
    const bool psx = system && system->id && std::strcmp(system->id, "psx") == 0;
    confirmation(model, "Skip the launcher on boot?", model->prompts.skip_launcher_prompt,
                 psx ? "The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" or "
                       "set \"skip_launcher = false\" in the [launcher] table of settings.toml to bring it back."
                     : "The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" or "
                       "set \"SkipLauncher = 0\" in config.ini to bring it back.",
                 "Skip on Boot", 140.0f, launcher_model_skip_cancel, launcher_model_skip_confirm);
}

void restore_defaults(LauncherModel *model)
{
    // confirmation takes the cancel function before the confirming one, the reverse of
    // OptimisationDialog. The two have the same type, so the compiler would accept them swapped.
    confirmation(model, "Restore default settings?", model->restore_defaults_prompt,
                 "This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, and save "
                 "states are not changed.",
                 "Restore Defaults", 150.0f, launcher_model_cancel_restore_defaults, launcher_model_restore_defaults);
}

// ---- the lobby server address ----

const TalvikLauncherCNetplayCallbacks *lobby_client(const LauncherModel *model)
{
    // Null stands for no netplay, whether unavailable or not supplied, so callers test the result
    // and then the slot they need.
    return model->options.netplay_available ? model->options.netplay : nullptr;
}

void network_settings(LauncherModel *model, const LauncherTheme &theme)
{
    LauncherNetplayState &np = model->np;
    if (!begin_dialog(tr("Network Settings"), np.network_settings_open, 520.0f)) return;
    launcher_text_in(theme.text_muted, tr("Lobby server URL"));
    ImGui::SetNextItemWidth(440.0f);
    // The field edits np_lobby_url in place, and EnterReturnsTrue makes the call return true for
    // Enter and not for each change. Typing therefore alters the model before anything is saved.
    const bool entered = ImGui::InputText("##lobby_server_url", np.np_lobby_url, sizeof np.np_lobby_url,
                                          ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::Spacing();
    const TalvikLauncherCNetplayCallbacks *client = lobby_client(model);
    if (button("Cancel", 120.0f, 0.0f)) {
        // Cancel has to undo the typing, so it copies the client's server label back; with no
        // client, slot or label the field becomes empty.
        const char *label = client && client->server_label ? client->server_label(client->context) : nullptr;
        std::snprintf(np.np_lobby_url, sizeof np.np_lobby_url, "%s", label ? label : "");
        np.network_settings_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    const bool saved = button("Save", 120.0f, 0.0f, np.np_lobby_url[0] != '\0');
    // Enter does not pass through the Save button and its enabling, so the empty test is repeated
    // for it.
    if ((entered || saved) && np.np_lobby_url[0]) {
        // The client gets the new address before the connect, which would otherwise start with the
        // old one. Without the slot the settings are still saved and the connect is still tried.
        if (client && client->set_server_url) client->set_server_url(client->context, np.np_lobby_url);
        np_save_network_settings(model);
        np_connect_and_list(model);
        np.network_settings_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// ---- the password prompt of a locked lobby ----

bool starts_lan(const char *id) { return std::strncmp(id, kLanPrefix, kLanPrefixLength) == 0; }

const char *join_failure(int result)
{
    // The texts are returned untranslated, and the caller passes them through tr. Failures other
    // than -2 and -3 share the general message.
    if (result == -2) return "Incorrect password.";
    if (result == -3) return "No LAN/Direct IP lobby at that address.";
    return "Could not join lobby.";
}

// True when the player joined the selected lobby; else the reason is in the status line, or
// nothing happened.
bool join_selected(LauncherModel *model)
{
    const TalvikLauncherCNetplayCallbacks *client = lobby_client(model);
    if (!client || !client->lobby_get || !client->join_lobby) return false;
    LauncherNetplayState &np = model->np;
    LobbyListRow row{};
    if (!client->lobby_get(client->context, np.np_selected_lobby, &row)) return false;
    // The client fills the row, and id is used below as a C string, so a terminator is forced into
    // its last byte.
    row.id[sizeof row.id - 1] = '\0';
    char bind[64];
    if (launcher_udp_prepare_guest_bind(bind, (int)sizeof bind) != 0) {
        std::snprintf(np.netplay_status, sizeof np.netplay_status, "%s", tr("No free UDP port near 7778. Try again."));
        return false;
    }
    const int result = client->join_lobby(client->context, row.id, np.join_password, bind);
    if (result != 0) {
        std::snprintf(np.netplay_status, sizeof np.netplay_status, "%s", tr(join_failure(result)));
        return false;
    }
    // The room fields are written only after the join succeeded, so a failed attempt leaves the
    // earlier ones as they were.
    const bool lan = starts_lan(row.id);
    np.np_lan_room = lan;
    // For "lan:host" the address starts 4 characters in and is "host", length 4, with the
    // terminator written at index 4. Other ids give an empty address, which clears one left from
    // an earlier LAN room.
    const char *address = lan ? row.id + kLanPrefixLength : "";
    const size_t length = strnlen(address, sizeof np.np_lan_address - 1);
    std::memcpy(np.np_lan_address, address, length);
    np.np_lan_address[length] = '\0';
    // A row limit of 4 is taken as it stands; 0 or 1 falls back to the model's figure for this
    // kind of room.
    np.np_room_max_players =
        row.player_limit > 1 ? row.player_limit : launcher_model_netplay_room_max_players(model, lan);
    np.join_lobby_open = false;
    np.netplay_status[0] = '\0';
    return true;
}

void join_lobby(LauncherModel *model, const LauncherTheme &theme)
{
    LauncherNetplayState &np = model->np;
    if (!begin_dialog(tr("Join Lobby"), np.join_lobby_open)) return;
    ImGui::SetNextItemWidth(320.0f);
    ImGui::InputText(tr("Password"), np.join_password, sizeof np.join_password, ImGuiInputTextFlags_Password);
    // join_selected writes the reason further down, after this line was drawn, so a failed attempt
    // shows its text from the next frame on. The dialog stays open for another try.
    if (np.netplay_status[0]) launcher_text_in(theme.warn, np.netplay_status);
    ImGui::Spacing();
    if (button("Cancel", 120.0f, 0.0f)) {
        np.join_lobby_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (button("Join", 120.0f, 0.0f) && join_selected(model)) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// ---- the moderation list ----

// One row per entry; a removal ends the table for this frame, the list having changed under it.
void moderation_rows(const LauncherTheme &theme)
{
    const s32 count = talvik_moderation_count();
    for (s32 i = 0; i < count; ++i) {
        char id[TALVIK_MODERATION_ID_CAP];
        char label[TALVIK_MODERATION_LABEL_CAP];
        s32 level = 0;
        if (!talvik_moderation_get(i, id, sizeof id, label, sizeof label, &level)) continue;
        ImGui::PushID(i);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        char shown[96];
        // shown is for display alone; the removal below passes the id and label as they were read.
        emoji_display(label[0] ? label : tr("(unknown)"), shown, sizeof shown);
        ImGui::TextUnformatted(shown);
        ImGui::TableNextColumn();
        if (level == TALVIK_MODERATION_BLOCKED)
            launcher_text_in(theme.warn, tr("Blocked"));
        else
            launcher_text_in(theme.text_muted, tr("Ignored"));
        ImGui::TableNextColumn();
        const bool removed = button("Remove", 84.0f, 0.0f);
        if (removed) talvik_moderation_set(id, label, TALVIK_MODERATION_NONE);
        // PopID comes before the break so that the ID stack is balanced on both ways out of the
        // row.
        ImGui::PopID();
        if (removed) break;
    }
}

void blocklist(LauncherModel *model, const LauncherTheme &theme)
{
    LauncherNetplayState &np = model->np;
    if (!begin_dialog(tr("Ignored & Blocked"), np.blocklist_open, 520.0f)) return;
    if (talvik_moderation_count() < 1) {
        launcher_text_in(theme.text_muted, tr("Nobody is ignored or blocked."));
        launcher_text_in(theme.text_muted, tr("Right-click a player's name to add one."));
    } else {
        // A wrap position of 0 means the window's edge. That works here because the dialog has a
        // set width of 520; the self-sized questions need a wrap width of their own.
        ImGui::PushTextWrapPos(0.0f);
        launcher_text_in(theme.text_muted,
                tr("Names are only labels -- the list follows the account, so renaming does not escape it."));
        ImGui::PopTextWrapPos();
        ImGui::Spacing();
        // EndTable belongs inside the branch, since it must be called only when BeginTable
        // returned true. The name column takes what the two 90-pixel columns leave.
        if (ImGui::BeginTable("##mod_list", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
            ImGui::TableSetupColumn(tr("Player"), ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn(tr("State"), ImGuiTableColumnFlags_WidthFixed, 90.0f);
            ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90.0f);
            ImGui::TableHeadersRow();
            moderation_rows(theme);
            ImGui::EndTable();
        }
    }
    ImGui::Spacing();
    // Close has nothing to save, as each removal was passed on when its button was clicked.
    if (button("Close", 120.0f, 0.0f)) {
        np.blocklist_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

} // namespace

void draw_modals(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme) return;
    draw_setup_wizard_modal(model, theme);
    switch_bios(model, *theme);
    bios_not_ready(model, *theme);
    // The table and the flag must belong together: the flag decides when the dialog shows, and the
    // table names the functions that have to clear it.
    optimisation(model, *theme, kPgoDialog, model->prompts.pgo_prompt);
    optimisation(model, *theme, kFmvTimingDialog, model->prompts.fmv_timing_prompt);
    builtin_picker(model, theme);
    skip_launcher(model);
    draw_netplay_player_modal(model, theme);
    network_settings(model, *theme);
    draw_netplay_host_modal(model, theme);
    join_lobby(model, *theme);
    draw_netplay_direct_modal(model, theme);
    draw_netplay_automatch_modal(model, theme);
    blocklist(model, *theme);
    draw_netplay_report_modal(model, theme);
    restore_defaults(model);
}
