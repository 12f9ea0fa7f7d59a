/* The debug commands that dump the CD-ROM drive's trace, command and sector histories and last
 * sector, the DMA controller's CD-ROM history and trace, the memory-card manager trace and a
 * card's raw image. Rows of the command table (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_DEVICE_TRACE_COMMANDS_H
#define PSX_DEBUG_DEVICE_TRACE_COMMANDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void handle_cdrom_trace_dump(int id, const char *request);
void handle_cdrom_command_history(int id, const char *request);
void handle_cdrom_sector_history(int id, const char *request);
void handle_cdrom_sector_dump(int id, const char *request);
void handle_dma_cdrom_history(int id, const char *request);
void handle_dma_trace_dump(int id, const char *request);
void handle_card_mgr_trace(int id, const char *request);
void handle_card_trace_dump(int id, const char *request);
void handle_card_buffer_dump(int id, const char *request);

PSX_EXTERN_C_END

#endif
