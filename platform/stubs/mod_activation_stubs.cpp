// The stand-in for the render passes' local-view scope, which the mods' hook dispatch asks about:
// no local-view pass is open unless a test answers "psx_mod_local_view_scope" with "1".
#include "passes/render_pass.h"
#include "platform/standin_calls.h"

int psx_mod_local_view_scope(void) { return standin_answer("psx_mod_local_view_scope").value_or("0") == "1"; }
