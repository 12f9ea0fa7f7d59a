/* Debug commands that report the console's devices while the game runs: the interrupt controller
 * and the CPU's status register, the time to the next device event, the root counters, the video
 * timing and VBlank accounting, interrupt delivery per source, the DMA controller with its GPU
 * ordering-table walker, the BIOS image, the CD-ROM controller, the MDEC and the movie-skip
 * settings; then the SPU, the serial port, both pads with the input overrides, both memory cards
 * and the serial port's pacing. Each only reads ("spu_ram" takes a window). Rows of the command
 * table (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_DEVICE_COMMANDS_H
#define PSX_DEBUG_DEVICE_COMMANDS_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void handle_irq_state(int id, const char *request);
void handle_cycles_to_next_event(int id, const char *request);
void handle_timers_state(int id, const char *request);
void handle_vblank_rate(int id, const char *request);
void handle_irq_exc_stats(int id, const char *request);
void handle_dma_state(int id, const char *request);
void handle_dma_hold_stats(int id, const char *request);
void handle_bios_info(int id, const char *request);
void handle_cdrom_state(int id, const char *request);
void handle_mdec_state(int id, const char *request);
void handle_fmv_state(int id, const char *request);

void handle_spu_status(int id, const char *request);
void handle_spu_voices(int id, const char *request);
void handle_spu_ram(int id, const char *request);
void handle_sio_state(int id, const char *request);
void handle_pad_status(int id, const char *request);
void handle_mc_status(int id, const char *request);
void handle_pace_state(int id, const char *request);
void handle_sio_burst_stats(int id, const char *request);
void handle_sio_arm_audit(int id, const char *request);

/* The "dma_state" reply composed into buffer (size bytes): its channel and cancellation lists stop
 * once the text reaches list_stop bytes, and the closing brackets always fit. Answers the length. */
size_t debug_dma_state_compose(int id, char *buffer, size_t size, size_t list_stop);

/* Makes the next "spu_voices" or "spu_ram" allocation fail (tests of the "alloc" reply). */
void debug_device_commands_fail_next_alloc(void);

/* The rows of these commands in the debug server's command table. */
#define DEBUG_DEVICE_COMMAND_ROWS                                                                        \
    {"irq_state", handle_irq_state}, {"cycles_to_next_event", handle_cycles_to_next_event},             \
        {"timers_state", handle_timers_state}, {"vblank_rate", handle_vblank_rate},                      \
        {"irq_exc_stats", handle_irq_exc_stats}, {"dma_state", handle_dma_state},                        \
        {"dma_hold_stats", handle_dma_hold_stats}, {"bios_info", handle_bios_info},                      \
        {"cdrom_state", handle_cdrom_state}, {"mdec_state", handle_mdec_state},                          \
        {"fmv_state", handle_fmv_state}, {"spu_status", handle_spu_status},                              \
        {"spu_voices", handle_spu_voices}, {"spu_ram", handle_spu_ram}, {"sio_state", handle_sio_state}, \
        {"pad_status", handle_pad_status}, {"mc_status", handle_mc_status},                              \
        {"pace_state", handle_pace_state}, {"sio_burst_stats", handle_sio_burst_stats},                  \
        {"sio_arm_audit", handle_sio_arm_audit}

PSX_EXTERN_C_END

#endif
