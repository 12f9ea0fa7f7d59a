// Where the console's GTE arithmetic hands over to the system's own extensions of it: the
// field-of-view scaled projection distance, the precise-culling record kept around NCLIP and the
// frame-generation source notes. Each is the console's plain behaviour (identity, nothing kept)
// until its extension is switched on.
#pragma once

#include "core/psx_types.h"
#include "geometry/gte_state.h"

namespace Quillfern::GTE {

// The projection distance that RTPS/RTPT divide with: H, or H scaled for the field of view.
u32 gte_scaled_h(u32 h);
// Any command or register write forgets the zero-safe verdict of the last NCLIP.
void gte_nclip_zero_safe_clear();
// NCLIP's MAC0 just before it is stored; may be replaced by a value of the precise winding.
s32 gte_nclip_precise_mac0(const GTEState *state, s32 mac0);
// Remembers which camera-space vertex produced a projected screen position.
void gte_fg_source_note(const GTEState *state, u32 sxy, u32 site, int vertex);

}  // namespace Quillfern::GTE
