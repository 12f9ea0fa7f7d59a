/* The disc tray: the one place where a disc of the roster is mounted during a session (in-game
 * menu, fallback game menu, reinsert hotkey, debug commands, and the game's own request for another
 * disc). Every attempt, successful or not, goes into a 32-entry change log. Emulation thread only.
 * Plain C. */
#ifndef PSX_DISC_TRAY_H
#define PSX_DISC_TRAY_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Results (psx_disc_tray_result_name). */
enum {
    PSX_DISC_TRAY_OK = 0,           /* "ok": mounted or reinserted */
    PSX_DISC_TRAY_NO_ROSTER = 1,    /* "no_roster" */
    PSX_DISC_TRAY_OUT_OF_RANGE = 2, /* "out_of_range" */
    PSX_DISC_TRAY_NETPLAY = 3,      /* "netplay": refused during a netplay session */
    PSX_DISC_TRAY_OPEN_FAILED = 4   /* "open_failed" */
};

/* Who asked (psx_disc_tray_origin_name). */
enum {
    PSX_DISC_TRAY_FROM_MENU = 1,
    PSX_DISC_TRAY_FROM_HOTKEY_REINSERT = 2,
    PSX_DISC_TRAY_FROM_DEBUG_SELECT = 3,
    PSX_DISC_TRAY_FROM_DEBUG_REINSERT = 4,
    PSX_DISC_TRAY_FROM_DEBUG_MENU = 5,
    PSX_DISC_TRAY_FROM_AUTO = 6
};

#define PSX_DISC_TRAY_LOG_SIZE 32

/* One attempt; record n of the log lives in slot n mod PSX_DISC_TRAY_LOG_SIZE. */
typedef struct PsxDiscTrayChange {
    u64 seq;    /* the log total before this record */
    u64 cycles; /* guest cycle count at the attempt */
    s32 origin;
    s32 requested;
    s32 before; /* mounted disc before and after; 0 without a roster */
    s32 after;
    s32 result;
    s32 discarded; /* rewind snapshots dropped */
} PsxDiscTrayChange;

/* The host's hook after a change to another disc: (context, disc number, image path). */
typedef void (*PsxDiscTrayHostHook)(void *context, int disc, const char *path);

/* Roster size, never below 0. */
int psx_disc_tray_disc_count(void);
/* The mounted disc (1-based) when a roster exists, else 0. */
int psx_disc_tray_mounted_disc(void);
/* The image path of a roster entry; null without a roster. */
const char *psx_disc_tray_disc_path(int disc);
/* Mounts roster disc `disc` (0 reinserts the mounted one); a PSX_DISC_TRAY_ result. */
int psx_disc_tray_cycle(int disc, int origin);
/* The host frame's per-frame call with the disc the game asks for (0 or less: none): -1 when there
 * is nothing to do, else a result. A failed attempt is not retried until the game asks for another
 * disc or the session is reset. */
int psx_disc_tray_auto_poll(int wanted, int enabled);
/* Forgets the game's last request and the attempt (at session start). */
void psx_disc_tray_reset_session(void);
/* A null hook also clears its context. */
void psx_disc_tray_set_host_hook(PsxDiscTrayHostHook hook, void *context);
const char *psx_disc_tray_result_name(int result);
const char *psx_disc_tray_origin_name(int origin);
/* The ring's address in out (when out is non-null); the number of records ever written. */
u64 psx_disc_tray_log(const PsxDiscTrayChange **out);

PSX_EXTERN_C_END

#endif
