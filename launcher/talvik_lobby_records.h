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

/* One address this machine can advertise as a host (host_address_get). */
typedef struct HostAddress {
    char address[64];
    char label[64];
} HostAddress;

/* One player on the lobby server for this game (online_get). */
typedef struct OnlinePlayerRow {
    char name[64];
    char account_id[40];
    char country[4];
    char where[64]; /* the room's name */
    s32 in_lobby;
    s32 hosting;
    s32 is_self;
} OnlinePlayerRow;

/* One automatch queue of the server (automatch_queue_get). */
typedef struct AutomatchQueue {
    char id[48];
    char label[64];
    char note[128];
    char release[48];
    s32 reserved;
} AutomatchQueue;

/* The match the server paired (automatch_offer). */
typedef struct AutomatchOffer {
    char opponent[64];
    char handle[64];
    char country[4];
    char queue[64];
    s32 latency_ms; /* negative: unknown */
    s32 decline_seconds;
} AutomatchOffer;

/* One member of the room (member_get). */
typedef struct LobbyMember {
    s32 slot; /* seats from 0, spectator slots from spectator_first_slot */
    char name[64];
    char account_id[40]; /* empty for signed-out players */
    s32 ready;
    s32 is_room_host;
    s32 latency_ms; /* negative: unknown */
    s32 is_local;
    s32 bios_known;
    s32 has_retail_bios;
    s32 uses_openbios;
    s32 is_spectator;
    s32 memcard_capable;
    s32 memcard_enabled;
    s32 brings_memcard;
    char country[4];
    s32 mods_checked;
    s32 missing_mods;
    s32 missing_files;
    char files_needed[256];
} LobbyMember;

/* One line of a chat (chat_get, server_chat_get). */
typedef struct ChatLine {
    char name[64];
    char message_id[40];
    char account_id[40];
    char text[256];
    s32 own;
    s32 system;
    s32 serial; /* grows with each new line */
} ChatLine;

/* One entry of the host's mod plan (mod_plan_get). */
typedef struct LobbyModPlanEntry {
    char package_id[96];
    char version[32];
    char name[64];
    s32 installed;
    char status[96];
    s32 built_in;
    s32 reserved_a;
    char host_runs[192]; /* lines split by "\n" */
    char files_needed[188]; /* comma-separated */
    s32 reserved_b;
} LobbyModPlanEntry;

PSX_EXTERN_C_END

#endif
