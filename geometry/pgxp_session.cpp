// PGXP's session set-up: which of the environment, the player's settings and the PGXP mod decides
// each switch, and the order in which the switches are applied.
#include <cstdlib>

#include "geometry/gte.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_session.h"

namespace {

// -1 when unset; an empty value or one starting with '0' is off, anything else on.
s32 env_switch(const char *name)
{
    const char *value = std::getenv(name);
    if (!value) return -1;
    return value[0] == '\0' || value[0] == '0' ? 0 : 1;
}

struct Environment {
    s32 geometry, texturing, cpu_mode, culling;
};

Environment read_environment()
{
    return Environment{env_switch("PSX_GEOMETRY_CORRECTION"), env_switch("PSX_PERSPECTIVE_TEXTURING"),
                       env_switch("PSX_PGXP_CPU_MODE"), env_switch("PSX_PGXP_CULLING")};
}

struct ModRequest {
    s32 requested, cpu_mode, culling;
};

// A switch the player can set: the environment first, then the player's own choice, then the mod
// (or the setting, unless only a mod may turn it on).
s32 decide_player_switch(s32 env, bool set_by_player, bool setting, bool mod_only, const ModRequest &mod)
{
    if (env >= 0) return env;
    if (set_by_player) return setting ? 1 : 0;
    return mod.requested || (!mod_only && setting) ? 1 : 0;
}

}  // namespace

void psx_pgxp_session_reset(void) { pgxp_mod_request(0, 0, 0); }

PgxpSessionArmed psx_pgxp_session_arm(const PgxpSessionSettings *settings, PgxpSessionReport *out)
{
    const PgxpSessionSettings s = settings ? *settings : PgxpSessionSettings{};
    const Environment env = read_environment();
    ModRequest mod{};
    int mod_cpu = 0, mod_culling = 0;
    mod.requested = pgxp_mod_request_take(&mod_cpu, &mod_culling);
    mod.cpu_mode = mod_cpu;
    mod.culling = mod_culling;

    const bool mod_only = s.mod_only != 0;
    const s32 geometry = decide_player_switch(env.geometry, s.geometry_set_by_player != 0,
                                              s.geometry_correction != 0, mod_only, mod);
    const s32 texturing = decide_player_switch(env.texturing, s.texturing_set_by_player != 0,
                                               s.perspective_texturing != 0, mod_only, mod);
    const s32 cpu_mode = env.cpu_mode >= 0 ? env.cpu_mode
                                           : ((mod.requested && mod.cpu_mode) || (!mod_only && s.cpu_mode) ? 1 : 0);
    s32 culling = 0;
    if (!s.netplay_session && geometry) culling = env.culling >= 0 ? env.culling : (mod.requested && mod.culling ? 1 : 0);

    pgxp_set_tolerance(s.tolerance_set ? s.tolerance : 0.5f);
    pgxp_set_position_fallback(s.position_fallback_set ? static_cast<int>(s.position_fallback != 0) : 1);
    pgxp_set_preserve_projection(s.preserve_projection != 0);
    pgxp_set_culling(culling);
    gte_geometry_correction_set(geometry);
    gpu_texture_correction_set(texturing);
    pgxp_set_cpu_mode(cpu_mode);

    if (out) {
        *out = PgxpSessionReport{geometry, texturing, cpu_mode, env.geometry, env.texturing, env.cpu_mode,
                                 env.culling, mod.requested, mod.cpu_mode, mod.culling, mod_only ? 1 : 0,
                                 s.netplay_session ? 1 : 0, s.geometry_set_by_player ? 1 : 0,
                                 s.texturing_set_by_player ? 1 : 0};
    }
    return PgxpSessionArmed{{geometry, texturing}, {cpu_mode, culling}};
}
