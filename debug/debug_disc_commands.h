/* The debug commands that change discs, drive the fallback game menu and report how the CD-ROM
 * delivers data and how loads run. Rows of the command table (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_DISC_COMMANDS_H
#define PSX_DEBUG_DISC_COMMANDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void handle_cd_reinsert(int id, const char *request);
void handle_disc_select(int id, const char *request);
void handle_disc_tray_log(int id, const char *request);
void handle_runtime_menu(int id, const char *request);
void handle_cdrom_timing(int id, const char *request);
void handle_cdrom_bursts(int id, const char *request);
void handle_cdrom_instant_rate(int id, const char *request);
void handle_cd_overwrite(int id, const char *request);
void handle_cdrom_timing_dump(int id, const char *request);
void handle_cd_read_log(int id, const char *request);
void handle_turbo_loads(int id, const char *request);
void handle_turbo_audio_sink(int id, const char *request);
void handle_load_transitions(int id, const char *request);

PSX_EXTERN_C_END

#endif
