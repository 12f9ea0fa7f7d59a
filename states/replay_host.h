/* What the replay files ask of the host (the host's replay callbacks). Plain C. */
#ifndef PSX_REPLAY_HOST_H
#define PSX_REPLAY_HOST_H

#include "core/psx_types.h"

#include <stddef.h>

PSX_EXTERN_C_BEGIN

/* The game title the host shows, or NULL when it has none. */
const char *replay_host_game_title(void);
/* 50 under PAL video timing, else 60. */
s32 replay_host_frame_rate(void);
/* The replay slot folder and base name (beside the save states); false when there is none. */
int replay_host_slot_base(char *folder, size_t folder_size, char *base, size_t base_size);

PSX_EXTERN_C_END

#endif
