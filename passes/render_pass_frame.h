/* The passes of one guest frame for the "hold" blend: planning their phases, running them all in one
 * call, and switching blending to render passes from a mod option. Emulation thread. Plain C. */
#ifndef PSX_RENDER_PASS_FRAME_H
#define PSX_RENDER_PASS_FRAME_H

#include "core/cpu_state.h"
#include "core/psx_types.h"
#include "passes/render_pass.h"

PSX_EXTERN_C_BEGIN

typedef struct RenderPassFrameRequest {
    u32 struct_size; /* at least 20 */
    u32 period;      /* guest frames the plan covers; not 0 */
    u32 lead;        /* guest frames from the blending schedule's anchor to the window start */
    u16 x, y, w, h;  /* the pass rectangle; w and h not 0 */
} RenderPassFrameRequest;

/* The phases (16.16 of the window) of the passes that fit, written into phases; how many (0: none).
 * A plan opens a generation for the next pass. */
u32 psx_mod_render_pass_plan(u32 period, u32 lead, u32 *phases, u32 capacity);
/* Plans the frame and runs a pass at each phase: how many passes succeeded. Switches blending to
 * motion-adaptive clarity while passes are refused or disabled, and back to hold when they return. */
u32 psx_mod_render_pass_frame(CPUState *cpu, const RenderPassFrameRequest *request, RenderPassGuestFn fn, void *user);
/* Blending from guest frame flips with passes supplying the in-between frames, at the rate the mod
 * option names (digits only; "display" or anything else: the display's rate). 1 when configured. */
int psx_mod_activate_render_pass_rate(const char *package, const char *feature, const char *option, u32 flip);

PSX_EXTERN_C_END

#endif
