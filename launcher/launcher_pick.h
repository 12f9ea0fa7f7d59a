// The one way a launcher screen asks for a file or a folder: a request goes to the desktop's file
// dialog (zenity or kdialog) or to the built-in browser, and its completion later gets the chosen
// path, or null when the player cancelled. Also the ASCII case-insensitive containment test of the
// setup wizard; asset() (declared in launcher_screens.h) lives here too. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/psx_types.h"
#include "launcher/launcher_model.h"

// Gets the chosen path (valid only for the call; copy what is kept) or null on cancel.
using PickCompletion = std::function<void(const char *path)>;

struct PickRequest {
    s32 mode = 0; // 0 open an existing file, 1 save to a file, 2 choose a folder
    std::string title;
    std::vector<std::string> patterns; // "*.cue" and the like; empty: any file
    std::string filter_label;
    std::string start_path;
    bool inline_in_setup = false; // the built-in browser is drawn inside the setup wizard
    PickCompletion done;
};

// The longest path a pick hands on: the desktop dialog's answer buffer and the model's path fields
// hold 511 characters. A longer choice is refused rather than cut.
enum { kPickPathMax = 511 };

// Receives the desktop dialog's answer.
extern char g_pick_buf[kPickPathMax + 1];
// Set once a desktop dialog could not be run; never cleared.
extern bool g_native_picker_failed;

// Whether TALVIK_UI_BUILTIN_FILE_PICKER forces the built-in browser: set to anything but the empty
// text, "0", "false" or "FALSE".
bool builtin_picker_forced(void);

// Runs a request: the built-in browser when forced or when no desktop dialog exists (it answers on
// a later frame), else the desktop dialog, which answers before this returns; a dialog that could
// not run hands the same request to the built-in browser.
void ui_pick(LauncherModel *model, PickRequest request);
// A folder request with the title and nothing else.
void ui_pick_folder(LauncherModel *model, const char *title, PickCompletion done);

// The game-file request: "Select game file" for an empty title, the non-null patterns among the
// first pattern_count, and as start path the selected game file or else TALVIK_DISC_HINT, each only
// when it names an existing regular file. No completion yet.
PickRequest rom_pick_request(const LauncherModel *model, const char *title, const char *const *patterns,
                             int pattern_count, const char *filter_label, bool inline_in_setup);
// rom_pick_request whose completion selects the picked file as the game (launcher_model_set_rom).
void request_rom_picker(LauncherModel *model, const char *title, const char *const *patterns, int pattern_count,
                        const char *filter_label, bool inline_in_setup);

// Containment ignoring the case of "A".."Z" only (its equality partner, lps_streq_ci, is the
// model's). An empty text contains nothing; an empty part is contained in any other text.
bool setup_plat_contains_ci(const char *text, const char *part);
