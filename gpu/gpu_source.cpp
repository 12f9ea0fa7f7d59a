// The reference-timing GPU path on the GPU's side: the FIFO timing model that paces GP0 words
// through a 16-word queue by a budget of GPU ticks (two per CPU cycle, at most 256 saved up), the
// cost model that charges each command, and the dispatch sink through which the reference-timing
// service hands back the commands it has decided to run.
#include "gpu/gpu_source.h"

#include <cstring>

#include "core/core_hooks.h"
#include "core/exec_words.h"
#include "core/psx_cycles.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_source_walk.h"

// A queued GP0 word takes one path through this code: it is stored with its source address and
// rank, popped while the budget is not negative, run by the normal word handler, and charged once
// it completes a command or a polyline segment. A charge may push the budget below zero, and the
// words behind it then wait until elapsed cycles pay the debt back. The second path starts at
// gpu_source_dispatch, which bypasses the queue, loads a whole command and returns the cost
// reported by the reference drawing. Both paths share gp0_cmd_buf and the other GP0 globals, and
// both switch the execution phase to the GPU's and restore it afterwards.
GpuQueue gpu_queue;
s32 gpu_queue_quad_second;
s32 gpu_walk_quad_pending;
s32 gpu_walk_quad_floor;

namespace {

constexpr u32 kExecPhaseGpu = 4;
constexpr s64 kBudgetCap = 256;
constexpr u64 kSpanReachingCap = 1ull << 32;
constexpr u32 kNothingDue = 0xFFFFFFFFu;

// These values are compared with the global gp0_state, so they must match the numbers the word
// handler stores there.
enum Gp0State { kIdle = 0, kGathering = 1, kCpuToVram = 2, kPolyMono = 3, kPolyShaded = 4 };

// Shifting left by 21 drops everything above bit 10 and puts bit 10 in the sign position; shifting
// back extends it. 0x7FF gives -1 and 0x400 gives -1024, so callers can pass a whole vertex word
// without masking it.
s32 field11(u32 v)
{
    return (s32)(v << 21) >> 21;
}

s32 abs32(s32 v)
{
    return v < 0 ? -v : v;
}

bool queue_active(void)
{
    return source_gpu_queue_enabled && !source_gpu_runtime_active();
}

// ---- credit ----

void credit(void)
{
    const u64 now = psx_get_cycle_count();
    // The subtraction below is unsigned, so a clock behind last_cycle would wrap to a huge span
    // and fill the budget.
    if (now < gpu_queue.last_cycle) hook_psx_fatal_halt("GPU queue clock moved backwards");
    const u64 elapsed = now - gpu_queue.last_cycle;
    const s64 old = gpu_queue.budget;
    // Owed work is paid back first: a debt of 1000 ticks and 300 cycles leave 400 still owed.
    // A span of 2^32 cycles reaches the cap from any budget, so clamping it there keeps the sum
    // in range without changing the result.
    const s64 span = elapsed > kSpanReachingCap ? (s64)kSpanReachingCap : (s64)elapsed;
    s64 b = old + 2 * span;
    // The cap limits what is earned, not what is already held: 250 ticks plus 10 cycles make 270
    // and are cut to 256, while a budget already at or above the cap stays as it was.
    if (b > kBudgetCap) b = old >= kBudgetCap ? old : kBudgetCap;
    gpu_queue.budget = (s32)b;
    gpu_queue.last_cycle = now;
    // The new budget may have ended a debt, so waiting words get their chance at once.
    gpu_queue_consume();
}

// ---- cost model ----

bool interlace_skip(void)
{
    return vertical_interlace && vres && !draw_to_display;
}

// Rows y .. y + h - 1 that drawing does not skip.
s64 counted_rows(s32 y, s32 h)
{
    if (!interlace_skip()) return h;
    s64 n = 0;
    // With interlace_field 1, rows 3 to 6 count as two, because only rows 4 and 6 have the other
    // parity.
    for (s32 r = y; r < y + h; r++)
        if ((u32)(r & 1) != interlace_field) n++;
    return n;
}

// Width is charged in blocks of 16 pixels, rounded up. A fill 20 wide and 10 high without row
// skipping covers 2 blocks, so each row costs 2 * 2 + 9 = 13 and the total is 130 + 48 = 178.
s64 fill_cost(void)
{
    const s32 h = (s32)((gp0_cmd_buf[2] >> 16) & 0x1FF);
    if (h == 0) return 48;
    const s32 w = (s32)(gp0_cmd_buf[2] & 0x3FF);
    const s64 per_row = 2 * ((w + 15) / 16) + 9;
    return per_row * counted_rows((s32)((gp0_cmd_buf[1] >> 16) & 0x1FF), h) + 48;
}

// The longer axis sets the price: from (0,0) to (10,4) costs 2 * 10 + 18 = 38. A shaded line has a
// colour word before its second vertex, which moves that vertex from word 2 to word 3. A line over
// the size limit pays only the fixed 18.
s64 line_cost(u8 op)
{
    s32 x0, y0, x1, y1;
    parse_vertex(gp0_cmd_buf[1], &x0, &y0);
    parse_vertex(gp0_cmd_buf[(op & 0x10) ? 3 : 2], &x1, &y1);
    const s32 dx = abs32(x1 - x0), dy = abs32(y1 - y0);
    if (dx > 1023 || dy > 511) return 18;
    return 2 * (dx > dy ? dx : dy) + 18;
}

void rect_size(u8 op, s32 *w, s32 *h)
{
    switch ((op >> 3) & 3) {
    case 0: {
        // The size word follows the vertex, or the texture coordinate word when the opcode has bit
        // 2 set.
        const u32 size = gp0_cmd_buf[(op & 0x04) ? 3 : 2];
        *w = (s32)(size & 0x3FF);
        *h = (s32)((size >> 16) & 0x1FF);
        break;
    }
    case 1: *w = *h = 1; break;
    case 2: *w = *h = 8; break;
    default: *w = *h = 16; break;
    }
}

s64 rect_cost(u8 op)
{
    s32 w, h;
    rect_size(op, &w, &h);
    const s32 x = draw_offset_x + field11(gp0_cmd_buf[1]);
    const s32 y = draw_offset_y + field11(gp0_cmd_buf[1] >> 16);
    const s32 left = x > (s32)draw_area_left ? x : (s32)draw_area_left;
    const s32 right = x + w - 1 < (s32)draw_area_right ? x + w - 1 : (s32)draw_area_right;
    const s32 top = y > (s32)draw_area_top ? y : (s32)draw_area_top;
    const s32 bottom = y + h - 1 < (s32)draw_area_bottom ? y + h - 1 : (s32)draw_area_bottom;
    // Also catches a rectangle of zero width or height, whose inclusive right or bottom edge lies
    // before its left or top.
    if (left > right || top > bottom) return 18;
    s64 width = right - left + 1;
    // Blending or mask testing adds one tick for each aligned pixel pair the row touches. Columns
    // 3 to 6 touch pairs 1, 2 and 3, so the row costs 4 + 3 = 7.
    if ((op & 0x02) || check_mask_bit) width += (right >> 1) - (left >> 1) + 1;
    return width * counted_rows(top, bottom - top + 1) + 18;
}

// Subtracting 1 before masking and adding it back turns a size of 0 into the maximum, 1024 columns
// or 512 rows. A 16 by 16 copy costs 2 * 256 + 2 = 514.
s64 copy_cost(void)
{
    const s64 w = ((gp0_cmd_buf[3] - 1) & 0x3FF) + 1;
    const s64 h = (((gp0_cmd_buf[3] >> 16) - 1) & 0x1FF) + 1;
    return 2 * w * h + 2;
}

SourceCostState current_cost_state(void)
{
    return SourceCostState{(s32)draw_area_left,
                           (s32)draw_area_top,
                           (s32)draw_area_right,
                           (s32)draw_area_bottom,
                           draw_offset_x,
                           draw_offset_y,
                           (s32)(check_mask_bit * 2 + set_mask_bit),
                           interlace_skip() ? 1 : 0,
                           (s32)interlace_field};
}

// A quad is priced as two triangles, and the second one's share is kept aside for charge_command.
// A plain triangle leaves that share at the zero gpu_queue_command_cost has just set.
s64 polygon_cost(u8 op)
{
    const SourceCostState state = current_cost_state();
    const s64 first = source_gpu_command_polygon_cost(&state, 0);
    s64 total = first;
    if (op & 0x08) {
        const s64 second = source_gpu_command_polygon_cost(&state, 1);
        gpu_queue_quad_second = (s32)(second > 0 ? second : 0);
        total += second;
    }
    return total > 0 ? total : 0;
}

// ---- consume ----

bool polyline_segment_drawn(s32 state_before, s32 has_prev_before)
{
    // A flat polyline word counts only if a vertex came before it and the handler stayed in the
    // polyline state, so a word that ends the polyline is not charged. The shaded case depends on
    // the earlier vertex flag being exactly 2.
    if (state_before == kPolyMono) return has_prev_before != 0 && gp0_state == kPolyMono;
    return state_before == kPolyShaded && has_prev_before == 2;
}

// Must run after the word has been handled, when polyline_prev_x and polyline_prev_y already hold
// the new vertex; the arguments are the vertex before it. A step of 5 by 12 costs 2 * 12 + 16 =
// 40.
s32 segment_cost(s32 x_before, s32 y_before)
{
    const s32 dx = abs32(polyline_prev_x - x_before), dy = abs32(polyline_prev_y - y_before);
    if (dx >= 1024 || dy >= 512) return 16;
    return 2 * (dx > dy ? dx : dy) + 16;
}

void charge_command(void)
{
    const s32 budget_before = gpu_queue.budget;
    const s32 cost = gpu_queue_command_cost();
    if (gpu_queue_quad_second > 0 && gpu_queue_quad_second < cost) {
        gpu_walk_quad_pending = 1;
        // The floor is the budget at which the first triangle is paid off. From 100 ticks, a quad
        // costing 500 with a second half of 200 leaves -400 and a floor of -100, so the walk waits
        // for 300 ticks, the first half's cost.
        gpu_walk_quad_floor = budget_before - gpu_queue_quad_second;
    } else {
        // A later command without a second triangle cancels a hold that is still pending.
        gpu_walk_quad_pending = 0;
    }
    gpu_queue.budget -= cost;
}

void run_queued_word(u32 word)
{
    const u32 saved_phase = g_exec_phase;
    psx_exec_phase_store(kExecPhaseGpu);
    gpu_gp0_handle_word(word);
    psx_exec_phase_store(saved_phase);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Queue

void gpu_source_queue_reset(void)
{
    const u64 last = gpu_queue.last_cycle;
    std::memset(&gpu_queue, 0, sizeof gpu_queue);
    // The memset above cleared the clock. Left at zero, it would let the next credit count all
    // cycles since the start as elapsed.
    gpu_queue.last_cycle = source_gpu_runtime_active() ? last : psx_get_cycle_count();
    gpu_queue_quad_second = 0;
    gpu_walk_quad_pending = 0;
    gpu_walk_quad_floor = 0;
}

void gpu_queue_enqueue(u32 word)
{
    const u32 saved_phase = g_exec_phase;
    psx_exec_phase_store(kExecPhaseGpu);
    // Crediting comes before the overflow test because it can drain words and make room for this
    // one.
    credit();
    if (gpu_queue.count > 15) hook_psx_fatal_halt("source GPU FIFO overflow");
    const u32 i = gpu_queue.count++;
    gpu_queue.words[i] = word;
    // The address and rank are stored with the word, since the globals may describe a different
    // word by the time it runs.
    gpu_queue.source_addrs[i] = gp0_next_source_addr;
    gpu_queue.ot_ranks[i] = gp0_ot_rank;
    // The credit above ran before this word was stored, so a second pass is needed for it to start
    // now if the budget allows.
    gpu_queue_consume();
    psx_next_service_cycle = 0;
    psx_exec_phase_store(saved_phase);
}

void gpu_queue_consume(void)
{
    // A budget of exactly 0 still lets a word run, and a command is not checked against what is
    // left, so one expensive command can take the budget far below zero. An active VRAM read stops
    // the queue whatever the budget.
    while (gpu_queue.count > 0 && gpu_queue.budget >= 0 && !vram_read_active) {
        const u32 word = gpu_queue.words[0];
        const s32 source = gpu_queue.source_addrs[0];
        const u16 rank = (u16)gpu_queue.ot_ranks[0];
        const u32 rest = gpu_queue.count - 1;
        std::memmove(&gpu_queue.words[0], &gpu_queue.words[1], rest * sizeof(u32));
        std::memmove(&gpu_queue.source_addrs[0], &gpu_queue.source_addrs[1], rest * sizeof(s32));
        std::memmove(&gpu_queue.ot_ranks[0], &gpu_queue.ot_ranks[1], rest * sizeof(u32));
        gpu_queue.words[rest] = 0;
        gpu_queue.source_addrs[rest] = 0;
        gpu_queue.ot_ranks[rest] = 0;
        // The word is off the queue before it runs, and the freed slot is zeroed so that unused
        // entries stay zero.
        gpu_queue.count = rest;

        const s32 saved_source = gp0_next_source_addr;
        const u16 saved_rank = gp0_ot_rank;
        // The handler must see the address and rank this word was queued with; the caller's values
        // are put back after it.
        gp0_next_source_addr = source;
        gp0_ot_rank = rank;
        // The handler changes the state and the previous vertex, and the choice of charge below
        // needs both as they were.
        const s32 state_before = gp0_state;
        const s32 has_prev_before = polyline_has_prev;
        const s32 x_before = polyline_prev_x, y_before = polyline_prev_y;

        run_queued_word(word);

        // Polyline segments are charged one by one, other commands when their last word leaves the
        // gathering state. Words that only gather parameters, and image data words taken in the
        // kCpuToVram state, cost nothing here.
        if (polyline_segment_drawn(state_before, has_prev_before))
            gpu_queue.budget -= segment_cost(x_before, y_before);
        else if ((state_before == kIdle || state_before == kGathering) &&
                 (gp0_state == kIdle || gp0_state == kCpuToVram))
            charge_command();
        gp0_next_source_addr = saved_source;
        gp0_ot_rank = saved_rank;
    }
}

void gpu_queue_service(void)
{
    if (queue_active()) credit();
}

u32 gpu_queue_cycles_to_event(void)
{
    if (!queue_active()) return kNothingDue;
    // Half the debt rounded up, since a cycle pays two ticks: -5 gives 6 >> 1 = 3 cycles, -4 gives
    // 5 >> 1 = 2. The value is meaningless for a positive budget, so the returns below use it only
    // when the budget is negative.
    const u32 owed = (u32)(1 - (s64)gpu_queue.budget) >> 1;
    if (gpu_queue.count == 0)
        return (gpu_queue.budget < 0 && !vram_read_active) ? owed : kNothingDue;
    if (vram_read_active) return kNothingDue;
    // Words that could already run are reported as due in one cycle.
    return gpu_queue.budget < 0 ? owed : 1;
}

int gpu_queue_has_space(void)
{
    return gpu_queue.count < 16;
}

int gpu_dma_walk_ready(void)
{
    if (source_gpu_runtime_active()) return 1;
    // Must precede the tests below, because crediting can run queued words and so change
    // gp0_state, the count and the quad hold.
    if (source_gpu_queue_enabled) credit();
    if ((gp0_state != kIdle && gp0_state != kCpuToVram) || gpu_queue.count != 0) return 0;
    if (!gpu_walk_quad_pending) return 1;
    // Debt by itself does not stop the walk, only a pending quad hold does. Once the floor is
    // reached the hold is dropped, so a later fall in the budget does not bring it back.
    if (gpu_queue.budget < gpu_walk_quad_floor) return 0;
    gpu_walk_quad_pending = 0;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Cost model

s32 gpu_queue_command_cost(void)
{
    // Only polygon_cost sets this, so without the reset a rectangle after a quad would inherit the
    // quad's hold.
    gpu_queue_quad_second = 0;
    const u8 op = (u8)(gp0_cmd_buf[0] >> 24);
    s64 cost;
    if (op == 0x00 || (op >= 0xE3 && op <= 0xE5)) cost = 0;
    else if (op == 0x02) cost = fill_cost();
    else if (op >= 0x20 && op <= 0x3F) cost = polygon_cost(op);
    else if (op >= 0x40 && op <= 0x5F) cost = line_cost(op);
    else if (op >= 0x60 && op <= 0x7F) cost = rect_cost(op);
    else if (op >= 0x80 && op <= 0x9F) cost = copy_cost();
    else cost = 2;
    return (s32)cost;
}

// Vertices are stride words apart, starting at word 1: a shaded textured quad has them at words 1,
// 4, 7 and 10, and second = 1 reads the last three. The result is a fixed setup cost plus a charge
// for each row the shared walk reports.
s32 source_gpu_command_polygon_cost(const SourceCostState *state, int second)
{
    const u8 op = (u8)(gp0_cmd_buf[0] >> 24);
    const int textured = (op >> 2) & 1, gouraud = (op >> 4) & 1;
    const int stride = 1 + textured + gouraud;
    s32 xs[3], ys[3];
    for (int j = 0; j < 3; j++) {
        const u32 w = gp0_cmd_buf[1 + (second + j) * stride];
        xs[j] = state->offset_x + field11(w);
        ys[j] = state->offset_y + field11(w >> 16);
    }
    // Rows are flat, textured, shaded, and shaded textured; the second column, for the second
    // triangle of a quad, is 38 lower in each.
    static const s32 kBase[4][2] = {{84, 46}, {264, 226}, {372, 334}, {534, 496}};
    const s64 base = kBase[textured | gouraud << 1][second ? 1 : 0];
    s32 min_x = xs[0], max_x = xs[0], min_y = ys[0], max_y = ys[0];
    for (int j = 1; j < 3; j++) {
        if (xs[j] < min_x) min_x = xs[j];
        if (xs[j] > max_x) max_x = xs[j];
        if (ys[j] < min_y) min_y = ys[j];
        if (ys[j] > max_y) max_y = ys[j];
    }
    const s64 area = (s64)(xs[1] - xs[0]) * (ys[2] - ys[0]) - (s64)(xs[2] - xs[0]) * (ys[1] - ys[0]);
    // Oversized triangles and those with collinear vertices pay the setup cost alone and are not
    // walked.
    if (max_x - min_x > 1023 || max_y - min_y > 511 || area == 0) return (s32)base;

    // Bit 1 of mask_bits is the mask check flag, as packed by current_cost_state.
    const bool slow_flat = !textured && !gouraud && ((op & 0x02) || (state->mask_bits & 2));
    const source_walk::Clip clip{state->area_left, state->area_top, state->area_right,
                                 state->area_bottom};
    s64 rows = 0;
    source_walk::walk(xs, ys, clip, state->skip, state->field, [&](const source_walk::Row &r) {
        if (r.kind == source_walk::Row::kOutside) {
            rows += 2;
            return;
        }
        if (r.kind == source_walk::Row::kSkipped) return;
        // The span is trimmed to the inclusive drawing area. A span of 20 from column 10 in an
        // area of 16 to 25 ends at 26 and starts at 16, leaving 10 pixels: 20 ticks if textured or
        // shaded, 15 if slow flat, 10 otherwise.
        const s64 end = (s64)r.wlo + r.length < (s64)state->area_right + 1
                            ? (s64)r.wlo + r.length
                            : (s64)state->area_right + 1;
        const s64 start = r.wlo > state->area_left ? r.wlo : state->area_left;
        const s64 n = end - start;
        if (n <= 0) return;
        if (textured || gouraud) rows += 2 * n;
        else if (slow_flat) rows += n + (n + 1) / 2;
        else rows += n;
    });
    // An opaque flat triangle (0,0), (10,0), (0,10) fully inside the area, with no mask check or
    // row skipping, has spans of 10 down to 1, so it costs 84 + 55 = 139.
    return (s32)(base + rows);
}

// ---------------------------------------------------------------------------------------------
// Dispatch sink

namespace {

// The same condition as interlace_skip, but taken from the service's copied registers instead of
// the GPU's globals.
bool interlaced_480(const SourceGpuCommandState &s)
{
    return (s.display_mode & 0x24) == 0x24 && !(s.draw_mode & 0x400);
}

void count_draw(u8 op)
{
    gp0_draw_count++;
    gp0_opcode_count[op]++;
}

void execute_ordinary(void)
{
    gpu_gp0_execute_command();
}

} // namespace

s32 gpu_source_dispatch(const SourceGpuDispatch *command)
{
    const u32 saved_phase = g_exec_phase;
    psx_exec_phase_store(kExecPhaseGpu);
    const u32 count = command->word_count > 12 ? 12 : command->word_count;
    std::memcpy(gp0_cmd_buf, command->words, count * sizeof(u32));
    gp0_cmd_source_addr = gp0_next_source_addr;
    // Equal counts mark the command as fully collected for the code that executes it.
    gp0_words_needed = gp0_words_collected = (s32)count;
    const u8 op = (u8)(gp0_cmd_buf[0] >> 24);
    s32 cost = 0;
    // Kind 1 runs a command, drawing just the first triangle if it is a polygon. Kind 2 counts and
    // draws a first triangle, kind 3 draws a second one without counting, so a quad sent as 2 then
    // 3 is counted once. Kind 4 passes a single word to the normal handler. Commands that go
    // through the ordinary path return a cost of 0.
    switch (command->kind) {
    case 1:
        if (op == 0x02) {
            gp0_opcode_count[op]++;
            gp0_fill_count++;
            cost = gpu_source_draw_block(gp0_cmd_buf);
        } else if (op == 0x80) {
            gp0_opcode_count[op]++;
            gp0_copy_count++;
            cost = gpu_source_draw_block(gp0_cmd_buf);
        } else if (op >= 0x40 && op <= 0x7F) {
            count_draw(op);
            cost = gpu_source_draw_block(gp0_cmd_buf);
        } else if (op >= 0x20 && op <= 0x3F) {
            count_draw(op);
            cost = gpu_source_draw_triangle(gp0_cmd_buf, 0);
        } else {
            // These commands bypass the reference drawing, so the texture-cache model is told
            // about them here, before they execute.
            if (op == 0x01) gr_source_texture_control(1, 0);
            else if (op == 0xA0) gr_source_texture_control(2, 0);
            else if (op == 0xE1) gr_source_texture_control(3, gp0_cmd_buf[0]);
            execute_ordinary();
        }
        break;
    case 2:
        count_draw(op);
        cost = gpu_source_draw_triangle(gp0_cmd_buf, 0);
        break;
    case 3: cost = gpu_source_draw_triangle(gp0_cmd_buf, 1); break;
    case 4: gpu_gp0_handle_word(command->words[0]); break;
    default: break;
    }
    // Each case must fall through to here rather than return, or the GPU phase would stay set.
    psx_exec_phase_store(saved_phase);
    return cost;
}

s32 gpu_source_draw_triangle(const u32 *words, int second)
{
    SourceGpuCommandState service{};
    hook_source_gpu_runtime_copy(nullptr, &service);
    const u8 op = (u8)(words[0] >> 24);
    const int textured = (op >> 2) & 1, gouraud = (op >> 4) & 1;
    const int stride = 1 + textured + gouraud;
    if (textured && second == 0) {
        // The page sits in the upper half of the second vertex's texture word, which is word 4
        // when flat and word 5 when shaded.
        const u32 page = words[gouraud ? 5 : 4] >> 16;
        gr_source_texture_control(5, page);
        // The page is latched into the globals, and the second triangle of a quad reads it back
        // from there, so the first must be drawn before it. Page 0x125 splits into x 5, y 0,
        // semi-transparency 1 and depth 2, and the packing below rebuilds the same value.
        texpage_x = page & 0xF;
        texpage_y = (page >> 4) & 1;
        semi_transparency = (page >> 5) & 3;
        texpage_colors = (page >> 7) & 3;
    }
    SourceTexture texture{};
    if (textured) {
        texture.texpage = (u16)(texpage_x | texpage_y << 4 | semi_transparency << 5 |
                                texpage_colors << 7);
        texture.window = texture_window_value;
        texture.clut = (u16)(words[2] >> 16);
        texture.raw = (words[0] >> 24) & 1;
        // Both halves of a quad use the palette named by the first vertex, so only the first half
        // asks for it to be loaded.
        texture.load_palette = second ? 0 : 1;
        for (int j = 0; j < 3; j++) texture.uv[j] = words[2 + (second + j) * stride] & 0xFFFF;
    }
    s32 xs[3], ys[3];
    u32 colours[3];
    for (int j = 0; j < 3; j++) {
        const int k = second + j;
        const u32 w = words[1 + k * stride];
        xs[j] = field11(w) + draw_offset_x;
        ys[j] = field11(w >> 16) + draw_offset_y;
        // For shaded vertex 0 this is the command word itself, so the mask is needed to strip the
        // opcode.
        colours[j] = (gouraud ? words[k * stride] : words[0]) & 0xFFFFFF;
    }
    // Must follow the page latch above, which may have just changed the blend mode.
    gr_set_semi_transparency((int)((words[0] >> 25) & 1), (int)semi_transparency);
    u32 cost = 0;
    // A refusal halts the machine, because no drawing would have happened and the cost of 0 would
    // upset the timing.
    if (!gr_draw_source_triangle(xs, ys, colours, gouraud, (int)dither_enabled,
                                 interlaced_480(service) ? 1 : 0, (int)service.interlace_field,
                                 textured ? &texture : nullptr, &cost))
        hook_psx_fatal_halt("Source GPU triangle requires native software rendering without geometry "
                       "enhancement");
    return (s32)cost;
}

// Handles fills, copies, lines and rectangles. The drawing offset, area, draw mode and texture
// window come from the service's copy of the registers, while the blend mode is still the GPU's
// global.
s32 gpu_source_draw_block(const u32 *words)
{
    SourceGpuCommandState service{};
    hook_source_gpu_runtime_copy(nullptr, &service);
    const SourceBlock block{words,
                            service.draw_mode,
                            service.texture_window,
                            field11(words[1]) + service.offset_x,
                            field11(words[1] >> 16) + service.offset_y,
                            interlaced_480(service) ? 1 : 0,
                            service.area_left,
                            service.area_top,
                            service.area_right,
                            service.area_bottom,
                            (s32)service.interlace_field};
    // A VRAM copy can change texels the cache model holds, so the model is notified before the
    // copy is drawn.
    if ((words[0] >> 24) == 0x80) gr_source_texture_control(2, 0);
    gr_set_semi_transparency((int)((words[0] >> 25) & 1), (int)semi_transparency);
    u32 cost = 0;
    if (!gr_draw_source_block(&block, &cost))
        hook_psx_fatal_halt("Source GPU block requires native software rendering without enhancement");
    return (s32)cost;
}
