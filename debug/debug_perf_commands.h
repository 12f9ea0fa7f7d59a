/* Debug commands that report how the emulation runs and switch a few speed features: the video
 * cadence, Vulkan frame timings and present latency, the frame counter and the emulation thread's
 * liveness, the stack and code-execution profiles, idle skipping, the lockstep windows, data
 * shards, the warm CD route, the VSync-query shortcut, kernel blessing, the game options and the
 * translation layer. Rows of the command table (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_PERF_COMMANDS_H
#define PSX_DEBUG_PERF_COMMANDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The translation report's buffer: a longer report is cut one byte short of it. */
#define PSX_DEBUG_XLATE_BYTES 1048576

void handle_perf(int id, const char *request);
void handle_vk_perf(int id, const char *request);
void handle_latency(int id, const char *request);
void handle_frame(int id, const char *request);
/* Reached only by request lines without the quoted word ping (the I/O thread answers those). */
void handle_ping(int id, const char *request);
void handle_ce_profile(int id, const char *request);
void handle_stack_profile(int id, const char *request);
void handle_idle_skip(int id, const char *request);
void handle_lockstep(int id, const char *request);
void handle_lockstep_func(int id, const char *request);
void handle_data_shards(int id, const char *request);
void handle_warm_cd_route(int id, const char *request);
void handle_vsync_query_hle(int id, const char *request);
void handle_kernel_bless(int id, const char *request);
void handle_game_options(int id, const char *request);
void handle_xlate(int id, const char *request);

/* The rows of these commands in the debug server's command table. */
#define DEBUG_PERF_COMMAND_ROWS                                                                   \
    {"perf", handle_perf}, {"vk_perf", handle_vk_perf}, {"latency", handle_latency},               \
        {"frame", handle_frame}, {"ping", handle_ping}, {"ce_profile", handle_ce_profile},         \
        {"stack_profile", handle_stack_profile}, {"idle_skip", handle_idle_skip},                  \
        {"lockstep", handle_lockstep}, {"lockstep_func", handle_lockstep_func},                    \
        {"data_shards", handle_data_shards}, {"warm_cd_route", handle_warm_cd_route},              \
        {"vsync_query_hle", handle_vsync_query_hle}, {"kernel_bless", handle_kernel_bless},        \
        {"game_options", handle_game_options}, {"xlate", handle_xlate}

PSX_EXTERN_C_END

#endif
