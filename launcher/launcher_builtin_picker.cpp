/*
 * Runs a file browser whose whole state lives in g_picker. Opening fills that state from a
 * request; each drawn frame then reads the shown folder from disk again and lets the widgets edit
 * the state's text buffers or call the action functions. Confirming branches on the mode, and a
 * refusal only sets the message and leaves the browser open. Success and Cancel both end in
 * builtin_picker_finish, which clears the state before it calls the completion, so nothing may
 * rely on the old request after that call.
 */
#include "launcher/launcher_builtin_picker.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/psx_text.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_test_items.h"
#include "launcher/launcher_widgets.h"
#include "ui/imgui_compat.h"

BuiltinPickerState g_picker;

namespace {

namespace fs = std::filesystem;

const char kPathTooLong[] = "That path is too long (at most 511 characters).";

// Set while the modal window draws the browser, so that finishing closes that window first.
bool s_drawing_in_modal = false;

const char *tr(const char *text) { return launcher_i18n_text(text); }

// Translates the text itself, so callers pass the plain English wording and not the result of tr.
void say(const char *text) { psx_copy_text(g_picker.message, sizeof g_picker.message, tr(text)); }

// stat follows symbolic links, so a link to a folder counts as a folder. A path that cannot be
// examined counts as not being one.
bool is_folder(const std::string &path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string &path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string working_folder()
{
    std::error_code error;
    const fs::path cwd = fs::current_path(error);
    return error ? std::string() : cwd.string();
}

std::string lower(std::string text)
{
    // The cast matters for bytes above 127: tolower is undefined for negative values other than
    // EOF, and char may be signed.
    for (char &c : text) c = (char)tolower((unsigned char)c);
    return text;
}

std::string file_name_of(const std::string &path) { return fs::path(path).filename().string(); }

// Trailing separators dropped (the root keeps its one), so that a folder's parent is the folder
// above it rather than the same folder without its slash.
std::string without_trailing_slashes(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

void reset(void) { g_picker = BuiltinPickerState(); }

// Tries the request's own path, the selected game file, the folder beside the AppImage, HOME, then
// the working folder. The result may be a file or a folder, and HOME is returned unchecked, so
// open_builtin_picker has to sort out both cases.
std::string start_point(const LauncherModel *model, const PickRequest &request)
{
    const std::string &start = request.start_path;
    if (!start.empty() && (is_regular_file(start) || is_folder(start))) return start;
    const char *selected = launcher_model_rom_path(model);
    if (selected && is_regular_file(selected)) return selected;
    if (const char *image = getenv("TALVIK_APPIMAGE_PATH")) {
        const std::string beside = fs::path(image).parent_path().string();
        if (is_folder(beside)) return beside;
    }
    if (const char *home = getenv("HOME")) return home;
    return working_folder();
}

void set_folder(const std::string &folder)
{
    psx_copy_text(g_picker.folder, sizeof g_picker.folder, folder.c_str());
    // Clicking a file stores its full path as the name, so a name kept from the previous folder
    // would still point there.
    g_picker.name[0] = '\0';
    g_picker.message[0] = '\0';
}

bool entry_is_folder(const std::string &path, unsigned char type, bool *known)
{
    *known = true;
    if (type == DT_DIR) return true;
    // The directory entry settles the type except for links and for file systems that report none;
    // only those cost a stat. If that stat fails, as for a dangling link, known becomes false and
    // the listing leaves the entry out.
    if (type != DT_UNKNOWN && type != DT_LNK) return false;
    struct stat st;
    *known = stat(path.c_str(), &st) == 0;
    return *known && S_ISDIR(st.st_mode);
}

bool sorts_before(const PickerEntry &a, const PickerEntry &b)
{
    if (a.folder != b.folder) return a.folder;
    return lower(file_name_of(a.path)) < lower(file_name_of(b.path));
}

// Finishes with the path unless it is longer than a pick may hand on.
void finish_checked(const std::string &path)
{
    // The folder and name buffers hold up to 1023 characters, more than a pick may carry, so the
    // length has to be checked here. A refused path leaves the browser open and the completion
    // uncalled.
    if (path.size() > kPickPathMax) {
        say(kPathTooLong);
        return;
    }
    builtin_picker_finish(path.c_str());
}

void confirm_folder(void)
{
    if (is_folder(g_picker.folder))
        finish_checked(g_picker.folder);
    else
        say("Open an existing folder first.");
}

void confirm_open(void)
{
    const std::string path = g_picker.name;
    if (is_regular_file(path) && builtin_picker_matches(path.c_str())) {
        finish_checked(path);
        return;
    }
    if (!g_picker.filter_label.empty()) {
        char text[256];
        snprintf(text, sizeof text, tr("Select an existing file matching: %s"), g_picker.filter_label.c_str());
        psx_copy_text(g_picker.message, sizeof g_picker.message, text);
    } else {
        say("Select an existing file of the right type.");
    }
}

void confirm_save(void)
{
    const std::string typed = g_picker.name;
    if (typed.empty() || typed.back() == '/') {
        say("Type a file name to save as.");
        return;
    }
    fs::path target(typed);
    // A name without a leading slash is taken relative to the shown folder: with /home/a shown,
    // sub/x.bin becomes /home/a/sub/x.bin. A full path is used as typed.
    if (!target.has_root_directory()) target = fs::path(g_picker.folder) / target;
    std::string parent = target.parent_path().string();
    if (parent.empty()) parent = g_picker.folder;
    if (!is_folder(parent)) {
        say("That folder does not exist.");
        return;
    }
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        say("That name belongs to something that is not a file.");
        return;
    }
    // Replacing a file takes two presses. The first arms the flag, which also turns the button's
    // label into Overwrite, and the second passes this test and finishes.
    if (exists && !g_picker.overwrite_armed) {
        g_picker.overwrite_armed = true;
        say("That file already exists. Press Overwrite to replace it.");
        return;
    }
    finish_checked(target.string());
}

void draw_header(const LauncherTheme *theme)
{
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(theme->accent));
    ImGui::TextUnformatted(g_picker.title);
    ImGui::PopStyleColor();
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(theme->text_muted));
    const char *note = tr("Built-in browser (no desktop file-picker service required)");
    ImGui::TextUnformatted(note);
    launcher_test_text_log("##picker_note", note);
    if (!g_picker.filter_label.empty()) ImGui::Text(tr("Showing: %s"), g_picker.filter_label.c_str());
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
}

void draw_folder_row(void)
{
    ImGui::TextUnformatted(tr("Folder"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(500.0f);
    if (ImGui::InputText("##builtin_picker_directory", g_picker.folder, sizeof g_picker.folder,
                         ImGuiInputTextFlags_EnterReturnsTrue))
        builtin_picker_folder_entered();
    if (ImGui::Button(tr("Up"), ImVec2(82.0f, 30.0f))) builtin_picker_up();
    ImGui::SameLine();
    if (ImGui::Button(tr("Home"), ImVec2(82.0f, 30.0f))) builtin_picker_home();
}

// A click may change the folder; the rows drawn this frame stay those already listed.
void draw_entries(void)
{
    const std::vector<PickerEntry> entries = builtin_picker_list();
    const PickerEntry *clicked = nullptr;
    ImGui::BeginChild("##builtin_picker_entries", ImVec2(0.0f, 300.0f), true);
    for (const PickerEntry &entry : entries) {
        // The full path serves as the ID, so rows with equal labels stay distinct, such as a
        // folder a and a file literally named "[Folder] a".
        ImGui::PushID(entry.path.c_str());
        const std::string label =
            entry.folder ? std::string(tr("[Folder] ")) + file_name_of(entry.path) : file_name_of(entry.path);
        const bool highlighted = !entry.folder && entry.path == g_picker.name;
        if (ImGui::Selectable(label.c_str(), highlighted)) clicked = &entry;
        launcher_test_item_log(("##row " + file_name_of(entry.path)).c_str());
        ImGui::PopID();
    }
    ImGui::EndChild();
    // Acting after the loop keeps the folder and name unchanged while rows are still being drawn
    // from them.
    if (clicked) builtin_picker_click(*clicked);
}

void draw_name_row(void)
{
    ImGui::TextUnformatted(tr(g_picker.mode == 1 ? "Save as" : "File"));
    ImGui::SameLine();
    if (g_picker.focus_name) {
        // Focus goes to the next widget, so this must come before the input field. The flag is
        // cleared at once, or the field would seize the focus again in every frame.
        ImGui::SetKeyboardFocusHere();
        g_picker.focus_name = false;
    }
    ImGui::SetNextItemWidth(-1.0f);
    // The warning was about the earlier name, so an edited one has to be checked and confirmed
    // anew.
    if (ImGui::InputText("##builtin_picker_selected", g_picker.name, sizeof g_picker.name))
        g_picker.overwrite_armed = false;
}

// Returns untranslated text; the caller passes it through tr.
const char *confirm_label(void)
{
    if (g_picker.mode == 2) return "Use this folder";
    if (g_picker.mode == 1) return g_picker.overwrite_armed ? "Overwrite" : "Save here";
    return "Use selected file";
}

} // namespace

void open_builtin_picker(const LauncherModel *model, PickRequest request)
{
    reset();
    g_picker.open = true;
    g_picker.mode = request.mode;
    g_picker.inline_in_setup = request.inline_in_setup;
    g_picker.patterns = std::move(request.patterns);
    g_picker.filter_label = std::move(request.filter_label);
    g_picker.done = std::move(request.done);
    const char *fallback = request.mode == 2 ? "Select folder" : request.mode == 1 ? "Save file" : "Select file";
    psx_copy_text(g_picker.title, sizeof g_picker.title, request.title.empty() ? tr(fallback) : request.title.c_str());

    std::string folder = start_point(model, request);
    // A file as the starting point is split: /games/a.bin puts the full path in the name field and
    // /games in the folder field. Choosing a folder uses only the latter.
    if (is_regular_file(folder)) {
        std::error_code error;
        const fs::path file = fs::absolute(folder, error);
        if (request.mode != 2) psx_copy_text(g_picker.name, sizeof g_picker.name, file.c_str());
        folder = file.parent_path().string();
    }
    // Catches a HOME that is not a folder, and the empty path left when fs::absolute fails.
    if (!is_folder(folder)) folder = working_folder();
    psx_copy_text(g_picker.folder, sizeof g_picker.folder, folder.c_str());
    g_picker.focus_name = true;
}

bool builtin_picker_matches(const char *path)
{
    if (g_picker.patterns.empty()) return true;
    const std::string name = lower(file_name_of(path ? path : ""));
    for (const std::string &raw : g_picker.patterns) {
        const std::string pattern = lower(raw);
        if (pattern.empty() || pattern == "*" || pattern == "*.*") return true;
        // Only a leading star is a wildcard, and the rest must end the name: *.bin leaves .bin,
        // which is compared with game.bin from position 4. A star elsewhere is matched literally.
        if (pattern.size() > 1 && pattern[0] == '*') {
            const std::string tail = pattern.substr(1);
            if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
                return true;
        } else if (pattern == name) {
            return true;
        }
    }
    return false;
}

void builtin_picker_finish(const char *path)
{
    if (s_drawing_in_modal) ImGui::CloseCurrentPopup();
    const bool chosen = path != nullptr;
    // Copied before the reset, since the pointer may lead into the buffers of g_picker that the
    // reset clears.
    const std::string kept = chosen ? path : "";
    PickCompletion done = std::move(g_picker.done);
    // Resetting before the completion runs lets it open another request at once; a reset
    // afterwards would wipe that one out.
    reset();
    if (done) done(chosen ? kept.c_str() : nullptr);
}

std::vector<PickerEntry> builtin_picker_list(void)
{
    std::vector<PickerEntry> entries;
    const std::string folder = g_picker.folder;
    DIR *dir = folder.empty() ? nullptr : opendir(folder.c_str());
    if (!dir) {
        // errno is meaningful only if opendir ran, hence the test for an empty folder first.
        const bool forbidden = !folder.empty() && errno == EACCES;
        // The listing runs in every frame, so a message already showing is kept and not replaced
        // by this general one.
        if (!forbidden && !g_picker.message[0]) say("Unable to open this folder.");
        return entries;
    }
    while (const dirent *entry = readdir(dir)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
        const std::string path = (fs::path(folder) / entry->d_name).string();
        bool known = false;
        const bool folder_entry = entry_is_folder(path, entry->d_type, &known);
        if (!known) continue;
        // Folders ignore the patterns, as they are needed to move about; choosing a folder lists
        // no files at all.
        if (folder_entry || (g_picker.mode != 2 && builtin_picker_matches(path.c_str())))
            entries.push_back({path, folder_entry});
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end(), sorts_before);
    return entries;
}

void builtin_picker_folder_entered(void)
{
    if (is_folder(g_picker.folder))
        g_picker.message[0] = '\0';
    else
        say("That folder does not exist or cannot be opened.");
}

void builtin_picker_up(void)
{
    const std::string parent = fs::path(without_trailing_slashes(g_picker.folder)).parent_path().string();
    // A relative folder of one part, such as games, has no parent and stays put. The root is its
    // own parent.
    if (!parent.empty()) set_folder(parent);
}

void builtin_picker_home(void)
{
    if (const char *home = getenv("HOME")) set_folder(home);
}

void builtin_picker_click(const PickerEntry &entry)
{
    if (entry.folder) {
        set_folder(entry.path);
        return;
    }
    // A file click only fills in the name; nothing finishes until the confirm button is pressed.
    psx_copy_text(g_picker.name, sizeof g_picker.name, entry.path.c_str());
    g_picker.message[0] = '\0';
}

void builtin_picker_confirm(void)
{
    if (g_picker.mode == 2)
        confirm_folder();
    else if (g_picker.mode == 1)
        confirm_save();
    else
        confirm_open();
}

void draw_builtin_rom_picker_contents(LauncherModel *, const LauncherTheme *theme, bool in_modal)
{
    // Must hold while the buttons below run, because builtin_picker_finish reads it to decide
    // whether to close the popup. It is cleared at the end so that a finish from outside the
    // drawing closes none.
    s_drawing_in_modal = in_modal;
    draw_header(theme);
    draw_folder_row();
    draw_entries();
    if (g_picker.mode != 2) draw_name_row();
    // Comes after the listing, so a folder that failed to open in this frame is reported in the
    // same frame.
    if (g_picker.message[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(theme->warn));
        // The message may contain percent signs from a filter label, so it is passed as an
        // argument and not as the format.
        ImGui::TextWrapped("%s", g_picker.message);
        ImGui::PopStyleColor();
    }
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    if (ImGui::Button(tr(confirm_label()), ImVec2(180.0f, 34.0f))) builtin_picker_confirm();
    launcher_test_item_log("##picker_confirm");
    ImGui::SameLine();
    if (ImGui::Button(tr("Cancel"), ImVec2(110.0f, 34.0f))) builtin_picker_finish(nullptr);
    s_drawing_in_modal = false;
}
