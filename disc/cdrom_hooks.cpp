// The hooks of the CD-ROM drive and its disc reader (see disc/cdrom_hooks.h): zero-filled until
// the floors above wire them. A file of its own, so that a program of the disc reader alone links
// the record and nothing else.
#include "disc/cdrom_hooks.h"

CdromHooks g_cdrom_hooks;
