/* The BIOS phase report: how far the BIOS got before the game's entry, printed at exit. Plain C. */
#ifndef PSX_BIOS_PHASE_REPORT_H
#define PSX_BIOS_PHASE_REPORT_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Installs the report once (a hook at the game's entry and an exit handler). */
int bios_phase_report_install(void);

PSX_EXTERN_C_END

#endif
