/* Debug commands that capture what the guest shows: pictures of the display, the wide surface, the
 * presented window, the host's overlays and VRAM written as PNG files in the captures folder; the
 * display ring's frames; the capture mark; the GPU state report and the frame recording switch;
 * and the GPU's own records (shaded quads, VRAM copy histories, opcode counts, the GP0 ring and
 * the display ring's span). Rows of the command table (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_CAPTURE_COMMANDS_H
#define PSX_DEBUG_CAPTURE_COMMANDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* ---- Pictures ---- */
void handle_present_screenshot(int id, const char *request);
void handle_screenshot_file(int id, const char *request);
void handle_screenshot_hires(int id, const char *request);
void handle_screenshot_wide_hires(int id, const char *request);
void handle_wide_shot(int id, const char *request);
void handle_wide_full(int id, const char *request);
void handle_present_shot(int id, const char *request);
void handle_host_osd_shot(int id, const char *request);
void handle_overlay_image(int id, const char *request);
void handle_dump_buffer(int id, const char *request);
void handle_display_ring_get(int id, const char *request);
void handle_display_ring_aux(int id, const char *request);
void handle_present_image_ring_get(int id, const char *request);
void handle_capture_mark(int id, const char *request);

/* ---- GPU state and frame recording ---- */
void handle_record_frame(int id, const char *request);
void handle_gpu_state(int id, const char *request);

/* ---- GPU records ---- */
void handle_capture_quads(int id, const char *request);
void handle_get_quads(int id, const char *request);
void handle_c0_history(int id, const char *request);
void handle_a0_history(int id, const char *request);
void handle_gpu_ring_stats(int id, const char *request);
void handle_gpu_opcodes(int id, const char *request);
void handle_display_ring_stats(int id, const char *request);
void handle_present_shot_seq(int id, const char *request);

/* The rows of these commands in the debug server's command table. */
#define DEBUG_CAPTURE_COMMAND_ROWS                                                                         \
    {"screenshot", handle_present_screenshot}, {"screenshot_file", handle_screenshot_file},                \
        {"screenshot_hires", handle_screenshot_hires},                                                     \
        {"screenshot_wide_hires", handle_screenshot_wide_hires}, {"wide_shot", handle_wide_shot},          \
        {"wide_full", handle_wide_full}, {"present_shot", handle_present_shot},                            \
        {"host_osd_shot", handle_host_osd_shot}, {"overlay_image", handle_overlay_image},                  \
        {"dump_buffer", handle_dump_buffer}, {"display_ring_get", handle_display_ring_get},                \
        {"display_ring_aux", handle_display_ring_aux},                                                     \
        {"present_image_ring_get", handle_present_image_ring_get}, {"capture_mark", handle_capture_mark},  \
        {"record_frame", handle_record_frame}, {"gpu_state", handle_gpu_state},                            \
        {"capture_quads", handle_capture_quads}, {"get_quads", handle_get_quads},                          \
        {"c0_history", handle_c0_history}, {"a0_history", handle_a0_history},                              \
        {"gpu_ring_stats", handle_gpu_ring_stats}, {"gpu_opcodes", handle_gpu_opcodes},                    \
        {"display_ring_stats", handle_display_ring_stats}, {"present_shot_seq", handle_present_shot_seq}

PSX_EXTERN_C_END

#endif
