// State shared by the GPU's own files (GP0 engine, GP1 and status, primitive assembly, debug
// records and the VBlank tick). Other modules use gpu/gpu.h, and the geometry layer the part of
// this state it works on, gpu/gpu_draw_state.h.
// Users outside gpu/: tests/gpu/ tests/geometry/ tools/gpu_script_support/
// (they set up and read the engine's state directly; tools/check_layers.sh holds includes of a
// private header to its folder, tests/, bench/ and the users the header names on this line).
#ifndef PSX_GPU_INTERNAL_H
#define PSX_GPU_INTERNAL_H

#include "core/psx_types.h"
#include "gpu/gpu_draw_state.h"

// GP0 engine.
extern s32 gp0_state;
extern s32 gp0_words_collected;
extern s32 gp0_next_source_addr;

// Drawing environment.
extern u32 dither_enabled;
extern u32 draw_to_display, texture_disable, texture_window_value;
extern u32 set_mask_bit, check_mask_bit;

// CPU-to-VRAM and VRAM-to-CPU transfers.
extern u16 vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
extern u32 vram_write_remaining;
extern u16 vram_read_active;
extern u16 vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;

// Polylines.
extern s32 polyline_has_prev;
extern s32 polyline_prev_x, polyline_prev_y;
extern u16 polyline_prev_c, polyline_color;
extern u32 polyline_semi_trans;

// Command counters.
extern u64 gp0_write_count, gp0_nop_count, gp0_fill_count, gp0_draw_count, gp0_env_count,
    gp0_copy_count;
extern u32 gp0_opcode_count[256];

// Display state (GP1).
extern u32 display_area_x, display_area_y;
extern u32 h_display_x1, h_display_x2, v_display_y1, v_display_y2;
extern u32 vres, video_mode, display_depth, vertical_interlace, reverse_flag;
extern u32 display_disabled, dma_direction, irq1_flag, lcf, interlace_field;
extern u32 gpuread_latch, gpuread_data_last;
extern u32 gpustat_poll_count;

// 24-bit display bookkeeping.
extern u32 s_d24_upload_x1;
extern u32 s_d24_streaming;
extern u8 s_d24_rows[512];
extern u32 s_d24_prev_disp_h;
extern u32 s_d24_present_hold;
extern u32 s_d24_present_skip;
extern u32 s_d24_crop;

// Per-frame draw-offset trace, rolled over by the VBlank tick.
extern s32 g_doff_cnt_this, g_doff_min_this, g_doff_max_this;
extern s32 g_doff_cnt_last, g_doff_min_last, g_doff_max_last;

// Reference-timing queue switches.
extern s32 source_gpu_queue_enabled;
extern s32 source_gpu_config;
extern s32 source_ll_polyline_vertices;
extern s32 source_ll_incomplete_terminator;

// The GP0 word handler (the state machine behind the port) and the execution of the command
// gathered in gp0_cmd_buf; the reference-timing path runs words and commands through them.
void gpu_gp0_handle_word(u32 word);
void gpu_gp0_execute_command(void);

// The 15-bit VRAM pixel of a 24-bit GP0 colour.
static inline u16 gpu_color15(u32 c)
{
    return (u16)(((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10));
}

// GP1 side: the display state's reset values, as the GPU reset leaves them.
void gpu_display_reset(void);
// Power-on: video_mode and the video timing take the host's power-on standard.
void gpu_apply_power_on_video_mode(void);
// GP1 01h: the GP0 state machine drops what it was gathering.
void gpu_command_buffer_reset(void);

// Primitive assembly (opcodes 20h-7Fh other than polylines).
void gp0_exec_polygon(u8 opcode);
void gp0_exec_line(u8 opcode);
void gp0_exec_rect(u8 opcode);

// Debug records filled by the GP0 engine.
void gpu_debug_a0_begin(int x, int y, int w, int h);
void gpu_debug_a0_word(u32 word);
void gpu_debug_c0_begin(int x, int y, int w, int h);
void gpu_debug_c0_word(u32 word, int finished);
void gpu_debug_shaded_quad(const s32 xs[4], const s32 ys[4], const u32 colours[4]);

#endif
