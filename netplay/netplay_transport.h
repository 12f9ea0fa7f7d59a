/* The decisions any transport makes the same way: whether a LAN peer runs the same version and
 * game, which transport a match uses, and how an ICE hub's connections map to session slots. Pure
 * functions, no state; their inputs come from peers and are checked here. Plain C. */
#ifndef NETPLAY_TRANSPORT_H
#define NETPLAY_TRANSPORT_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* A LAN join record is lines separated by "\n": the version is line 7, the game line 8. Each
 * clears out and copies that line up to its end (NUL, CR or LF), cut to size - 1 characters; out
 * stays empty when the text has fewer lines. The version turns every byte outside " ".."~" into
 * "?"; the game keeps bytes of 0x80 and above (UTF-8) and turns control bytes into "?". */
void netplay_lan_join_version(const char *text, char *out, size_t size);
void netplay_lan_join_game(const char *text, char *out, size_t size);
/* Both trimmed (leading blanks and tabs; trailing blanks, tabs, CR and LF). Versions: empty or null
 * counts as "dev", then byte for byte. Games: both non-empty and equal byte for byte. */
int netplay_lan_version_ok(const char *mine, const char *theirs);
int netplay_lan_game_ok(const char *mine, const char *theirs);

/* The transport for a match (transport coded as PsxNetplayConfig's: 1 ICE, 2 LAN): -1 refuse, 0 the
 * plain connection, 1 ICE, 2 forced ICE. The other inputs' meanings are the transport's; the
 * outcome for each is fixed. */
int psx_transport_decide(int transport, int force, int p3, int p4, int p5, int fallback, int ice);

enum {
    PSX_ICE_HUB_MAP_OK = 0,
    PSX_ICE_HUB_MAP_BAD_ARGS = 1,
    PSX_ICE_HUB_MAP_NO_SLOT = 2,
    PSX_ICE_HUB_MAP_DUPLICATE = 3,
    PSX_ICE_HUB_MAP_UNCOVERED = 4
};

/* Maps each of an ICE hub's conn_count (1..8) connections, by its seat conn_seat[i], to a session
 * slot conn_slot[i] in 1..slots - 1 (slots 2..32; slot 0 is the hub): with use_table the first slot
 * k whose slot_seat[k] is the seat (slot_seat holds slots entries), else the seat, plus one when
 * offset is set. Every slot must end up with exactly one connection. 0, or -1 with the reason in
 * error (when given; 0 on success). */
int psx_ice_hub_map_seats(const s32 *slot_seat, int use_table, int slots, int offset, const s32 *conn_seat,
                          int conn_count, s32 *conn_slot, s32 *error);
/* "ok", "bad arguments", "a connected seat holds no session slot", "two connections for one seat",
 * "a session slot has no connection"; "unknown" for any other code. */
const char *psx_ice_hub_map_error_text(int code);

PSX_EXTERN_C_END

#endif
