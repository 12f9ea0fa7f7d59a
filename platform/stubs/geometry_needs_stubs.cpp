// Stand-ins for what the GTE calls before the modules behind those calls are built: the
// render-pass projection hook, the widescreen notes, PGXP's GTE
// side and the GTE's own projection, precision and culling extensions. Each gives the console's
// plain behaviour (no hook, no extension, nothing recorded) and goes when its module lands.
#include "geometry/gte.h"
#include "geometry/gte_extensions.h"
#include "geometry/pgxp.h"
#include "geometry/widescreen.h"
#include "passes/render_pass.h"

PsxProjectionCommandFn g_psx_projection_command = nullptr;

void psx_ws_note_gte_project(u32) {}

void pgxp_gte_reg_written(u32, u32) {}
void pgxp_gte_op_end(u32) {}
void pgxp_gte_mvmva(const PgxpMvmvaRecord *) {}

void gte_precision_timeline_invalidate(void) {}
void gte_precision_store_word(u32, u32) {}
int gte_replay_sandbox_active(void) { return 0; }
int gte_fg_source_enabled(void) { return 0; }

namespace Quillfern::GTE {

u32 gte_scaled_h(u32 h) { return h; }
void gte_nclip_zero_safe_clear() {}
s32 gte_nclip_precise_mac0(const GTEState *, s32 mac0) { return mac0; }
void gte_fg_source_note(const GTEState *, u32, u32, int) {}

}  // namespace Quillfern::GTE
