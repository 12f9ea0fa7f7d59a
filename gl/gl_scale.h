/* The internal scale the OpenGL surfaces are allocated at: a pure decision from the requested
 * scale, the GPU's size limit, the memory budget and the high-resolution window setting, and the
 * readers of the environment variables that feed it. Plain C. */
#ifndef PSX_GL_SCALE_H
#define PSX_GL_SCALE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define GL_SCALE_MAX 32
#define GL_VRAM_BUDGET_DEFAULT (2048ull * 1024ull * 1024ull)

/* Why the scale is below the request. */
enum {
    GL_CLAMP_TEXTURE_LIMIT = 1 << 0,
    GL_CLAMP_MEMORY_BUDGET = 1 << 1,
    GL_CLAMP_CEILING = 1 << 2
};

/* The high-resolution window: off, on when it beats the full surface, or forced. */
enum { GL_HIW_OFF = 0, GL_HIW_ON = 1, GL_HIW_FORCED = 2 };

typedef struct GlScaleDecision {
    s32 hr_scale;     /* scale of the full-VRAM surface */
    s32 out_scale;    /* scale of the displayed picture */
    s32 clamp_reason; /* GL_CLAMP_ bits */
    s32 hiw;          /* 1: the high-resolution window is in use (hr_scale is then 1) */
    char line[320];   /* the log line to print ("" for none) */
} GlScaleDecision;

/* request: the scale asked for (any value; below 1 counts as 1); limit: the largest texture side
 * the GPU takes (0 = none known); budget: bytes for the surfaces (0 = unlimited); hiw_mode:
 * GL_HIW_. */
GlScaleDecision gl_scale_decide(int request, int limit, u64 budget, int hiw_mode);

/* The highest scale this GPU and budget allow, for the internal-scale report: the largest n <= 32
 * whose full surface fits (1024 n <= limit, and with a budget 512 n <= limit and n^2 x 4 MiB <=
 * budget), 1 when none does; with a limit, raised to min(32, limit / 512) when below it (the reach
 * of the high-resolution window). limit 0 = none known, budget 0 = unlimited. */
int gl_scale_highest(int limit, u64 budget);
/* A live change's scale: above 32 gives 32, below 2 gives 1; otherwise lowered (stopping at 1)
 * until 1024 s <= limit (with a budget also 512 s <= limit) and s^2 x 4 MiB <= budget, each rule
 * only where a limit, respectively a budget, exists. */
int gl_scale_fit_live(int scale, int limit, u64 budget);

/* PSX_GL_VRAM_BUDGET_MB: null or "" gives the 2 GiB default, "0" no budget; anything but plain
 * decimal digits (or digits beyond a value of 16,777,216 MiB) gives the default too. In bytes. */
u64 gl_parse_vram_budget(const char *text);
/* PSX_GL_MAX_DIM against the GPU's limit (0 = none): a positive decimal number below the limit
 * (any, when the limit is 0) replaces it; anything else leaves the limit. */
int gl_parse_max_dim(const char *text, int limit);
/* PSX_GL_HIRES_WINDOW: first character '0' off, '1' forced, else (or unset) on. */
int gl_parse_hiw_mode(const char *text);

PSX_EXTERN_C_END

#endif
