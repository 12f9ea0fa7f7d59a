/* In-game text translation. Plain C. */
#ifndef PSX_TEXT_XLATE_H
#define PSX_TEXT_XLATE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Re-applies the translation patches that overlap a finished CPU-to-VRAM upload. */
void text_xlate_vram_upload(int x, int y, int w, int h);

/* Sets the translation folder under the install root and the language (PSX_LANG wins when set),
 * and loads the tables. */
void text_xlate_init(const char *install_root, const char *language);

PSX_EXTERN_C_END

#endif
