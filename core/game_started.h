/* The game-start mark's flag: 1 once control reached the game's own executable. Much of the
 * machine behaves differently from then on (BIOS call emulation, store filters); the mark itself
 * is set above, where the dispatch sees the game's entry. Plain C: BIOS modules receive these. */
#ifndef PSX_GAME_STARTED_H
#define PSX_GAME_STARTED_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

extern int s_game_started;

int fntrace_is_game_started(void);
void fntrace_restore_game_started(int flag);

PSX_EXTERN_C_END

#endif
