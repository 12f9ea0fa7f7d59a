/* The debug commands that tune and inspect the widescreen machinery and the precision-geometry
 * layer. Rows of the command table (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_WS_COMMANDS_H
#define PSX_DEBUG_WS_COMMANDS_H

#include "core/psx_types.h"

/* Declares the handlers for the widescreen and geometry debug commands and pairs each with its
   command name for the command table. They share one signature: the request id, then the request
   text. A new command needs both a prototype and a row here. */
PSX_EXTERN_C_BEGIN

void handle_vesk6_freshfix(int id, const char *request);
void handle_ws_dome(int id, const char *request);
void handle_ws_far_threshold(int id, const char *request);
void handle_ws_dbg_stretch(int id, const char *request);
void handle_ws_backdrop_stretch(int id, const char *request);
void handle_ws_backdrop_margin(int id, const char *request);
void handle_ws_nw(int id, const char *request);
void handle_ws_tag_stats(int id, const char *request);
void handle_pgxp_shadow(int id, const char *request);
void handle_pgxp(int id, const char *request);
void handle_geom_correction(int id, const char *request);

/* Expands to a run of brace-enclosed name and handler pairs with no comma after the last one, so
   the table that uses it supplies the separator before whatever follows. A name here is the string
   the row carries for its handler. */
#define DEBUG_WS_COMMAND_ROWS                                                                        \
    {"vesk6_freshfix", handle_vesk6_freshfix}, {"ws_dome", handle_ws_dome},                          \
        {"ws_far_threshold", handle_ws_far_threshold}, {"ws_dbg_stretch", handle_ws_dbg_stretch},    \
        {"ws_backdrop_stretch", handle_ws_backdrop_stretch},                                         \
        {"ws_backdrop_margin", handle_ws_backdrop_margin}, {"ws_nw", handle_ws_nw},                  \
        {"ws_tag_stats", handle_ws_tag_stats}, {"pgxp_shadow", handle_pgxp_shadow}, {"pgxp", handle_pgxp}, \
        {"geom_correction", handle_geom_correction}

PSX_EXTERN_C_END

#endif
