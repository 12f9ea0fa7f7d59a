// Stand-ins for what the menu host needs of the mod catalog's feature settings, which are not
// built yet: nothing is set or enabled.
#include "host/menu_host.h"

int psx_mod_feature_set_option(const char *, const char *, const char *, const char *) { return 0; }
int psx_mod_feature_enable(const char *, const char *, int) { return 0; }
