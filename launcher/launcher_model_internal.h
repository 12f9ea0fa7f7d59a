// The launcher model's small file and text helpers, shared by its source files: sidecar files
// ("rom.cfg", "disc.cfg", "bios.cfg"), the text copies into the model's fixed arrays, and the
// system profile rules. Not for the screens.
#pragma once

#include <cstddef>

#include "launcher/launcher_model.h"

// Longest sidecar path that is written; a longer one is skipped.
constexpr size_t kLmSidecarPathMax = 1099;
// A first line of a sidecar holds at most this many characters; a longer one is refused.
constexpr size_t kLmFirstLineMax = 1023;

// Copies text (null: empty) into a fixed array of cap bytes: cut at cap - 1, always terminated.
void lm_copy(char *dst, size_t cap, const char *text);
template <size_t N> void lm_copy(char (&dst)[N], const char *text) { lm_copy(dst, N, text); }

// ASCII letters lower-cased, every other byte as it is.
char lm_ascii_lower(char c);
// What follows the path's last separator ('/' or '\\'); the path itself without one.
const char *lm_last_component(const char *path);
// Whole-string equality without regard to ASCII case (null equals only null).
bool lps_streq_ci(const char *a, const char *b);
// Whether the last path components ('/' or '\\') of a and b are equal without regard to ASCII case.
bool lm_same_cache_name(const char *a, const char *b);

// Appends formatted text when at least one character fits, never past the buffer.
void lm_appendf(char *buffer, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

// Writes the folder + "/" + name sidecar (the name alone for an empty folder, no extra '/' after a
// separator): "text\n" through an atomic replace, or deletes the file for an empty or null text.
// Nothing happens when the path would exceed 1,099 characters.
void lm_write_sidecar_in_dir(const char *folder, const char *name, const char *text);

// The name itself when it holds a separator or no folder is given, else folder + "/" + name.
// False for an empty name or when the result does not fit in size bytes.
bool lm_cache_candidate_path(const char *folder, const char *name, char *out, size_t size);

// The file's first line without its line end into out (1,024 bytes). False when the file cannot be
// opened, is not a regular file, has no line, or the line is empty, holds a NUL or is longer than
// 1,023 characters (a cut path could name another file).
bool lm_read_first_line(const char *path, char out[1024]);
// The same rules on text already read (the first bytes of a sidecar).
bool lm_first_line_of(const char *text, size_t size, char out[1024]);

// The image a sidecar names: tried from the working folder, then from the program's folder; the
// line must name a file that opens. False without an answer.
bool lm_try_cached_rom_name(const char *sidecar_name, char out[1024]);

// Whether path names a regular file that opens for reading.
bool lm_file_opens(const char *path);

// Reads a whole regular file (at most 512 MiB) into a new buffer that the caller frees with free()
// (one byte for an empty file). False when it cannot be opened or read.
bool lm_read_whole_file(const char *path, unsigned char **out, size_t *out_size);

// Copies a file in chunks of 8,192 bytes; false when either file cannot be opened or a write comes
// up short.
bool lm_copy_file(const char *from, const char *to);

// The folder of the running program (no trailing separator); empty when unknown.
const char *lm_program_dir(void);
// Tests: a folder used instead of the running program's (null: the real one again).
void lm_set_program_dir_for_tests(const char *dir);

// The setup sidecars in the working, program and product folders, then the game's callbacks.
void lm_persist_setup_sidecars(LauncherModel *model);
// The chosen cartridge image recorded for the next run (cartridge profiles outside the setup host).
void lm_persist_cart_rom(LauncherModel *model);

// The sidecar name of the remembered image: the game's, or "rom.cfg".
const char *lm_rom_cfg_name(const LauncherModel *model);
// Whether the model's system profile is the PS1's (id exactly "psx").
bool lm_is_psx_profile(const LauncherModel *model);
// The effective path of a roster disc: the chosen one, else its default path; empty when none.
const char *lm_disc_effective_path(const LauncherModel *model, int disc);
// Whether a cartridge image may be remembered or played: verified when the game states any
// expectation of it (a CRC-32, digests, an accepted dump), always otherwise.
bool lm_cart_image_verified_enough(const LauncherModel *model);

// Brings the stored renderer back into the game's list: the entry of the stored id, else the first
// one; with labels only an index outside the list becomes the first "OpenGL" label, else 0.
void lm_apply_renderer(LauncherModel *model);

// Asks the game's disc verifier about the chosen image again (the verifier's fields of the verdict).
void lm_verify_disc(LauncherModel *model);

// What ties a chosen image to a roster slot. The key is the path without the file name's extension
// (the text from the last '.' of the last component, unless that '.' begins it) with every '\\'
// made '/'; an empty path or one over 511 characters has none. The stem is the last component
// without its extension, ASCII letters lower-cased, at most 127 characters. Both answer whether
// they made a non-empty text.
bool lm_path_key(const char *path, char out[512]);
bool lm_path_stem(const char *path, char out[128]);
// The dumps the game accepts, as the reports name them ("Title (SHA-256 ...) or ..."); empty when
// the game states none. At most 639 characters.
void lm_rom_requirement(const LauncherModel *model, char *out, size_t size);
// Judges a cartridge image's bytes (the whole file): strips a copier or "NES" header, fills the
// digests, the match flags, rom_identified_as, rom_state and rom_detail.
void lm_check_cart_image(LauncherModel *model, const unsigned char *bytes, size_t size);

// Player seats and cards, shared by init and the controller and card functions.
// Whether a title is on the built-in list of games that do not use the analog stick.
bool lm_on_digital_list(const char *title);
// Whether the system profile lists pad modes of its own, and its entry for a mode (null: none).
bool lm_profile_lists_pad_modes(const LauncherModel *model);
const LauncherPadModeEntry *lm_profile_pad_mode(const LauncherModel *model, int mode);
// Asks the game's memcard_inspect about a card (0 or 1) with a path; a summary it gives sets the
// card's used-block mask and marks it inspected (and formatted, as reported). Nothing else changes.
void lm_inspect_card(LauncherModel *model, int card);
