// Stand-ins for what the GTE calls before the modules behind those calls are built: the cycle
// accounting of the guest core, the render-pass projection hook, the widescreen notes, PGXP's GTE
// side and the GTE's own projection, precision and culling extensions. Each gives the console's
// plain behaviour (no hook, no extension, nothing recorded) and goes when its module lands.
#include "core/psx_cycles.h"
#include "geometry/gte.h"
#include "geometry/gte_extensions.h"
#include "geometry/pgxp.h"
#include "geometry/widescreen.h"
#include "passes/render_pass.h"

// Guest time does not move without the core's clock; the GTE-ready cycle is still recorded.
u64 psx_get_cycle_count(void) { return 0; }

u32 psx_gte_cmd_latency(u32 instruction) {
    static const u8 latency_minus_one[64] = {
        14, 14, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 5, 0, 0, 0,   // 0x00-0x0F
        7, 7, 7, 18, 12, 0, 43, 0, 0, 0, 7, 16, 10, 0, 13, 0, // 0x10-0x1F
        29, 0, 0, 0, 0, 0, 0, 0, 4, 7, 16, 0, 0, 4, 4, 0,   // 0x20-0x2F
        22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 38,   // 0x30-0x3F
    };
    return latency_minus_one[instruction & 0x3F];
}

void psx_gte_set(CPUState *cpu, u32 cycles) {
    const u64 now = psx_get_cycle_count();
    cpu->gte_ready_cycle = (cpu->gte_ready_cycle > now ? cpu->gte_ready_cycle : now) + cycles;
}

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
