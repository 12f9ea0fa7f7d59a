// The room's Lobby Mods dialog: the host picks the mod features everyone runs; a guest sees the
// host's plan, what this machine lacks, and the downloads the lobby client offers. Nothing here
// downloads or loads code itself: every download is the lobby client's, asked for by the player.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/psx_text.h"
#include "launcher/launcher_builtin_picker.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_mod_options.h"
#include "launcher/launcher_mod_visibility.h"
#include "launcher/launcher_netplay_internal.h"
#include "launcher/launcher_netplay_lobby.h"
#include "launcher/launcher_pages.h"
#include "ui/imgui_compat.h"

namespace {

constexpr float kWrap = 520.0f, kListWidth = 520.0f, kHostRunsWrap = 460.0f, kIndent = 24.0f;

ImVec4 vec(const DazColor &c, float alpha_scale = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha_scale); }

// The format must take exactly one string, since the name is its sole argument; a translated
// format has to keep that %s. A message longer than mod_error is cut to fit. The dialog prints
// this buffer below whichever list it draws.
void set_mod_status(LauncherModel *model, const char *format, const char *name)
{
    std::snprintf(model->mods.mod_error, sizeof model->mods.mod_error, format, name);
}

// Forces an end on each text field of an entry that the lobby client has filled in. The rows hand
// these fields to strstr, strchr and %s, which would run past an array without a terminator, so
// this must come before the first read. Text that already fits is unchanged.
void terminate(LobbyModPlanEntry &e)
{
    e.package_id[sizeof e.package_id - 1] = '\0';
    e.version[sizeof e.version - 1] = '\0';
    e.name[sizeof e.name - 1] = '\0';
    e.status[sizeof e.status - 1] = '\0';
    e.host_runs[sizeof e.host_runs - 1] = '\0';
    e.files_needed[sizeof e.files_needed - 1] = '\0';
}

// ---- the host's list ----

void host_feature_row(LauncherModel *model, const LauncherTheme *theme, const TalvikLauncherCNetplayCallbacks *np,
                      const TalvikLauncherCModFeature &f)
{
    const TalvikLauncherCModProvider *mods = model->options.mod_provider;
    // Each row's checkbox has the same "##en" label, so the package and feature ids together tell
    // the rows apart, even if two packages use the same feature id. Both pushes are popped at the
    // end, so an early return in between would unbalance the ID stack.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    // A local copy for the checkbox to flip. The record f keeps its old value for the rest of this
    // frame; the next frame reads the feature from the provider again, so a refused switch shows
    // the provider's state.
    bool on = f.enabled != 0;
    if (ImGui::Checkbox("##en", &on) && mods->feature_enable) {
        // Here a nonzero answer means success, unlike the download calls, where 0 does. After a
        // successful switch in either direction the lobby client is told that the plan changed;
        // missing resources are asked for just when switching on.
        if (mods->feature_enable(mods->context, f.package_id, f.id, on ? 1 : 0) != 0) {
            if (np->mod_plan_changed) np->mod_plan_changed(np->context);
            if (on) prompt_missing_mod_resources(model, f.package_id, f.id, 0);
        } else {
            mod_note_error(model);
        }
    }
    if (f.has_diagnostic) {
        ImGui::SameLine();
        np_text(theme->warn, "!");
        if (ImGui::IsItemHovered()) np_tooltip(f.diagnostic);
    }
    ImGui::SameLine();
    ImGui::TextUnformatted(f.name);
    ImGui::SameLine();
    // The sizes of the three fields plus 4 leave room for two brackets, a space and the
    // terminator. A package without a name shows its id instead.
    char package[sizeof f.package_name + sizeof f.package_version + sizeof f.package_id + 4];
    std::snprintf(package, sizeof package, "(%s %s)", f.package_name[0] ? f.package_name : f.package_id,
                  f.package_version);
    np_text(theme->text_muted, package);
    // Options appear under a feature that was enabled when this frame read it, so ticking the box
    // reveals them on the next frame. An option the provider fails to return is skipped without
    // ending the loop.
    if (f.enabled && f.option_count > 0 && mods->feature_option_get) {
        ImGui::Indent(kIndent);
        for (u32 i = 0; i < f.option_count; ++i) {
            TalvikLauncherCModOption option{};
            if (!mods->feature_option_get(mods->context, f.package_id, f.id, static_cast<int>(i), &option)) continue;
            draw_mod_feature_option(model, &f, &option);
        }
        ImGui::Unindent(kIndent);
    }
    ImGui::Separator();
    ImGui::PopID();
    ImGui::PopID();
}

void host_list(LauncherModel *model, const LauncherTheme *theme, const TalvikLauncherCNetplayCallbacks *np)
{
    const TalvikLauncherCModProvider *mods = model->options.mod_provider;
    np_wrapped(theme->text_muted, np_tr("Everyone in this lobby runs the mods you pick here."), kWrap);
    ImGui::BeginChild("##lobby_mod_list", ImVec2(kListWidth, 300.0f), true);
    // A provider lacking either callback counts as having no features, so the loop below never
    // calls a null pointer.
    const int count = mods->feature_count && mods->feature_get ? mods->feature_count(mods->context) : 0;
    int shown = 0;
    for (int i = 0; i < count; ++i) {
        TalvikLauncherCModFeature f{};
        if (!mods->feature_get(mods->context, i, &f) || !launcher_mod_feature_listed(mods, &f)) continue;
        host_feature_row(model, theme, np, f);
        ++shown;
    }
    // The count of rows drawn, not of features, decides whether a message is needed. With 3
    // features that are all filtered out, shown is 0 and count is 3, giving the vanilla text; with
    // count 0 it says that none are installed.
    if (shown == 0)
        np_text(theme->text_muted, np_tr(count > 0 ? "No mods enabled \xe2\x80\x94 vanilla match."
                                                   : "No mod features installed."));
    ImGui::EndChild();
}

// ---- the guest's list ----

void down_arrow(const ImVec2 &lo, float side, ImU32 colour)
{
    // Paints over an item already placed and adds none itself, so the caller's hover test still
    // refers to that item. For a side of 20 the shaft runs from 4 to 12 below the top and the head
    // from 10 to 16, overlapping so that no gap shows.
    ImDrawList *draw = ImGui::GetWindowDrawList();
    const float cx = lo.x + side * 0.5f;
    draw->AddLine(ImVec2(cx, lo.y + side * 0.2f), ImVec2(cx, lo.y + side * 0.6f), colour, 2.0f);
    draw->AddTriangleFilled(ImVec2(cx - side * 0.25f, lo.y + side * 0.5f),
                            ImVec2(cx + side * 0.25f, lo.y + side * 0.5f), ImVec2(cx, lo.y + side * 0.8f), colour);
}

// Draws one of three squares at the row's right edge: progress while this entry is downloading, a
// faded arrow with no action when downloads are unavailable, or a clickable arrow. Progress is
// tested first, so it shows whatever the downloads flag says. States outside 0 to 99, such as -2
// for a failure, fall through to an arrow, which lets the player try again.
void download_cell(LauncherModel *model, const LauncherTheme *theme, const TalvikLauncherCNetplayCallbacks *np,
                   const LobbyModPlanEntry &e, int index, int state, bool downloads, float side)
{
    ImGui::SameLine(ImGui::GetContentRegionMax().x - side);
    char tip[320];
    if (np_lobby_download_running(state)) {
        // The float divisor keeps the fraction: 45 becomes 0.45, where integer division would give
        // 0. The empty overlay replaces ImGui's default percentage text, and the tooltip carries
        // the number instead.
        ImGui::ProgressBar(state / 100.0f, ImVec2(side, side), "");
        std::snprintf(tip, sizeof tip, np_tr("Downloading\xe2\x80\xa6 %d%%"), state);
        if (ImGui::IsItemHovered()) np_tooltip(tip);
        return;
    }
    if (!downloads) {
        // The dummy reserves the square and gives the arrow and the tooltip an item rectangle to
        // work with.
        ImGui::Dummy(ImVec2(side, side));
        down_arrow(ImGui::GetItemRectMin(), side, ImGui::GetColorU32(vec(theme->text_muted, 0.45f)));
        std::snprintf(tip, sizeof tip, np_tr("%s %s cannot be downloaded from the host in this build"), e.name,
                      e.version);
        if (ImGui::IsItemHovered()) np_tooltip(tip);
        return;
    }
    // The "##get" id is unique because plan_row has pushed the entry's index. Click and hover are
    // kept in locals, since both are used again after further drawing.
    const bool clicked = ImGui::InvisibleButton("##get", ImVec2(side, side));
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 lo = ImGui::GetItemRectMin();
    // The highlight goes into the draw list before the arrow, so the arrow lies on top of it.
    if (hovered)
        ImGui::GetWindowDrawList()->AddRectFilled(lo, ImGui::GetItemRectMax(),
                                                  ImGui::GetColorU32(vec(theme->accent, 0.15f)), 4.0f);
    down_arrow(lo, side, ImGui::GetColorU32(vec(hovered ? theme->accent : theme->text)));
    if (hovered) {
        // An installed mod keeps its button too, with wording that says the local copy gets
        // replaced.
        if (e.installed)
            std::snprintf(tip, sizeof tip,
                          np_tr("Get %s %s from the host again (replaces your copy \xe2\x80\x94 use this if the mod is "
                                "not working)"),
                          e.name, e.version);
        else
            std::snprintf(tip, sizeof tip, np_tr("Download %s %s from the host"), e.name, e.version);
        np_tooltip(tip);
    }
    if (clicked) np_lobby_download_one(model, np, index, e.name);
}

// Prints one labelled line for each newline-separated piece, without changing the text. "A\nB"
// gives two lines; "A\n" gives one, because the loop stops at the terminator after the newline.
// The precision in %.*s limits each print to its own piece, and a translated format must keep it.
void host_runs_lines(const LauncherTheme *theme, const char *text)
{
    ImGui::Indent(kIndent);
    const char *line = text;
    while (*line) {
        const char *end = std::strchr(line, '\n');
        const int length = end ? static_cast<int>(end - line) : static_cast<int>(std::strlen(line));
        char shown[256];
        std::snprintf(shown, sizeof shown, np_tr("host runs: %.*s"), length, line);
        np_wrapped(theme->text_muted, shown, kHostRunsWrap);
        if (!end) break;
        line = end + 1;
    }
    ImGui::Unindent(kIndent);
}

// The index is the entry's place in the lobby client's plan, not its place among the visible rows.
// Download state, ImGui id and download request all use it, so it must not be renumbered when
// entries are filtered out.
void plan_row(LauncherModel *model, const LauncherTheme *theme, const TalvikLauncherCNetplayCallbacks *np,
              const LobbyModPlanEntry &e, int index, bool downloads)
{
    const int state = np->mod_download_state ? np->mod_download_state(np->context, index) : -1;
    const float side = ImGui::GetTextLineHeight() + 4.0f;
    ImGui::PushID(index);
    np_text(e.installed ? theme->good : theme->warn, e.installed ? "OK" : "--");
    ImGui::SameLine();
    ImGui::TextUnformatted(e.name);
    ImGui::SameLine();
    // A failed download outranks the status text, and the status text outranks the plain installed
    // or missing wording. A missing version 1.2 with no status reads "1.2 — not installed"; an
    // installed one reads just "1.2", as the dash is dropped when the detail is empty.
    const char *detail = state == -2     ? np_tr("download failed")
                         : e.status[0]   ? e.status
                         : e.installed   ? ""
                                         : np_tr("not installed");
    char text[320];
    std::snprintf(text, sizeof text, "%s%s%s%s", e.version, detail[0] ? " \xe2\x80\x94 " : "", detail,
                  e.built_in ? np_tr("  [built-in]") : "");
    np_text(theme->text_muted, text);
    download_cell(model, theme, np, e, index, state, downloads, side);
    if (e.host_runs[0]) host_runs_lines(theme, e.host_runs);
    ImGui::Separator();
    ImGui::PopID();
}

// Works from the lobby client's totals for the whole plan, so its messages don't depend on which
// rows were listed.
void guest_footer(LauncherModel *model, const LauncherTheme *theme, const TalvikLauncherCNetplayCallbacks *np,
                  int count, int missing, bool other_dump, int progress, bool downloads)
{
    char text[400];
    if (missing >= 1) {
        std::snprintf(text, sizeof text, np_tr("%d mod(s) unavailable. The match cannot start until they are."),
                      missing);
        np_wrapped(theme->warn, text, kWrap);
    }
    if (other_dump)
        np_wrapped(theme->warn,
                   np_tr("One or more mods target a different dump of this game than yours. Downloading will not help "
                         "\xe2\x80\x94 the host and you need the same disc image."),
                   kWrap);
    if (downloads) {
        std::snprintf(text, sizeof text,
                      np_tr("Download All fetches the %d missing mod(s) one after another; the arrow beside a row "
                            "fetches just that one. Downloading runs the host's code on your machine \xe2\x80\x94 only "
                            "accept mods from a host you trust."),
                      missing);
        np_wrapped(theme->text_muted, text, kWrap);
        // While the overall download runs, the bar and Cancel take the place of the download
        // button, so Download All cannot be pressed again from here.
        if (np_lobby_download_running(progress)) {
            ImGui::ProgressBar(progress / 100.0f, ImVec2(320.0f, 0.0f));
            ImGui::SameLine();
            if (ImGui::Button(np_tr("Cancel"), ImVec2(100.0f, 0.0f)) && np->cancel_mod_download)
                np->cancel_mod_download(np->context);
        } else if (ImGui::Button(np_tr(np_lobby_download_label(missing)), ImVec2(200.0f, 0.0f))) {
            np_lobby_download_all(model, np);
        }
    } else {
        np_wrapped(theme->text_muted,
                   np_tr("This build cannot download mods from the host yet. Install them yourself to play. You can "
                         "stay in the lobby \xe2\x80\x94 the match simply will not start until every player has them."),
                   kWrap);
    }
    char error[256] = "";
    // An error is shown when the call answers nonzero and also leaves some text. The buffer starts
    // empty and is terminated after the call, so a reply that fills it can still be printed.
    if (np->mod_transfer_error && np->mod_transfer_error(np->context, error, sizeof error) != 0) {
        error[sizeof error - 1] = '\0';
        if (error[0]) {
            std::snprintf(text, sizeof text, np_tr("Transfer failed: %s"), error);
            np_wrapped(theme->warn, text, kWrap);
        }
    }
    // The count test keeps an empty plan from claiming that mods are present; the list then shows
    // its vanilla message.
    if (count > 0 && missing == 0) np_text(theme->good, np_tr("You have every mod this lobby needs."));
}

void guest_list(LauncherModel *model, const LauncherTheme *theme, const TalvikLauncherCNetplayCallbacks *np)
{
    void *ctx = np->context;
    np_wrapped(theme->text_muted,
               np_tr("The host picks this lobby's mods. You will run this set when the match starts."), kWrap);
    const int count = np->mod_plan_count ? np->mod_plan_count(ctx) : 0;
    const int missing = np->mod_plan_missing ? np->mod_plan_missing(ctx) : 0;
    const int progress = np->mod_download_progress ? np->mod_download_progress(ctx) : -1;
    // A client without this query is taken to offer downloads. If it also lacks download_mod, a
    // click ends in the "Could not start" message.
    const bool downloads = !np->mod_download_available || np->mod_download_available(ctx) != 0;
    bool other_dump = false;
    ImGui::BeginChild("##lobby_plan_list", ImVec2(kListWidth, 260.0f), true);
    if (count <= 0)
        np_text(theme->text_muted, np_tr("The host has not enabled any mods \xe2\x80\x94 vanilla match."));
    for (int i = 0; np->mod_plan_get && i < count; ++i) {
        LobbyModPlanEntry e{};
        if (np->mod_plan_get(ctx, i, &e) == 0) continue;
        terminate(e);
        // Matches the lowercase word "image" in the status of a mod that isn't installed, so it
        // depends on the client's wording. One match in the plan is enough to make the footer warn
        // that downloading will not help.
        if (!e.installed && std::strstr(e.status, "image")) other_dump = true;
        if (!np_lobby_plan_entry_shown(model->options.mod_provider, e)) continue;
        plan_row(model, theme, np, e, i, downloads);
    }
    ImGui::EndChild();
    guest_footer(model, theme, np, count, missing, other_dump, progress, downloads);
}

} // namespace

bool np_lobby_plan_entry_shown(const TalvikLauncherCModProvider *provider, const LobbyModPlanEntry &entry)
{
    // A missing entry is listed without consulting the provider, so the visibility filter cannot
    // hide something that blocks the match.
    return !entry.installed || launcher_mod_package_listed(provider, entry.package_id);
}

// Used for a single entry's state and for the overall progress alike. 100 counts as finished, and
// negative values are codes rather than percentages.
bool np_lobby_download_running(int state) { return state >= 0 && state <= 99; }

// Returns the untranslated text, which the caller passes through np_tr. Any count other than 1,
// including 0, gives "Download All".
const char *np_lobby_download_label(int missing) { return missing == 1 ? "Download" : "Download All"; }

void np_lobby_download_one(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, int index,
                           const char *name)
{
    // A missing table or callback is treated as -1, a failed start. 0 clears an older message, -2
    // means another download is under way, and any other answer reports that this one could not
    // start.
    const int answer = np && np->download_mod ? np->download_mod(np->context, index) : -1;
    if (answer == 0)
        model->mods.mod_error[0] = '\0';
    else if (answer == -2)
        set_mod_status(model, np_tr("Already downloading \xe2\x80\x94 let it finish, then get %s."), name);
    else
        set_mod_status(model, np_tr("Could not start the download for %s."), name);
}

void np_lobby_download_all(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np)
{
    // Any nonzero answer leads to the same message, without telling a busy client from a refusal
    // as the single download does.
    if (np && np->download_all_mods && np->download_all_mods(np->context) == 0) {
        model->mods.mod_error[0] = '\0';
        return;
    }
    psx_copy_text(model->mods.mod_error, sizeof model->mods.mod_error,
                  np_tr("The download did not start. Leave and re-join to be offered these mods, or install them "
                        "yourself."));
}

void draw_lobby_mods_dialog(LauncherModel *model, const LauncherTheme *theme, const TalvikLauncherCNetplayCallbacks *np,
                            bool is_host)
{
    const char *id = "Lobby Mods";
    // The provider check here lets the host's list use the provider without testing it again.
    // While the picker is open the dialog isn't drawn, but lobby_mods_open stays set, so it comes
    // back once the picker closes.
    if (!model->np.lobby_mods_open || !model->options.mod_provider || g_picker.open) return;
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (is_host)
        host_list(model, theme, np);
    else
        guest_list(model, theme, np);
    if (model->mods.mod_error[0]) np_wrapped(theme->warn, model->mods.mod_error, kWrap);
    if (ImGui::Button(np_tr("Close"), ImVec2(120.0f, 0.0f))) {
        // The flag must be cleared along with closing the popup; otherwise the IsPopupOpen test
        // above would open it again on the next frame.
        model->np.lobby_mods_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
