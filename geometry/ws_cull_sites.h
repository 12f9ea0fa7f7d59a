/* The guest code sites where the game decides what is on screen: lists of instruction addresses
 * (kept sorted, searched by binary search), records that also name the instruction word expected
 * at the address, the screen immediates, and the automatic detection of screen-cull code. Every
 * address is stored and compared ANDed with 0x1FFFFFFF, so that the KUSEG, KSEG0 and KSEG1 views
 * of one instruction are one site. Set before the guest runs (and by mod plug-ins for the NCLIP
 * sites); read on the emulation thread. Plain C. */
#ifndef PSX_WS_CULL_SITES_H
#define PSX_WS_CULL_SITES_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

enum {
    WS_SITE_LIST_CAP = 256,
    WS_SIGNED_X_BOUND_CAP = 64,
    WS_SXY_CULL_CAP = 64,
    WS_CULL_IMM_CAP = 8,
    WS_CLIP_EDGE_DEFAULT_WIDTH = 320,
};

/* ---- Address lists: each setter answers the number of distinct addresses it kept (the last
 * list's for the setters of three). More than 256 addresses: a warning, the first 256 kept. A null
 * list or a negative count empties the list. ---- */
int gpu_ws_set_cull_screen_x_sites(const u32 *pcs, int count);
int gpu_ws_set_explicit_cull_sites(const u32 *bias, int bias_count, const u32 *slti, int slti_count,
                                   const u32 *range, int range_count);
/* Keeps duplicates and warns about nothing. */
int gpu_ws_set_bias_lower_cull_sites(const u32 *pcs, int count);
int gpu_ws_set_slti_lower_cull_sites(const u32 *pcs, int count);
int gpu_ws_set_negsub_cull_sites(const u32 *pcs, int count);
int gpu_ws_set_vxrange_cull_sites(const u32 *pcs, int count);
int gpu_ws_set_depth_cull_sites(const u32 *pcs, int count);
int gpu_ws_set_plane_nx_sites(const u32 *pcs, int count);
int gpu_ws_set_xclip_load_sites(const u32 *pcs, int count);
int gpu_ws_set_branch_cull_sites(const u32 *bltz, int bltz_count, const u32 *bgez, int bgez_count, const u32 *keep,
                                 int keep_count);
/* A width of 0 counts as 320. */
int gpu_ws_set_clip_edge_x_load_sites(const u32 *pcs, int count, int width);

int psx_ws_is_cull_screen_x_site(u32 pc);
int psx_ws_is_cull_bias_site(u32 pc);
int psx_ws_is_cull_slti_site(u32 pc);
int psx_ws_is_cull_range_site(u32 pc);
int psx_ws_is_cull_bias_lower_site(u32 pc);
int psx_ws_is_cull_slti_lower_site(u32 pc);
int psx_ws_is_cull_negsub_site(u32 pc);
int psx_ws_is_cull_vxrange_site(u32 pc);
int psx_ws_is_cull_depth_site(u32 pc);
int psx_ws_is_cull_plane_nx_site(u32 pc);
int psx_ws_is_cull_xclip_load_site(u32 pc);
int psx_ws_is_cull_bltz_site(u32 pc);
int psx_ws_is_cull_bgez_site(u32 pc);
int psx_ws_is_cull_branch_keep_site(u32 pc);
int psx_ws_is_cull_clip_edge_x_load_site(u32 pc);
u32 psx_ws_clip_edge_width(void);

/* ---- Records with the expected instruction word (first match wins) ---- */
/* More than 256 or fewer than 0 records is a configuration error that ends the process. */
void gpu_ws_set_masked_reject_sites(const u32 *pcs, const u32 *words, const u32 *masks, int count);
int gpu_ws_set_packed_x_sites(const u32 *pcs, const u32 *words, int count);
/* Keep results are stored as 0 or 1. */
int gpu_ws_set_cull_keep_sites(const u32 *pcs, const u32 *words, const u32 *keep, int count);
/* Operand 1 scales rt, 0 scales rs; half extents are signed. */
int gpu_ws_set_cull_scale_sites(const u32 *pcs, const u32 *words, const u32 *operands, const u32 *half_extents,
                                int count);
/* Up to 64 pairs. */
void gpu_ws_set_signed_x_bound_sites(const u32 *pcs, const u32 *words, int count);
int psx_ws_is_signed_x_bound_site(u32 pc, u32 word);

/* What a record search found: the record's extra fields. */
typedef struct WsSiteRecord {
    u32 pc;
    u32 word;
    u32 value;       /* reject mask, keep result or operand flag */
    s32 half_extent; /* scale records */
} WsSiteRecord;
const WsSiteRecord *ws_masked_reject_record(u32 pc, u32 word);
const WsSiteRecord *ws_packed_x_record(u32 pc, u32 word);
const WsSiteRecord *ws_cull_keep_record(u32 pc, u32 word);
const WsSiteRecord *ws_cull_scale_record(u32 pc, u32 word);

/* ---- SXY cull records: an AND that folds the packed screen coordinates of a triangle's (kind 3)
 * or quad's (kind 4) vertices, four folds of (address, expected word, vertex register) per record
 * (a triangle's fourth is ignored), and the instruction that uses the folded result. Up to 64;
 * entries of another kind are skipped. Answers the number kept. ---- */
int gpu_ws_set_sxy_cull_sites(const u32 *kinds, const u32 *fold_pcs, const u32 *fold_words, const u32 *vertex_regs,
                              const u32 *test_pcs, const u32 *test_words, int count);
/* The number of SXY records kept. */
extern int g_psx_ws_sxy_cull_n;
/* The vertex register of the fold at (pc, word), when the record's consumer and other folds still
 * hold their words as read_word gives them; 0 otherwise. */
u32 psx_ws_sxy_cull_vertex_reg(u32 pc, u32 word, u32 (*read_word)(u32 address));

/* ---- Screen immediates: widths 320, 321 and heights 224, 241 until replaced. A null list or a
 * count of 0 or less keeps that list; more than 8 values keep the first 8. ---- */
void gpu_ws_set_cull_imms(const u32 *widths, int width_count, const u32 *heights, int height_count);
int psx_ws_is_cull_w_imm(u32 immediate);

/* ---- Automatic detection over a window of instruction words ---- */
/* An SLTI or SLTIU against a screen width and one against a screen height both lie in the words. */
int psx_ws_func_has_screen_cull(const u32 *words, u32 count);
/* The BLTZ at words[index] tests an x against the screen's left edge. */
int psx_ws_cull_bltz_at(const u32 *words, u32 count, u32 index);

/* ---- NCLIP sites of mod plug-ins. A list that breaks the rules (more than 256 entries, a null
 * list, an address that is no multiple of 4, another instruction form) is refused whole with one
 * line on standard error, and the stored list stays; each setter answers 1 when it stored the list.
 * ---- */
/* BLEZ rs, with rt 0 and rs other than 0. */
int psx_mod_set_native_wide_nclip_zero_sites(const u32 *pcs, const u32 *words, int count);
/* BLTZ, BGEZ, BLEZ or BGTZ. Also clears every previous-sign flag and the rescue count. */
int psx_mod_set_native_wide_nclip_sites(const u32 *pcs, const u32 *words, int count);
/* At this stored site the sign comes from the NCLIP before the latest; answers 0 (with a line on
 * standard error) when no such site is stored. */
int psx_mod_set_native_wide_nclip_previous_site(u32 pc, u32 word);
/* The stored NCLIP zero site with this PC and word: 1 when there is one. */
int ws_nclip_zero_site(u32 pc, u32 word);
/* The stored NCLIP site with this PC and word: 1 when there is one, with its previous-sign flag. */
int ws_nclip_site(u32 pc, u32 word, int *previous);

/* Empties every list and record table and restores the default immediates and clip-edge width
 * (tests and a fresh session). */
void gpu_ws_cull_sites_reset(void);

PSX_EXTERN_C_END

#endif
