/* The debug commands that change and read the renderer's enhancement and post-processing settings
 * and the counters that show their effect. Rows of the command table (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_RENDER_COMMANDS_H
#define PSX_DEBUG_RENDER_COMMANDS_H

#include "core/psx_types.h"

/* Declares a family of handlers with one shared signature, taking the request's id and its text,
   and a macro that ties each of them to the command name a tool sends. The command table takes the
   whole family by expanding that macro, so a handler is declared here and listed in the macro
   below. */
PSX_EXTERN_C_BEGIN

void handle_gl_texwin_batch(int id, const char *request);
void handle_gl_wide_fast(int id, const char *request);
void handle_gl_ws_ablate(int id, const char *request);
void handle_dithering(int id, const char *request);
void handle_texture_filter(int id, const char *request);
void handle_accurate_blending(int id, const char *request);
void handle_texture_lod(int id, const char *request);
void handle_fmv_chroma(int id, const char *request);
void handle_post_aa(int id, const char *request);
void handle_bloom(int id, const char *request);
void handle_scanline(int id, const char *request);
void handle_gl_interp(int id, const char *request);
void handle_fmv_hd(int id, const char *request);
void handle_hd_uploads(int id, const char *request);
void handle_frame_gen(int id, const char *request);
void handle_render_thread(int id, const char *request);
void handle_present_image_ring_stats(int id, const char *request);
void handle_batch_sites(int id, const char *request);

/* A bare list of initialisers with no comma after the last, so the table using it must supply the
   comma before any row that follows. Each command name is the handler's name without its handle_
   prefix: "bloom" selects handle_bloom. Declaring a handler above adds no row, so a new command
   needs both edits, and each line but the last needs its trailing backslash. */
#define DEBUG_RENDER_COMMAND_ROWS                                                                    \
    {"gl_texwin_batch", handle_gl_texwin_batch}, {"gl_wide_fast", handle_gl_wide_fast},              \
        {"gl_ws_ablate", handle_gl_ws_ablate}, {"dithering", handle_dithering},                      \
        {"texture_filter", handle_texture_filter}, {"accurate_blending", handle_accurate_blending},   \
        {"texture_lod", handle_texture_lod}, {"fmv_chroma", handle_fmv_chroma},                      \
        {"post_aa", handle_post_aa}, {"bloom", handle_bloom}, {"scanline", handle_scanline},         \
        {"gl_interp", handle_gl_interp}, {"fmv_hd", handle_fmv_hd}, {"hd_uploads", handle_hd_uploads}, \
        {"frame_gen", handle_frame_gen}, {"render_thread", handle_render_thread},                    \
        {"present_image_ring_stats", handle_present_image_ring_stats}, {"batch_sites", handle_batch_sites}

PSX_EXTERN_C_END

#endif
