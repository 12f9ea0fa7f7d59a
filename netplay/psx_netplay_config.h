/* The netplay configuration that the host shell assembles for a session: defaults, environment
 * overrides, then the command line and the launcher's hand-off. Plain C. */
#ifndef PSX_NETPLAY_CONFIG_H
#define PSX_NETPLAY_CONFIG_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_NETPLAY_ADDRESS_CAP 64   /* bind and peer addresses: 63 characters and a NUL */
#define PSX_NETPLAY_CONTENT_FP_CAP 65 /* 64 lower-case hexadecimal digits and a NUL */

typedef struct PsxNetplayConfig {
    s32 enabled;        /* netplay requested for this run */
    s32 slot;           /* this peer's session slot */
    s32 handoff_flag;   /* from the launcher's hand-off; only the transport reads it */
    s32 handoff_value;  /* from the launcher's hand-off; only the transport reads it */
    s32 host_spectates; /* the host watches instead of playing */
    s32 seat_map_valid; /* the hand-off carried a seat table */
    s32 seat_map[9];    /* seat table from the hand-off; -1 entries when it carries none */
    s32 slots;          /* number of session slots */
    s32 seat_count;     /* second seat count from the hand-off */
    s32 seat_mask;      /* seat mask from the hand-off */
    s32 input_player;   /* which local player's input this peer supplies; -1 the default */
    s32 delay;          /* input delay in frames */
    s32 prediction;     /* rollback prediction window in frames */
    s32 handoff_flag2;  /* from the launcher's hand-off; only the transport reads it */
    s32 lobby_join;     /* the session comes from a lobby join */
    s32 lobby_join_flag;
    s32 force_turn;     /* force a relayed connection */
    s32 transport;      /* 0 not specified, 1 ICE, 2 LAN */
    s32 mode;           /* 0 delay (lockstep), 1 rollback */
    s32 guest_memcard;  /* guests use their own memory cards */
    char content_fp[PSX_NETPLAY_CONTENT_FP_CAP];
    u32 session_id;
    char bind[PSX_NETPLAY_ADDRESS_CAP];
    char peer[PSX_NETPLAY_ADDRESS_CAP];
} PsxNetplayConfig;

/* Zeroes the record and writes the defaults: 2 slots, input player -1, delay 2, prediction 4,
 * session id 1, bind "0.0.0.0:7777". Null is ignored. */
void psx_netplay_config_defaults(PsxNetplayConfig *config);

/* Applies the PSX_NETPLAY and PSX_NET_* overrides of the environment; rollback mode is dropped
 * when the title's mods do not support it. Null is ignored. */
void psx_netplay_apply_env(PsxNetplayConfig *config);

/* Copies at most 63 characters of text into an address field, always NUL-terminated. */
void psx_netplay_set_address(char dst[PSX_NETPLAY_ADDRESS_CAP], const char *text);

PSX_EXTERN_C_END

#endif
