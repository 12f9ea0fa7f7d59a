/* The debug commands that read what the enhancements and the mod runtime keep: the VR hands and
 * switch, the widescreen UI groups and backdrop ring, the resident packs, the launch timings, the
 * mod counters and the precision-geometry store and triangle rings. Rows of the command table
 * (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_ENHANCEMENT_COMMANDS_H
#define PSX_DEBUG_ENHANCEMENT_COMMANDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void handle_openxr_hands(int id, const char *request);
void handle_openxr_control(int id, const char *request);
void handle_ws_ui_groups(int id, const char *request);
void handle_ws_backdrop_ring(int id, const char *request);
void handle_resident_status(int id, const char *request);
void handle_resident_events(int id, const char *request);
void handle_host_launch_timings(int id, const char *request);
void handle_mod_counters(int id, const char *request);
void handle_pgxp_store_ring(int id, const char *request);
void handle_pgxp_tri_ring(int id, const char *request);

#define DEBUG_ENHANCEMENT_COMMAND_ROWS                                                                \
    {"openxr_hands", handle_openxr_hands}, {"openxr_control", handle_openxr_control},               \
        {"ws_ui_groups", handle_ws_ui_groups}, {"ws_backdrop_ring", handle_ws_backdrop_ring},        \
        {"resident_status", handle_resident_status}, {"resident_events", handle_resident_events},    \
        {"host_launch_timings", handle_host_launch_timings}, {"mod_counters", handle_mod_counters}, \
        {"pgxp_store_ring", handle_pgxp_store_ring}, {"pgxp_tri_ring", handle_pgxp_tri_ring}

PSX_EXTERN_C_END

#endif
