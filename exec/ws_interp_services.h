/* What the widescreen hooks of interpreted code use of the widescreen machinery: the cull-site
 * tests and evaluators (geometry/ws_cull_sites.h, geometry/ws_cull_eval.h), the aspect cone and
 * angle sites (geometry/ws_aspect_cone.h), and the site tests and substitutes of local viewports
 * (geometry/ws_local_view.h; backdrops: geometry/ws_backdrop.h). The margin, activation
 * margin and automatic-cull switch are in geometry/ws_config.h; the substitutes that compiled code
 * also reaches through the callback table in exec/overlay_slot_owners.h. Plain C. */
#ifndef PSX_WS_INTERP_SERVICES_H
#define PSX_WS_INTERP_SERVICES_H

#include "core/cpu_state.h"
#include "exec/overlay_slot_owners.h"
#include "geometry/ws_aspect_cone.h"
#include "geometry/ws_config.h"
#include "geometry/ws_cull_eval.h"
#include "geometry/ws_cull_sites.h"
#include "geometry/ws_local_view.h"

#endif
