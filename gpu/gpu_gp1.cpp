// The GPU's control side: the GP1 port, GPUSTAT, the display state and the description of the
// displayed picture that every presenter reads.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core_hooks.h"
#include "core/event_ring.h"
#include "core/interrupts.h"
#include "core/psx_video_timing.h"
#include "core/reference_gpu_port.h"
#include "gpu/gpu.h"
#include "gpu/gpu_hooks.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_source.h"
#include "gpu/gpu_widescreen.h"

// Decodes GP1 words into the display registers, builds GPUSTAT and derives the geometry of the
// displayed picture. A write enters through gpu_write_gp1, which passes the word to the source
// runtime and the raster before the command changes any register here. The registers are globals
// shared with the other GPU code, and the status and display descriptions are computed from them
// on each call, so a change shows at the next read. Changes of colour depth or of the 24-bit
// picture height also discard progress kept for streaming movies.
u32 display_area_x, display_area_y;
u32 h_display_x1 = 512, h_display_x2 = 3072, v_display_y1 = 16, v_display_y2 = 256;
u32 hres1, hres2, vres, video_mode, display_depth, vertical_interlace, reverse_flag;
u32 display_disabled = 1, dma_direction, irq1_flag, lcf, interlace_field;
u32 gpuread_latch, gpuread_data_last;
u32 gpustat_poll_count;
u64 g_pollhack_vblank_count;

// Exclusive right edge, as a VRAM column, of the 24-bit upload; 0 means that none is known.
u32 s_d24_upload_x1;
u32 s_d24_streaming;
// One mark per VRAM row; while a movie streams, a row with a zero mark is presented black.
u8 s_d24_rows[512];
u32 s_d24_prev_disp_h;
u32 s_d24_present_hold;
u32 s_d24_present_skip;
u32 s_d24_crop;

// Distinct display start columns, oldest first; ws_fb_n says how many of the four are filled.
u32 ws_fb_base[4];
int ws_fb_n;

namespace {

constexpr int kPollsPerFallbackVblank = 1000;
constexpr u32 kStatReadyForCommand = 1u << 26;
constexpr u32 kStatReadyForDma = 1u << 28;

const int hres_lut[4] = {256, 320, 512, 640};
const int cyc_lut[4] = {10, 8, 5, 4};

// Kept apart from video_mode because gpu_display_reset sets that to 0;
// gpu_apply_power_on_video_mode brings this value back.
u32 s_power_on_video_mode;
// PSX_POLLHACK_VBLANK: -1 not read yet, 0 off, 1 on.
int s_pollhack_env = -1;

[[noreturn]] void halt_unknown_gp1(u32 cmd, u32 word)
{
    char text[96];
    std::snprintf(text, sizeof text, "GPU GP1 unknown command 0x%02X (word 0x%08X)", cmd, word);
    hook_psx_fatal_halt(text);
}

bool is_480_line_mode(void)
{
    // Both bits are needed: vres without interlace does not double any height.
    return vertical_interlace && vres;
}

void depth24_restart_and_hold(void)
{
    s_d24_upload_x1 = 0;
    s_d24_present_hold = 3;
}

// ---- GP1 commands ----

void gp1_display_enable(u32 word)
{
    const u32 turning_off = word & 1;
    // Tests the old display_disabled, so it must run before the store below: only a change from on
    // to off clears the margins, not a repeated off command.
    if (ws_clear_reveal && turning_off && !display_disabled && ws_mode == 2 && ws_fb_n > 0)
        for (int i = 0; i < ws_fb_n; i++) gr_wide_clear_margins((int)ws_fb_base[i], 0, 512, 0, 3);
    display_disabled = turning_off;
}

void remember_display_buffer(u32 x)
{
    // A known column keeps its place, so switching between buffers does not push out the others.
    // When the list is full the oldest goes: 0, 320, 640, 512 followed by 256 becomes 320, 640,
    // 512, 256.
    for (int i = 0; i < ws_fb_n; i++)
        if (ws_fb_base[i] == x) return;
    if (ws_fb_n == 4) {
        std::memmove(&ws_fb_base[0], &ws_fb_base[1], 3 * sizeof ws_fb_base[0]);
        ws_fb_base[3] = x;
    } else {
        ws_fb_base[ws_fb_n++] = x;
    }
}

void gp1_display_start(u32 word)
{
    // Ten bits of column, then nine bits of row: 0x05040140 selects column 320, row 256.
    display_area_x = word & 0x3FF;
    display_area_y = (word >> 10) & 0x1FF;
    remember_display_buffer(display_area_x);
    hook_gpu_timeline_note(GPU_TIMELINE_DISPLAY_START, display_area_x, display_area_y);
}

void gp1_vertical_range(u32 word)
{
    const u32 y1 = word & 0x3FF, y2 = (word >> 10) & 0x3FF;
    if (y1 < y2) {
        const u32 h = y2 - y1;
        // Only the height matters: moving 16..256 to 20..260 keeps 240 lines and the upload edge,
        // while a different height restarts it. An empty or reversed range restarts it too but
        // leaves s_d24_prev_disp_h alone, so the next valid range is compared with the last valid
        // height.
        if (display_depth == 1 && s_d24_prev_disp_h != 0 && h != s_d24_prev_disp_h)
            depth24_restart_and_hold();
        s_d24_prev_disp_h = h;
    } else if (display_depth == 1 && s_d24_prev_disp_h != 0) {
        depth24_restart_and_hold();
    }
    v_display_y1 = y1;
    v_display_y2 = y2;
}

void gp1_display_mode(u32 word)
{
    hres1 = word & 3;
    vres = (word >> 2) & 1;
    video_mode = (word >> 3) & 1;
    psx_video_timing_set_pal((int)video_mode);
    const u32 depth = (word >> 4) & 1;
    // Must be compared before display_depth is stored. Upload progress recorded under one depth
    // says nothing about a picture in the other, so a real change drops it, while rewriting the
    // same mode keeps it.
    if (depth != display_depth) {
        s_d24_upload_x1 = 0;
        s_d24_streaming = 0;
        std::memset(s_d24_rows, 0, sizeof s_d24_rows);
    }
    display_depth = depth;
    vertical_interlace = (word >> 5) & 1;
    if (!vertical_interlace) interlace_field = 0;
    hres2 = (word >> 6) & 1;
    reverse_flag = (word >> 7) & 1;
    gr_display_mode_changed(nullptr);
}

void gp1_gpu_info(u32 word)
{
    // The register queries replace only the low 20 bits, or 22 for the drawing offset, and keep
    // the upper bits of the previous answer. Selectors outside the listed cases return early and
    // leave both the latch and that previous answer untouched.
    const u32 old = gpuread_data_last;
    u32 v;
    switch (word & 0xF) {
    case 2: v = (old & 0xFFF00000u) | (texture_window_value & 0xFFFFF); break;
    case 3: v = (old & 0xFFF00000u) | (draw_area_top << 10) | draw_area_left; break;
    case 4: v = (old & 0xFFF00000u) | (draw_area_bottom << 10) | draw_area_right; break;
    case 5:
        // Packs the signed offsets as 11-bit two's complement fields: x = -1 and y = 16 give 0x7FF
        // | 0x8000 = 0x87FF.
        v = (old & 0xFFC00000u) | ((u32)draw_offset_x & 0x7FF) |
            (((u32)draw_offset_y << 11) & 0x3FF800);
        break;
    case 7: v = 2; break;
    case 8: v = 0; break;
    default: return;
    }
    gpuread_latch = v;
    gpuread_data_last = v;
}

// ---- GPUSTAT ----

void poll_fallback(void)
{
    // Acts on each 1000th counted poll. The environment is read the first time that happens and
    // the answer is cached until gpu_reset_switches sets it back to -1. When the switch is on, lcf
    // flips and an interrupt is raised, so a guest loop that polls the status sees it change.
    if (++gpustat_poll_count < kPollsPerFallbackVblank) return;
    gpustat_poll_count = 0;
    if (s_pollhack_env < 0) {
        const char *v = std::getenv("PSX_POLLHACK_VBLANK");
        s_pollhack_env = v && v[0] == '1';
    }
    if (!s_pollhack_env) return;
    g_pollhack_vblank_count++;
    lcf ^= 1;
    psx_irq_raise(0, 0);
    event_ring_record_aux(EVR_DEQ, 16, 0xFFFFFFFFu);
}

u32 odd_line_bit(void)
{
    if (!is_480_line_mode()) return lcf;
    const u64 lines = video_mode ? 314 : 263;
    const u64 a = v_display_y1 < lines ? v_display_y1 : lines;
    const u64 b = v_display_y2 < lines ? v_display_y2 : lines;
    // Lines outside the displayed range. The defaults 16..256 with 263 lines leave 23, so the bit
    // reads 0 for the first 23/263 of the period after VBlank and lcf afterwards. An empty range
    // counts every line as blank.
    const u64 blank = a < b ? lines - (b - a) : lines;
    const u64 since = interrupts_get_cycles_since_vblank();
    // Cross-multiplied in 64 bits, which compares the two fractions without the rounding of a
    // division.
    return since * lines >= (u64)g_psx_vblank_cycles * blank ? lcf : 0;
}

u32 compose_status(void)
{
    // The fields are shifted without masking, so each register must already be within its bit
    // width or it would spill into its neighbours.
    u32 s = texpage_x | texpage_y << 4 | semi_transparency << 5 | texpage_colors << 7 |
            dither_enabled << 9 | draw_to_display << 10 | set_mask_bit << 11 |
            check_mask_bit << 12 | interlace_field << 13 | reverse_flag << 14 |
            texture_disable << 15 | hres2 << 16 | hres1 << 17 | vres << 19 | video_mode << 20 |
            display_depth << 21 | vertical_interlace << 22 | display_disabled << 23 |
            irq1_flag << 24;
    // Simple form of the DMA request bit: any direction other than 0 sets it, and both ready bits
    // are set as well. gpu_read_gpustat replaces bits 25 to 28 when the queue model or the source
    // runtime is in use.
    if (dma_direction != 0) s |= 1u << 25;
    s |= kStatReadyForCommand;
    s |= (u32)vram_read_active << 27;
    s |= kStatReadyForDma;
    s |= dma_direction << 29;
    s |= odd_line_bit() << 31;
    return s;
}

u32 fifo_model_bits(u32 s)
{
    // Rebuilds bits 25 to 28 from the queue. Waiting words leave both ready bits clear. An empty
    // queue gives both when the budget is not negative and gp0_state is 0; with a negative budget
    // in state 0, or in state 2, only the DMA bit is set.
    s &= ~(0xFu << 25);
    if (gpu_queue.count == 0) {
        if (gpu_queue.budget >= 0 && gp0_state == 0) s |= kStatReadyForCommand | kStatReadyForDma;
        else if (gp0_state == 0 || gp0_state == 2) s |= kStatReadyForDma;
    }
    s |= (u32)vram_read_active << 27;
    // Comes after the ready bits because direction 2 copies bit 28. Direction 1 asks while fewer
    // than 16 words are queued, and direction 3 while a VRAM read is active.
    const bool request = (dma_direction == 1 && gpu_queue.count < 16) ||
                         (dma_direction == 2 && (s & kStatReadyForDma)) ||
                         (dma_direction == 3 && vram_read_active);
    if (request) s |= 1u << 25;
    return s;
}

} // namespace

// ---------------------------------------------------------------------------------------------

void gpu_reset_switches(void) { s_pollhack_env = -1; }

void gpu_display_reset(void)
{
    display_area_x = display_area_y = 0;
    h_display_x1 = 512;
    h_display_x2 = 3072;
    v_display_y1 = 16;
    v_display_y2 = 256;
    hres1 = hres2 = vres = video_mode = display_depth = vertical_interlace = reverse_flag = 0;
    display_disabled = 1;
    dma_direction = irq1_flag = lcf = interlace_field = 0;
    // Leaves the timing at the non-PAL standard, so a caller that wants the configured one must
    // call gpu_apply_power_on_video_mode afterwards. The remembered display buffers and the crop
    // setting are not touched.
    psx_video_timing_set_pal(0);
    gpuread_latch = gpuread_data_last = 0;
    gpustat_poll_count = 0;
    s_d24_upload_x1 = s_d24_streaming = s_d24_prev_disp_h = 0;
    s_d24_present_hold = s_d24_present_skip = 0;
    std::memset(s_d24_rows, 0, sizeof s_d24_rows);
    gr_display_mode_changed(nullptr);
}

void gpu_apply_power_on_video_mode(void)
{
    video_mode = s_power_on_video_mode;
    psx_video_timing_set_pal((int)video_mode);
}

void gpu_write_gp1(u32 word)
{
    // Bits 30 and 31 are ignored, so a top byte of 0x43 acts as command 0x03.
    const u32 cmd = (word >> 24) & 0x3F;
    // Sampled before the runtime receives the word, so the reset case below acts on the state from
    // before this command.
    const bool service_active = source_gpu_runtime_active() != 0;
    hook_source_gpu_runtime_gp1(word);
    interrupts_raster_gp1(word);
    if (source_gpu_queue_enabled && cmd <= 1) gpu_source_queue_reset();

    // Queries change no display register, so they return without syncing the wide surface.
    if (cmd >= 0x10 && cmd <= 0x1F) {
        gp1_gpu_info(word);
        return;
    }
    switch (cmd) {
    case 0x00:
        gpu_reset_state(0);
        if (service_active) gr_source_texture_control(4, 0);
        break;
    case 0x01: gpu_command_buffer_reset(); break;
    case 0x02: irq1_flag = 0; break;
    case 0x03: gp1_display_enable(word); break;
    case 0x04: dma_direction = word & 3; break;
    case 0x05: gp1_display_start(word); break;
    case 0x06:
        h_display_x1 = word & 0xFFF;
        h_display_x2 = (word >> 12) & 0xFFF;
        break;
    case 0x07: gp1_vertical_range(word); break;
    case 0x08: gp1_display_mode(word); break;
    default: halt_unknown_gp1(cmd, word);
    }
    // The wide surface follows the displayed rectangle: its enable, origin, ranges and mode.
    if (cmd == 0x03 || (cmd >= 0x05 && cmd <= 0x08)) ws_nw_sync_target();
}

u32 gpu_read_gpustat(void)
{
    poll_fallback();
    u32 s = compose_status();
    u32 raster = 0;
    // When the raster supplies a status, its bits 31 and 13 take the place of lcf and
    // interlace_field.
    if (interrupts_raster_gpu_status(&raster))
        s = (s & ~((1u << 31) | (1u << 13))) | (raster & ((1u << 31) | (1u << 13)));
    s |= kStatReadyForDma;
    const bool service = source_gpu_runtime_active() != 0;
    if (source_gpu_queue_enabled && !service) s = fifo_model_bits(s);
    // The source runtime has the last word on bits 25 to 28; the queue model is skipped while it
    // is active.
    if (service) s = (s & ~(0xFu << 25)) | (hook_source_gpu_runtime_status_bits() & (0xFu << 25));
    return s;
}

// ---------------------------------------------------------------------------------------------
// Display information

namespace {

// The displayed lines after clamping to the standard's window: h lines starting origin lines below
// its top, with skip source lines cut off above. offset is the distance of their centre from the
// nominal centre, and frame the full frame height. valid is false when no usable range exists, and
// offset then counts as 0.
struct VerticalRange {
    int h, origin, skip, offset, frame;
    bool valid;
};

int display_width(void)
{
    const int nominal = hres2 ? 368 : hres_lut[hres1 & 3];
    const int divider = hres2 ? 7 : cyc_lut[hres1 & 3];
    if (h_display_x2 <= h_display_x1) return nominal < 640 ? nominal : 640;
    // Converts the range to pixels and rounds to a multiple of 4: 512..3072 with divider 8 gives
    // 320, and a quotient of 319 also becomes 320. With hres2 the divider 7 gives 365, rounded to
    // 364. An empty range falls back to the nominal width, and no result exceeds 640.
    const int w = (int)(((h_display_x2 - h_display_x1) / (u32)divider + 2) & ~3u);
    if (w == 0) return 4;
    return w < 640 ? w : 640;
}

VerticalRange vertical_range(void)
{
    const bool pal = video_mode & 1;
    const int first = pal ? 20 : 16, last = pal ? 308 : 256;
    // Twice the centre line, to match c1 + c2 below; the default range 16..256 sums to 272 and so
    // has offset 0.
    const int centre2 = pal ? 326 : 272;
    const int frame = (pal ? 288 : 240) * (is_480_line_mode() ? 2 : 1);
    VerticalRange r{0, 0, 0, 0, frame, false};
    // An empty or reversed range is described as 240 lines in a 240-line frame, or 480 when
    // interlaced, whichever standard is set.
    if (v_display_y2 <= v_display_y1) {
        r.h = 240;
        r.frame = is_480_line_mode() ? 480 : 240;
        return r;
    }
    const int y1 = (int)v_display_y1, y2 = (int)v_display_y2;
    // Example for the non-PAL window: 10..250 is clamped to 16..250, giving h 234, origin 0, skip
    // 6 and offset (266 - 272) / 2 = -3. A range wholly outside, such as 260..300, collapses to h
    // 0 and stays invalid.
    const int c1 = y1 < first ? first : (y1 > last ? last : y1);
    const int c2 = y2 < first ? first : (y2 > last ? last : y2);
    if (c1 >= c2) return r;
    r.h = c2 - c1;
    r.origin = c1 - first;
    r.skip = y1 < first ? first - y1 : 0;
    r.offset = (c1 + c2 - centre2) / 2;
    r.valid = true;
    return r;
}

void fill_15bit_heights(GpuDisplayInfo *info, const VerticalRange &r)
{
    int height = r.h;
    if (is_480_line_mode()) {
        height *= 2;
        // VRAM has 512 rows, so a doubled height stops there.
        if (height > 512) height = 512;
    }
    info->height = height;
    info->screen_height = height;
    info->screen_origin_y = 0;
    info->skip_y = 0;
}

void fill_24bit_heights(GpuDisplayInfo *info, VerticalRange r)
{
    // r is a copy, so doubling it leaves the caller's range intact. frame is not doubled here
    // because vertical_range has already done so.
    if (is_480_line_mode()) {
        r.h *= 2;
        r.origin *= 2;
        r.skip *= 2;
    }
    const int origin = r.origin < r.frame ? r.origin : r.frame;
    int visible = 0;
    if (origin < r.frame) visible = r.frame - origin < r.h ? r.frame - origin : r.h;
    info->height = visible;
    info->screen_height = r.frame;
    info->screen_origin_y = origin;
    info->skip_y = r.skip;
    if (s_d24_crop && visible != 0) {
        info->screen_height = visible;
        info->screen_origin_y = 0;
    }
}

} // namespace

void gpu_get_display_info(GpuDisplayInfo *info)
{
    info->display_x = (s32)display_area_x;
    info->display_y = (s32)display_area_y;
    info->depth24 = (s32)(display_depth & 1);
    info->disabled = (s32)display_disabled;
    info->width = display_width();
    const VerticalRange r = vertical_range();
    if (info->depth24) fill_24bit_heights(info, r);
    else fill_15bit_heights(info, r);
    const int offset = r.valid ? r.offset : 0;
    info->screen_offset_y = is_480_line_mode() ? offset * 2 : offset;
}

void gpu_get_crtc_debug(u32 *x1, u32 *x2, s32 *y1, u32 *y2, s32 *h1, s32 *h2)
{
    if (x1) *x1 = h_display_x1;
    if (x2) *x2 = h_display_x2;
    if (y1) *y1 = (s32)v_display_y1;
    if (y2) *y2 = v_display_y2;
    if (h1) *h1 = (s32)hres1;
    if (h2) *h2 = (s32)hres2;
}

int gpu_video_standard_is_pal(void)
{
    return (int)(video_mode & 1);
}

int gpu_display_is_interlaced(void)
{
    return (int)(vertical_interlace & 1);
}

int gpu_raster_skipped_row(void)
{
    // Returns the parity of the rows to skip, or -1 when no row is skipped. Rows are skipped only
    // in 480-line mode while drawing to the displayed field is off; lcf 1 with display_area_y 0
    // gives 1.
    if (vertical_interlace && vres && !draw_to_display) return (int)((lcf + display_area_y) & 1);
    return -1;
}

void gpu_observer_video_state(GpuObserverVideoState *out)
{
    // Same bit positions as gp1_display_mode reads, without the reverse flag in bit 7.
    out->mode_bits = (hres1 & 3) | vres << 2 | video_mode << 3 | display_depth << 4 |
                     vertical_interlace << 5 | hres2 << 6;
    out->v_display_y1 = v_display_y1;
    out->v_display_y2 = v_display_y2;
    out->interlace_field = interlace_field;
    out->lcf = lcf;
}

void gpu_set_power_on_video_mode(int pal)
{
    // Any nonzero value counts as PAL. The choice takes effect at once and is also kept for later
    // resets.
    s_power_on_video_mode = pal != 0;
    video_mode = s_power_on_video_mode;
    psx_video_timing_set_pal((int)video_mode);
}
