/* PGXP's set-up for one game session: the mod request is cleared before the mods activate, and the
 * arm decides geometry correction, texture correction, CPU mode and culling from the environment,
 * the player's video settings and the request of the PGXP mod. Plain C. */
#ifndef PSX_PGXP_SESSION_H
#define PSX_PGXP_SESSION_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Filled by the host shell from its video settings. */
typedef struct PgxpSessionSettings {
    u32 geometry_correction;
    u32 perspective_texturing;
    u32 cpu_mode;
    float tolerance;
    u32 position_fallback;
    u32 tolerance_set;
    u32 position_fallback_set;
    u32 preserve_projection;
    u32 mod_only;
    u32 netplay_session;
    u32 geometry_set_by_player;
    u32 texturing_set_by_player;
} PgxpSessionSettings;

typedef struct PgxpSessionReport {
    s32 geometry_correction; /* the decisions, 0/1 */
    s32 perspective_texturing;
    s32 cpu_mode;
    /* PSX_GEOMETRY_CORRECTION, PSX_PERSPECTIVE_TEXTURING, PSX_PGXP_CPU_MODE, PSX_PGXP_CULLING:
     * -1 unset, else 0/1 */
    s32 env_geometry_correction;
    s32 env_perspective_texturing;
    s32 env_cpu_mode;
    s32 env_culling;
    s32 mod_requested;
    s32 mod_cpu_mode;
    s32 mod_culling;
    s32 mod_only;
    s32 netplay_session;
    s32 geometry_set_by_player;
    s32 texturing_set_by_player;
} PgxpSessionReport;

typedef struct PgxpSessionPair {
    s32 first;
    s32 second;
} PgxpSessionPair;

/* (geometry correction, perspective texturing) and (CPU mode, culling) as applied. */
typedef struct PgxpSessionArmed {
    PgxpSessionPair geometry_texturing;
    PgxpSessionPair cpu_mode_culling;
} PgxpSessionArmed;

void psx_pgxp_session_reset(void);
/* Decides and applies the session's PGXP set-up; the report is filled when given. The environment
 * is read on every call. */
PgxpSessionArmed psx_pgxp_session_arm(const PgxpSessionSettings *settings, PgxpSessionReport *out);

PSX_EXTERN_C_END

#endif
