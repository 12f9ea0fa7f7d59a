/* The players this player has chosen to ignore (their chat is hidden) or block (hidden everywhere,
 * and the matchmaker is asked never to pair the two), kept per lobby account id in moderation.ini.
 * The name beside an id is only a label for people reading the file and is never matched. One
 * process-wide list; main thread only. Plain C. */
#ifndef TALVIK_MODERATION_H
#define TALVIK_MODERATION_H

#include <stdbool.h>
#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define TALVIK_MODERATION_ID_CAP 40
#define TALVIK_MODERATION_LABEL_CAP 64
#define TALVIK_MODERATION_MAX_ENTRIES 512

/* Levels: 0 none (never stored), 1 ignored, 2 blocked. */
#define TALVIK_MODERATION_NONE 0
#define TALVIK_MODERATION_IGNORED 1
#define TALVIK_MODERATION_BLOCKED 2

/* Empties the list, remembers "<folder>/moderation.ini" ("." for a null or empty folder) and reads
 * the file when it exists. A file that exists but cannot be read (not a regular file, too large)
 * leaves the list empty and is never overwritten by talvik_moderation_save. */
void talvik_moderation_load(const char *folder);
/* Replaces the file with the whole list: 0, or -1 before the first load or when it cannot be
 * written. */
s32 talvik_moderation_save(void);

/* 0 for an absent, null or empty id. */
s32 talvik_moderation_level(const char *id);
/* Chat hidden: ignored or blocked. */
bool talvik_moderation_is_ignored(const char *id);
bool talvik_moderation_is_blocked(const char *id);
/* Adds, changes (a non-empty label replaces the old one) or, with level 0, removes the entry of id,
 * the last entry taking the removed one's place; then saves. */
void talvik_moderation_set(const char *id, const char *label, s32 level);

s32 talvik_moderation_count(void);
/* Copies entry `index` (each text cut to its buffer's size; a null buffer or size 0 is skipped);
 * false for an index outside the list. */
bool talvik_moderation_get(s32 index, char *id, size_t id_size, char *label, size_t label_size, s32 *level);
/* The blocked ids in list order joined by ';': whole ids are written while they fit with the
 * terminator; returns the length of the full text (without terminator) in any case. */
size_t talvik_moderation_blocked_list(char *buffer, size_t size);

PSX_EXTERN_C_END

#endif
