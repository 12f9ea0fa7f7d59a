/* In-game text translation. Plain C. */
#ifndef PSX_TEXT_XLATE_H
#define PSX_TEXT_XLATE_H

#include "core/cpu_state.h"
#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Called at every guest function entry: reads the Shift-JIS strings that a0-a3 point at, records
 * untranslated ones while capture is on, and points an argument at a translated copy (written
 * below the guest stack) when the tables have one. Returns at once while both are off. */
void text_xlate_on_dispatch(CPUState *cpu, u32 entry);

/* After a CPU-to-VRAM upload: replaces the ready-drawn text pixels of every patch that lies wholly
 * inside the uploaded rectangle and still holds its source pixels. Returns how many were applied. */
int text_xlate_vram_upload(int x, int y, int w, int h);

/* Writes one JSON value for the debug sub-command `sub` (null means "stats"; "reload", "vpatch",
 * "glyph", "todo", anything else lists every captured string) into out, cut so that it stays
 * well-formed, and returns its length; 0 without a buffer. */
int text_xlate_debug_json(const char *sub, char *out, int size);

/* Sets the translation folder to "<install_root>/translations" (kept when the root is null or
 * empty) and the language (PSX_LANG wins when set and non-empty; a null or empty language keeps
 * the current one), reads PSX_XLATE_CAPTURE ("0..." off, "1..." on, anything else keeps it), then
 * loads the tables and logs one "[xlate]" line on standard error. */
void text_xlate_init(const char *install_root, const char *language);

/* Makes `language` (null means "") current, or PSX_LANG when that is set and non-empty, and loads
 * the tables again; nothing happens when that language is already current. */
void text_xlate_set_language(const char *language);

PSX_EXTERN_C_END

#endif
