/* What the built-in enhancement mods ask of the host shell: one process-wide request record that
 * the shell merges over its own video, audio and rewind settings when a game session starts, the
 * two appliers through which the shell takes live changes, and the parsers that turn the mods'
 * option texts into request values. Emulation thread; no locks. Plain C. */
#ifndef PSX_HOST_ENHANCEMENTS_H
#define PSX_HOST_ENHANCEMENTS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Fourteen words, in this order; all zero when nothing is requested. -1 in a value of a requested
 * group means "keep the host's own". */
typedef struct PsxHostEnhRequests {
    s32 crt_request;           /* the CRT filter mod asked */
    s32 screen_kind;           /* 1 crt, 2 composite, 3 trinitron, -1 keep */
    s32 scanlines;             /* 1 on, 0 off, -1 keep */
    s32 scanline_strength_pct; /* 1..100 */
    s32 image_request;         /* the image filtering mod asked */
    s32 smooth;                /* 1 smooth, 0 sharp, -1 keep */
    s32 texture_filter;        /* 0 nearest, 1 bilinear, 3 xBR, -1 keep */
    s32 fmv_filter;            /* 0 nearest, 1 bilinear, 2 sharp, 3 bicubic, -1 keep */
    s32 enhanced_audio;        /* the enhanced audio mod asked for the high-quality sound path */
    s32 rewind_request;        /* the rewind mod asked */
    s32 rewind_depth;          /* 50, 100, 150 or 200 */
    s32 rewind_interval;       /* 1, 4, 8, 12 or 15 */
    s32 resolution_request;    /* the internal resolution mod asked */
    s32 internal_resolution;   /* resolution code; 0 = the game's own */
} PsxHostEnhRequests;

typedef void (*PsxHostLookApplier)(void);
typedef int (*PsxHostResolutionApplier)(void);

void psx_host_enh_reset(void);
void psx_host_enh_request_crt(int screen_kind, int scanlines, int strength);
void psx_host_enh_request_image(int smoothing, int texture_filter, int fmv_filter);
void psx_host_enh_request_audio(void);
void psx_host_enh_request_rewind(int depth, int interval);
void psx_host_enh_request_resolution(int code);
/* Copies the whole record; a null pointer is ignored. */
void psx_host_enh_requests(PsxHostEnhRequests *out);

/* Null removes the applier. */
void psx_host_enh_set_live_applier(PsxHostLookApplier applier);
/* 1 when a live applier was installed (and has run), else 0. */
int psx_host_enh_apply_live(void);
void psx_host_enh_set_resolution_applier(PsxHostResolutionApplier applier);
/* 1 when a resolution applier is installed and answered nonzero, else 0. */
int psx_host_enh_apply_resolution_live(void);

/* Option texts to request values. Texts may be null; matches are exact and case-sensitive. */
int psx_host_enh_parse_screen_kind(const char *text);     /* crt 1, composite 2, trinitron 3, else -1 */
int psx_host_enh_parse_tristate(const char *text);        /* on 1, off 0, else -1 */
int psx_host_enh_parse_strength(const char *text);        /* a whole decimal 1..100, else 50 */
int psx_host_enh_parse_smoothing(const char *text);       /* smooth 1, sharp 0, else -1 */
int psx_host_enh_parse_texture_filter(const char *text);  /* nearest 0, bilinear 1, xbr 3, else -1 */
int psx_host_enh_parse_fmv_filter(const char *text);      /* nearest 0, bilinear 1, sharp 2, bicubic 3, else -1 */
int psx_host_enh_parse_rewind_depth(const char *text);    /* a whole decimal 50, 100, 150 or 200, else 50 */
int psx_host_enh_parse_rewind_interval(const char *text); /* a whole decimal 1, 4, 8 or 12, else 15 */
/* "default" 0; a key of the internal-resolution presets: its code; else -104 (the code of "4x"). */
int psx_host_enh_parse_internal_resolution(const char *text);

/* A whole-text decimal as strtol reads it (leading blanks and a sign allowed, no trailing text,
 * within int); 0 when the text is null, empty or not such a number. */
int psx_host_enh_whole_decimal(const char *text, int *out);

PSX_EXTERN_C_END

#endif
