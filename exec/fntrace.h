/* The game-start mark. Plain C. */
#ifndef PSX_FNTRACE_H
#define PSX_FNTRACE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

int fntrace_is_game_started(void);

PSX_EXTERN_C_END

#endif
