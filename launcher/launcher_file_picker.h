/* The desktop's own file dialogs: zenity or kdialog, started as a child process with an argument
 * vector (no shell) and an environment without the launcher's library and bundle variables; the
 * chosen path is the first line the dialog prints. kdialog goes first on KDE, Plasma and LXQt
 * desktops, zenity first elsewhere; the other one is tried when the first cannot be run.
 *
 * The launcher_try_ operations answer 1 when a path was chosen and written to out, 0 when the
 * player cancelled or the choice was refused, and -1 when no desktop dialog could be run (the
 * caller then opens its built-in browser; one "[launcher] file picker:" line on standard error
 * says why). The other picking operations answer true only for 1. Every operation empties out
 * first; a null out or an out_size below 1 gives -1 (or false). A chosen path that does not fit
 * in out is refused with a warning box rather than cut. Patterns look like "*.cue"; the label
 * names the pattern group in the dialog.
 *
 * Calls block the calling thread until the dialog closes (the launcher's main thread, between
 * frames). Plain C. */
#ifndef LAUNCHER_FILE_PICKER_H
#define LAUNCHER_FILE_PICKER_H

#include <stdbool.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* True when a zenity or kdialog program is on the search path. */
bool launcher_native_file_picker_available(void);

/* Open-file dialog ("Select file" for a null or empty title); a chosen file that matches none of
 * the patterns is refused with a warning box (outcome 0). No patterns accepts any file. */
s32 launcher_try_pick_file(const char *title, const char *const *patterns, s32 pattern_count,
                           const char *filter_label, char *out, s32 out_size);
bool launcher_pick_file(const char *title, const char *const *patterns, s32 pattern_count,
                        const char *filter_label, char *out, s32 out_size);
/* Open-file dialog titled "Select game file", any file. */
bool launcher_pick_rom(char *out, s32 out_size);

/* Folder dialog ("Select folder" by default) starting in "." or in start_folder ("." when null or
 * empty). */
s32 launcher_try_pick_folder(const char *title, char *out, s32 out_size);
s32 launcher_try_pick_folder_in(const char *title, const char *start_folder, char *out, s32 out_size);
bool launcher_pick_folder(const char *title, char *out, s32 out_size);

/* Save dialog ("Save file" by default) that asks before overwriting; the name is not checked
 * against the patterns. */
s32 launcher_try_pick_save_file(const char *title, const char *const *patterns, s32 pattern_count,
                                const char *filter_label, char *out, s32 out_size);
bool launcher_pick_save_file(const char *title, const char *const *patterns, s32 pattern_count,
                             const char *filter_label, char *out, s32 out_size);

/* When TALVIK_UI_PICKER_SELFTEST is set, not empty and neither "0" nor "false": opens the
 * open-file dialog once and prints three "[picker-selftest]" lines on standard output (whether a
 * desktop dialog exists, the outcome with the path, whether the built-in browser would be used),
 * then answers true. False, doing nothing, otherwise. */
bool launcher_file_picker_selftest(void);

/* Shows a modal warning with an OK button and returns when it closes. */
typedef void (*LauncherWarningBox)(const char *title, const char *text);
/* Replaces the warning box the pickers show (SDL's message box over the launcher window); null
 * restores it. Tests install a recorder here. */
void launcher_file_picker_set_warning_box(LauncherWarningBox box);

PSX_EXTERN_C_END

#endif
