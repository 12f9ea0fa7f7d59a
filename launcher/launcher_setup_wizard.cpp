/*
 * Draws the first-run setup as a modal wizard, with a separate progress modal while a job runs.
 * Each frame, draw_setup_wizard_modal polls the job and then either shows progress or fills a
 * Frame and draws one page: build tools, the inline file picker, or BIOS and media selection. The
 * page helpers read that Frame, change state through the model, and set its closed flag when a job
 * starts or setup finishes. No page position is kept here: the page is worked out anew from the
 * model's prompts, BIOS, media and job state. The platform kind, status colouring and line-cutting
 * helpers at the end are visible outside.
 */
#include "launcher/launcher_setup_wizard.h"

#include <cctype>
#include <cfloat>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_builtin_picker.h"
#include "launcher/launcher_game_panel.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_model_names.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_pick.h"
#include "launcher/launcher_settings_defaults.h"
#include "launcher/launcher_system_panel.h"
#include "launcher/launcher_test_items.h"
#include "launcher/launcher_widgets.h"
#include "ui/imgui_compat.h"

namespace {

// The platform kinds choose wording, file filters and the OpenBIOS button. kGeneric is also the
// answer for a null or unmatched system name, so every switch on the kind needs a default case.
enum { kGeneric = 0, kPlayStation = 1, kGba = 2, kSnes = 3 };

// ImGui finds a popup by this exact string, so opening, testing and beginning it must all use the
// same constant. It stays untranslated, so the popup keeps its identity in every language.
const char *const kWizardPopup = "First-run setup";
const char *const kProgressPopup = "Setup progress";
// The three pattern lists are passed on with hand-written lengths (6, 3 and 7). Adding or removing
// an entry means changing the count at the call too.
const char *const kDiscPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
const char *const kPsxGeneratePatterns[] = {"*.cue", "*.bin", "*.car"};
const char *const kRawDumpPatterns[] = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};
constexpr float kFooterHeight = 34.0f;

// Many results serve as printf formats, so a translation must keep the same conversions in the
// same order as its English key.
const char *tr(const char *text) { return launcher_i18n_text(text); }

bool nonempty(const char *text) { return text && text[0]; }

// The text is drawn unformatted, so a percent sign in a path or title shows as it is.
void text_in(const DazColor &colour, const char *text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(colour));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// Wraps at the right edge of the window's content region. The wrap position and the colour are
// separate ImGui stacks, and each push here needs its own pop.
void wrapped_in(const DazColor &colour, const char *text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(colour));
    ImGui::PushTextWrapPos(ImGui::GetWindowContentRegionMax().x);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

void gap(float height) { ImGui::Dummy(ImVec2(0.0f, height)); }

// The last item's tooltip, answering also while the item is disabled; the fixed text (a format
// when arg is given) is translated only when shown.
void tooltip_when_hovered(const char *text, const char *arg = nullptr)
{
    // Buttons are often greyed out here and the tooltip says why, so hovering must also count on a
    // disabled item. The check concerns the last item drawn, so the call has to follow its button
    // directly.
    if (!nonempty(text) || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    char line[320];
    // With arg the translated text is itself the format; without it the text goes through "%s", so
    // its percent signs stay literal. Longer lines are cut at 319 bytes.
    std::snprintf(line, sizeof line, arg ? tr(text) : "%s", arg ? arg : tr(text));
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(line);
    ImGui::EndTooltip();
}

// A tooltip of the model's own words, shown as they are.
void model_tooltip_when_hovered(const char *text)
{
    if (!nonempty(text) || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(text);
    ImGui::EndTooltip();
}

// Greys the button out and returns false while disabled. The disabled scope closes before the
// return, so items drawn afterwards are unaffected and the button is still the last item for a
// tooltip.
bool button_enabled_if(bool enabled, const char *label, ImVec2 size)
{
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ImGui::Button(label, size);
    if (!enabled) ImGui::EndDisabled();
    return clicked && enabled;
}

// What every step of one frame reads, worked out once at the frame's start.
struct Frame {
    LauncherModel *m;
    const LauncherTheme *th;
    int kind;
    // The title falls back to a translated "this game" and the noun to "ROM", so neither is empty
    // when a page formats it.
    const char *title;
    const char *noun;
    // Besides adding the BIOS step, this moves the number of each later step up by one.
    bool needs_bios;
    bool openbios;
    // False as well when the model names no media system, so the verdict checks are then skipped.
    bool disc_based;
    // media_heading sets this and footer reads it, so the heading has to be drawn first.
    bool regen_footer;
    bool closed; // the popup was closed in this frame
};

// Either of the two is enough. media_heading and media_page both ask here, so they agree on
// whether the page has a generate step.
bool generate_step_exists(const LauncherModel *m) { return m->game.prepare_disc || m->game.prepare_generate; }

// Both are required: a loaded flag with an empty path does not count as a choice.
bool medium_chosen(const LauncherModel *m) { return m->rom.rom_loaded && m->rom.rom_path[0]; }

// Every form of the wizard's first line goes through here, so that a test reads it under one name.
void heading_in(const Frame &f, const char *text)
{
    text_in(f.th->accent, text);
    launcher_test_text_log("##setup_heading", text);
}

// A job started by a button closes the wizard; the progress modal shows in the same frame.
bool hand_over_to_progress(Frame &f)
{
    // If the start call did not set a job running, the wizard stays open and its status and error
    // lines can still be read. A true result tells the caller that the popup is closing and that
    // it can stop drawing.
    if (!f.m->job.job_running) return false;
    ImGui::CloseCurrentPopup();
    f.closed = true;
    return true;
}

// The two texts are independent: both show when both are set, status first, and nothing is drawn,
// not even a gap, when both are empty.
void status_and_error(const Frame &f)
{
    if (nonempty(f.m->job.job_status)) {
        gap(8.0f);
        wrapped_in(f.th->good, f.m->job.job_status);
        launcher_test_text_log("##setup_status", f.m->job.job_status);
    }
    if (nonempty(f.m->job.job_error)) {
        gap(6.0f);
        wrapped_in(f.th->warn, f.m->job.job_error);
        launcher_test_text_log("##setup_error", f.m->job.job_error);
    }
}

void quit_button(const Frame &f)
{
    if (ImGui::Button(tr("Quit"), ImVec2(100.0f, kFooterHeight))) f.m->views.exit_request = 2;
    launcher_test_item_log("##setup_quit");
}

void build_tools_page(Frame &f)
{
    char line[512];
    heading_in(f, tr("Build tools"));
    std::snprintf(line, sizeof line,
                  tr("%s builds game sources on your machine. Linux and macOS use build tools installed on your "
                     "system."),
                  f.title);
    wrapped_in(f.th->text_muted, line);
    gap(12.0f);
    ImGui::TextUnformatted(tr("1. Native build tools"));
    wrapped_in(f.th->text_muted, tr("Install CMake, Ninja, Python 3, and either Clang or GCC with your package manager. "
                                    "Make sure they are on PATH, then select Check tools."));
    status_and_error(f);
    gap(14.0f);
    char label[96];
    // The part after ## is not shown but counts towards the ImGui ID, keeping this button apart
    // from another with the same visible text.
    std::snprintf(label, sizeof label, "%s##tc_next", tr("Check tools"));
    if (ImGui::Button(label, ImVec2(140.0f, kFooterHeight))) {
        launcher_model_start_ensure_toolchain(f.m);
        // Once the job runs the popup is closed, so the rest of the page is skipped. Otherwise
        // Quit is drawn beside the button as usual.
        if (hand_over_to_progress(f)) return;
    }
    ImGui::SameLine();
    quit_button(f);
}

// When the model can prepare the chosen BIOS itself, its own title and note are used. Otherwise
// the text asks for a rebuild, and mentions switching back only when OpenBIOS is offered.
void bios_heading(const Frame &f)
{
    char line[512];
    if (launcher_model_bios_prepare_available(f.m)) {
        heading_in(f, launcher_model_bios_prepare_title(f.m));
        wrapped_in(f.th->text_muted, launcher_model_bios_prepare_note(f.m));
        return;
    }
    heading_in(f, tr("Rebuild required for this BIOS"));
    std::snprintf(line, sizeof line,
                  tr(f.openbios ? "%s was built against a different BIOS. Keep your selection below and choose "
                                  "Generate & rebuild to compile this one in (you need a disc image for that), or "
                                  "switch back to OpenBIOS to play now."
                                : "%s was built against a different BIOS. Keep your selection below and choose "
                                  "Generate & rebuild to compile this one in (you need a disc image for that)."),
                  f.title);
    wrapped_in(f.th->text_muted, line);
}

// Shown when the build is ready and only the picks need confirming. The PlayStation text with a
// BIOS takes the game title as its one argument; the other texts take the medium noun, so a
// changed string must keep the argument of its branch.
void confirm_heading(const Frame &f)
{
    char line[512];
    std::snprintf(line, sizeof line, tr(f.needs_bios ? "Confirm BIOS and %s" : "Confirm %s"), f.noun);
    heading_in(f, line);
    if (f.kind == kPlayStation && f.needs_bios) {
        std::snprintf(line, sizeof line,
                      tr(f.openbios ? "This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) "
                                      "and a Redump-style .cue with sibling .bin tracks so %s can launch. Your "
                                      "previous disc/BIOS picks were cleared from settings."
                                    : "This build is already generated. Select a PlayStation BIOS and a Redump-style "
                                      ".cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS "
                                      "picks were cleared from settings."),
                      f.title);
    } else {
        std::snprintf(line, sizeof line,
                      tr(f.needs_bios ? "This build is already ready. Confirm a BIOS image and a playable %s below — "
                                        "previous picks were cleared from settings."
                                      : "This build is already ready. Confirm a playable %s below — the previous "
                                        "pick was cleared from settings."),
                      f.noun);
    }
    wrapped_in(f.th->text_muted, line);
}

// Returns an untranslated format. Each variant takes exactly two strings, the game title and then
// the medium noun, because media_heading passes both in that order. The Super Nintendo text is the
// same whether or not a BIOS is needed.
const char *required_text(const Frame &f)
{
    const char *playable = "%s needs a playable %s before you can launch. Pick your file below (you must legally own "
                           "this dump).";
    switch (f.kind) {
    case kPlayStation:
        return f.needs_bios ? "%s needs a %s to launch. You must legally own the dumps." : playable;
    case kGba:
        return f.needs_bios ? "%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick "
                              "both below (you must legally own these dumps)."
                            : playable;
    case kSnes:
        return "%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must legally "
               "own this dump).";
    default:
        return f.needs_bios ? "%s needs a BIOS image and a playable %s before you can launch. Pick both below (you "
                              "must legally own these dumps)."
                            : playable;
    }
}

// A BIOS that needs a rebuild takes precedence over plain confirmation, and the general "Setup
// required" text comes last.
void media_heading(Frame &f)
{
    const bool confirm_only = launcher_model_setup_media_confirm_only(f.m);
    const bool regen = launcher_model_setup_needs_bios_regen(f.m);
    f.regen_footer = false;
    if (regen) {
        bios_heading(f);
        // The footer offers the rebuild only when media_page draws no generate step, which is the
        // exact opposite of its condition. With confirm_only false and a generate step present
        // this stays false, so the page does not show two buttons for the same work.
        f.regen_footer = confirm_only || !generate_step_exists(f.m);
    } else if (confirm_only) {
        confirm_heading(f);
    } else {
        char line[512];
        heading_in(f, tr("Setup required"));
        std::snprintf(line, sizeof line, tr(required_text(f)), f.title, f.noun);
        wrapped_in(f.th->text_muted, line);
    }
    gap(10.0f);
}

// Holds untranslated keys; bios_step translates each one when it is used.
struct BiosWords {
    const char *title, *note, *empty_label, *picker_title;
};

// Each title carries a fixed "1.", which is why step_number shifts the later steps when this step
// is present.
BiosWords bios_words(const Frame &f)
{
    switch (f.kind) {
    case kPlayStation:
        if (f.openbios)
            return {"1. PlayStation BIOS (optional)",
                    "Optional — OpenBIOS is used unless you browse for a retail dump (exactly 512 KB).", "OpenBIOS",
                    "Select PlayStation BIOS"};
        return {"1. PlayStation BIOS", "This build needs a PlayStation BIOS image (exactly 512 KB). Select your own dump.",
                "(none selected)", "Select PlayStation BIOS"};
    case kGba:
        return {"1. GBA BIOS (required)",
                "Select gba_bios.bin (16 KB, SHA-1 beginning 300c20df), dumped from your own Game Boy Advance. Setup "
                "packages do not ship a redistributable GBA BIOS.",
                "(none selected)", "Select GBA BIOS (gba_bios.bin)"};
    default:
        return {"1. BIOS", "Browse for a BIOS image required by this console.", "(none selected)", "Select BIOS file"};
    }
}

void bios_step(const Frame &f)
{
    const BiosWords words = bios_words(f);
    ImGui::TextUnformatted(tr(words.title));
    wrapped_in(f.th->text_muted, tr(words.note));
    // The OK or Needed word follows bios_usable alone, not whether a path is set. With OpenBIOS
    // the path can be empty and the word can still be OK.
    const bool ok = f.m->bios.bios_usable;
    text_in(ok ? f.th->good : f.th->warn, tr(ok ? "OK" : "Needed"));
    launcher_test_item_log("##setup_bios_state");
    ImGui::SameLine();
    const char *path = f.m->settings.bios_path;
    if (nonempty(path)) {
        char shown[512];
        text_in(f.th->text, elide_left(path, 300.0f, shown, sizeof shown));
    } else {
        text_in(f.th->text_muted, tr(words.empty_label));
    }
    ImGui::SameLine();
    // The larger padding covers both buttons of this row and is popped after the optional second
    // one, so the pop must stay outside that condition.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12.0f, 6.0f));
    char label[96];
    std::snprintf(label, sizeof label, "%s##setup", tr("Browse BIOS"));
    if (ImGui::Button(label, ImVec2(120.0f, 32.0f))) request_bios_picker(f.m, tr(words.picker_title), true);
    launcher_test_item_log("##setup_browse_bios");
    if (f.kind == kPlayStation && f.openbios) {
        ImGui::SameLine();
        // Read before the button, so the tooltip describes the button as it was drawn even if the
        // click changes the path in this frame.
        const bool chosen = nonempty(path);
        std::snprintf(label, sizeof label, "%s##setup", tr("Use OpenBIOS"));
        if (button_enabled_if(chosen, label, ImVec2(128.0f, 32.0f))) launcher_model_request_bios_path(f.m, "");
        tooltip_when_hovered(chosen ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
    }
    ImGui::PopStyleVar();
    if (nonempty(f.m->bios.bios_status)) {
        // The colour depends on these two flags, not on bios_usable, so an ordinary status message
        // stays muted.
        const bool warn = f.m->bios.bios_wrong_dump || f.m->bios.bios_needs_prepare;
        wrapped_in(warn ? f.th->warn : f.th->text_muted, f.m->bios.bios_status);
        launcher_test_text_log("##setup_bios_status", f.m->bios.bios_status);
    }
    gap(12.0f);
}

// Steps after the BIOS step are numbered one further when there is a BIOS step.
const char *step_number(const Frame &f, int step)
{
    // Step 2 gives index 1, "2", without a BIOS step and index 2, "3", with one. The table has
    // three entries, so with a BIOS step only steps 1 and 2 are in range; the callers pass just
    // those.
    static const char *const kNumbers[] = {"1", "2", "3"};
    return kNumbers[step - 1 + (f.needs_bios ? 1 : 0)];
}

void disc_set_help(const Frame &f)
{
    text_in(f.th->text_muted, "(?)");
    if (!ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    // The wrap width follows the font size, so the tooltip keeps about the same number of
    // characters per line when the interface is scaled.
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
    ImGui::TextUnformatted(tr("This game requires a .cue + .bin dump of each disc, a .chd compressed dump, or an "
                              "official re-release image (.car). A single-track .bin or .iso cannot be converted to "
                              "multitrack. Redump-style dumps are the usual source; you can make your own from the "
                              "physical disc with redumper. Always point Generate at the .cue when one exists."));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void disc_row(const Frame &f, int disc)
{
    // Each row has a Browse button with the same label. The disc index on the ID stack keeps them
    // distinct; without it a click could not be told apart between rows.
    ImGui::PushID(disc);
    const float row_x = ImGui::GetCursorPosX();
    text_in(f.th->text, launcher_model_disc_label(f.m, disc));
    // The names start 72 units after the row's left edge, so they line up whatever the length of
    // the disc labels.
    ImGui::SameLine(row_x + 72.0f);
    // Measured after the label column, then reduced by the 88-wide button and a gap of 12: with
    // 300 left, the name gets 200. The full path is still available as a tooltip.
    const float room = ImGui::GetContentRegionAvail().x - 88.0f - 12.0f;
    char shown[512];
    char tip[600];
    const char *suggested = launcher_model_disc_suggested_name(f.m, disc);
    // A ready disc shows its path, a missing one shows the suggested file name in muted text when
    // the model has one, and otherwise "(not selected)" appears.
    if (launcher_model_disc_ready(f.m, disc)) {
        const char *path = launcher_model_disc_path(f.m, disc);
        text_in(f.th->text, elide_left(path, room, shown, sizeof shown));
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
    } else if (nonempty(suggested)) {
        text_in(f.th->text_muted, elide_left(suggested, room, shown, sizeof shown));
        if (ImGui::IsItemHovered()) {
            std::snprintf(tip, sizeof tip, tr("Look for a file named:\n%s"), suggested);
            ImGui::SetTooltip("%s", tip);
        }
    } else {
        text_in(f.th->text_muted, tr("(not selected)"));
    }
    // Places the button against the right edge; the 88 must match both the button width and the
    // amount taken off room above.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 88.0f);
    if (ImGui::Button(tr("Browse"), ImVec2(88.0f, 0.0f))) {
        char title[160];
        std::snprintf(title, sizeof title, tr("Select %s (.cue/.bin/.car/.chd)"), launcher_model_disc_label(f.m, disc));
        PickRequest request = rom_pick_request(f.m, title, kDiscPatterns, 6,
                                               tr("Disc image (.cue .bin .img .iso .car .chd)"), true);
        // The callback captures the model pointer and the disc index by value, not the Frame,
        // which lives only until the end of this frame's draw call. The model must outlive the
        // request.
        LauncherModel *model = f.m;
        request.done = [model, disc](const char *picked) {
            // A null result leaves the disc's earlier path untouched.
            if (picked) launcher_model_set_disc_path(model, disc, picked);
        };
        ui_pick(f.m, std::move(request));
    }
    ImGui::PopID();
}

void disc_set_step(const Frame &f, int count)
{
    char line[160];
    std::snprintf(line, sizeof line, tr("%s. Disc images (%d)"), step_number(f, 1), count);
    ImGui::TextUnformatted(line);
    // The count drives three things below: the warning colour while discs are missing, whether the
    // search button is enabled, and its tooltip.
    const int located = launcher_model_discs_ready_count(f.m);
    std::snprintf(line, sizeof line, tr("%d of %d located"), located, count);
    text_in(located < count ? f.th->warn : f.th->good, line);
    ImGui::SameLine();
    text_in(f.th->text_muted, tr("- all discs are required."));
    ImGui::SameLine();
    disc_set_help(f);
    const ImGuiStyle &style = ImGui::GetStyle();
    // Sized to hold all rows without scrolling: padding above and below plus one framed row per
    // disc. With a padding of 8 and rows of 24, four discs need 16 + 96 = 112.
    const float height = 2.0f * style.WindowPadding.y + static_cast<float>(count) * ImGui::GetFrameHeightWithSpacing();
    if (imgui_compat::begin_child("##setup_discs", ImVec2(0.0f, height), true, ImGuiWindowFlags_NoScrollbar))
        for (int disc = 0; disc < count; ++disc) disc_row(f, disc);
    // EndChild is called whether or not begin_child returned true, as ImGui requires; only the
    // rows are conditional.
    ImGui::EndChild();
    // The search needs one disc to start from and at least one still missing. For a set of four it
    // is enabled with one, two or three located.
    const bool enabled = located > 0 && located < count;
    if (button_enabled_if(enabled, tr("Find other discs"), ImVec2(150.0f, 28.0f))) {
        // The result text goes into job_status, which the footer draws further down the page, so
        // the answer shows without a line of its own here.
        const int filled = launcher_model_autofill_sibling_discs(f.m);
        if (filled > 0)
            std::snprintf(f.m->job.job_status, sizeof f.m->job.job_status, tr("Located %d more disc image(s)."), filled);
        else
            std::snprintf(f.m->job.job_status, sizeof f.m->job.job_status, "%s",
                          tr("No sibling disc images found next to the one you picked -- browse for them."));
    }
    // Applies to the search button just drawn, so nothing may be drawn between them. With all
    // discs located the button is also greyed out, but no reason is shown.
    if (located == 0) tooltip_when_hovered("Pick one disc first, then this looks for the rest.");
}

void psx_disc_note(const Frame &f)
{
    wrapped_in(f.th->text_muted,
               tr("This game requires a .cue + .bin dump of the disc, a .chd compressed dump, or an official "
                  "re-release image (.car). The number of tracks matters: multitrack discs are usually "
                  "Redump-formatted dumps. You can make your own from the physical disc with redumper. A "
                  "single-track .bin or .iso cannot be converted to multitrack."));
    imgui_compat::text_link_open_url(tr("Open redumper"), LAUNCHER_DEFAULT_DISC_DUMPER_URL, launcher_color(f.th->link));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", LAUNCHER_DEFAULT_DISC_DUMPER_URL);
}

// The extension after the last dot of the file name, or empty.
const char *last_extension(const char *path)
{
    // Looking only after the last slash keeps a dot in a folder name out of the result:
    // "/games/v1.2/disc" gives an empty text, "/games/a.b.bin" gives ".bin". The result includes
    // the dot and points into path, so it lives no longer than path does.
    const char *slash = std::strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    const char *dot = std::strrchr(name, '.');
    return dot ? dot : "";
}

// The loop stops at the end of the shorter text, and the last comparison is then true only if both
// ended: ".BIN" equals ".bin", but ".bi" does not.
bool same_ci(const char *a, const char *b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

// Sets all three outputs together, so the caller never sees a count without patterns. Without any
// in the model they are null, 0 and null. The pointers belong to the model.
void pick_patterns(const LauncherModel *m, const char *const **patterns, int *count, const char **label)
{
    *patterns = nullptr;
    *count = 0;
    *label = nullptr;
    if (m->media.image_pick_count > 0 && m->media.image_pick_patterns) {
        *patterns = m->media.image_pick_patterns;
        *count = m->media.image_pick_count;
        *label = m->media.image_pick_label;
    }
}

void single_medium_step(const Frame &f)
{
    char line[320];
    std::snprintf(line, sizeof line, tr("%s. %s image"), step_number(f, 1), f.noun);
    ImGui::TextUnformatted(line);
    if (f.kind == kPlayStation)
        psx_disc_note(f);
    else
        wrapped_in(f.th->text_muted, tr(f.kind == kGba    ? "Select your verified Game Boy Advance ROM (.gba)."
                                        : f.kind == kSnes ? "Select your Super Nintendo ROM (.sfc / .smc)."
                                                          : "Select your game ROM file."));
    const bool chosen = f.m->rom.rom_loaded;
    const int verdict = f.m->verdict.disc_verdict;
    // A loaded medium still counts as needed while its serial is "--", and for disc systems also
    // while the verdict is 0 or 3. A cartridge's verdict is not looked at here.
    const bool needed = !chosen || std::strcmp(launcher_model_media_serial(f.m), "--") == 0 ||
                        (f.disc_based && (verdict == 0 || verdict == 3));
    text_in(needed ? f.th->warn : f.th->good, tr(needed ? "Needed" : "OK"));
    launcher_test_item_log("##setup_disc_state");
    ImGui::SameLine();
    char shown[512];
    text_in(f.th->text, medium_chosen(f.m) ? elide_left(f.m->rom.rom_path, 360.0f, shown, sizeof shown)
                                           : tr("(none selected)"));
    ImGui::SameLine();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12.0f, 6.0f));
    // The suffix "##setup" is seven characters, so a full line of 319 plus suffix and terminator
    // takes 327 of these 328 bytes, and the suffix is never cut off.
    char label[sizeof line + 8];
    std::snprintf(line, sizeof line, tr("Browse %s"), f.noun);
    std::snprintf(label, sizeof label, "%s##setup", line);
    if (ImGui::Button(label, ImVec2(128.0f, 32.0f))) {
        char title[160];
        std::snprintf(title, sizeof title, tr(f.kind == kPlayStation ? "Select %s (.cue/.bin/.car/.chd)" : "Select %s"),
                      f.noun);
        const char *const *patterns;
        int count;
        const char *filter;
        pick_patterns(f.m, &patterns, &count, &filter);
        request_rom_picker(f.m, title, patterns, count, filter, true);
    }
    launcher_test_item_log("##setup_browse_disc");
    ImGui::PopStyleVar();
    // Drawn only for disc systems, in line with the state word above, which uses the verdict for
    // them alone.
    if (f.disc_based) draw_verdict_block(f.m, f.th, ImGui::GetContentRegionAvail().x, true, false);
    const char *ext = last_extension(f.m->rom.rom_path);
    // Only a hint: a chosen .bin or .img is kept, and nothing here blocks setup because of it. The
    // comparison ignores case, so ".BIN" triggers it as well.
    if (f.kind == kPlayStation && medium_chosen(f.m) && (same_ci(ext, ".bin") || same_ci(ext, ".img"))) {
        std::snprintf(line, sizeof line,
                      tr("You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack "
                         "discs are handled correctly."),
                      ext);
        wrapped_in(f.th->warn, line);
    }
}

// When the model generates from the selected medium, the job starts at once with its path.
// Otherwise a file is asked for first and the job starts from the picker's callback, possibly
// after this frame.
void generate_button_action(Frame &f)
{
    if (launcher_model_generate_uses_selected_media(f.m)) {
        launcher_model_start_prepare_disc(f.m, f.m->rom.rom_path);
        return;
    }
    const bool psx = f.kind == kPlayStation;
    PickRequest request = psx ? rom_pick_request(f.m, tr("Select disc (.cue/.bin/.car)"), kPsxGeneratePatterns, 3,
                                                 tr("PlayStation disc (.cue/.bin/.car)"), false)
                              : rom_pick_request(f.m, tr("Select raw disc dump to convert"), kRawDumpPatterns, 7,
                                                 tr("Disc dump"), true);
    LauncherModel *model = f.m;
    // As in disc_row, only the model pointer is captured, because the Frame may be gone when the
    // callback runs. A null pick starts nothing.
    request.done = [model](const char *picked) {
        if (picked) launcher_model_start_prepare_disc(model, picked);
    };
    ui_pick(f.m, std::move(request));
}

// The game profile's own title, note and button text are shown as they are; only the built-in
// fallbacks are translated.
void generate_step(Frame &f)
{
    gap(12.0f);
    const bool psx = f.kind == kPlayStation;
    const LauncherGameProfile &g = f.m->game;
    char line[320];
    if (nonempty(g.generate_title))
        std::snprintf(line, sizeof line, "%s. %s", step_number(f, 2), g.generate_title);
    else
        std::snprintf(line, sizeof line, "%s. %s", step_number(f, 2),
                      tr(psx ? "Generate from disc" : "Convert raw dump (optional)"));
    ImGui::TextUnformatted(line);
    wrapped_in(f.th->text_muted,
               nonempty(g.generate_note)
                   ? g.generate_note
                   : tr(psx ? "Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) "
                              "with the local SDK, then verifies digests against the game identity. Always point "
                              "Generate at the .cue when one exists."
                            : "If your disc image is a raw dump that this game cannot boot directly, convert it "
                              "here. Output is written next to the game."));
    // The profile's text comes first, then the rebuild wording, which needs both rebuild_offered
    // and rebuild, and last the wording by platform.
    const char *label = nonempty(g.generate_button_text) ? g.generate_button_text
                        : g.rebuild_offered && g.rebuild       ? tr("Generate & rebuild…")
                                                               : tr(psx ? "Prepare disc…" : "Convert raw dump…");
    // Stays true when the button asks for a file of its own, since nothing has to be selected on
    // this page for that.
    bool enabled = true;
    bool bios_blocks = false;
    if (launcher_model_generate_uses_selected_media(f.m)) {
        bios_blocks = launcher_model_setup_bios_blocks_generate(f.m);
        // The serial must be known as well, so a loaded file with the serial "--" leaves the
        // button greyed out.
        enabled = medium_chosen(f.m) && std::strcmp(launcher_model_media_serial(f.m), "--") != 0 && !bios_blocks;
    }
    if (button_enabled_if(enabled, label, ImVec2(240.0f, 32.0f))) generate_button_action(f);
    launcher_test_item_log("##setup_generate");
    // When both a BIOS and a medium are missing, the BIOS reason is the one shown, since the two
    // tooltips exclude each other.
    if (!enabled && bios_blocks) tooltip_when_hovered("Select a PlayStation BIOS first");
    if (!enabled && !bios_blocks) tooltip_when_hovered("Select a verified %s first", f.noun);
    // Called on every frame, not just after a click. The wizard is drawn only when no job was
    // running at the start of the frame, so a running job here was started by this page.
    hand_over_to_progress(f);
}

// The first reason that applies why setup cannot finish yet (a format of the medium noun for the
// first), untranslated; null when none of them applies.
const char *finish_blocker(const Frame &f)
{
    // Only explains the greyed button; whether setup may finish is decided by
    // launcher_model_can_finish_setup. A null answer therefore means no tooltip, not that
    // finishing is allowed. The order counts, as the first match hides the later ones.
    const LauncherModel *m = f.m;
    // The only text here that takes an argument. finish_button passes the noun in exactly this
    // case, so the two medium_chosen tests must stay in step.
    if (!medium_chosen(m)) return "Select a %s first";
    if (m->job.job_running) return "Wait for the current job to finish";
    if (f.needs_bios && m->bios.bios_needs_prepare) {
        const bool prepare = launcher_model_bios_prepare_available(m);
        if (f.openbios)
            return prepare ? "Prepare this BIOS first, or switch to OpenBIOS"
                           : "Generate & rebuild with this BIOS first, or switch to OpenBIOS";
        return prepare ? "Prepare this BIOS first" : "Generate & rebuild with this BIOS first";
    }
    if (f.needs_bios && !m->bios.bios_usable) return "BIOS check required";
    // Applies only to disc games with netplay on offer, and only for the value 0; any other value
    // does not block.
    if (m->options.netplay_available && f.disc_based && m->verdict.netplay_disc_ok == 0)
        return "Disc mount / track layout not accepted";
    return nullptr;
}

void finish_button(Frame &f, bool confirm_only)
{
    char label[64];
    if (confirm_only)
        std::snprintf(label, sizeof label, tr(f.needs_bios ? "Confirm BIOS and %s" : "Confirm %s"), f.noun);
    else
        std::snprintf(label, sizeof label, "%s", tr("Continue to launcher"));
    const bool enabled = launcher_model_can_finish_setup(f.m);
    if (button_enabled_if(enabled, label, ImVec2(220.0f, kFooterHeight))) {
        launcher_model_finish_setup(f.m);
        ImGui::CloseCurrentPopup();
        // Setting closed without a running job ends the wizard with no progress modal after it.
        f.closed = true;
    }
    if (!enabled) {
        const char *blocker = finish_blocker(f);
        tooltip_when_hovered(blocker, medium_chosen(f.m) ? nullptr : f.noun);
    }
}

// A null blocker from the model means the button is enabled; otherwise its text is the tooltip.
// The button reads as preparing the BIOS or as a rebuild, depending on which the model has
// available, but both go through the same start call.
void regen_footer(Frame &f)
{
    const bool prepare = launcher_model_bios_prepare_available(f.m);
    const char *blocker = launcher_model_setup_bios_regen_blocker(f.m);
    if (button_enabled_if(!blocker, prepare ? launcher_model_bios_prepare_button(f.m) : tr("Generate & rebuild"),
                          ImVec2(220.0f, kFooterHeight))) {
        launcher_model_setup_start_bios_regen(f.m);
        // The result is ignored, so the rest of the footer is still drawn in this frame although
        // the popup is closing.
        hand_over_to_progress(f);
    }
    // The blocker is already the model's finished wording, so it must not be translated or used as
    // a format.
    if (blocker) model_tooltip_when_hovered(blocker);
    if (f.openbios) {
        ImGui::SameLine();
        if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(130.0f, kFooterHeight))) launcher_model_request_bios_path(f.m, "");
        tooltip_when_hovered("Play now with the bundled OpenBIOS (no rebuild).");
    }
    // Leaves the cursor on the same row for the Quit button that footer draws next.
    ImGui::SameLine();
}

void footer(Frame &f, bool confirm_only)
{
    status_and_error(f);
    gap(14.0f);
    if (f.m->game.toolchain_flow) {
        if (ImGui::Button(tr("Back"), ImVec2(100.0f, kFooterHeight))) {
            // Zero makes wizard_contents show the build tools page again from the next frame. The
            // old status and error are cleared below because that page draws the same two fields.
            f.m->prompts.toolchain_done = 0;
            f.m->prompts.toolchain_update_skipped = false;
            f.m->job.job_status[0] = '\0';
            f.m->job.job_error[0] = '\0';
        }
        ImGui::SameLine();
    }
    // The BIOS rebuild goes first, even for games that require generating. Only when neither
    // applies is there a button to finish.
    if (f.regen_footer) {
        regen_footer(f);
    } else if (f.m->game.generate_required) {
        // Games that must be generated have no finish button: setup completes by itself on the
        // first frame the model allows it, unless the exit request is 3.
        if (launcher_model_can_finish_setup(f.m) && f.m->views.exit_request != 3) {
            launcher_model_finish_setup(f.m);
            ImGui::CloseCurrentPopup();
            f.closed = true;
        }
    } else {
        finish_button(f, confirm_only);
        ImGui::SameLine();
    }
    quit_button(f);
}

// Draws from top to bottom, with the heading first because it settles regen_footer for the footer.
// The generate step is left out when only a confirmation is needed.
void media_page(Frame &f)
{
    const bool confirm_only = launcher_model_setup_media_confirm_only(f.m);
    media_heading(f);
    if (f.needs_bios) bios_step(f);
    // The list of discs is used from two discs up; one disc, or a count of zero, goes to the
    // single-medium step.
    const int discs = launcher_model_disc_count(f.m);
    if (discs > 1)
        disc_set_step(f, discs);
    else
        single_medium_step(f);
    if (!confirm_only && generate_step_exists(f.m)) {
        generate_step(f);
        // The popup is already closing for the progress modal, so the footer is not drawn and
        // cannot finish setup in the same frame.
        if (f.closed) return;
    }
    footer(f, confirm_only);
}

void wizard_contents(Frame &f)
{
    // An inline picker replaces the whole page inside the same popup. Because the page depends
    // only on model state, it comes back by itself once the picker closes.
    if (g_picker.open && g_picker.inline_in_setup) {
        draw_builtin_rom_picker_contents(f.m, f.th, false);
        return;
    }
    if (f.m->game.toolchain_flow && f.m->prompts.toolchain_done == 0)
        build_tools_page(f);
    else
        media_page(f);
}

void centre_next_window(float width)
{
    const ImGuiViewport *viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(width, 0.0f));
}

} // namespace

// Checked in order, PlayStation, then Game Boy Advance, then Super Nintendo, and the first match
// wins. Other systems, including a plain Game Boy, get kGeneric.
int setup_platform_kind(const char *name)
{
    if (!name) return kGeneric;
    if (setup_plat_contains_ci(name, "PLAYSTATION") || setup_plat_contains_ci(name, "PSX") ||
        setup_plat_contains_ci(name, "PS1"))
        return kPlayStation;
    if (setup_plat_contains_ci(name, "GAME BOY ADVANCE") || setup_plat_contains_ci(name, "GBA")) return kGba;
    if (setup_plat_contains_ci(name, "SUPER NINTENDO") || setup_plat_contains_ci(name, "SNES")) return kSnes;
    return kGeneric;
}

// Case-sensitive, and WARNING counts only at the very start, while the other two phrases count
// anywhere. "WARNING: writing" is true, "Warning: writing" is false, and null is false. The modal
// uses the result just for the status colour.
bool setup_progress_warns(const char *status)
{
    if (!status) return false;
    return std::strncmp(status, "WARNING", 7) == 0 || std::strstr(status, "Do not close") ||
           std::strstr(status, "DO NOT");
}

// Returns the text whole if it fits the height limit when wrapped at width; otherwise finds by
// binary search the longest beginning that fits together with an ellipsis. It measures with the
// current font, so it needs an active ImGui frame. An empty or null status becomes "Working…".
std::string setup_progress_line(const char *status, float width, float limit)
{
    const std::string text = nonempty(status) ? status : tr("Working…");
    const char *ellipsis = "…";
    auto fits = [&](const std::string &candidate) {
        return ImGui::CalcTextSize(candidate.c_str(), nullptr, false, width).y <= limit;
    };
    if (fits(text)) return text;
    // A cut never lands inside a character: it moves back to the character's first byte.
    auto char_start = [&](size_t n) {
        while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        // With the bytes 61 C3 A9 ("aé"), a cut at 2 would split the second character; byte 2 is a
        // continuation byte, so the cut moves back to 1. The full length is left unchanged.
        return n;
    };
    // Lengths are in bytes. Every value low takes after 0 has passed the test, and every length
    // above high is ruled out, which relies on longer text never being less tall.
    size_t low = 0, high = text.size();
    while (low < high) {
        // Rounds up so that the search ends: with low 3 and high 4, rounding down would try 3
        // again and, if it fits, never move on.
        const size_t mid = low + (high - low + 1) / 2;
        if (fits(text.substr(0, char_start(mid)) + ellipsis))
            low = mid;
        else
            high = mid - 1;
    }
    // If not even one character fits, low is still 0 and the result is the ellipsis alone,
    // whatever the limit.
    return text.substr(0, char_start(low)) + ellipsis;
}

void draw_setup_progress_modal(LauncherModel *model, const LauncherTheme *theme)
{
    // Reopening on every frame would restart the popup, so it is opened only when it is not open
    // yet.
    if (!ImGui::IsPopupOpen(kProgressPopup)) ImGui::OpenPopup(kProgressPopup);
    centre_next_window(480.0f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize;
    // The null pointer leaves out the close button. EndPopup below belongs only to a begin that
    // returned true, hence the early return.
    if (!ImGui::BeginPopupModal(kProgressPopup, nullptr, flags)) return;
    launcher_test_window_log("##setup_progress");
    const LauncherJobState &job = model->job;
    const char *heading = nonempty(job.job_title)                    ? job.job_title
                          : nonempty(model->game.generate_button_text) ? model->game.generate_button_text
                                                                       : tr("Setup");
    text_in(theme->accent, heading);
    char line[320];
    std::snprintf(line, sizeof line, tr("Please wait — %s is working. Do not close this window."),
                  nonempty(model->game.title) ? model->game.title : tr("this game"));
    wrapped_in(theme->text_muted, line);
    gap(14.0f);
    // Room for two lines plus one unit, so that rounding does not reject text of exactly two
    // lines. At a line height of 16 this is 33.
    const float limit = 2.0f * ImGui::GetTextLineHeight() + 1.0f;
    // The distance from the cursor to the edge where wrapped_in breaks lines, so the measured text
    // and the drawn text wrap alike.
    const float width = ImGui::GetContentRegionAvail().x;
    const float top = ImGui::GetCursorPosY();
    const std::string status = setup_progress_line(job.job_status, width, limit);
    wrapped_in(setup_progress_warns(job.job_status) ? theme->warn : theme->accent, status.c_str());
    launcher_test_text_log("##setup_progress_status", status.c_str());
    // Moves to a fixed place below the reserved two lines, so the bar does not jump when the
    // status changes between one and two lines.
    ImGui::SetCursorPosY(top + limit);
    gap(8.0f);
    // A negative job_progress means no fraction is known, and the bar then shows job_pulse
    // instead.
    imgui_compat::progress_bar(job.job_progress >= 0.0f ? job.job_progress : job.job_pulse, ImVec2(-1.0f, 14.0f), "");
    if (nonempty(job.job_error)) {
        gap(8.0f);
        wrapped_in(theme->warn, job.job_error);
        launcher_test_text_log("##setup_progress_error", job.job_error);
    }
    ImGui::EndPopup();
}

// Meant to be called every frame; it returns without drawing when setup is neither open nor
// running a job.
void draw_setup_wizard_modal(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme || !model->options.setup_host) return;
    if (!model->prompts.setup_open && !model->job.job_running) return;
    // Polled before the job state is read again, because the poll may change it. That is why
    // job_running and setup_open are both tested a second time below.
    launcher_model_poll_prepare_disc(model);
    if (model->job.job_running) {
        draw_setup_progress_modal(model, theme);
        return;
    }
    if (!model->prompts.setup_open) return;
    if (!ImGui::IsPopupOpen(kWizardPopup)) ImGui::OpenPopup(kWizardPopup);
    const bool browser_inside = g_picker.open && g_picker.inline_in_setup;
    centre_next_window(browser_inside ? 720.0f : 640.0f);
    // At least 520 wide and at most 92% of the work area high, so 920 of 1000; longer content
    // scrolls. FLT_MAX leaves the width without an upper limit.
    ImGui::SetNextWindowSizeConstraints(ImVec2(520.0f, 0.0f),
                                        ImVec2(FLT_MAX, 0.92f * ImGui::GetMainViewport()->WorkSize.y));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove;
    if (!ImGui::BeginPopupModal(kWizardPopup, nullptr, flags)) return;
    launcher_test_window_log("##setup_wizard");
    // Filled by position, so the values must follow the field order of Frame. The last two are
    // regen_footer and closed, which the pages set later.
    Frame f{model,
            theme,
            setup_platform_kind(model->game.system_name),
            nonempty(model->game.title) ? model->game.title : tr("this game"),
            nonempty(model->media.media_noun) ? model->media.media_noun : "ROM",
            launcher_model_bios_applies(model),
            launcher_model_bundled_bios_offered(model),
            model->media.system && !model->media.system->cartridge,
            false,
            false};
    wizard_contents(f);
    ImGui::EndPopup();
    // Drawn after EndPopup so that the progress modal is not nested in the wizard popup that is
    // closing. Without this there would be one frame with neither modal. Finishing setup also sets
    // closed, and the job test keeps that case out.
    if (f.closed && model->job.job_running) draw_setup_progress_modal(model, theme);
}
