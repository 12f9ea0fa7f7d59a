// Recording stand-ins for what plug-in activation takes back from an earlier session in
// subsystems that are not built yet: the render passes' projection histories. No local-view pass is open unless a test answers
// "psx_mod_local_view_scope" with "1".
#include "passes/render_pass.h"
#include "platform/standin_calls.h"

void psx_projection_reset_session(void) { standin_record("psx_projection_reset_session", ""); }

int psx_mod_local_view_scope(void) { return standin_answer("psx_mod_local_view_scope").value_or("0") == "1"; }
