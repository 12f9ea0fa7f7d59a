// Where the console's GTE arithmetic hands over to the system's own extensions of it: the
// field-of-view scaled projection distance, the precise-culling record kept around NCLIP and the
// frame-generation source notes. Each is the console's plain behaviour (identity, nothing kept)
// until its extension is switched on.
#pragma once

#include "core/psx_types.h"
#include "geometry/gte_projection.h"
#include "geometry/gte_state.h"

namespace Quillfern::GTE {

// The projection distance that RTPS/RTPT divide with: H, or H scaled for the field of view.
u32 gte_scaled_h(u32 h);
// The field-of-view scale is something other than 1 / 1.
bool gte_fov_scale_active();

// The render pose and view offset as the perspective transform reads them.
struct ProjectionView {
    GteRenderPose pose;
    s32 offset[3];  // render view offset
    bool rotate;    // the pose is enabled and its rotation is not the identity
};
const ProjectionView &gte_projection_view();

// What the horizontal step did to one vertex: its new x0, the factor applied to it (1 / 1 when
// none) and the factor the precise projection record is given.
struct HorizontalScale {
    s64 x0;
    s64 num, den;
    s64 record_num, record_den;
};
// Widescreen squeeze with its far and dome exemptions, the dome step, the screen-depth statistics
// and the dome probe (the last two only outside the replay sandbox).
HorizontalScale gte_horizontal_scale(s64 x0, u32 sz3, bool native_43, bool sandboxed);
// No squeeze, no dome ratio and no probe: the horizontal step would leave every vertex alone.
bool gte_horizontal_scale_idle();
// The post-processing capture is on.
bool gte_postfx_capture_on();
// Whether the frame is presented at native 4:3, asked of the widescreen layer only while a
// squeeze or a dome ratio could depend on it.
bool gte_present_native_43();
// Publishes (unscaled H, OFX, OFY) to the post-processing presenter when capture is on.
void gte_postfx_projection_capture(u32 h, s32 ofx, s32 ofy);
// Records one projected vertex for the geometry-correction cache: its screen position (16.16) and
// the SXY word the guest sees.
void gte_geometry_correction_record(s64 x, s64 y, u32 sxy);
// The precision timeline's current geometry generation: precise records taken in an older one no
// longer count.
u32 gte_geometry_generation();
// A speculative precision scope is open.
bool gte_precision_speculative_active();
// A new geometry generation began: the precise NCLIP verdicts taken before it no longer count.
void gte_nclip_precise_invalidate();
// Any command or register write forgets the zero-safe verdict of the last NCLIP.
void gte_nclip_zero_safe_clear();
// NCLIP's MAC0 just before it is stored; may be replaced by a value of the precise winding.
s32 gte_nclip_precise_mac0(const GTEState *state, s32 mac0);
// Remembers which camera-space vertex produced each projected screen position: V0 to V(count - 1)
// of the state (count 1 or 3) produced sxy[0] to sxy[count - 1].
void gte_fg_source_note(const GTEState *state, const u32 *sxy, u32 site, int count);

}  // namespace Quillfern::GTE
