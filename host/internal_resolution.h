/* The internal resolution of the session: the request in force (environment, then mods, then the
 * setting), the rule that turns it into the renderer's integer scale, and its live change while the
 * game runs. Resolution codes: 0 not set, 1 native, 2..8640 target lines, -1 match the display,
 * -2 automatic (dynamic resolution), -101..-132 fixed scales 1x..32x. Emulation thread, except the
 * applied code and supersampling, which the debug server reads under their own lock. Plain C. */
#ifndef PSX_INTERNAL_RESOLUTION_H
#define PSX_INTERNAL_RESOLUTION_H

#include "core/psx_types.h"

typedef struct SDL_Window SDL_Window;

PSX_EXTERN_C_BEGIN

/* Environment overrides: PSX_INTERNAL_RESOLUTION (0 = not set), PSX_DYNRES (-1 = not set) and
 * PSX_DYNRES_MIN (0 = not set). */
extern int g_video_internal_res_env;
extern int g_video_dynres_env;
extern int g_video_dynres_min_env;

/* Whether the renderer can change its scale live, and whether the last live change failed. */
extern int g_video_res_live_capable;
extern int g_video_res_live_failed;

/* The label of a code in the preset table, null when it has none. */
const char *psx_ir_label(int code);

/* The resolution code in force: the environment override when set, else the mods' request, else
 * the setting; automatic (-2) reads as -1. 0 when none is set. */
int effective_internal_resolution(void);

/* The rows of the display that shows the game window (the primary display without one), capped by
 * g_video_match_max_lines when that is positive. */
int internal_resolution_display_lines(void);

/* Sets g_video_scale from the code in force for a display of display_lines pixel rows (already
 * capped by g_video_match_max_lines); with nothing set it leaves the scale alone. */
void apply_internal_resolution(int display_lines);

/* The pure rule behind apply_internal_resolution. */
typedef struct PsxScaleRuleInput {
    int code;               /* the code in force (0 = none) */
    int display_lines;      /* the display's rows, capped by the caller */
    int primary_lines;      /* the primary display's rows times its density, for the threshold */
    int ss_milli;           /* g_video_ss_milli */
    int ss_disable_at_lines;
    int match_max_lines;
    int ref_lines;
    int renderer;           /* 0 software, 1 OpenGL, 2 Vulkan */
} PsxScaleRuleInput;
int psx_internal_scale_for(const PsxScaleRuleInput *input);

/* Changes the internal resolution while the game runs: the code, dynamic resolution, and the
 * supersampling (1000..4000; other values keep the current one). 1 when the renderer took it. */
int video_resolution_apply_live(int code, int dynamic, int ss_milli);

/* The mod host's resolution applier: 0 in netplay or when the renderer cannot change live. */
int host_resolution_apply_live(void);

/* Each pointer may be null: the code in force, the reference lines, the requested scale, the
 * high-density window flag, the window's size in points and in pixels (0 without a window). */
void psx_video_resolution_info(int *code, int *ref_lines, int *requested_scale, int *hidpi_window, int *window_w,
                               int *window_h, int *pixel_w, int *pixel_h);

/* Each pointer may be null: the code and supersampling last applied (read under their lock), and
 * the live-capable and live-failed flags. */
void psx_video_resolution_applied(int *code, int *ss_milli, int *live_capable, int *live_failed);
/* Records the applied code and supersampling under their lock. */
void psx_video_resolution_store_applied(int code, int ss_milli);

/* Where the display's rows come from: psx_sdl_display_pixel_height unless a test put its own in
 * place (null puts it back). The window is null for the primary display. */
typedef int (*PsxDisplayLinesFn)(SDL_Window *window);
void internal_resolution_set_display_lines_source(PsxDisplayLinesFn source);

/* Puts the overrides, the applied values and the flags back as at process start (tests). */
void internal_resolution_reset(void);

PSX_EXTERN_C_END

#endif
