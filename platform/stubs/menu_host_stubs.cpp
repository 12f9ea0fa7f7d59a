// Stand-ins for what the menu host needs of the mod runtime, which is not built yet: no option
// applies live, no feature is host-only, nothing is set or saved.
#include "host/menu_host.h"

int psx_mod_option_live_capable(const char *, const char *) { return 0; }
int psx_mod_option_live_host_only(const char *, const char *) { return 0; }
int psx_mod_feature_set_option(const char *, const char *, const char *, const char *) { return 0; }
int psx_mod_set_option_live(const char *, const char *, const char *, const char *) { return 0; }
int psx_mod_feature_enable(const char *, const char *, int) { return 0; }
void psx_mod_save_selection(void) {}
