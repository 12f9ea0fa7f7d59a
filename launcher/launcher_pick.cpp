/*
 * Carries a file or folder choice from a screen to its completion, and resolves asset names
 * against the program's own directory. The wrappers build a request whose completion captures the
 * model, and ui_pick sends it down one of two routes. The desktop route writes its answer to the
 * shared g_pick_buf and completes at once; the built-in route takes ownership of the request. A
 * request whose desktop dialog gives neither a pick nor a cancel goes on, still uncompleted, to
 * the built-in browser.
 */
#include "launcher/launcher_pick.h"

#include <SDL2/SDL.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "launcher/launcher_builtin_picker.h"
#include "launcher/launcher_file_picker.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_screens.h"

char g_pick_buf[kPickPathMax + 1];
bool g_native_picker_failed = false;

namespace {

// stat follows symbolic links, so a link to a regular file passes while a directory or a missing
// path fails. Null and empty paths are refused before the call.
bool names_regular_file(const char *path)
{
    struct stat st;
    return path && path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

s32 run_desktop_dialog(const PickRequest &request)
{
    // These pointers borrow the request's strings, so the request must stay unchanged until the
    // dialog returns.
    std::vector<const char *> patterns;
    for (const std::string &pattern : request.patterns) patterns.push_back(pattern.c_str());
    const char *title = request.title.empty() ? nullptr : request.title.c_str();
    const char *label = request.filter_label.empty() ? nullptr : request.filter_label.c_str();
    const s32 count = (s32)patterns.size();
    switch (request.mode) {
    case 1:
        return launcher_try_pick_save_file(title, patterns.data(), count, label, g_pick_buf, sizeof g_pick_buf);
    case 2:
        // Only the folder dialog is handed the start path; the open and save calls below and above
        // take none.
        return launcher_try_pick_folder_in(title, request.start_path.empty() ? nullptr : request.start_path.c_str(),
                                           g_pick_buf, sizeof g_pick_buf);
    default:
        return launcher_try_pick_file(title, patterns.data(), count, label, g_pick_buf, sizeof g_pick_buf);
    }
}

void to_slashes(std::string &text)
{
    for (char &c : text)
        if (c == '\\') c = '/';
}

// Expects slashes already turned by to_slashes: "C:/a" is absolute, "C:a" is not. A path under
// three characters gets a zero drive, which fails the letter test before path[1] and path[2] are
// read.
bool is_absolute_asset(const std::string &path)
{
    if (!path.empty() && path[0] == '/') return true;
    const char drive = path.size() >= 3 ? path[0] : '\0';
    const bool letter = (drive >= 'a' && drive <= 'z') || (drive >= 'A' && drive <= 'Z');
    return letter && path[1] == ':' && path[2] == '/';
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

} // namespace

bool builtin_picker_forced(void)
{
    const char *value = getenv("TALVIK_UI_BUILTIN_FILE_PICKER");
    return value && value[0] && strcmp(value, "0") != 0 && strcmp(value, "false") != 0 &&
           strcmp(value, "FALSE") != 0;
}

void ui_pick(LauncherModel *model, PickRequest request)
{
    if (builtin_picker_forced() || !launcher_native_file_picker_available()) {
        open_builtin_picker(model, std::move(request));
        return;
    }
    const s32 answer = run_desktop_dialog(request);
    // Both 1 (picked) and 0 (cancelled) are final; any other answer falls through.
    if (answer == 1 || answer == 0) {
        if (request.done) request.done(answer == 1 ? g_pick_buf : nullptr);
        return;
    }
    // The completion has not run and the request was only read, so it can still be moved on whole.
    g_native_picker_failed = true;
    open_builtin_picker(model, std::move(request));
}

void ui_pick_file(LauncherModel *model, const char *title, const char *const *patterns, int pattern_count,
                  const char *filter_label, PickDone on_pick)
{
    PickRequest request;
    request.title = title ? title : "";
    for (int i = 0; patterns && i < pattern_count; ++i)
        if (patterns[i]) request.patterns.emplace_back(patterns[i]);
    request.filter_label = filter_label ? filter_label : "";
    // The model is held by pointer and must outlive a pick that is answered on a later frame. A
    // cancel ends here without calling on_pick.
    request.done = [model, on_pick](const char *path) {
        if (path && on_pick) on_pick(model, path);
    };
    ui_pick(model, std::move(request));
}

void ui_pick_folder(LauncherModel *model, const char *title, PickCompletion done)
{
    PickRequest request;
    request.mode = 2;
    request.title = title ? title : "";
    request.done = std::move(done);
    ui_pick(model, std::move(request));
}

PickRequest rom_pick_request(const LauncherModel *model, const char *title, const char *const *patterns,
                             int pattern_count, const char *filter_label, bool inline_in_setup)
{
    PickRequest request;
    request.title = title && title[0] ? title : "Select game file";
    for (int i = 0; patterns && i < pattern_count; ++i)
        if (patterns[i]) request.patterns.emplace_back(patterns[i]);
    request.filter_label = filter_label ? filter_label : "";
    const char *selected = launcher_model_rom_path(model);
    const char *hint = getenv("TALVIK_DISC_HINT");
    if (names_regular_file(selected))
        request.start_path = selected;
    else if (names_regular_file(hint))
        request.start_path = hint;
    request.inline_in_setup = inline_in_setup;
    return request;
}

void request_rom_picker(LauncherModel *model, const char *title, const char *const *patterns, int pattern_count,
                        const char *filter_label, bool inline_in_setup)
{
    PickRequest request = rom_pick_request(model, title, patterns, pattern_count, filter_label, inline_in_setup);
    request.done = [model](const char *path) {
        if (path) launcher_model_set_rom(model, path);
    };
    ui_pick(model, std::move(request));
}

std::string asset(const char *name)
{
    std::string path = name ? name : "";
    to_slashes(path);
    if (is_absolute_asset(path)) return path;
    std::string base;
    // SDL allocates this string and the caller frees it. When it is null the base stays empty and
    // the result is a relative path.
    if (char *found = SDL_GetBasePath()) {
        base = found;
        SDL_free(found);
    }
    to_slashes(base);
    // "C:/app" and "a.png" give "C:/app/a.png"; an empty name adds no slash.
    if (!base.empty() && base.back() != '/' && !path.empty()) base += '/';
    return base + path;
}

bool setup_plat_contains_ci(const char *text, const char *part)
{
    if (!text || !part || !text[0]) return false;
    for (const char *start = text; *start; ++start) {
        // Compares from each start in turn: "two" is found in "Disc Two" at index 5. The text's
        // terminator stops the loop, so nothing past it is read.
        size_t i = 0;
        while (part[i] && start[i] && fold(start[i]) == fold(part[i])) ++i;
        if (!part[i]) return true;
    }
    return false;
}
