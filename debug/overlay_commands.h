/* Debug commands that steer and read the overlay loader, the background compile and the
 * dispatch-miss statistics. Plain C. */
#ifndef PSX_DEBUG_OVERLAY_COMMANDS_H
#define PSX_DEBUG_OVERLAY_COMMANDS_H

#include <stddef.h>

#include "core/psx_types.h"

/* Gives the debug server its entry points for the overlay commands. The handlers share one
   signature, the request's id and its JSON text, so that DEBUG_OVERLAY_COMMAND_ROWS can place them
   as pairs of name and function in one command table. They return nothing: success and failure
   alike are told to the client in the reply. A new command needs both a declaration and a row. The
   macro ends without a comma, so the table has to add one if more rows follow. */
PSX_EXTERN_C_BEGIN

void handle_overlay_rescan(int id, const char *request);
void handle_autocompile_run(int id, const char *request);
void handle_overlay_capture_dump(int id, const char *request);
void handle_overlay_native_on(int id, const char *request);
void handle_overlay_native_off(int id, const char *request);
void handle_overlay_diff_on(int id, const char *request);
void handle_overlay_diff_off(int id, const char *request);
void handle_overlay_irq_suppress_on(int id, const char *request);
/* Reads n from the request, 1 when it is absent. Suppression is on after this command too, so
   overlay_irq_suppress_off is what ends it. */
void handle_overlay_irq_ratelimit(int id, const char *request);
void handle_overlay_irq_suppress_off(int id, const char *request);
/* Takes clear and addr, both optional; the reply carries the list as it stands after them. */
void handle_overlay_native_block(int id, const char *request);
void handle_overlay_cps_probe(int id, const char *request);
/* Takes an optional path, overlay_fp.json by default; the reply repeats the path as requested,
   escaped for JSON. */
void handle_overlay_fp_dump(int id, const char *request);
void handle_overlay_shadow_dump(int id, const char *request);
void handle_overlay_shadow_detail(int id, const char *request);
void handle_overlay_native_ring(int id, const char *request);
/* Takes an optional pc, and lazy, which has an effect only together with pc. */
void handle_overlay_candidates(int id, const char *request);
void handle_autocompile_status(int id, const char *request);
void handle_overlay_loader_status(int id, const char *request);
/* Takes an optional lo, where the scan starts, and dir, a folder below the captures folder,
   overlays by default. */
void handle_overlay_dump(int id, const char *request);
void handle_dispatch_stats(int id, const char *request);
void handle_dispatch_check(int id, const char *request);
void handle_dispatch_tail(int id, const char *request);

/* Tests only: the allocation the native-ring reply is composed in (null restores malloc). */
void debug_overlay_set_ring_alloc_for_tests(void *(*alloc)(size_t size));

/* The rows of these commands in the debug server's command table. */
#define DEBUG_OVERLAY_COMMAND_ROWS                                                                              \
    {"overlay_rescan", handle_overlay_rescan}, {"autocompile_run", handle_autocompile_run},                     \
        {"overlay_capture_dump", handle_overlay_capture_dump}, {"overlay_native_on", handle_overlay_native_on}, \
        {"overlay_native_off", handle_overlay_native_off}, {"overlay_diff_on", handle_overlay_diff_on},         \
        {"overlay_diff_off", handle_overlay_diff_off},                                                          \
        {"overlay_irq_suppress_on", handle_overlay_irq_suppress_on},                                            \
        {"overlay_irq_ratelimit", handle_overlay_irq_ratelimit},                                                \
        {"overlay_irq_suppress_off", handle_overlay_irq_suppress_off},                                          \
        {"overlay_native_block", handle_overlay_native_block}, {"overlay_cps_probe", handle_overlay_cps_probe}, \
        {"overlay_fp_dump", handle_overlay_fp_dump}, {"overlay_shadow_dump", handle_overlay_shadow_dump},       \
        {"overlay_shadow_detail", handle_overlay_shadow_detail},                                                \
        {"overlay_native_ring", handle_overlay_native_ring}, {"overlay_candidates", handle_overlay_candidates}, \
        {"autocompile_status", handle_autocompile_status},                                                      \
        {"overlay_loader_status", handle_overlay_loader_status}, {"overlay_dump", handle_overlay_dump},         \
        {"dispatch_stats", handle_dispatch_stats}, {"dispatch_check", handle_dispatch_check},                   \
        {"dispatch_tail", handle_dispatch_tail}

PSX_EXTERN_C_END

#endif
