/* Who paces presentation: the wall-clock pacer, the display driver's vsync (only when trusted and
 * the panel runs within 2% of the guest's rate) or nothing. Keeps the guest frame period in step
 * with the guest's video standard, probes the host panel, and sets the swap interval of whichever
 * presenter is active. Emulation thread, except psx_present_vsync_owns_cadence, which the OpenGL
 * present paths call from their own thread (it only reads settings). Plain C. */
#ifndef PSX_PRESENT_CADENCE_H
#define PSX_PRESENT_CADENCE_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_NTSC_FRAME_PERIOD_MS 16.683350016683352 /* 1000 / 59.94 */
#define PSX_PAL_FRAME_PERIOD_MS 20.0

extern int g_present_vsync_disabled;   /* driver vsync off after slow presents, or by option */
extern u32 g_present_slow_count;       /* presents that blocked longer than 250 ms */
extern int g_netplay_vsync_forced_off; /* netplay forbids vsync */
extern double g_guest_frame_period_ms; /* the guest's frame period */
extern double g_frame_period_ms;       /* the period the wall-clock pacer uses (0 = uncapped) */
extern double g_host_refresh_hz;       /* current panel refresh (0 = unknown) */
extern double g_host_refresh_max_hz;   /* highest refresh offered at the current resolution */
extern int g_host_refresh_display_idx; /* display of the last probe */
extern u64 g_host_refresh_last_probe_ms;
extern int g_video_timing_generation_seen;
extern int g_mod_native_vblank_rate;   /* a mod fixed the guest rate */
extern u64 s_frame_pacer;              /* next pacing deadline in counter ticks (0 = none) */
extern int g_frame_interpolation_blend;
extern int g_frame_interpolation_source;

/* What decides whether the driver's vsync can be trusted, as read from the process's environment
 * (null = unset) and the start of "/proc/version" (null when it could not be read). */
typedef struct PsxVsyncTrustInput {
    const char *trust_driver_vsync; /* PSX_TRUST_DRIVER_VSYNC */
    const char *wsl_interop;        /* WSL_INTEROP */
    const char *wsl_distro_name;    /* WSL_DISTRO_NAME */
    const char *proc_version;
} PsxVsyncTrustInput;

/* 1 when the driver's vsync is unreliable for this input (WSL), 0 when trusted. */
int psx_driver_vsync_unreliable_for(const PsxVsyncTrustInput *input);
/* The same for this process, decided once and cached. */
int host_driver_vsync_unreliable(void);
/* Forgets the cached decision (tests). */
void host_driver_vsync_trust_reset(void);

/* 0 when OpenGL frame interpolation decides the cadence; else 1 when g_frame_period_ms > 0. */
int present_should_wall_pace(void);
/* The swap interval to request: 1 on, -1 adaptive, 0 none. */
int present_effective_swap_interval(void);
/* 1 when the driver's vsync is trusted to pace. */
int psx_present_vsync_owns_cadence(void);
/* Sends the effective swap interval to every presenter that exists and to the latency ring. */
void apply_present_cadence(void);

/* The cadence line that log_present_cadence prints, into buf (cut to size). */
void present_cadence_describe(char *buf, size_t size);
void log_present_cadence(void);

/* Probes the game window's panel (at most once a second per display unless force_probe) and
 * re-derives the pacing period (only when the panel changed unless force_apply). Nothing without
 * a window. */
void refresh_host_display_cadence(int force_apply, int force_probe);
/* The probe's end, with the panel rates given: the pacing period from the panel and the
 * guest rate, its line, and apply_present_cadence. */
void present_cadence_take_panel(int display, double panel_hz, double max_hz, int force_apply);

/* Follows NTSC/PAL changes of the guest (first step of every host frame). */
void sync_guest_cadence_to_video_standard(void);

/* 1 while the host frame runs faster than real time (fast forward, turbo loads, movie skip). */
int psx_presentation_fast_forward(void);

/* The display timing members for the debug server, without braces, into buf (cut to size): the
 * guest's standard and rate, the pacer's and panel's rates, the vsync request and who owns the
 * clock, the fast-forward state, the SPU shadow's figures and the OpenGL swap timing. Answers the
 * length of the whole text (as snprintf does). */
int psx_display_timing_json(char *buf, size_t size);

/* Clears the cadence-owned presentation state at session start and menu resume: the pacer
 * deadline and the 60-fps smoothing state. */
void present_session_reset(void);

/* Puts every value above back to its initial value (tests). */
void present_cadence_reset(void);

PSX_EXTERN_C_END

#endif
