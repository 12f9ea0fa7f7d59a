// The reference-timing GPU service: the NTSC raster, the service clock that runs GPU and DMA
// service steps, GP0 intake and GP1, readiness and the scheduler's queries.
#include "states/source_gpu_runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/dma.h"
#include "core/dma_source.h"
#include "core/interrupts.h"
#include "core/profile_stop.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "states/boot_state_sections.h"
#include "states/source_cpu_boundary.h"
#include "states/source_gpu_service_internal.h"


namespace source_gpu {

namespace {

// GPU clocks in the blank phase of a line. With the 3212 or 3213 of the visible phase, a line
// lasts 3412 or 3413 clocks, about 2152 CPU cycles.
constexpr u32 kHorizontalBlank = 200;

void cold_raster(SourceRasterClock &r)
{
    r = SourceRasterClock{};
    r.remaining = 3212;
    r.lines = 263;
    r.start = 16;
    r.end = 256;
    r.blank = 1;
}

// The state of a cold start, also held while the service is off, so that a flag raised without
// the cold start still finds a consistent clock.
Service cold_service()
{
    Service s{};
    s.command.interlace_draw_allowed = 1;
    cold_raster(s.clock.raster);
    cold_raster(s.draw_raster);
    s.clock.gpu_due = kStepSpacing;
    s.clock.dma_due = kStepSpacing;
    s.return_clock = s.clock;
    s.return_command = s.command;
    return s;
}

// Gives the line read out now and steps y_offset for the next one. In 480-line interlace each step
// skips a line and the field picks the parity: y_start 0 and field 1 read 1, 3, 5, while the other
// modes read 0, 1, 2. Results wrap at 512 lines.
void display_line(SourceRasterClock &r, bool i480)
{
    r.readout_y = i480 ? (r.y_start + (u32)r.readout_field + 2 * r.y_offset) & 511 : (r.y_start + r.y_offset) & 511;
    r.y_offset = (r.y_offset + 1) & 511;
}

// Enters the next scanline at event_cycle, the cycle advance_raster worked out for the end of the
// old one. Visible phases alternate between 3212 and 3213 clocks through line_parity.
void new_line(SourceRasterClock &r, u64 event_cycle)
{
    r.line_phase = 0;
    r.line_parity ^= 1;
    r.remaining = 3213 - r.line_parity;
    u32 n = r.scanline + 1;
    // The field flips on entering the last line, one line before the wrap, so that the new frame's
    // length can follow from it: with mode bit 5 set, frames alternate between 263 and 262 lines;
    // without it the field stays 0 and each frame has 263.
    if (n == r.lines - 1) r.field = (r.mode & 0x20) ? r.field ^ 1 : 0;
    if (n >= r.lines) {
        n = 0;
        r.lines = 263 - r.field;
    }
    r.scanline = n;
    const bool i480 = interlaced_480(r.mode);
    if (r.scanline == r.end && r.blank == 0) {
        r.readout_field = i480 ? (s32)(r.field ^ 1) : 0;
        r.y_offset = 0;
        r.readout_y = r.y_start;
        // An empty range (end equal to start) has no blank to enter: the readout restarts from
        // offset 0 and no vertical blank is counted.
        if (r.end != r.start) {
            r.blank = 1;
            r.vblank_cycle = event_cycle;
            r.vblank_count += 1;
        } else {
            display_line(r, i480);
        }
    } else if (r.scanline == r.end && r.blank == 1 && r.end != r.start) {
        // Already blank, so the end line must not count a second vertical blank. With end equal to
        // start this case is passed over, and the next one opens the display.
        r.readout_y = r.y_start;
    } else if (r.scanline == r.start) {
        r.blank = 0;
        display_line(r, i480);
    } else if (r.blank == 0) {
        display_line(r, i480);
    } else {
        r.readout_y = r.y_start;
    }
}

void check_frame_request(ClockState &c, u32 line_before, u32 blank_before)
{
    const SourceRasterClock &r = c.raster;
    if (r.scanline == line_before) return;
    if (r.scanline == 0) {
        c.line0_seen = 1;
        return;
    }
    const bool blank_began = blank_before == 0 && r.blank == 1 && r.scanline >= 232;
    if (!c.line0_seen || !(blank_began || r.scanline == 256 || r.scanline == r.lines - 1)) return;
    // The earliest request stands until the frame return takes it; a later closing line must not
    // move its cycle.
    if (c.frame_request_pending) return;
    c.frame_request_pending = 1;
    c.frame_request = r.raster_cycle;
}

// Moves the service raster and service_cycle together; the two must stay equal, and a snapshot in
// which they differ is refused. The line and blank are noted first because check_frame_request
// looks for a change in them.
void advance_service_raster(ClockState &c, u64 cycle)
{
    const u32 line_before = c.raster.scanline, blank_before = c.raster.blank;
    advance_raster(c.raster, cycle, false);
    check_frame_request(c, line_before, blank_before);
    c.service_cycle = cycle;
}

// The sink's answer is the cost of the command, charged to the budget, which may go below zero.
// Without a sink, commands cost nothing.
void hand_to_sink(CommandState &c)
{
    if (c.dispatch.kind != 0 && g_service.sink) c.budget -= g_service.sink(&c.dispatch);
}

// Earns 2 units per CPU cycle up to kBudgetCap: a debt of -100 becomes 156 after 128 cycles, and
// 256 rather than 300 after 200. A budget already over the cap is kept, not cut. The sum is taken
// in 64 bits so that a long gap cannot overflow it.
void accrue_budget(CommandState &c, u64 cycle)
{
    const s64 grown = (s64)c.budget + 2 * (s64)(cycle - c.command_clock);
    if (grown > kBudgetCap) c.budget = c.budget > kBudgetCap ? c.budget : kBudgetCap;
    else c.budget = (s32)grown;
    c.command_clock = cycle;
}

void update_skip_parity()
{
    g_service.command.skip_parity = (g_service.draw_raster.y_start + (u32)g_service.draw_raster.readout_field) & 1;
}

// One service step: earn budget, take at most one command step through process_one, bring the draw
// raster to the cycle, then run the DMA service for the DMA kinds. DMA goes last so that it meets
// the command state and raster of this cycle.
void service_step(u64 cycle, StepKind kind)
{
    CommandState &c = g_service.command;
    if (c.error != kNoError) fatal("unsupported command service");
    if (cycle < c.command_clock) {
        c.error = kTimeReversed;
        fatal("unsupported command service");
    }
    c.dispatch.kind = 0;
    // A second step at the same cycle earns nothing and takes no command, so a GPU and a DMA step
    // that fall together call process_one only once.
    if (cycle > c.command_clock) {
        accrue_budget(c, cycle);
        process_one(c);
        if (c.error != kNoError) fatal("unsupported command service");
        hand_to_sink(c);
    }
    c.dispatch.kind = 0;
    advance_raster(g_service.draw_raster, cycle, true);
    update_skip_parity();
    if (kind == kDmaDue || kind == kDmaWrite) dma_source_gpu_service_at(cycle);
}

// The next GPU step falls on the end of the line phase when that is nearer than 128 cycles, so
// lines begin on a step. It counts from service_cycle, which must already stand at the step just
// run.
void next_gpu_due(ClockState &c)
{
    c.gpu_due = c.service_cycle + std::min(phase_end(c.raster), kStepSpacing);
}

// Runs every GPU and DMA service step due up to the cycle; the GPU step goes first on a tie.
void service_to(u64 cycle)
{
    ClockState &c = g_service.clock;
    for (;;) {
        const u64 next = std::min(c.gpu_due, c.dma_due);
        // Strictly less: a step due exactly at the cycle is run before returning, which leaves
        // both due times ahead of service_cycle. From a cold start, a call for cycle 300 steps at
        // 128 and 256, then moves only the service raster to 300.
        if (cycle < next) {
            advance_service_raster(c, cycle);
            return;
        }
        advance_service_raster(c, next);
        if (next >= c.gpu_due) {
            service_step(next, kGpuDue);
            next_gpu_due(c);
        }
        if (next >= c.dma_due) {
            service_step(next, kDmaDue);
            c.dma_due = next + kStepSpacing;
        }
    }
}

void service_to_now(const char *reversed_message)
{
    const u64 cycle = now();
    if (cycle < g_service.clock.service_cycle) fatal(reversed_message);
    service_to(cycle);
}

bool immediate_word(u32 op) { return op == 0x00 || (op >= 0x03 && op <= 0x1E); }

// Opcodes that may open a command. Immediate words are not listed: gp0_intake sends them straight
// on when the queue is empty and admits them separately when it is not.
bool admitted_start(u32 op)
{
    return op == 0x01 || op == 0x02 || (op >= 0x20 && op <= 0x80) || op == 0xA0 || op == 0xC0 ||
           (op >= 0xE1 && op <= 0xE6);
}

// Takes E3h, E4h or, as the default, E5h; the caller admits no other word. Clip corners are
// unsigned 10-bit pairs, offsets signed 11-bit pairs, so an offset field of 7FFh is -1 and 400h is
// -1024.
void apply_area_word(CommandState &c, u32 word)
{
    switch (word >> 24) {
    case 0xE3:
        c.clip_x0 = (s32)(word & 0x3FF);
        c.clip_y0 = (s32)((word >> 10) & 0x3FF);
        break;
    case 0xE4:
        c.clip_x1 = (s32)(word & 0x3FF);
        c.clip_y1 = (s32)((word >> 10) & 0x3FF);
        break;
    default:
        c.offset_x = sign11(word);
        c.offset_y = sign11(word >> 11);
        break;
    }
}

// Sends a one-word command past the queue. Callers use it only while the queue is empty, or the
// word would overtake commands sent before it.
void dispatch_single(CommandState &c, u32 word)
{
    c.dispatch.kind = 1;
    c.dispatch.word_count = 1;
    c.dispatch.words[0] = word;
    hand_to_sink(c);
}

// True when the words queued end inside a command that still needs more.
bool last_command_incomplete(const CommandState &c)
{
    u32 index = 0;
    while (index < c.queued) {
        // A count of 0 means the length is not known yet, which counts as incomplete. A command
        // that ends exactly on the last queued word is complete.
        const u32 words = queued_command_words(c, index);
        if (words == 0 || index + words > c.queued) return true;
        index += words;
    }
    return false;
}

bool textured_or_variable_rectangle(u32 op) { return (op & 0x04) || ((op >> 3) & 3) == 0; }

// Words counted against the 16-word limit. While the budget is in debt, some heads are counted
// short by one or two words, so the queue can hold more than 16: with 02h at the head, 17 queued
// words count as 15 and one more is admitted, after which 18 count as 16 and the next overflows.
// The queue must not be empty, since its first word is read and one is subtracted.
u32 occupancy(const CommandState &c)
{
    if (c.budget >= 0) return c.queued;
    const u32 head = c.queue[0] >> 24;
    if (head >= 0x20 && head <= 0x5F) return c.queued;
    if (head == 0x02 || (head >= 0x60 && head <= 0x7F && textured_or_variable_rectangle(head)))
        return c.queued - std::min(c.queued, 2u);
    return c.queued - 1;
}

[[noreturn]] void reject(u32 word)
{
    std::fprintf(stderr, "[source-gpu-service] rejected incoming GP0=%08X error=%u\n", word, g_service.command.error);
    fatal("unsupported GP0 word");
}

void print_first_quad(const CommandState &c)
{
    std::fprintf(stderr,
                 "[source-gpu-service] first quad at %llu; budget=%d phase=%u queued=%u clip=%d,%d..%d,%d "
                 "offset=%d,%d mode=%02X mask=%u\n",
                 (unsigned long long)now(), c.budget, c.phase, c.queued, c.clip_x0, c.clip_y0, c.clip_x1,
                 c.clip_y1, c.offset_x, c.offset_y, c.display_mode, c.mask_bits);
}

// Queues the word, lets process_one act on it and charges whatever it dispatched. The caller must
// have made sure of room, as no limit is checked here. The polygon count from before the word
// shows whether this one brought the first polygon, so the diagnostic is printed once.
void queue_and_take(CommandState &c, u32 word, u32 polygons_before)
{
    c.queue[c.queued++] = word;
    process_one(c);
    if (c.error != kNoError) reject(word);
    hand_to_sink(c);
    c.dispatch.kind = 0;
    if (polygons_before == 0 && c.polygon_count != 0) print_first_quad(c);
}

// The command at the head, the only one queued, still lacks words it is taken with: the word is
// admitted (the command continues) and cannot overflow the queue (the command is shorter than it).
bool head_command_incomplete(const CommandState &c)
{
    return c.phase == kIdle && !c.polyline_active && c.queued != 0 &&
           c.queued < head_command_words(c.queue[0] >> 24);
}

// The word starts a command of several words on an empty queue, or extends the head command, the
// only one queued, short of its last word: it is admitted (any command of several words may start,
// a command continues), cannot overflow the queue (it holds less than one command) and completes
// nothing to take, so it is only queued.
bool only_queued(const CommandState &c, u32 word)
{
    // For example 28h takes 4 words at first: its first three give 1, 2 and 3, all below 4, and
    // are only queued, while the fourth goes to gp0_intake to be taken. A one-word command never
    // passes, since 1 is not below 1.
    if (c.phase != kIdle || c.polyline_active) return false;
    const u32 head = c.queued != 0 ? c.queue[0] : word;
    return c.queued + 1 < head_command_words(head >> 24);
}

// Every word but those only queued: out of line, so that those, most of a command's words, cost a
// few instructions.
[[gnu::noinline]] void gp0_intake(u32 word)
{
    CommandState &c = g_service.command;
    const u32 op = word >> 24;
    if (c.error != kNoError) reject(word);
    c.dispatch.kind = 0;
    if (head_command_incomplete(c)) {
        queue_and_take(c, word, c.polygon_count);
        return;
    }
    const u32 polygons_before = c.polygon_count;
    // In a transfer, half a quad or a polyline the word is data, so its top byte is not checked as
    // an opcode; only the plain 16-word limit applies.
    if (c.phase != kIdle || c.polyline_active) {
        if (c.queued >= kFifoWords) {
            c.error = kOverflow;
            reject(word);
        }
        queue_and_take(c, word, polygons_before);
        return;
    }
    if (c.queued == 0 && immediate_word(op)) {
        dispatch_single(c, word);
        c.dispatch.kind = 0;
        return;
    }
    // With nothing ahead of them, the area and offset words take effect at once; behind queued
    // commands they are queued instead, so that earlier drawing keeps the old area.
    if (c.queued == 0 && op >= 0xE3 && op <= 0xE5) {
        apply_area_word(c, word);
        dispatch_single(c, word);
        c.dispatch.kind = 0;
        return;
    }
    // Inside an unfinished command any word is an operand, whatever its top byte; an immediate
    // word may also wait behind complete commands. Anything else has to be an admitted opcode.
    const bool continues = c.queued != 0 && (last_command_incomplete(c) || immediate_word(op));
    if (!continues && !admitted_start(op)) {
        c.error = kUnsupported;
        reject(word);
    }
    if (c.queued != 0 && occupancy(c) >= kFifoWords) {
        c.error = kOverflow;
        reject(word);
    }
    queue_and_take(c, word, polygons_before);
}

// Keeps the two special answers free: a due time already reached gives 1, as 0 stands for a
// waiting frame request, and a far one stops at FFFFFFFEh, as FFFFFFFFh means the service is off.
u32 clamp_distance(u64 due, u64 cycle)
{
    if (due <= cycle) return 1;
    const u64 d = due - cycle;
    return d > 0xFFFFFFFEull ? 0xFFFFFFFEu : (u32)d;
}

// True when no transfer, busy channel, halted CPU or watched interrupt enable needs the DMA steps
// on time; the slice deadline may then pass over them.
bool dma_quiet()
{
    const u32 watched_irqs = (1u << 1) | (1u << 9) | (1u << 10);
    return !dma_source_transfer_active() && dma_channels_busy_mask() == 0 && !dma_cpu_source_halted() &&
           (i_mask & watched_irqs) == 0;
}

void copy_out(const ClockState &clock, const CommandState &command, SourceGpuClock *clock_out,
              SourceGpuCommandState *state_out)
{
    if (clock_out) {
        *clock_out = SourceGpuClock{};
        clock_put(clock_out->bytes, clock);
    }
    if (!state_out) return;
    *state_out = SourceGpuCommandState{};
    state_out->area_left = command.clip_x0;
    state_out->area_top = command.clip_y0;
    state_out->area_right = command.clip_x1;
    state_out->area_bottom = command.clip_y1;
    state_out->offset_x = command.offset_x;
    state_out->offset_y = command.offset_y;
    state_out->draw_mode = command.texpage;
    state_out->texture_window = command.texture_window;
    state_out->display_mode = command.display_mode;
    state_out->interlace_field = command.skip_parity;
    u8 wire[PSX_SOURCE_GPU_SERVICE_WIRE_BYTES];
    // The private part is the leading bytes of the service wire form, so the field order in
    // service_put shows through here too.
    service_put(wire, clock, command);
    std::memcpy(state_out->service_private, wire, sizeof state_out->service_private);
}

} // namespace

Service g_service = cold_service();

[[noreturn]] void fatal(const char *message)
{
    psx_profile_stop(PSX_PROFILE_STOP_MODEL, "[source-gpu-service] %s at %llu\n", message,
                     (unsigned long long)now());
}

u64 now() { return psx_get_cycle_count(); }

// Rounds up to the first cycle at which the phase is over. With 100 clocks left and fraction 0 it
// gives 64: 63 cycles make 99 whole clocks, 64 make 101.
u64 phase_end(const SourceRasterClock &r)
{
    return ((u64)r.remaining * 65536 - r.fraction + kClocksPerCycle - 1) / kClocksPerCycle;
}

// Turns cycles into GPU clocks and runs the line phases they cover. The draw raster refuses to go
// back or to jump 2^32 cycles; the service raster takes the distance modulo 2^32.
void advance_raster(SourceRasterClock &r, u64 cycle, bool draw)
{
    u64 d = cycle - r.raster_cycle;
    if (draw && (cycle < r.raster_cycle || d >= (1ull << 32))) fatal("invalid draw raster time");
    if (!draw) d &= 0xFFFFFFFFull;
    const u64 start_cycle = r.raster_cycle;
    const u32 start_fraction = r.fraction;
    // The fraction is carried over, so many short advances land where one long one does: one cycle
    // gives 1 clock and 38360 left over, the next gives 2 clocks and 11184, the same 3 clocks as
    // two cycles at once. The product of a 32-bit distance fits in 64 bits.
    const u64 total = d * kClocksPerCycle + r.fraction;
    u64 clocks = total >> 16;
    r.fraction = (u32)(total & 0xFFFF);
    r.raster_cycle += d;
    if (clocks < r.remaining) {
        r.remaining -= (u32)clocks;
        return;
    }
    u64 elapsed = 0;
    // A phase that ends exactly here is left at once, so remaining is at least 1 afterwards, as
    // phase_end needs.
    while (clocks >= r.remaining) {
        clocks -= r.remaining;
        elapsed += r.remaining;
        if (r.line_phase == 0) {
            r.line_phase = 1;
            r.remaining = kHorizontalBlank;
        } else {
            // The line's own start cycle, counted from the state before this advance and rounded
            // up as in phase_end, because raster_cycle already stands at the target.
            new_line(r, start_cycle + (elapsed * 65536 + kClocksPerCycle - 1 - start_fraction) / kClocksPerCycle);
        }
    }
    r.remaining -= (u32)clocks;
}

void schedule_again()
{
    psx_next_service_cycle = 0;
    g_psx_cycle_fast_limit = 0;
}

void take_return_copies()
{
    g_service.return_clock = g_service.clock;
    g_service.return_command = g_service.command;
}

} // namespace source_gpu

using namespace source_gpu;

void source_gpu_runtime_init(void)
{
    if (g_source_gpu_runtime_on || psx_get_cycle_count() != 0 || g_psx_cpu_step_boundary_callback)
        fatal("cold initialization/CPU owner required");
    // The whole service is replaced next, so a sink set before the cold start is carried over.
    const SourceGpuDispatchSink sink = g_service.sink;
    g_service = cold_service();
    g_service.sink = sink;
    g_source_gpu_runtime_on = 1;
    g_psx_cpu_step_boundary_callback = cpu_boundary;
    cpu_boundary_reset();
    take_return_copies();
    schedule_again();
}

void source_gpu_runtime_set_dispatch_sink(SourceGpuDispatchSink sink) { g_service.sink = sink; }

void source_gpu_runtime_advance(void)
{
    if (g_source_gpu_runtime_on) service_to_now("reversed device time");
}

void source_gpu_runtime_dma_write(void)
{
    if (!g_source_gpu_runtime_on) return;
    service_to_now("invalid DMA write time");
    // If a step was already run at this very cycle, this one takes no further command but still
    // runs the DMA service.
    service_step(g_service.clock.service_cycle, kDmaWrite);
}

void source_gpu_runtime_gp0(u32 word)
{
    if (!g_source_gpu_runtime_on) return;
    CommandState &c = g_service.command;
    // The error test comes first so that a word after an error reaches gp0_intake and is rejected.
    // Neither path moves the clock: commands are taken on the budget earned up to the last service
    // step.
    if (c.error == kNoError && only_queued(c, word)) {
        c.dispatch.kind = 0;
        c.queue[c.queued++] = word;
        return;
    }
    gp0_intake(word);
}

void source_gpu_runtime_gp1(u32 word)
{
    if (!g_source_gpu_runtime_on) return;
    // Time up to the write must pass under the old settings before any of them changes.
    service_to_now("reversed device time");
    CommandState &c = g_service.command;
    SourceRasterClock *rasters[2] = {&g_service.clock.raster, &g_service.draw_raster};
    const u32 command = (word >> 24) & 0x3F;
    // Resets 00h and 01h both drop queued commands and any transfer. Phase and transfer_words are
    // cleared together, since one without the other is refused on state load. Debt is forgiven,
    // but a positive budget is kept.
    if (command <= 0x01) {
        std::memset(c.queue, 0, sizeof c.queue);
        c.queued = 0;
        c.phase = kIdle;
        c.last_command = 0;
        c.polyline_active = 0;
        c.transfer_words = 0;
        c.dispatch.kind = 0;
        if (c.budget < 0) c.budget = 0;
    }
    if (command == 0x00) {
        c.clip_x0 = c.clip_y0 = c.clip_x1 = c.clip_y1 = 0;
        c.offset_x = c.offset_y = 0;
        c.texpage = c.texture_window = c.mask_bits = c.display_mode = c.dma_direction = 0;
        // Both rasters take each display setting, or readout and drawing would disagree on it.
        // Their position in the frame is not reset.
        for (SourceRasterClock *r : rasters) {
            r->mode = 0;
            r->start = 16;
            r->end = 256;
            r->y_start = 0;
        }
    } else if (command == 0x04) {
        c.dma_direction = word & 3;
    } else if (command == 0x05) {
        for (SourceRasterClock *r : rasters) r->y_start = (word >> 10) & 0x1FF;
    } else if (command == 0x07) {
        for (SourceRasterClock *r : rasters) {
            // Two 10-bit lines: 07040010h gives 16 to 256, the cold-start range.
            r->start = word & 0x3FF;
            r->end = (word >> 10) & 0x3FF;
        }
    } else if (command == 0x08) {
        c.display_mode = word & 0xFF;
        if (word & 0x08) fatal("unsupported GP1 control");
        for (SourceRasterClock *r : rasters) r->mode = word & 0xFF;
    }
    // The parity depends on y_start, which may just have changed; without this it would stay old
    // until the next service step.
    update_skip_parity();
    schedule_again();
}

// In the idle phase an empty queue reports ready for a command only when the budget is not in
// debt, while DMA readiness ignores the budget. Half a quad reports neither.
u32 source_gpu_runtime_status_bits(void)
{
    const CommandState &c = g_service.command;
    u32 bits = ((c.dma_direction >> 1) & 1) << 25;
    const u32 ready_for_command = 1u << 26, sending = 1u << 27, ready_for_dma = 1u << 28;
    switch (c.phase) {
    case kIdle:
        if (c.queued == 0) {
            if (c.budget >= 0) bits |= ready_for_command;
            if (!c.polyline_active) bits |= ready_for_dma;
        } else if (!c.polyline_active && c.queued < head_threshold(c)) {
            bits |= ready_for_dma;
        }
        break;
    case kUpload:
        if (c.queued == 0) bits |= ready_for_dma;
        break;
    case kDownload:
        bits |= sending;
        if (c.queued == 0) bits |= ready_for_dma;
        break;
    default: break;
    }
    return bits;
}

// Answers 1 under the same conditions that set bit 28 in the status bits; a change to one without
// the other makes them disagree.
int source_gpu_runtime_ready(void)
{
    if (!g_source_gpu_runtime_on) return -2;
    const CommandState &c = g_service.command;
    if (c.phase == kQuadHalf || c.polyline_active) return 0;
    if (c.phase == kIdle) return c.queued == 0 || c.queued < head_threshold(c) ? 1 : 0;
    return c.queued == 0 ? 1 : 0;
}

void source_gpu_runtime_read(void)
{
    CommandState &c = g_service.command;
    if (c.phase != kDownload || c.transfer_words == 0) return;
    // The last word read ends the download; phase and count change together.
    if (--c.transfer_words == 0) c.phase = kIdle;
}

u32 source_gpu_runtime_cycles_to_event(void)
{
    if (!g_source_gpu_runtime_on) return 0xFFFFFFFFu;
    const ClockState &c = g_service.clock;
    if (c.frame_request_pending) return 0;
    return clamp_distance(std::min(c.gpu_due, c.dma_due), now());
}

u32 source_gpu_runtime_cycles_to_slice_deadline(void)
{
    if (!g_source_gpu_runtime_on) return 0xFFFFFFFFu;
    const ClockState &c = g_service.clock;
    if (c.frame_request_pending) return 0;
    // With DMA quiet the slice may run to the end of the line phase, past several 128-cycle steps,
    // which service_to later runs in order at their own cycles.
    u64 deadline = c.service_cycle + phase_end(c.raster);
    if (!dma_quiet()) deadline = std::min({deadline, c.gpu_due, c.dma_due});
    return clamp_distance(deadline, now());
}

void source_gpu_runtime_copy(SourceGpuClock *clock, SourceGpuCommandState *state)
{
    copy_out(g_service.clock, g_service.command, clock, state);
}

void source_gpu_runtime_copy_return(SourceGpuClock *clock, SourceGpuCommandState *state)
{
    copy_out(g_service.return_clock, g_service.return_command, clock, state);
}

int source_gpu_runtime_set_frame_returns(u32 count)
{
    if (!g_source_gpu_runtime_on) return 0;
    g_service.clock.frame_returns = count;
    // Only the clock copy is taken again; the command copy stays as of the last return.
    g_service.return_clock = g_service.clock;
    return 1;
}

void source_gpu_runtime_rederive_returns(void) { take_return_copies(); }

int source_gpu_service_queue_empty(void) { return g_service.command.queued == 0; }

int source_gpu_runtime_frame_return_due(void)
{
    return g_source_gpu_runtime_on && g_service.clock.frame_request_pending;
}

// The GPU step comes first and the DMA step follows at the same cycle, where it takes no second
// command. dma_due is not moved, so the DMA steps keep their 128-cycle spacing.
void source_gpu_runtime_frame_return(void)
{
    if (!g_source_gpu_runtime_on || !g_service.clock.frame_request_pending) return;
    psx_devices_service_to_now();
    service_to_now("invalid CPU boundary");
    ClockState &c = g_service.clock;
    service_step(c.service_cycle, kFrameReturn);
    next_gpu_due(c);
    service_step(c.service_cycle, kDmaDue);
    c.line0_seen = 0;
    c.frame_request_pending = 0;
    c.frame_returns += 1;
    take_return_copies();
}
