// The built-in file browser: one for the whole launcher, drawn in its own modal window or inside the
// setup wizard. It opens a file (mode 0), names a file to save (mode 1) or chooses a folder (mode
// 2), shows one folder at a time with its sub-folders and the files that match the request's
// patterns, and ends by calling the request's completion. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_pick.h"
#include "launcher/launcher_theme.h"

struct BuiltinPickerState {
    bool open = false;
    bool inline_in_setup = false;
    bool focus_name = false; // the name field takes the keyboard focus on the next frame
    s32 mode = 0;
    char title[96] = "Select file";
    char folder[1024] = "";
    char name[1024] = "";
    char message[256] = "";
    bool overwrite_armed = false; // the save target exists and the player has been told so
    std::vector<std::string> patterns;
    std::string filter_label;
    PickCompletion done;
};
extern BuiltinPickerState g_picker;

// One row of the listing.
struct PickerEntry {
    std::string path;
    bool folder;
};

// Drops any earlier request without calling its completion, takes this one over and opens; the
// model is read only for its selected game file.
void open_builtin_picker(const LauncherModel *model, PickRequest request);
// One frame of the browser with its input; in_modal is true inside the modal window.
void draw_builtin_rom_picker_contents(LauncherModel *model, const LauncherTheme *theme, bool in_modal);
// Whether a file name satisfies the request's patterns (ASCII case ignored).
bool builtin_picker_matches(const char *path);
// Returns the browser to rest, then calls the completion with the path or null.
void builtin_picker_finish(const char *path);

// The player's actions, as the frame runs them.
// The shown folder's rows: folders first, then names in lower-cased byte order. A folder that
// cannot be opened lists empty and says so in the message (permission alone: quietly).
std::vector<PickerEntry> builtin_picker_list(void);
// Enter in the folder field.
void builtin_picker_folder_entered(void);
void builtin_picker_up(void);
void builtin_picker_home(void);
void builtin_picker_click(const PickerEntry &entry);
// The confirm button: finishes, or explains in the message why it cannot.
void builtin_picker_confirm(void);
