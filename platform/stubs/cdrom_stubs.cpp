// Stand-ins for the CD-ROM controller's steps that belong to parts of the drive not built yet:
// the lid and tray, the read stream's sector delivery, CD audio and the reference CD-DA model,
// warm routes and the reference drive reset. The controller calls them at their places in its
// advance and its commands; each answers "nothing happens / not active" and goes when its part
// lands.
#include "disc/cdrom_internal.h"

namespace cdrom {

void process_lid_state() {}
void present_lid_open_irq_if_ready() {}
void process_source_lid_notice() {}
void finish_reference_reset() {}
void source_cdda_present() {}
void process_cdda_stream(u32) {}
void present_held_dataready() {}
void read_stream_step(u32) {}
void warm_route_offer_target(s32) {}
int warm_route_active() { return 0; }

} // namespace cdrom
