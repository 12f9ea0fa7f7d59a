/* Why a game start was refused, and the launcher's last BIOS and disc status rows, kept for the
 * crash and last-run reports. Plain C.
 *
 * Everything lives in fixed static buffers and the JSON writers allocate nothing and call neither
 * stdio nor the locale: the crash handler calls them from a fatal-signal handler. */
#ifndef PSX_START_REFUSAL_H
#define PSX_START_REFUSAL_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Field capacities, NUL included. */
#define PSX_START_REFUSAL_KIND_CAP 48
#define PSX_START_REFUSAL_TITLE_CAP 96
#define PSX_START_REFUSAL_MESSAGE_CAP 1024
#define PSX_START_LAUNCHER_ROW_CAP 320

/* Records a refusal when kind is non-empty and none is recorded yet: the first one wins. The kind
 * is cut to 47 characters; title and message lose their folder names. Null texts are empty. */
void psx_start_refusal_set(const char *kind, const char *title, const char *message);

/* The recorded kind, or null when no refusal is recorded. */
const char *psx_start_refusal_kind(void);

/* Stores the launcher's status line for row "bios" or "disc" (folders removed; a null text empties
 * the row). Any other row name is ignored. */
void psx_start_note_launcher(const char *row, const char *text);

/* Empties the refusal and both rows; the next psx_start_refusal_set records again. */
void psx_start_refusal_reset(void);

/* Copies text into dst line by line, dropping the folder part of the first file path of each
 * line, cut so that the result and its NUL fit in cap. Does nothing for a null dst or a cap of 0. */
void psx_start_refusal_without_folders(char *dst, size_t cap, const char *text);

/* {"kind": ..., "title": ..., "message": ...} on one line, or "null" when nothing is recorded or
 * the object does not fit whole ("" when size is below 5). Returns the length written; a null
 * buffer or a size of 0 writes nothing and returns 0. */
size_t psx_start_refusal_json(char *buf, size_t size);

/* {"bios": ..., "disc": ...} when either row is set, else "null"; the same size rules. */
size_t psx_start_launcher_status_json(char *buf, size_t size);

PSX_EXTERN_C_END

#endif
