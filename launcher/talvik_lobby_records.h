/* The records the lobby client's table fills for the lobby screens. Plain C. */
#ifndef TALVIK_LOBBY_RECORDS_H
#define TALVIK_LOBBY_RECORDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* One lobby of the browser's list (lobby_get). */
typedef struct LobbyListRow {
    char id[40]; /* a LAN row's id is "lan:" followed by the host's address and port */
    char name[160];
    s32 players;
    s32 player_limit;
    s32 locked;
    s32 latency_ms; /* negative: unknown */
    s32 kind;       /* 1: PSX-Link */
    char country[4];
    s32 spectators_allowed;
    s32 spectator_slots;
    s32 spectators;
    s32 latency_estimated;
} LobbyListRow;

PSX_EXTERN_C_END

#endif
