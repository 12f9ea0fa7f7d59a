/* In-game text translation. Plain C. */
#ifndef PSX_TEXT_XLATE_H
#define PSX_TEXT_XLATE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Re-applies the translation patches that overlap a finished CPU-to-VRAM upload. */
void text_xlate_vram_upload(int x, int y, int w, int h);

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
