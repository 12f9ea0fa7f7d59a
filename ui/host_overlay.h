/* The host's hooks where the shell, the in-game menu provider, the presenters, mod plug-ins and the
 * debug server meet: the host pause stack, the overlay and HUD draw callbacks, the input sink, the
 * UI-capture flag, and the comparisons that sort a video change into live changes and restarts.
 * Plain C.
 *
 * Threads: the pause stack, the input sink and the UI-capture flag belong to the emulation thread
 * and have no lock. The draw callbacks are installed on the emulation thread (or from inside the
 * callback itself) and run on whichever thread presents: an installer returns only when no draw
 * that may still use the old callback is under way, except when it is called from inside that
 * callback, which then never waits for itself. */
#ifndef PSX_HOST_OVERLAY_H
#define PSX_HOST_OVERLAY_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

struct PsxHostVideoSettings;

/* ---- Host pause stack: named reasons the guest stays paused ("overlay", "debug", "host") ---- */

#define PSX_HOST_PAUSE_MAX_DEPTH 8

/* Asked with the reason of every push (as given, possibly null); non-zero refuses the pause. */
typedef int (*PsxHostPauseRefuseProbe)(const char *reason);

/* 1 when pushed; 0 when the probe refused or the stack is full. The name is kept, not copied
 * (pass a literal); null stands for "host". A holder pops only when its own push succeeded. */
int psx_host_pause_push(const char *reason);
/* Removes the top reason; nothing at depth 0. */
void psx_host_pause_pop(void);
int psx_host_pause_depth(void);
/* The top reason, null at depth 0. */
const char *psx_host_pause_reason(void);
/* Installs the probe, or removes it when null. */
void psx_host_pause_set_refuse_probe(PsxHostPauseRefuseProbe probe);

/* ---- Overlay and HUD draw callbacks ---- */

typedef void (*PsxHostDrawFn)(int w, int h, void *ctx);

/* Installs the menu provider's overlay callback, or clears it for a null fn. When memory runs out
 * the previous callback stays. */
void psx_host_overlay_set_draw_cb(PsxHostDrawFn fn, void *ctx);
int psx_host_overlay_has_draw(void);
/* Runs the overlay callback once for a target of w x h; nothing when either is 0 or less. */
void psx_host_overlay_draw(int w, int h);

/* The HUD callback of game or plug-in code; mod plug-in activation and the OpenGL renderer's
 * shutdown clear it. */
void psx_host_set_hud_draw_cb(PsxHostDrawFn fn, void *ctx);
void psx_host_hud_draw(int w, int h);

/* ---- Input sink and UI capture ---- */

/* Offered each SDL event (an SDL_Event pointer) before the game and the hotkeys; non-zero takes it. */
typedef int (*PsxHostInputSinkFn)(const void *event, void *ctx);

void psx_host_set_input_sink(PsxHostInputSinkFn fn, void *ctx);
/* 1 when the sink took the event (the caller then ignores it); 0 without a sink, for a null event,
 * or when the sink declined. */
int psx_host_input_sink_dispatch(const void *event);
/* While set, a menu owns keyboard and pads: the mouse is released and the pads read as idle. */
void psx_host_set_ui_capture(int on);
int psx_host_ui_capture_active(void);

/* ---- Video-change classification (pure) ---- */

#define PSX_HOST_VIDEO_LIVE_FULLSCREEN 0x01u
#define PSX_HOST_VIDEO_LIVE_FRAME_GENERATION 0x40u
#define PSX_HOST_VIDEO_LIVE_RESOLUTION 0x80u
#define PSX_HOST_VIDEO_RESTART_RENDERER 0x01u
#define PSX_HOST_VIDEO_RESTART_SCALE 0x02u
#define PSX_HOST_VIDEO_RESTART_THREADS 0x04u

/* What changes live between a and b: fullscreen, frame generation, internal resolution or
 * supersampling. 0 when either is null. */
unsigned psx_host_video_live_changes(const struct PsxHostVideoSettings *a, const struct PsxHostVideoSettings *b);
/* What needs a restart: renderer, scale, render or present thread. 0 when either is null. */
unsigned psx_host_video_restart_bits(const struct PsxHostVideoSettings *a, const struct PsxHostVideoSettings *b);
/* The restart bits, and the scale bit too for an internal-resolution or supersampling change when
 * the running renderer cannot change its resolution live (ir_live 0). 0 when either is null. */
unsigned psx_host_video_restart_bits_backend(const struct PsxHostVideoSettings *running,
                                             const struct PsxHostVideoSettings *wanted, int ir_live);

PSX_EXTERN_C_END

#endif
