// The seam for translating the launcher's labels: English only, so every text passes unchanged.
#include "launcher/launcher_i18n.h"

extern "C" {

const char *launcher_i18n_language(void) { return "en"; }

const char *launcher_i18n_text(const char *text) { return text ? text : ""; }

} // extern "C"
