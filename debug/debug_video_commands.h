/* The debug commands that change the video, widescreen and enhancement settings of a running game
 * and check their effect. Rows of the command table (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_VIDEO_COMMANDS_H
#define PSX_DEBUG_VIDEO_COMMANDS_H

#include "core/psx_types.h"

/* Handlers with one shared signature, and the table rows that bind them to their command names.
   The dispatcher passes the client's id, which the handler repeats in its reply, and the unparsed
   JSON request; success and failure both go out through the debug server, since nothing is
   returned. */
PSX_EXTERN_C_BEGIN

void handle_video_set(int id, const char *request);
void handle_dynres_force(int id, const char *request);
void handle_dynres_check(int id, const char *request);
void handle_hd_textures(int id, const char *request);
void handle_post_shader(int id, const char *request);
void handle_window_size(int id, const char *request);
void handle_display_aspect(int id, const char *request);
void handle_ws_aspect(int id, const char *request);
void handle_ws_hud_mode(int id, const char *request);
void handle_ws_margin(int id, const char *request);
void handle_ws_aspect_cone_site(int id, const char *request);
void handle_ws_census(int id, const char *request);
void handle_nclip_stats(int id, const char *request);

/* A list of initialisers with no comma at the end, so the table that expands it supplies the
   separator. A new handler needs its declaration above and a row here to be reachable by name. */
#define DEBUG_VIDEO_COMMAND_ROWS                                                                     \
    {"video_set", handle_video_set}, {"dynres_force", handle_dynres_force},                          \
        {"dynres_check", handle_dynres_check}, {"hd_textures", handle_hd_textures},                  \
        {"post_shader", handle_post_shader}, {"window_size", handle_window_size},                    \
        {"display_aspect", handle_display_aspect}, {"ws_aspect", handle_ws_aspect},                  \
        {"ws_hud_mode", handle_ws_hud_mode}, {"ws_margin", handle_ws_margin},                        \
        {"ws_aspect_cone_site", handle_ws_aspect_cone_site}, {"ws_census", handle_ws_census},        \
        {"nclip_stats", handle_nclip_stats}

PSX_EXTERN_C_END

#endif
