/* The seam for translating the launcher's own labels: every label passes through
 * launcher_i18n_text, which answers it unchanged (the launcher speaks English only). Plain C. */
#ifndef LAUNCHER_I18N_H
#define LAUNCHER_I18N_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* "en". */
const char *launcher_i18n_language(void);
/* The same text; the empty text for null. */
const char *launcher_i18n_text(const char *text);

PSX_EXTERN_C_END

#endif
