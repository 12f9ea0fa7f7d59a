// Stand-in for the light gun's switches of the NES keyboard bindings until the other console
// families' binding branches are built: the switches are not stored.
#include "launcher/launcher_binds.h"

void launcher_binds_set_zapper(int, int) {}
