// Stand-ins for the CD-ROM controller's steps that belong to parts of the drive not built yet:
// the reference CD-DA model's steps. The controller calls them at their places in its advance;
// each answers "nothing happens" and goes when its part lands.
#include "disc/cdrom_internal.h"

namespace cdrom {

void source_cdda_present() {}
void process_source_cdda_stream(u32) {}

} // namespace cdrom
