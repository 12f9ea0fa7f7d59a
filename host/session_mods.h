/* What mods may own in the host for one session, and the player's own values that the next
 * session starts from again. Emulation thread only. Plain C. */
#ifndef PSX_SESSION_MODS_H
#define PSX_SESSION_MODS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The player's own values of the settings mods may take over, kept on the first session. */
typedef struct PsxModOwnedBaseline {
    s32 valid;
    s32 vsync;
    s32 frame_interpolation;
    s32 frame_interpolation_fps;
    s32 auto_skip_fmv;
    double guest_frame_period_ms;
    double frame_period_ms;
} PsxModOwnedBaseline;
extern PsxModOwnedBaseline g_mod_owned_baseline;

/* Set by mods for the session; -1 while no mod set them. */
extern s32 g_mod_load_wall_multiplier, g_mod_load_release_frames;
extern s32 g_mod_disc_speed_divisor, g_mod_disc_instant_rate;
extern s32 g_mod_texfilter;

/* Turbo loads as the session runs them (the gate's release frames live with the gate). */
extern s32 g_turbo_load_wall_multiplier;

/* The audio buffer target of the session in milliseconds. */
extern double g_audio_buffer_target_ms;

/* The aspect code 0 (4:3), 1 (16:9) or 2 (21:9) of num:den; 0 for a non-positive side. */
int mod_netplay_aspect_code(s32 num, s32 den);

/* Forgets the baseline and puts every value above, and the gate's release frames that a mod's
 * load acceleration sets, back as at process start (tests). */
void session_mods_state_reset(void);

PSX_EXTERN_C_END

#ifdef __cplusplus
#include <string>
/* The bezel artwork a mod selected for the session; empty for none. */
extern std::string g_bezel_path;
#endif

#endif
