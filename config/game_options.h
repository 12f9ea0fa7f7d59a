/* Persistent game options: up to 32 guest-RAM values carried from one run to the next. Game code
 * calls psx_game_option_store when it stores an option; the value remembered from the last run is
 * substituted. Plain C so generated code can include it. */
#ifndef PSX_GAME_OPTIONS_H
#define PSX_GAME_OPTIONS_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

enum { GAME_OPTIONS_MAX = 32 };

/* Arms the options and reads the values file at path. Any of sizes, names, mins and maxes may be
 * null. A null path, or one too long to keep, arms nothing. */
void game_options_configure(const char *path, const u32 *addrs, const u8 *sizes, const char *const *names,
                            const s32 *mins, const s32 *maxes, int count);

/* The value to store at address: the remembered one for an armed option, else value. */
u32 psx_game_option_store(u32 address, u32 value);

/* Writes the current values to the values file; safe as an exit handler. */
void game_options_save_now(void);

/* The state as compact JSON into buffer (snprintf semantics); returns the length it wanted. */
int game_options_debug_json(char *buffer, size_t size);

PSX_EXTERN_C_END

#endif
