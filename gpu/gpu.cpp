// The GPU's drawing side: VRAM, the drawing environment and the GP0 port with its command state
// machine, pixel transfers in both directions, fills and copies.
#include "gpu/gpu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core_hooks.h"
#include "core/exec_words.h"
#include "core/reference_gpu_port.h"
#include "core/zero_fill.h"
#include "gpu/gpu_debug.h"
#include "gpu/gpu_hooks.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_source.h"
#include "gpu/gpu_vram_dirty.h"
#include "gpu/gpu_widescreen.h"
#include "media/mdec.h"

namespace {

// Words written to GP0 drive a state machine: idle takes a command word, gathering collects its
// parameters in gp0_cmd_buf, and the other states consume upload pixels or polyline words as they
// arrive. A complete command goes to gpu_gp0_execute_command, which counts it and dispatches it to
// the drawing, environment or transfer code. Environment commands store their fields in globals
// that later commands draw with. Uploads are stored in vram pixel by pixel and handed to the
// renderer at the end, while downloads are pulled through gpu_read_gpuread. gpu_init has to run
// first, since it resets this state and gives the renderer its pointer to vram.
enum Gp0State { kIdle = 0, kGathering = 1, kCpuToVram = 2, kPolyMono = 3, kPolyShaded = 4 };

constexpr u32 kExecPhaseGpu = 4;
// Only the top four bits of each halfword are compared, so 0x55555555 ends a polyline just as
// 0x50005000 does.
constexpr u32 kPolylineEnd = 0x50005000u;
constexpr u32 kPolylineEndMask = 0xF000F000u;
// MDEC decodes within this many frames count as a streaming movie.
constexpr u32 kMovieRecentFrames = 10;

// Indexed row first, vram[y][x]. The transfer code masks x with 1023 and y with 511, so rectangles
// wrap at the edges instead of running out of the array.
u16 vram[512][1024];
// The finished upload as the renderer receives it.
u16 vram_write_pixels[524288];

// The format must consume exactly two unsigned values, the opcode and then the word. A message
// longer than the buffer is cut off.
[[noreturn]] void halt_with_command(const char *format, u32 opcode, u32 word)
{
    char text[96];
    std::snprintf(text, sizeof text, format, opcode, word);
    hook_psx_fatal_halt(text);
}

// Shifting left by 21 puts bit 10 in the sign position and discards everything above it; the shift
// back copies the sign down. 0x3FF gives 1023, 0x400 gives -1024 and 0x7FF gives -1.
s32 sign_extend_11(u32 v)
{
    return (s32)(v << 21) >> 21;
}

} // namespace

// CPU-to-VRAM transfer.
u16 vram_write_x, vram_write_y, vram_write_w, vram_write_h;
// Position inside the rectangle, kept between words because a row may end in the middle of a word.
u16 vram_write_col, vram_write_row;
u32 vram_write_remaining;

// VRAM-to-CPU transfer.
u16 vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;

// Polylines.
s32 polyline_has_prev;
// The previous vertex with the draw offset already added, so a line segment needs no further
// translation.
s32 polyline_prev_x, polyline_prev_y;
u16 polyline_prev_c, polyline_color;
u32 polyline_semi_trans;

// Reference-timing bookkeeping kept with the GP0 engine.
s32 source_ll_polyline_vertices;
// While nonzero, gpu_dma_source_ll_ready answers -1.
s32 source_ll_incomplete_terminator;

u64 gp0_write_count, gp0_nop_count, gp0_fill_count, gp0_draw_count, gp0_env_count,
    gp0_copy_count;
u32 gp0_opcode_count[256];

s32 gp0_state;
s32 gp0_words_needed;
s32 gp0_words_collected;
// The longest command in gp0_command_word_count has 12 words, so gathering stays within these 16
// entries.
u32 gp0_cmd_buf[16];
// Taken from gp0_next_source_addr when the command word arrives, so it refers to that word and not
// to the parameters after it; -1 means no address is known.
s32 gp0_cmd_source_addr = -1;
s32 gp0_next_source_addr = -1;
// Starts at the top of its range so that the first empty list node wraps it to 0.
u16 gp0_ot_rank = 0xFFFF;

u32 texpage_x, texpage_y, semi_transparency, texpage_colors, dither_enabled;
u32 draw_to_display, texture_disable, texture_window_value;
u32 draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
s32 draw_offset_x, draw_offset_y;
u32 set_mask_bit, check_mask_bit;
u16 vram_read_active;

s32 source_gpu_queue_enabled;
s32 source_gpu_config;

// The running minimum and maximum start at opposite extremes, so the first offset of a period
// replaces both.
s32 g_doff_cnt_this, g_doff_min_this = 2147483647, g_doff_max_this = -2147483647;
s32 g_doff_cnt_last, g_doff_min_last, g_doff_max_last;

// ---------------------------------------------------------------------------------------------
// Power-on and reset

static void read_source_gpu_configuration(void)
{
    const char *model = std::getenv("PSX_GPU_DMA_MODEL");
    // An unset or empty variable leaves the queue off and the configuration at 0.
    source_gpu_queue_enabled = 0;
    source_gpu_config = 0;
    if (!model || !*model) return;
    source_gpu_queue_enabled = 1;
    static const char *const kConfigs[] = {"octoshock-2.2.2-vram-upload",
                                           "octoshock-2.2.2-bounded-linked-list",
                                           "octoshock-2.2.2-bounded-quad"};
    // The configuration number is the position in the table plus one, so the bounded-quad name
    // gives 3 and an unknown name stays 0.
    for (int i = 0; i < 3; i++)
        if (std::strcmp(model, kConfigs[i]) == 0) source_gpu_config = i + 1;
    const char *route = std::getenv("PSX_INPUT_ROUTE_FILE");
    // A model was asked for by name, so an unknown name or a missing route variable stops the
    // program rather than falling back to the untimed path.
    if (source_gpu_config == 0 || !route) hook_psx_fatal_halt("invalid source GPU configuration");
}

static void reset_source_queue(void)
{
    gpu_source_queue_reset();
    source_ll_polyline_vertices = 0;
    source_ll_incomplete_terminator = 0;
}

// The video mode comes last, after gpu_reset_state has already run the display reset.
void gpu_init(void)
{
    read_source_gpu_configuration();
    reset_source_queue();
    hook_source_gpu_runtime_set_dispatch_sink(gpu_source_dispatch);
    gr_source_texture_control(0, 0);
    gpu_reset_state(1);
    gpu_apply_power_on_video_mode();
}

// With clear_vram at 0 the picture memory keeps its contents while the command, transfer and
// drawing state is still cleared. The statistics counters and gp0_ot_rank are not touched here.
void gpu_reset_state(int clear_vram)
{
    gpu_ws_reset_frame_state();
    if (clear_vram) {
        psx_zero_fill(vram, sizeof vram);
        // The bulk clear bypasses the per-row marking in store_upload_pixel, so every row has to
        // be marked here.
        gpu_vram_dirty_mark_all();
    }
    gr_init(&vram[0][0]);
    reset_source_queue();

    // Going back to idle abandons a half-gathered command or an open transfer; the next word is
    // read as a new command.
    gp0_state = kIdle;
    gp0_words_collected = 0;
    gp0_words_needed = 0;
    gp0_next_source_addr = -1;
    gp0_cmd_source_addr = -1;
    std::memset(gp0_cmd_buf, 0, sizeof gp0_cmd_buf);

    polyline_has_prev = 0;
    polyline_prev_x = polyline_prev_y = 0;
    polyline_prev_c = polyline_color = 0;
    polyline_semi_trans = 0;
    vram_write_x = vram_write_y = vram_write_w = vram_write_h = 0;
    vram_write_col = vram_write_row = 0;
    vram_write_remaining = 0;
    vram_read_x = vram_read_y = vram_read_w = vram_read_h = 0;
    vram_read_col = vram_read_row = 0;
    vram_read_active = 0;

    texpage_x = texpage_y = semi_transparency = texpage_colors = dither_enabled = 0;
    // Dithering is also held by the renderer, so the cleared flag is passed on as well.
    gr_set_dither(0);

    draw_to_display = set_mask_bit = check_mask_bit = texture_disable = 0;
    draw_area_left = draw_area_top = draw_area_right = draw_area_bottom = 0;
    draw_offset_x = draw_offset_y = 0;
    texture_window_value = 0;

    gpu_display_reset();
}

u16 *gpu_get_vram(void)
{
    return &vram[0][0];
}

// ---------------------------------------------------------------------------------------------
// Command table

int gp0_command_word_count(u8 op)
{
    // Each test relies on the ones before it having failed, so the order of the limits matters.
    // The count includes the command word: a textured quad, 0x2C, takes the command, four vertices
    // and four texture words, which makes 9.
    if (op <= 0x01) return 1;
    if (op == 0x02) return 3;
    if (op <= 0x1F) return 1;
    if (op <= 0x23) return 4;
    if (op <= 0x27) return 7;
    if (op <= 0x2B) return 5;
    if (op <= 0x2F) return 9;
    if (op <= 0x33) return 6;
    if (op <= 0x37) return 9;
    if (op <= 0x3B) return 8;
    if (op <= 0x3F) return 12;
    if (op <= 0x47) return 3;
    // Polylines have no fixed length; -1 sends start_command to start_polyline, and a terminator
    // word ends them.
    if (op <= 0x4F) return -1;
    if (op <= 0x57) return 4;
    if (op <= 0x5F) return -1;
    if (op <= 0x63) return 3;
    if (op <= 0x67) return 4;
    if (op <= 0x6B) return 2;
    if (op <= 0x6F) return 3;
    if (op <= 0x73) return 2;
    if (op <= 0x77) return 3;
    if (op <= 0x7B) return 2;
    if (op <= 0x7F) return 3;
    if (op <= 0x9F) return 4;
    if (op <= 0xDF) return 3;
    if (op <= 0xEF) return 1;
    // 0xF0 to 0xFE yield 0, on which start_command halts. 0xFF falls through to a single word.
    if (op <= 0xFE) return 0;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Environment commands

static void exec_texpage(u32 w)
{
    // The fields are stored as raw bit values, not as pixel positions. Of these only dithering is
    // pushed to the renderer at once.
    texpage_x = w & 0xF;
    texpage_y = (w >> 4) & 1;
    semi_transparency = (w >> 5) & 3;
    texpage_colors = (w >> 7) & 3;
    dither_enabled = (w >> 9) & 1;
    gr_set_dither((int)dither_enabled);
    draw_to_display = (w >> 10) & 1;
    // Bit 11 would disable textures on some consoles; this GPU never does.
    texture_disable = 0;
}

// Both corners are sent again whenever either changes, so between an 0xE3 and its 0xE4 the
// renderer works with one new corner and one old one.
static void exec_draw_area_changed(void)
{
    split_trace_note_draw_area();
    gr_set_draw_area((int)draw_area_left, (int)draw_area_top, (int)draw_area_right,
                     (int)draw_area_bottom);
    ws_nw_sync_target();
}

// X is in bits 0-10 and y in bits 11-21, both signed: a y field of 0x7F0 becomes -16. Only y is
// tracked in the statistics.
static void exec_draw_offset(u32 w)
{
    draw_offset_x = sign_extend_11(w & 0x7FF);
    draw_offset_y = sign_extend_11((w >> 11) & 0x7FF);
    g_doff_cnt_this++;
    if (draw_offset_y < g_doff_min_this) g_doff_min_this = draw_offset_y;
    if (draw_offset_y > g_doff_max_this) g_doff_max_this = draw_offset_y;
    gr_set_draw_offset(draw_offset_x, draw_offset_y);
}

static void exec_environment(u8 op, u32 w)
{
    switch (op) {
    case 0xE1: exec_texpage(w); break;
    case 0xE2:
        texture_window_value = w & 0xFFFFF;
        gr_set_texture_window(texture_window_value);
        break;
    case 0xE3:
        draw_area_left = w & 0x3FF;
        draw_area_top = (w >> 10) & 0x3FF;
        exec_draw_area_changed();
        hook_gpu_timeline_note(GPU_TIMELINE_DRAW_AREA, draw_area_left, draw_area_top);
        break;
    case 0xE4:
        draw_area_right = w & 0x3FF;
        draw_area_bottom = (w >> 10) & 0x3FF;
        exec_draw_area_changed();
        break;
    case 0xE5: exec_draw_offset(w); break;
    case 0xE6:
        set_mask_bit = w & 1;
        check_mask_bit = (w >> 1) & 1;
        gr_set_mask_bits((int)set_mask_bit, (int)check_mask_bit);
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// Fill, copy and transfers

static void exec_fill(void)
{
    const u16 colour = gpu_color15(gp0_cmd_buf[0]);
    // The left edge is rounded down to a multiple of 16 by dropping the low four bits, so 0x25
    // becomes 0x20. The draw offset is not added.
    const int x = (int)(gp0_cmd_buf[1] & 0x3F0);
    const int y = (int)((gp0_cmd_buf[1] >> 16) & 0x1FF);
    // The width is rounded up to a multiple of 16: 17 becomes 32, and 1023 becomes 1024. Unlike
    // copies and transfers, a size of zero stays zero here.
    const int w = (int)(((gp0_cmd_buf[2] & 0x3FF) + 15) & ~15u);
    const int h = (int)((gp0_cmd_buf[2] >> 16) & 0x1FF);
    gr_fill_rect(x, y, w, h, colour);
    hook_gpu_timeline_note(GPU_TIMELINE_FILL, (u32)(y << 16 | x), (u32)(h << 16 | w));
    gpu_ws_after_fill(x, y, w, h, colour);
}

// A size field of zero stands for the full extent. With mask 0x3FF, 5 stays 5, while 0 and 0x400
// both give 1024.
static int size_or_max(u32 v, u32 mask, int max)
{
    const int n = (int)(v & mask);
    return n == 0 ? max : n;
}

static void exec_copy(void)
{
    const int sx = (int)(gp0_cmd_buf[1] & 0x3FF), sy = (int)((gp0_cmd_buf[1] >> 16) & 0x1FF);
    const int dx = (int)(gp0_cmd_buf[2] & 0x3FF), dy = (int)((gp0_cmd_buf[2] >> 16) & 0x1FF);
    const int w = size_or_max(gp0_cmd_buf[3], 0x3FF, 1024);
    const int h = size_or_max(gp0_cmd_buf[3] >> 16, 0x1FF, 512);
    // The rectangle is passed on unclipped, so x 1000 with width 1024 reaches the renderer as it
    // stands.
    gr_copy_rect(sx, sy, dx, dy, w, h);
}

static void exec_cpu_to_vram_setup(void)
{
    vram_write_x = (u16)(gp0_cmd_buf[1] & 0x3FF);
    vram_write_y = (u16)((gp0_cmd_buf[1] >> 16) & 0x1FF);
    vram_write_w = (u16)size_or_max(gp0_cmd_buf[2], 0x3FF, 1024);
    vram_write_h = (u16)size_or_max(gp0_cmd_buf[2] >> 16, 0x1FF, 512);
    gr_vram_upload_begin(vram_write_x, vram_write_y, vram_write_w, vram_write_h);
    gpu_debug_a0_begin(vram_write_x, vram_write_y, vram_write_w, vram_write_h);
    vram_write_col = 0;
    vram_write_row = 0;
    // Two pixels travel in each word, and an odd total is rounded up: 3 by 3 is 9 pixels in 5
    // words, the last one carrying a single pixel.
    vram_write_remaining = ((u32)vram_write_w * vram_write_h + 1) / 2;
    // From now on words are pixel data, not commands, until the rectangle is complete or the port
    // is reset.
    gp0_state = kCpuToVram;
}

// Movie streaming and the upload column of a 24-bit display.
static void note_depth24_upload(int x, int y, int w, int h)
{
    if (mdec_recently_active(kMovieRecentFrames)) {
        // A new stream starts with an empty row map; within one stream the rows of successive
        // uploads accumulate.
        if (!s_d24_streaming) std::memset(s_d24_rows, 0, sizeof s_d24_rows);
        for (int i = 0; i < h; i++) s_d24_rows[(y + i) & 511] = 1;
        s_d24_streaming = 1;
    } else {
        s_d24_streaming = 0;
    }
    if (s_d24_present_hold == 0) {
        // The right edge is limited to the width of VRAM: x 960 with width 128 counts as 1024, not
        // 1088. Only the furthest edge is kept.
        const u32 right = (u32)(x + w > 1024 ? 1024 : x + w);
        if (right > s_d24_upload_x1) s_d24_upload_x1 = right;
    }
}

// The pixels are already in vram, so this gathers them back into one contiguous block, wrapping at
// both edges. The renderer thereby receives the result after the mask rules, including pixels that
// were protected, and not the words as sent. The buffer holds 1024 by 512 pixels, the largest
// possible rectangle.
static void commit_cpu_to_vram(void)
{
    const int x = vram_write_x, y = vram_write_y, w = vram_write_w, h = vram_write_h;
    u16 *out = vram_write_pixels;
    for (int row = 0; row < h; row++) {
        const u16 *src = vram[(y + row) & 511];
        for (int col = 0; col < w; col++) *out++ = src[(x + col) & 1023];
    }
    gr_vram_upload_commit(x, y, w, h, vram_write_pixels);
    if (display_depth & 1) note_depth24_upload(x, y, w, h);
    gp0_state = kIdle;
    // The word that completes the rectangle returns from upload_word before the decrement, so the
    // count is still 1 at this point and would make gpu_dma_vram_upload_words report an open
    // transfer.
    vram_write_remaining = 0;
    hook_text_xlate_vram_upload(x, y, w, h);
}

// Stores one pixel of the transfer; returns 1 when it completed the rectangle.
static int store_upload_pixel(u16 pixel)
{
    // Positions wrap: with x 1020 and width 8, the fifth pixel of a row lands in column 0.
    const int dx = (vram_write_x + vram_write_col) & 0x3FF;
    const int dy = (vram_write_y + vram_write_row) & 0x1FF;
    // With mask checking on, a pixel whose bit 15 is set is left alone, but the position still
    // advances so that the following pixels stay aligned.
    if (!(check_mask_bit && (gr_vram_read(dx, dy) & 0x8000))) {
        vram[dy][dx] = set_mask_bit ? (u16)(pixel | 0x8000) : pixel;
        if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(dy);
    }
    if (++vram_write_col == vram_write_w) {
        vram_write_col = 0;
        if (++vram_write_row == vram_write_h) return 1;
    }
    return 0;
}

static void upload_word(u32 word)
{
    gpu_debug_a0_word(word);
    // The low half is the left pixel. If it completes the rectangle, the high half is not
    // evaluated, so the padding of an odd transfer never reaches vram.
    if (store_upload_pixel((u16)word) || store_upload_pixel((u16)(word >> 16))) {
        commit_cpu_to_vram();
        return;
    }
    if (--vram_write_remaining == 0) commit_cpu_to_vram();
}

// gp0_state is left idle: the data leaves through gpu_read_gpuread, so GP0 goes on accepting
// commands meanwhile.
static void exec_vram_to_cpu_setup(void)
{
    vram_read_x = (u16)(gp0_cmd_buf[1] & 0x3FF);
    vram_read_y = (u16)((gp0_cmd_buf[1] >> 16) & 0x1FF);
    vram_read_w = (u16)size_or_max(gp0_cmd_buf[2], 0x3FF, 1024);
    vram_read_h = (u16)size_or_max(gp0_cmd_buf[2] >> 16, 0x1FF, 512);
    vram_read_col = 0;
    vram_read_row = 0;
    vram_read_active = 1;
    gpu_debug_c0_begin(vram_read_x, vram_read_y, vram_read_w, vram_read_h);
}

static u16 read_download_pixel(void)
{
    const u16 p = gr_vram_read((vram_read_x + vram_read_col) & 0x3FF,
                               (vram_read_y + vram_read_row) & 0x1FF);
    if (++vram_read_col == vram_read_w) {
        if (vram_read_row + 1 == vram_read_h) {
            // Column and row are not reset here, so one more read continues to the right of the
            // last pixel. For a 1 by 1 transfer the high half comes from x + 1.
            vram_read_active = 0;
        } else {
            vram_read_row++;
            vram_read_col = 0;
        }
    }
    return p;
}

u32 gpu_read_gpuread(void)
{
    // Outside a transfer the port returns the latched value instead.
    if (!vram_read_active) return gpuread_latch;
    const u32 lo = read_download_pixel();
    // The second half is read even when the first ended the transfer: the pixel to its right.
    const u32 hi = read_download_pixel();
    const u32 word = lo | hi << 16;
    gpu_debug_c0_word(word, !vram_read_active);
    gpuread_data_last = word;
    if (source_gpu_runtime_active()) hook_source_gpu_runtime_read();
    return word;
}

// ---------------------------------------------------------------------------------------------
// Command execution

static void count_command_class(u8 op)
{
    // Opcodes outside these ranges, such as 0x03 to 0x1F or 0xE0, show up only in
    // gp0_opcode_count.
    if (op >= 0x20 && op <= 0x7F) gp0_draw_count++;
    else if (op <= 0x01) gp0_nop_count++;
    else if (op == 0x02) gp0_fill_count++;
    else if (op >= 0x80 && op <= 0xDF) gp0_copy_count++;
    else if (op >= 0xE1 && op <= 0xE6) gp0_env_count++;
}

// The halting test has to precede the line test, because 0x48 to 0x4F lie inside the range 0x40 to
// 0x57. Opcodes that match no branch, such as 0x00, have no effect.
static void gp0_dispatch_command(u8 op)
{
    const u32 w0 = gp0_cmd_buf[0];
    if (op == 0x02) exec_fill();
    else if (op == 0x1F || (op >= 0xF0 && op <= 0xFE) || (op >= 0x48 && op <= 0x4F) ||
             (op >= 0x58 && op <= 0x5F))
        halt_with_command("GPU GP0 unimplemented command 0x%02X (word 0x%08X)", op, w0);
    else if (op >= 0x20 && op <= 0x3F) gp0_exec_polygon(op);
    else if (op >= 0x40 && op <= 0x57) gp0_exec_line(op);
    else if (op >= 0x60 && op <= 0x7F) gp0_exec_rect(op);
    else if (op >= 0x80 && op <= 0x9F) exec_copy();
    else if (op >= 0xA0 && op <= 0xBF) exec_cpu_to_vram_setup();
    else if (op >= 0xC0 && op <= 0xDF) exec_vram_to_cpu_setup();
    else if (op >= 0xE1 && op <= 0xE6) exec_environment(op, w0);
}

// Expects a complete command in gp0_cmd_buf. The counters are raised before the shared-item test,
// so an item dispatched twice still counts once.
void gpu_gp0_execute_command(void)
{
    const u8 op = (u8)(gp0_cmd_buf[0] >> 24);
    gp0_opcode_count[op]++;
    gpu_ws_command_steps(op);
    count_command_class(op);
    if (!gpu_ws_shared_ui_twice(op)) {
        gp0_dispatch_command(op);
        return;
    }
    // A UI item shared by both split-screen views: the widescreen transforms place one copy in each.
    ws_shared_ui_copy = 0;
    gp0_dispatch_command(op);
    ws_shared_ui_copy = 1;
    gp0_dispatch_command(op);
    // -1 marks that no paired copy is being drawn; leaving 1 here would carry over into the next
    // command.
    ws_shared_ui_copy = -1;
}

// Polylines bypass gpu_gp0_execute_command, so their counters are raised here. The command word
// also supplies the first colour, and bit 4 of the opcode picks the state: 0x48 is mono, 0x58 is
// shaded.
static void start_polyline(u8 op, u32 word)
{
    polyline_has_prev = 0;
    polyline_semi_trans = (word >> 25) & 1;
    polyline_color = polyline_prev_c = gpu_color15(word);
    gr_set_semi_transparency((int)polyline_semi_trans, (int)semi_transparency);
    gp0_draw_count++;
    gp0_opcode_count[op]++;
    gp0_state = (op & 0x10) ? kPolyShaded : kPolyMono;
}

static void start_command(u32 word)
{
    const u8 op = (u8)(word >> 24);
    const int n = gp0_command_word_count(op);
    if (n == 0) halt_with_command("GPU GP0 unknown command 0x%02X (word 0x%08X)", op, word);
    if (n < 0) {
        start_polyline(op, word);
        return;
    }
    gp0_cmd_buf[0] = word;
    gp0_cmd_source_addr = gp0_next_source_addr;
    // A one-word command runs at once and the state machine stays idle.
    if (n == 1) {
        gp0_words_collected = gp0_words_needed = 1;
        gpu_gp0_execute_command();
        return;
    }
    gp0_state = kGathering;
    gp0_words_collected = 1;
    gp0_words_needed = n;
}

static void gather_word(u32 word)
{
    gp0_cmd_buf[gp0_words_collected++] = word;
    if (gp0_words_collected >= gp0_words_needed) {
        // Idle must be set before execution, because an upload command switches the state to
        // kCpuToVram; setting it afterwards would make the pixel words look like commands.
        gp0_state = kIdle;
        gpu_gp0_execute_command();
    }
}

// ---------------------------------------------------------------------------------------------
// Polylines

static bool segment_fits(s32 x0, s32 y0, s32 x1, s32 y1)
{
    // A segment from x 0 to 1023 is drawn, one from 0 to 1024 is dropped. The callers still keep
    // the far vertex as the start of the next segment.
    return std::abs(x1 - x0) <= 1023 && std::abs(y1 - y0) <= 511;
}

// Bits 11-15 and 27-31 are ignored. With a draw offset of 10, 10 the word 0x000507FF decodes to
// -1, 5 and comes out as 9, 15.
static void polyline_vertex(u32 word, s32 *x, s32 *y)
{
    *x = sign_extend_11(word & 0x7FF);
    *y = sign_extend_11((word >> 16) & 0x7FF);
    *x += draw_offset_x;
    *y += draw_offset_y;
}

static void store_polyline_vertex(s32 x, s32 y)
{
    polyline_prev_x = x;
    polyline_prev_y = y;
}

static void polyline_mono_word(u32 word)
{
    // The terminator counts only after two vertices; before that, a word with the same bit pattern
    // is taken as coordinates.
    if (polyline_has_prev >= 2 && (word & kPolylineEndMask) == kPolylineEnd) {
        gp0_state = kIdle;
        return;
    }
    s32 x, y;
    polyline_vertex(word, &x, &y);
    if (polyline_has_prev == 0) {
        store_polyline_vertex(x, y);
        polyline_has_prev = 1;
        return;
    }
    if (segment_fits(polyline_prev_x, polyline_prev_y, x, y))
        gr_draw_line(polyline_prev_x, polyline_prev_y, x, y, polyline_color);
    store_polyline_vertex(x, y);
    if (polyline_has_prev == 1) polyline_has_prev = 2;
}

static void polyline_shaded_word(u32 word)
{
    // polyline_has_prev tells which word is due: 0 the first vertex, 1 the second colour, 2 a
    // vertex, 3 a colour or the terminator. A line of three vertices thus runs 0, 1, 2, 3, 2, 3
    // and then ends.
    if (polyline_has_prev == 1 || polyline_has_prev == 3) {
        // The terminator stands in the place of a colour word, so it is not looked for when a
        // vertex is due.
        if (polyline_has_prev == 3 && (word & kPolylineEndMask) == kPolylineEnd) {
            gp0_state = kIdle;
            return;
        }
        polyline_color = gpu_color15(word);
        polyline_has_prev = 2;
        return;
    }
    s32 x, y;
    polyline_vertex(word, &x, &y);
    if (polyline_has_prev == 0) {
        store_polyline_vertex(x, y);
        polyline_prev_c = polyline_color;
        polyline_has_prev = 1;
        return;
    }
    if (segment_fits(polyline_prev_x, polyline_prev_y, x, y))
        gr_draw_shaded_line(polyline_prev_x, polyline_prev_y, polyline_prev_c, x, y,
                            polyline_color);
    store_polyline_vertex(x, y);
    // The end colour of this segment becomes the start colour of the next, even when the segment
    // was too long to draw.
    polyline_prev_c = polyline_color;
    polyline_has_prev = 3;
}

// ---------------------------------------------------------------------------------------------
// The port

void gpu_gp0_handle_word(u32 word)
{
    // Counts every word that reaches the state machine, parameters and pixel data included.
    gp0_write_count++;
    switch (gp0_state) {
    case kIdle: start_command(word); break;
    case kGathering: gather_word(word); break;
    case kCpuToVram: upload_word(word); break;
    case kPolyMono: polyline_mono_word(word); break;
    case kPolyShaded: polyline_shaded_word(word); break;
    default: break;
    }
}

void gpu_write_gp0(u32 word)
{
    // The previous phase is put back at the end, so the caller's phase survives the write.
    const u32 saved_phase = g_exec_phase;
    psx_exec_phase_store(kExecPhaseGpu);
    // The timing runtime takes precedence over the queue; with neither in use the word is executed
    // immediately.
    if (source_gpu_runtime_active()) hook_source_gpu_runtime_gp0(word);
    else if (source_gpu_queue_enabled) gpu_queue_enqueue(word);
    else gpu_gp0_handle_word(word);
    psx_exec_phase_store(saved_phase);
}

void gpu_set_gp0_source(u32 address)
{
    gp0_next_source_addr = (s32)address;
}

void gpu_set_gp0_linked_list_node(u32, u32 word_count)
{
    if (word_count == 0) gp0_ot_rank = (u16)(gp0_ot_rank + 1);
}

u32 gpu_dma_vram_upload_words(void)
{
    return vram_write_remaining;
}

int gpu_dma_source_ll_ready(void)
{
    // Any answer but -2 from the runtime is final; -2 hands the decision to the state checks
    // below.
    const int service = hook_source_gpu_runtime_ready();
    if (service != -2) return service;
    if (source_ll_incomplete_terminator || vram_read_active) return -1;
    if (gp0_state == kIdle) return 1;
    // A mono polyline with fewer than two vertices is outside the profile; from the second vertex
    // on it reports a stall.
    if (gp0_state == kPolyMono) return polyline_has_prev < 2 ? -1 : 0;
    return -1;
}

// GP1 01h: drop whatever the state machine was gathering.
void gpu_command_buffer_reset(void)
{
    // The renderer's upload is closed without a commit, though pixels already stored in vram stay
    // there. An active VRAM-to-CPU read is not cancelled.
    if (gp0_state == kCpuToVram) gr_vram_upload_set_open(0);
    gp0_state = kIdle;
    gp0_words_collected = 0;
    gp0_words_needed = 0;
    vram_write_remaining = 0;
}

void gpu_get_gp0_stats(u64 *nop, u64 *fill, u64 *draw, u64 *env, u64 *copy)
{
    *nop = gp0_nop_count;
    *fill = gp0_fill_count;
    *draw = gp0_draw_count;
    *env = gp0_env_count;
    *copy = gp0_copy_count;
}

u64 gpu_get_gp0_count(void)
{
    return gp0_write_count;
}

u32 gpu_get_opcode_count(u32 opcode)
{
    return gp0_opcode_count[opcode & 0xFF];
}

void gpu_get_draw_offset_stats(s32 *min_y, s32 *max_y, u32 *count)
{
    // Reports the _last set, not the running one. Any of the pointers may be null.
    if (min_y) *min_y = g_doff_min_last;
    if (max_y) *max_y = g_doff_max_last;
    if (count) *count = static_cast<u32>(g_doff_cnt_last);
}
