/*
 * Gathers GP0 words into commands and hands them to a dispatch sink, keeping the drawing state
 * those words set. Each word goes to a small state machine that is idle, inside a fixed-length
 * command, inside an upload's data or inside a polyline. Everything it remembers sits in one
 * static object, and finished work leaves through a single dispatch function that also adds up the
 * costs the sink returns. The snapshot functions carry the drawing state but not a half-gathered
 * command.
 */
#include "tools/gpu_script_support/source_service_standin.h"

#include <cstring>

#include "core/interrupts.h"
#include "gpu/gpu.h"
#include "states/source_gpu_runtime.h"

namespace {

constexpr u32 kPolylineEnd = 0x50005000u;
// Only the top digit of each halfword counts, so 0x55555555 ends a polyline just as 0x50005000
// does.
constexpr u32 kPolylineEndMask = 0xF000F000u;
constexpr u32 kServicePartBytes = 552;
constexpr u32 kRasterPartBytes = 92;
constexpr u32 kServiceVersion = 3;
constexpr u32 kRasterVersion = 1;

enum class Gather { kIdle, kCommand, kUpload, kPolyline };

struct Standin {
    SourceGpuDispatchSink sink = nullptr;
    SourceGpuCommandState state{};
    Gather gather = Gather::kIdle;
    // Twelve words hold a shaded, textured quad: four vertices, each with a colour, a position and
    // a texture coordinate.
    u32 words[12] = {};
    u32 count = 0, needed = 0;
    u32 upload_words = 0;
    // Polylines: the command word, the last vertex and its colour, the colour of the next vertex.
    u32 poly_command = 0, poly_vertex = 0, poly_colour = 0, poly_next_colour = 0;
    u32 poly_vertices = 0;
    bool poly_expect_colour = false;
    s32 last_cost = 0;
    s64 total_cost = 0;
    int raster_on = 0;
};

Standin s;

// Moves bit 10 up to the sign bit and shifts back, so 0x7FF becomes -1 and 0x400 becomes -1024.
s32 sign11(u32 v)
{
    return (s32)(v << 21) >> 21;
}

// Mirrors the environment commands into the state that the sink can copy. For 0xE3000C05 the low
// ten bits give left 5 and the next ten give top 3.
void note_environment(u32 w)
{
    switch (w >> 24) {
    case 0xE1: s.state.draw_mode = w & 0x3FFF; break;
    case 0xE2: s.state.texture_window = w & 0xFFFFF; break;
    case 0xE3:
        s.state.area_left = (s32)(w & 0x3FF);
        s.state.area_top = (s32)((w >> 10) & 0x3FF);
        break;
    case 0xE4:
        s.state.area_right = (s32)(w & 0x3FF);
        s.state.area_bottom = (s32)((w >> 10) & 0x3FF);
        break;
    case 0xE5:
        s.state.offset_x = sign11(w & 0x7FF);
        s.state.offset_y = sign11((w >> 11) & 0x7FF);
        break;
    default: break;
    }
}

void dispatch(u32 kind, const u32 *words, u32 count)
{
    SourceGpuDispatch c{};
    c.kind = kind;
    c.word_count = count;
    std::memcpy(c.words, words, count * sizeof(u32));
    // The kind has to be tested as well as the count: an upload's data word also arrives alone,
    // and pixels that happen to start with 0xE1 must not change the drawing state. This runs
    // before the sink, so a sink that copies the state sees the new value.
    if (kind == 1 && count == 1) note_environment(words[0]);
    s.last_cost = s.sink ? s.sink(&c) : 0;
    s.total_cost += s.last_cost;
}

// A size field of zero stands for the maximum: a width of 1024 masks to 0 and comes back as 1024.
u32 size_or_max(u32 v, u32 mask, u32 max)
{
    return (v & mask) ? (v & mask) : max;
}

void command_complete(void)
{
    const u32 op = s.words[0] >> 24;
    s.gather = Gather::kIdle;
    // Bit 3 marks a quad among the polygon opcodes. Both halves receive the full word list, and
    // the sink tells them apart by kind.
    if (op >= 0x20 && op <= 0x3F && (op & 0x08)) {
        dispatch(2, s.words, s.count);
        dispatch(3, s.words, s.count);
        return;
    }
    dispatch(1, s.words, s.count);
    if (op >= 0xA0 && op <= 0xBF) {
        const u32 w = size_or_max(s.words[2], 0x3FF, 1024), h = size_or_max(s.words[2] >> 16, 0x1FF, 512);
        // Two pixels share a word and an odd last one takes a word of its own: 3 by 3 is 9 pixels,
        // so 5 words. The size is never zero, so the countdown in the gp0 entry starts at 1 or
        // more.
        s.upload_words = (w * h + 1) / 2;
        s.gather = Gather::kUpload;
    }
}

void start(u32 word)
{
    // A negative count marks a polyline, whose length is known only when its end mark arrives; a
    // count of zero is treated as a one-word command.
    const int n = gp0_command_word_count((u8)(word >> 24));
    if (n < 0) {
        s.gather = Gather::kPolyline;
        s.poly_command = word;
        s.poly_colour = s.poly_next_colour = word & 0xFFFFFF;
        s.poly_vertices = 0;
        s.poly_expect_colour = false;
        return;
    }
    s.words[0] = word;
    s.count = 1;
    s.needed = n < 1 ? 1 : (u32)n;
    s.gather = Gather::kCommand;
    if (s.count >= s.needed) command_complete();
}

void polyline_segment(u32 vertex)
{
    // Clearing the polyline bit turns the opcode into that of a single line, 0x58 into 0x50 for
    // instance.
    const u32 op = (s.poly_command >> 24) & ~0x08u;
    if (op & 0x10) {
        const u32 words[4] = {op << 24 | s.poly_colour, s.poly_vertex, s.poly_next_colour, vertex};
        dispatch(1, words, 4);
    } else {
        const u32 words[3] = {op << 24 | (s.poly_command & 0xFFFFFF), s.poly_vertex, vertex};
        dispatch(1, words, 3);
    }
}

void polyline_word(u32 word)
{
    const bool shaded = (s.poly_command >> 24) & 0x10;
    // The end mark is looked for only after two vertices and, when shaded, only where a colour is
    // due, so a shaded vertex that resembles the mark is still drawn.
    const bool end_allowed = s.poly_vertices >= 2 && (!shaded || s.poly_expect_colour);
    if (end_allowed && (word & kPolylineEndMask) == kPolylineEnd) {
        s.gather = Gather::kIdle;
        return;
    }
    if (shaded && s.poly_expect_colour) {
        s.poly_next_colour = word & 0xFFFFFF;
        s.poly_expect_colour = false;
        return;
    }
    // The first vertex is only stored, so three vertices give two segments. The segment must go
    // out before the lines below replace the old vertex and colour with the new ones.
    if (s.poly_vertices > 0) polyline_segment(word);
    s.poly_vertex = word;
    s.poly_colour = s.poly_next_colour;
    s.poly_vertices++;
    s.poly_expect_colour = shaded;
}

void put_u32(u8 *p, u32 v)
{
    for (int k = 0; k < 4; k++) p[k] = (u8)(v >> (8 * k));
}

u32 get_u32(const u8 *p)
{
    return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

} // namespace

// ---- the service's entry points ----

extern "C" void __wrap_source_gpu_runtime_gp0(u32 word)
{
    switch (s.gather) {
    case Gather::kIdle: start(word); break;
    case Gather::kCommand:
        s.words[s.count++] = word;
        if (s.count >= s.needed) command_complete();
        break;
    case Gather::kUpload:
        // Upload data is passed on word by word as it comes, without being gathered in s.words.
        dispatch(4, &word, 1);
        if (--s.upload_words == 0) s.gather = Gather::kIdle;
        break;
    case Gather::kPolyline: polyline_word(word); break;
    }
}

extern "C" void __wrap_source_gpu_runtime_set_dispatch_sink(SourceGpuDispatchSink sink)
{
    s.sink = sink;
}

extern "C" void __wrap_source_gpu_runtime_copy(SourceGpuClock *clock, SourceGpuCommandState *state)
{
    if (clock) *clock = SourceGpuClock{};
    if (state) *state = s.state;
}

// "SGR1", version, then the drawing state as ten words; the rest of the part is zero.
extern "C" u32 __wrap_source_gpu_runtime_snapshot_bytes(void)
{
    return source_gpu_runtime_active() ? kServicePartBytes : 0;
}

extern "C" void __wrap_source_gpu_runtime_snapshot_write(u8 *dst)
{
    if (!source_gpu_runtime_active()) return;
    std::memset(dst, 0, kServicePartBytes);
    std::memcpy(dst, "SGR1", 4);
    put_u32(dst + 4, kServiceVersion);
    const u32 fields[10] = {(u32)s.state.area_left, (u32)s.state.area_top, (u32)s.state.area_right,
                            (u32)s.state.area_bottom, (u32)s.state.offset_x, (u32)s.state.offset_y,
                            s.state.draw_mode, s.state.texture_window, s.state.display_mode,
                            s.state.interlace_field};
    for (int i = 0; i < 10; i++) put_u32(dst + 8 + 4 * i, fields[i]);
}

extern "C" int __wrap_source_gpu_runtime_snapshot_read(const u8 *src, u32 size, int apply)
{
    // The size must match what would be written now, so a snapshot taken with the service on is
    // refused while it is off, and the reverse. An empty part is accepted when the service is off.
    if (size != __wrap_source_gpu_runtime_snapshot_bytes()) return 0;
    if (size == 0) return 1;
    if (std::memcmp(src, "SGR1", 4) != 0 || get_u32(src + 4) != kServiceVersion) return 0;
    if (get_u32(src + 8 + 4 * 9) > 1) return 0;
    // All checks come before this point, so a refused snapshot leaves the state untouched, and a
    // call with apply at zero only validates.
    if (!apply) return 1;
    s32 *area[6] = {&s.state.area_left, &s.state.area_top, &s.state.area_right,
                    &s.state.area_bottom, &s.state.offset_x, &s.state.offset_y};
    for (int i = 0; i < 6; i++) *area[i] = (s32)get_u32(src + 8 + 4 * i);
    s.state.draw_mode = get_u32(src + 32);
    s.state.texture_window = get_u32(src + 36);
    s.state.display_mode = get_u32(src + 40);
    s.state.interlace_field = get_u32(src + 44);
    return 1;
}

// "ISR1", version, pending flag; the rest of the part is zero.
u32 interrupts_source_snapshot_bytes(void)
{
    return s.raster_on ? kRasterPartBytes : 0;
}

void interrupts_source_snapshot_write(u8 *dst)
{
    if (!s.raster_on) return;
    std::memset(dst, 0, kRasterPartBytes);
    std::memcpy(dst, "ISR1", 4);
    put_u32(dst + 4, kRasterVersion);
}

// Only checks the part: the flag may be 0 or 1, but nothing is taken from it, and the writer
// leaves it 0.
int interrupts_source_snapshot_read(const u8 *src, u32 size, int)
{
    if (size != interrupts_source_snapshot_bytes()) return 0;
    if (size == 0) return 1;
    return std::memcmp(src, "ISR1", 4) == 0 && get_u32(src + 4) == kRasterVersion &&
           get_u32(src + 8) <= 1;
}

// The service's other entries answer as an idle service that is off would: no timing of its own.
extern "C" void __wrap_source_gpu_runtime_gp1(u32) {}
extern "C" void __wrap_source_gpu_runtime_read(void) {}
extern "C" u32 __wrap_source_gpu_runtime_status_bits(void) { return 0; }
extern "C" int __wrap_source_gpu_runtime_ready(void) { return -2; }
extern "C" void __wrap_source_gpu_runtime_advance(void) {}
extern "C" void __wrap_source_gpu_runtime_dma_write(void) {}
extern "C" u32 __wrap_source_gpu_runtime_cycles_to_event(void) { return 0xFFFFFFFFu; }
extern "C" u32 __wrap_source_gpu_runtime_cycles_to_slice_deadline(void) { return 0xFFFFFFFFu; }

// ---- control ----

void source_standin_reset(int service_on)
{
    const SourceGpuDispatchSink sink = s.sink;
    const int raster_on = s.raster_on;
    // Assigning a fresh object would also drop the sink and the raster switch, so both are saved
    // first and put back.
    s = Standin{};
    s.sink = sink;
    s.raster_on = raster_on;
    g_source_gpu_runtime_on = service_on;
}

// The gp1 entry above ignores its word, so besides a snapshot and a reset this is what changes the
// display mode.
void source_standin_gp1(u32 word)
{
    if ((word >> 24) == 0x08) s.state.display_mode = word & 0xFF;
}

// The value is stored as given, but snapshot_read refuses a field above 1.
void source_standin_set_field(u32 field)
{
    s.state.interlace_field = field;
}

// Each dispatch overwrites this, so after a quad it is the cost of the kind 3 half, while the
// total includes both.
s32 source_standin_last_cost(void)
{
    return s.last_cost;
}

s64 source_standin_total_cost(void)
{
    return s.total_cost;
}

void source_standin_set_raster(int on)
{
    s.raster_on = on;
}
