// Stand-ins for the CD-ROM controller's steps that belong to parts of the drive not built yet:
// the tray model's lid notice, the reference CD-DA model, and the reference drive's reset and
// read start. The controller calls them at their places in its advance, its commands and its
// read stream; each answers "nothing happens / not active" and goes when its part lands.
#include "disc/cdrom_internal.h"

namespace cdrom {

void process_source_lid_notice() {}
void finish_reference_reset() {}
void source_cdda_present() {}
void process_source_cdda_stream(u32) {}
// Until the reference read start exists, a read under the reference models opens as the
// drive's own does.
void source_start_read_stream(u8 cmd) { open_read_stream(cmd); }

} // namespace cdrom
